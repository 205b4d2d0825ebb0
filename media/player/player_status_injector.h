// An internal seam for the layers above the player: reports one status kind
// through a Player's engine-report slot, the way the engine would, with
// neutral values (the slot stores them, then calls the status function).
// Callers that need particular values call the slot itself. Kinds the Player
// never reports (14, 16) and unknown kinds do nothing.
//
// Threads: as the slots, on the thread that steps the player, or a test's
// own thread while no engine runs.
#pragma once

#include "media/player/player.h"

namespace vmedia::player {

inline void injectStatus(Player& player, int32_t kind, const MediaID& id) {
  switch (kind) {
    case Player::kStatusRunState:
      player.ReportProgramFinished(1, id.dataId, 0);
      break;
    case Player::kStatusStreamState:
      player.OnProgramStatus(StatusRecord{2, 0}, id);
      break;
    case Player::kStatusRecord:
      player.OnRecordEvent(RecordEvent{}, id);
      break;
    case Player::kStatusSnapshot:
      player.OnSnapshotResult(SnapshotStatus{}, id);
      break;
    case Player::kStatusPlayTime:
      player.OnPlayTime(1000, 0, id);
      break;
    case Player::kStatusRecordDuration:
      player.OnRecordDuration(1000, id);
      break;
    case Player::kStatusVolume:
      player.OnAudioLevel(0.5f, id);
      break;
    case Player::kStatusMediaInfo:
      player.OnMediaInfo(MediaInfoRecord{}, id);
      break;
    case Player::kStatusVideoEvent:
      player.OnVideoEvent(1, id);
      break;
    case Player::kStatusSessionStatus:
      player.OnSessionStatus(2, id);
      break;
    case Player::kStatusDataStatistics:
      player.OnDataStatistics(100, 10, 10.0, id);
      break;
    case Player::kStatusDataOut:
      player.OnDataOutError({}, id);
      break;
    case Player::kStatusStreamNotice:
      player.OnStreamNotice(id);
      break;
    case Player::kStatusMultiSnapshot:
      player.OnMultiSnapshotImage(RecordEvent{true, 0, "image.jpg"}, id);
      break;
    case Player::kStatusDecodeSize:
      player.OnDecodeEvent(640, 360, id);
      break;
    case Player::kStatusDecoderRestart:
      player.OnDecoderRestart(id);
      break;
    default:
      break;
  }
}

}  // namespace vmedia::player
