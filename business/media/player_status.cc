#include "business/media/player_status.h"

#include "foundation/result_codes.h"

namespace vbusiness::media {

uint32_t statusBitOfKind(int32_t kind, bool isTalk) {
  switch (kind) {
    case 1:
      return kBitProgramStatus;
    case 2:
      return kBitRenderStatus;
    case 3:
      return kBitRecordEvent;
    case 5:
      return kBitPlayTime;
    case 6:
      return kBitRecordDuration;
    case 7:
      return isTalk ? kBitTalkLevel : kBitVolume;
    case 10:
      return kBitSessionStatus;
    case 11:
      return kBitDataStatistics;
    case 13:
      return kBitRenderStatistics;
    case kStatusKind14:
      return kBitKind14;
    case 15:
      return kBitMultiSnapshot;
    case kStatusRenderAbnormal:
      return kBitRenderAbnormal;
    case 17:
      return kBitDecodeEvent;
    default:
      return 0;
  }
}

int32_t recordCode(int32_t engineCode) {
  switch (engineCode) {
    case 0:
      return 0;
    case vutil::kErrRecordingTooShort:
      return 1;
    case vutil::kErrImageDiskFull:
      return 2;
    case vutil::kErrRawWriterDiskFull:
      return 3;
    case vutil::kErrImageNoDirectConvert:
      return 4;
    default:
      return engineCode < 0 ? -1 : 0;
  }
}

int32_t snapshotCode(int32_t engineCode) {
  if (engineCode == vutil::kErrImageDiskFull) return 1;
  return engineCode < 0 ? -1 : 0;
}

EndedStatus endedStatus(int32_t code, bool playback, bool talkActive) {
  if (code == 0) return {6, -1};
  if (code != 1) return {5, -1};
  if (playback) return {4, -1};
  if (talkActive) return {6, -1};
  return {5, 2};
}

float connectProgressOf(int32_t sessionStatus) {
  switch (sessionStatus) {
    case 1:
      return 9.0f;
    case 2:
    case 8:
      return 73.0f;
    case 3:
    case 9:
      return 96.0f;
    case 4:
      return 100.0f;
    case 6:
      return 5.0f;
    case 7:
      return 32.0f;
    default:
      return 0.0f;
  }
}

}  // namespace vbusiness::media
