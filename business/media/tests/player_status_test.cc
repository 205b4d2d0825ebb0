// Engine status through the business player: the bit of every kind for talk
// and other media, the side work of some kinds, accumulation and take, the
// all-status and talk-status records, and the file reports with their code
// mappings.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "business/media/local_media_paths.h"
#include "business/media/tests/biz_test_player.h"
#include "foundation/result_codes.h"
#include "media/player/engine/engine_render_manager.h"
#include "media/player/player_status_injector.h"
#include "tests/support/test_support.h"

namespace vbusiness::media {
namespace {

using test::deviceMedia;
using test::hex;
using test::Trace;
using test::TracedPlayer;
using vmedia::player::MediaID;
using vmedia::player::RecordEvent;
using vmedia::player::SnapshotStatus;
using vmedia::player::StatusRecord;

class BizPlayerStatus : public ::testing::Test {
 protected:
  void SetUp() override { setRootFolder(dir_.path().string(), ""); }
  void TearDown() override { setRootFolder("", ""); }

  // A started media "AB12" of data id 0 with channels 0 and 1 on handles 11
  // and 12, its trace emptied.
  std::shared_ptr<TracedPlayer> Started(uint32_t playType = kPlayTypePlayback) {
    auto player = TracedPlayer::Make(trace_);
    player->kernelCollectorsEnabled_ = false;
    player->logCollectorsEnabled_ = false;
    player->setPlayType(playType);
    std::vector<DeviceMediaID> ids = {deviceMedia("AB12", 0, 11)};
    if (playType == kPlayTypePlayback) ids.push_back(deviceMedia("AB12", 1, 12));
    EXPECT_EQ(player->startMedia(ids, nullptr), 0);
    trace_->Take();
    return player;
  }

  zeltest::ScopedTempDir dir_;
  std::shared_ptr<Trace> trace_ = std::make_shared<Trace>();
  vmedia::render::RenderManager renders_;
  vmedia::player::ScopedEngineRenderManager useRenders_{renders_};
};

TEST_F(BizPlayerStatus, EveryKindRaisesItsBitForTalkAndOtherMedia) {
  const struct {
    int32_t kind;
    const char* media;  // the listener's bit for data id 0, handle 11
    const char* talk;   // and for the talk media
  } rows[] = {
      {1, "bit 0x1 AB12 -1 0", "bit 0x1 talk  -1 0"},
      {2, "bit 0x2 AB12 0 11", "bit 0x2 talk  -1 0"},
      {3, "bit 0x8 AB12 0 11", "bit 0x8 talk  -1 0"},
      {4, "", ""},
      {5, "bit 0x20 AB12 0 11", "bit 0x20 talk  -1 0"},
      {6, "bit 0x40 AB12 0 11", "bit 0x40 talk  -1 0"},
      {7, "bit 0x80 AB12 0 11", "bit 0x100 talk  -1 0"},
      {8, "", ""},
      {9, "", ""},
      {10, "bit 0x200 AB12 0 11", "bit 0x200 talk  -1 0"},
      {11, "bit 0x400 AB12 0 11", "bit 0x400 talk  -1 0"},
      {12, "", ""},
      {13, "bit 0x2000 AB12 0 11", "bit 0x2000 talk  -1 0"},
      {15, "bit 0x80000 AB12 0 11", "bit 0x80000 talk  -1 0"},
      {17, "bit 0x400000 AB12 0 11", "bit 0x400000 talk  -1 0"},
      {18, "", ""},
  };
  auto player = Started();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kind);
    for (const bool talk : {false, true}) {
      const MediaID id = talk ? MediaID{kTalkDataId, -1, 0} : MediaID{0, 1, 11};
      vmedia::player::injectStatus(*player, row.kind, id);
      const std::vector<std::string> bits = trace_->With("bit ");
      trace_->Take();
      const std::string want = talk ? row.talk : row.media;
      if (want.empty()) {
        EXPECT_TRUE(bits.empty()) << bits.front();
      } else {
        ASSERT_FALSE(bits.empty());
        EXPECT_EQ(bits.front(), want);
      }
    }
  }
  // The bits the business player raises itself, and kind 14's.
  player->raiseStatus(0, 11, kBitKind14);
  player->OnRenderAbnormal(11, vmedia::render::kRenderAbnormalRecent);
  player->OnRenderAbnormal(11, vmedia::render::kRenderAbnormalWholeHistory);
  player->OnRenderAbnormal(11, vmedia::render::kRenderAbnormalNothingShown);
  const std::vector<std::string> want = {"bit 0x4000 AB12 0 11", "bit 0x200000 AB12 0 11", "RequestRelaySwitch(11)"};
  EXPECT_EQ(trace_->Take(), want);
}

TEST_F(BizPlayerStatus, SideWorkOfTheKinds) {
  auto player = Started();
  // A render that plays again gets its stored volume again.
  player->OnVolume(0.5f, MediaID{0, 1, 11});
  trace_->Take();
  player->OnProgramStatus(StatusRecord{2, 0}, MediaID{0, 1, 11});
  EXPECT_EQ(trace_->With("SetVolume"), std::vector<std::string>{"SetVolume(0.5,11,0)"});
  trace_->Take();

  // The talk render playing gets default play parameters.
  player->OnProgramStatus(StatusRecord{2, 0}, MediaID{kTalkDataId, 1, 0});
  EXPECT_EQ(trace_->With("RestartSource"), std::vector<std::string>{"RestartSource({0,0,0,-1,-1},917505)"});
  trace_->Take();

  // The decoder's restart request ends talk and the render's recording.
  player->ReportProgramFinished(1, kTalkDataId, 0);
  player->OnRecordEvent(RecordEvent{true, 0, "file:///r.mp4"}, MediaID{0, 1, 11});
  trace_->Take();
  player->OnDecoderRestart(MediaID{0, 1, 11});
  const std::vector<std::string> want = {"stopTalk(0)", "StopRecord(11,0)"};
  EXPECT_EQ(trace_->Take(), want);

  // A motor report configures the noise suppressor by the motor flag.
  player->raiseStatus(0, 11, kBitMotorStatus);
  EXPECT_EQ(trace_->Take().front(), "ConfigAudioProcessor({1,1,0},{0,-1,11})");

  // Kind 4 with the flag set reaches the listener as 0; a failed last
  // frame or an unknown kind as 0x4.
  player->OnSnapshotResult(SnapshotStatus{true, 0, 1, ""}, MediaID{0, 1, 11});
  player->OnSnapshotResult(SnapshotStatus{false, vutil::kErrImageWrite, 1, "x.jpg"}, MediaID{0, 1, 11});
  player->OnSnapshotResult(SnapshotStatus{false, 0, 3, "x.jpg"}, MediaID{0, 1, 11});
  const std::vector<std::string> snapshots = {"bit 0x0 AB12 0 11", "bit 0x4 AB12 0 11", "bit 0x4 AB12 0 11"};
  EXPECT_EQ(trace_->Take(), snapshots);
}

TEST_F(BizPlayerStatus, BitsAccumulateAndTakeClearsByPlayType) {
  auto player = Started();
  player->raiseStatus(0, 11, kBitPlayTime);
  player->raiseStatus(0, 11, kBitRecordDuration);
  player->raiseStatus(0, 12, kBitPlayTime);
  const DeviceMediaID first = deviceMedia("AB12", 0, 11);
  const DeviceMediaID second = deviceMedia("AB12", 1, 12);
  EXPECT_EQ(player->GetPlayerAllStatus(first, false).statusBits & 0x60u, 0x60u);
  // A playback channel's take erases only that render's bits.
  EXPECT_EQ(player->GetPlayerAllStatus(first, true).statusBits & 0x60u, 0x60u);
  EXPECT_EQ(player->GetPlayerAllStatus(first, false).statusBits, 0u);
  EXPECT_EQ(player->GetPlayerAllStatus(second, false).statusBits & 0x20u, 0x20u);
  // A negative channel takes the whole media.
  player->GetPlayerAllStatus(deviceMedia("AB12", -1, 12), true);
  EXPECT_EQ(player->GetPlayerAllStatus(second, false).statusBits, 0u);

  // A preview's take clears the whole media.
  auto preview = TracedPlayer::Make(trace_);
  preview->setPlayType(kPlayTypePreview);
  ASSERT_EQ(preview->startMedia({deviceMedia("CD34", 0, 21)}, nullptr), 0);
  preview->raiseStatus(0, 21, kBitPlayTime);
  preview->raiseStatus(0, 22, kBitPlayTime);
  preview->GetPlayerAllStatus(deviceMedia("CD34", 0, 21), true);
  std::shared_ptr<DeviceMediaInfo> media = preview->findMedia(0);
  vutil::threads::SharedLock lock(media->lock);
  EXPECT_TRUE(media->statusBits.empty());
}

TEST_F(BizPlayerStatus, AllStatusFieldsComeFromTheEngineAndTheMedia) {
  auto player = Started(kPlayTypePreview);
  const MediaID id{0, -1, 11};
  player->OnRecordEvent(RecordEvent{true, 0, "file:///v/r.mp4"}, id);
  player->OnRecordDuration(4200, id);
  player->OnSnapshotResult(SnapshotStatus{false, vutil::kErrImageDiskFull, 0, "/p/s.jpg"}, id);
  player->OnVolume(0.75f, id);
  player->OnAudioLevel(42.9f, id);
  player->OnVideoEvent(3, id);
  player->OnDecodeEvent(640, 360, id);
  player->OnSessionStatus(3, id);
  player->SetPlayTime(0, 9000, 0);
  const PlayerAllStatus all = player->GetPlayerAllStatus(deviceMedia("AB12", 0, 11), false);
  EXPECT_TRUE(all.recording);
  EXPECT_EQ(all.recordPath, "file:///v/r.mp4");
  EXPECT_EQ(all.recordCode, 0);
  EXPECT_EQ(all.recordDuration, 4200);
  EXPECT_EQ(all.snapshotPath, "/p/s.jpg");
  EXPECT_EQ(all.snapshotCode, 1);
  EXPECT_EQ(all.volumeTimes10, 7);
  EXPECT_EQ(all.audioLevel, 42);
  EXPECT_EQ(all.videoEvent, 3);
  EXPECT_EQ(all.decodeWidth, 640);
  EXPECT_EQ(all.decodeHeight, 360);
  EXPECT_FLOAT_EQ(all.connectProgress, 96.0f);
  EXPECT_EQ(all.playTime, 9000);
  EXPECT_EQ(all.programStatus, 1);
  EXPECT_EQ(all.playerStatus, 1);
  EXPECT_EQ(all.mediaFirstValue, -1);
  EXPECT_EQ(all.motorFlag, 0);
  // An unknown media gives the initial record.
  const PlayerAllStatus none = player->GetPlayerAllStatus(deviceMedia("nobody", 0, 11), false);
  EXPECT_EQ(none.finishReasonIndex, -1);
  EXPECT_EQ(none.motorFlag, 1);
  EXPECT_EQ(none.playTime, -1);
}

TEST_F(BizPlayerStatus, RenderStatusAndReasonGivePlayerStatus) {
  const struct {
    uint32_t playType;
    bool talk;
    int32_t program;  // engine program status after the render's report
    int32_t render;
    int32_t reason;
    int32_t stopReason;
    int32_t programStatus, playerStatus, index, code;
  } rows[] = {
      {kPlayTypePlayback, false, 2, 2, 0, 0, 2, 2, -1, 0}, {kPlayTypePlayback, false, 3, 3, 0, 0, 3, 3, -1, 0},
      {kPlayTypePlayback, false, 2, 4, 0, 0, 2, 4, -1, 0}, {kPlayTypePlayback, false, 0, 0, 0, 0, 6, 6, -1, 0},
      {kPlayTypePlayback, false, 0, 0, 0, 5, 6, 5, -1, 5}, {kPlayTypePlayback, false, 0, 0, 1, 0, 6, 4, -1, 1},
      {kPlayTypePreview, false, 0, 0, 1, 0, 6, 5, 2, 1},   {kPlayTypePreview, true, 0, 0, 1, 0, 6, 6, -1, 1},
      {kPlayTypePreview, false, 0, 0, 7, 0, 6, 5, 14, 7},  {kPlayTypePreview, false, 0, 0, 9, 0, 6, 5, -1, 9},
      {kPlayTypePreview, false, 1, 0, 9, 0, 1, 1, -1, 9},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.render) + "/" + std::to_string(row.reason) + " type " +
                 std::to_string(row.playType) + " program " + std::to_string(row.program));
    auto player = Started(row.playType);
    const MediaID id{0, row.playType == kPlayTypePlayback ? 1 : -1, 11};
    if (row.stopReason != 0) player->stop({deviceMedia("AB12", 5, 0)}, row.stopReason);
    player->setFlag(kFlagTalkActive, row.talk);
    player->ReportProgramFinished(row.program, 0, 0);
    player->OnProgramStatus(StatusRecord{row.render, row.reason}, id);
    const PlayerAllStatus all = player->GetPlayerAllStatus(deviceMedia("AB12", 0, 11), false);
    EXPECT_EQ(all.programStatus, row.programStatus);
    EXPECT_EQ(all.playerStatus, row.playerStatus);
    EXPECT_EQ(all.finishReasonIndex, row.index);
    EXPECT_EQ(all.finishReasonCode, row.code);
  }
}

TEST_F(BizPlayerStatus, TalkStatusFields) {
  const struct {
    bool active;
    int32_t program, render, reason;
    int32_t status, index, code;
  } rows[] = {
      {true, 2, 2, 0, 2, -1, 0}, {true, 2, 3, 0, 3, -1, 0},  {false, 0, 0, 0, 6, -1, 0}, {true, 0, 0, 1, 6, -1, 1},
      {false, 0, 0, 1, 5, 2, 1}, {false, 0, 0, 7, 5, 14, 7}, {false, 1, 0, 7, 1, -1, 7},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.render) + "/" + std::to_string(row.reason));
    auto player = Started();
    const MediaID talk{kTalkDataId, 1, 0};
    // The talk program's end clears the flag itself, so it is set after.
    player->ReportProgramFinished(row.program, kTalkDataId, 0);
    player->setFlag(kFlagTalkActive, row.active);
    player->OnProgramStatus(StatusRecord{row.render, row.reason}, talk);
    player->OnAudioLevel(33.5f, talk);
    const TalkStatus status = player->GetTalkStatus(true);
    EXPECT_EQ(status.talkStatus, row.status);
    EXPECT_EQ(status.finishReasonIndex, row.index);
    EXPECT_EQ(status.finishReasonCode, row.code);
    EXPECT_EQ(status.talkLevel, 33);
    EXPECT_NE(status.statusBits & kBitTalkLevel, 0u);
    EXPECT_EQ(player->GetTalkStatus(true).statusBits, 0u);
  }
  // The talk media is one, never listed among the media.
  auto player = Started();
  EXPECT_EQ(player->findMedia(kTalkDataId), player->findMedia(kTalkDataId));
  EXPECT_EQ(player->GetDataID(deviceMedia("", -1, 0)), -1);
}

TEST(ResultCodes, RecordAndSnapshotCodesAsTheReportsGiveThem) {
  const struct {
    int32_t engine, record, snapshot;
  } rows[] = {
      {0, 0, 0},
      {vutil::kErrRecordingTooShort, 1, -1},
      {vutil::kErrImageDiskFull, 2, 1},
      {vutil::kErrRawWriterDiskFull, 3, -1},
      {vutil::kErrImageNoDirectConvert, 4, -1},
      {-1234, -1, -1},
      {7, 0, 0},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(recordCode(row.engine), row.record) << row.engine;
    EXPECT_EQ(snapshotCode(row.engine), row.snapshot) << row.engine;
  }
}

TEST_F(BizPlayerStatus, FileReportsOfRecordingsAndUserSnapshots) {
  auto player = Started();
  std::vector<DevMediaFileInfo> reports;
  player->SetFileInfoListener([&](DevMediaFileInfo& info) { reports.push_back(info); });
  const MediaID id{0, 1, 11};
  player->OnRecordEvent(RecordEvent{true, 0, "file:///v/r.mp4"}, id);  // started: no report
  player->OnRecordEvent(RecordEvent{false, vutil::kErrRawWriterDiskFull, "file:///v/r.mp4"}, id);
  player->OnRecordEvent(RecordEvent{false, -1234, "file:///v/q.mp4"}, id);
  player->OnSnapshotResult(SnapshotStatus{false, vutil::kErrImageDiskFull, 0, "/p/s.jpg"}, id);
  player->OnSnapshotResult(SnapshotStatus{false, 0, 0, "file:///p/t.jpg"}, id);
  player->OnSnapshotResult(SnapshotStatus{false, 0, 1, (dir_.path() / "last.bmp").string()}, id);  // last frame
  player->OnRecordEvent(RecordEvent{false, 0, "file:///t.mp4"}, MediaID{kTalkDataId, 1, 0});       // talk
  ASSERT_EQ(reports.size(), 4u);
  const struct {
    int32_t kind, code;
    const char* path;
  } want[] = {{1, 3, "/v/r.mp4"}, {1, -1, "/v/q.mp4"}, {2, 1, "/p/s.jpg"}, {2, 0, "file:///p/t.jpg"}};
  for (size_t i = 0; i < reports.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reports[i].kind, want[i].kind);
    EXPECT_EQ(reports[i].code, want[i].code);
    EXPECT_EQ(reports[i].deviceID, "AB12");
    ASSERT_EQ(reports[i].files.size(), 1u);
    EXPECT_EQ(reports[i].files[0].channel, 0);
    EXPECT_EQ(reports[i].files[0].renderHandle, 11);
    EXPECT_EQ(reports[i].files[0].path, want[i].path);
  }
  // Once cleared, nothing more arrives.
  player->ClearFileInfoListener();
  player->OnRecordEvent(RecordEvent{false, 0, "file:///v/s.mp4"}, id);
  EXPECT_EQ(reports.size(), 4u);
}

}  // namespace
}  // namespace vbusiness::media
