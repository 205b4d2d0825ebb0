// The business player's operations on a recorded engine: the start sequence
// as one trace, the refusals, program ids, stop, speed, mute and the play
// type of a player that goes from live view to playback.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "business/media/local_media_paths.h"
#include "business/media/tests/biz_test_player.h"
#include "foundation/result_codes.h"
#include "media/player/engine/engine_render_manager.h"
#include "tests/support/test_support.h"

namespace vbusiness::media {
namespace {

using test::deviceMedia;
using test::Trace;
using test::TracedPlayer;
using vmedia::player::MediaID;

// Runs the business player against an engine that writes its operations as text lines into a
// shared trace, and compares those lines and the player's status with what is expected. The tests
// take their player from MakePlayer, set a play type where they start media, and then read the
// trace. Take also empties it, so a bare Take drops the lines of the setup before the step under
// test. The root folder points into a temporary directory for the length of a test, which is why
// expected paths begin with Root().
class BizPlayerStart : public ::testing::Test {
 protected:
  void SetUp() override { setRootFolder(dir_.path().string(), ""); }
  // The root folder is set by a free function and not on the player, so it has to be cleared here
  // or it would outlive the temporary directory.
  void TearDown() override { setRootFolder("", ""); }

  std::shared_ptr<TracedPlayer> MakePlayer(bool renderCallbacks = false) {
    auto player = TracedPlayer::Make(trace_, renderCallbacks);
    player->kernelCollectorsEnabled_ = false;
    player->logCollectorsEnabled_ = false;
    return player;
  }
  std::string Root() const { return dir_.path().string(); }

  zeltest::ScopedTempDir dir_;
  std::shared_ptr<Trace> trace_ = std::make_shared<Trace>();
  // Must be declared before useRenders_, which takes a reference to it: members are built in this
  // order and destroyed in reverse.
  vmedia::render::RenderManager renders_;
  vmedia::player::ScopedEngineRenderManager useRenders_{renders_};
};

TEST_F(BizPlayerStart, PlaybackStartFollowsTheSequenceInOrder) {
  auto player = MakePlayer(true);
  player->setPlayType(kPlayTypePlayback);
  auto speed = std::make_shared<PlaybackParams>();
  speed->speedNumerator = 1;
  speed->speedDenominator = 1;
  player->SetPlaybackParams("AB12", speed);
  auto args = std::make_shared<PlaybackStartArgs>();
  args->startTime = 1000;
  args->endTime = 2000;
  ASSERT_EQ(player->startMedia({deviceMedia("AB12", 3, 11, 21)}, args), 0);
  // The inputs can be followed through the lines: channel 3 becomes program 4, the key of handle
  // 11 and of channel parameter 21, while the picture's file name keeps channel 3. RestartSource
  // ends with the start and end times 1000 and 2000. The comparison is of whole lists, so an
  // extra, missing or reordered operation fails it.
  const std::vector<std::string> want = {
      "SetPlayType(2,0)",
      "SetRenderHandles(0,{4:11})",
      "SetChannelParams(0,{4:21})",
      "bit 0x1 AB12 -1 0",
      "createDataSource(1,0,2)",
      "applyDisplayDefaults(0)",
      "SetPlayRateRule(1,{2000,5,67,50,10},0)",
      "SnapshotNow({1,0,3,\"" + Root() + "/picture/lastFrame/playback/AB12_3.jpg\"},11,0)",
      "bit 0x2 AB12 3 11",
      "bit 0x200 AB12 3 11",
      "RestartSource({1,1,1,1000,2000},0)",
      "Start()",
  };
  EXPECT_EQ(trace_->Take(), want);
  // The playback's program of channel 3 is program 4.
  const auto streams = player->GetProgramStatus(0).streams;
  // An assertion, because front() on an empty list is undefined.
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams.front().first.programId, 4);
  EXPECT_EQ(streams.front().first.renderHandle, 11);
}

TEST_F(BizPlayerStart, PreviewSwitchesOnHowlingAndNoiseSuppressionForTheWholeMedia) {
  auto player = MakePlayer();
  player->setPlayType(kPlayTypePreview);
  auto args = std::make_shared<PreviewStartArgs>();
  args->quality = 2;
  ASSERT_EQ(player->startMedia({deviceMedia("AB12", 0, 11)}, args), 0);
  const std::vector<std::string> lines = trace_->Take();
  EXPECT_EQ(lines.front(), "SetPlayType(1,0)");
  const std::string snapshot = "SnapshotNow({1,0,3,\"" + Root() + "/picture/lastFrame/preview/AB12_0.jpg\"},11,0)";
  const auto at = std::find(lines.begin(), lines.end(), snapshot);
  ASSERT_NE(at, lines.end());
  // Both following lines must exist before they are read, and they must come directly after the
  // snapshot.
  ASSERT_LT(at + 2, lines.end());
  // The middle -1 is the program id, so the operation addresses data id 0 and handle 11 without
  // naming a channel's program.
  EXPECT_EQ(*(at + 1), "EnableHS(1,{0,-1,11})");
  EXPECT_EQ(*(at + 2), "EnableNS(1,{0,-1,11})");
  EXPECT_EQ(lines.back(), "Start()");
  EXPECT_EQ(player->GetPlayerAllStatus(deviceMedia("AB12", 0, 11), false).previewQuality, 2);
}

TEST_F(BizPlayerStart, RefusalsPostNothing) {
  auto player = MakePlayer();
  player->setPlayType(kPlayTypePlayback);
  EXPECT_EQ(player->startMedia({}, nullptr), vutil::kErrMediaOperationFailed);
  EXPECT_TRUE(trace_->Take().empty());

  // Null arguments are accepted; it was the empty media list that got refused above.
  ASSERT_EQ(player->startMedia({deviceMedia("AB12", 0, 11)}, nullptr), 0);
  trace_->Take();
  // Its program still runs: the same media cannot start again.
  EXPECT_EQ(player->startMedia({deviceMedia("AB12", 0, 11)}, nullptr), vutil::kErrMediaStillPlaying);
  EXPECT_TRUE(trace_->Take().empty());
  // Once it finished, the media and its data id are reused.
  player->ReportProgramFinished(0, 0, 0);
  trace_->Take();
  ASSERT_EQ(player->startMedia({deviceMedia("AB12", 0, 11)}, nullptr), 0);
  EXPECT_EQ(trace_->With("SetPlayType"), std::vector<std::string>{"SetPlayType(2,0)"});
  // A new render handle is a new media.
  player->ReportProgramFinished(0, 0, 0);
  // Only the handle differs from the finished media, yet that is enough for the next data id, 1,
  // instead of reuse of 0.
  ASSERT_EQ(player->startMedia({deviceMedia("AB12", 0, 12)}, nullptr), 0);
  EXPECT_EQ(trace_->With("SetPlayType").back(), "SetPlayType(2,1)");
}

TEST_F(BizPlayerStart, RenderHandleZeroFindsTheDevicesMediaAndAFinishedOneIsReused) {
  auto player = MakePlayer();
  player->setPlayType(kPlayTypePlayback);
  ASSERT_EQ(player->startMedia({deviceMedia("AB12", 0, 0)}, nullptr), 0);
  // The media was started on channel 0 but is found with channel -1, so that value does not have
  // to match.
  EXPECT_EQ(player->GetDataID(deviceMedia("AB12", -1, 0)), 0);
  player->ReportProgramFinished(0, 0, 0);
  trace_->Take();
  ASSERT_EQ(player->startMedia({deviceMedia("AB12", 0, 0)}, nullptr), 0);
  EXPECT_EQ(trace_->With("SetPlayType"), std::vector<std::string>{"SetPlayType(2,0)"});
  // Data ids count up from 0, so an empty slot 1 shows that the second start added no entry.
  EXPECT_EQ(player->findMedia(1), nullptr);
}

TEST_F(BizPlayerStart, PlaybackWithoutUsableParametersFinishesAtOnceWithReasonOne) {
  auto player = MakePlayer();
  player->setPlayType(kPlayTypePlayback);
  player->playbackParamsUsable = false;
  // The start itself still returns 0. The failure is told only through the status, where program
  // and render both end with error 1, and no Start line is posted.
  ASSERT_EQ(player->startMedia({deviceMedia("AB12", 2, 11)}, nullptr), 0);
  const std::vector<std::string> want = {"bit 0x2 AB12 2 11", "bit 0x1 AB12 -1 0"};
  EXPECT_EQ(trace_->Take(), want);
  const vmedia::player::StatusRecord run = player->GetProgramRunState(0);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.error, 1);
  // Channel 2 of a playback is program 3.
  const vmedia::player::StatusRecord render = player->GetStreamState(MediaID{0, 3, 11});
  EXPECT_EQ(render.status, 0);
  EXPECT_EQ(render.error, 1);
}

TEST_F(BizPlayerStart, ProgramIdsByPlayTypeAndChannel) {
  // A playback's program is its channel plus one, so 3 gives 4 and 0 gives 1. Channel -1 is the
  // exception and stays -1 instead of becoming 0. A preview has program -1 even when a channel is
  // given.
  const struct {
    uint32_t playType;
    int32_t channel;
    int32_t programId;
  } rows[] = {
      {kPlayTypePreview, 3, -1}, {kPlayTypePlayback, 3, 4}, {kPlayTypePlayback, -1, -1}, {kPlayTypePlayback, 0, 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.playType) + " " + std::to_string(row.channel));
    // A new player per row makes the started media data id 0, which the status query below relies
    // on.
    auto player = MakePlayer();
    player->setPlayType(row.playType);
    ASSERT_EQ(player->startMedia({deviceMedia("AB12", row.channel, 11)}, nullptr), 0);
    const auto streams = player->GetProgramStatus(0).streams;
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams.front().first.programId, row.programId);
    trace_->Take();
  }
}

TEST_F(BizPlayerStart, StopErasesTheRenderAndPostsEvenForAnUnknownMedia) {
  auto player = MakePlayer();
  // No media matches, so the stop goes out with data id -1. The reason 3 is not in the traced
  // line; it shows up later as the finish reason code.
  player->stop({deviceMedia("nobody", 0, 5)}, 3);
  EXPECT_EQ(trace_->Take(), std::vector<std::string>{"StopProgram(-1,1)"});

  player->setPlayType(kPlayTypePlayback);
  ASSERT_EQ(player->startMedia({deviceMedia("AB12", 0, 11), deviceMedia("AB12", 1, 12)}, nullptr), 0);
  trace_->Take();
  player->stop({deviceMedia("AB12", 0, 11)}, 3);
  EXPECT_EQ(trace_->Take(), std::vector<std::string>{"StopProgram(0,1)"});
  EXPECT_EQ(player->GetDataID(deviceMedia("AB12", 0, 11)), -1);
  // Both renders were started in one call and share data id 0, so removing handle 11 must leave
  // handle 12 findable.
  EXPECT_EQ(player->GetDataID(deviceMedia("AB12", 1, 12)), 0);
  // The media stays listed; its program finishes with the stop's reason.
  ASSERT_NE(player->findMedia(0), nullptr);
  player->ReportProgramFinished(0, 0, 0);
  EXPECT_EQ(player->GetPlayerAllStatus(deviceMedia("AB12", 1, 12), false).finishReasonCode, 3);
}

TEST_F(BizPlayerStart, SetSpeedCases) {
  auto player = MakePlayer();
  EXPECT_FALSE(player->setSpeed("AB12", 2, 1));  // no playback parameters
  auto params = std::make_shared<PlaybackParams>();
  params->speedNumerator = 1;
  params->speedDenominator = 1;
  player->SetPlaybackParams("AB12", params);
  // Refused, yet 2/1 is written into the parameters, which makes the same speed below no change at
  // all.
  EXPECT_FALSE(player->setSpeed("AB12", 2, 1));  // no media of the device
  EXPECT_TRUE(trace_->Take().empty());

  player->setPlayType(kPlayTypePlayback);
  ASSERT_EQ(player->startMedia({deviceMedia("AB12", 0, 11), deviceMedia("AB12", 1, 12)}, nullptr), 0);
  // Marks render 12 as recording; channel 1 is program 2. The speed change must then stop this
  // recording before it changes the play options.
  player->OnRecordEvent(vmedia::player::RecordEvent{true, 0, "file:///r.mp4"}, MediaID{0, 2, 12});
  player->SetPlayTime(0, 5000, 0);
  trace_->Take();
  EXPECT_TRUE(player->setSpeed("AB12", 2, 1));  // stored by the refused call
  EXPECT_TRUE(trace_->Take().empty());
  EXPECT_TRUE(player->setSpeed("AB12", 4, 1));
  // The new options carry speed 4/1 and the play position 5000 set above, so playback goes on from
  // where it was.
  const std::vector<std::string> want = {"StopRecord(12,0)", "ChangePlayOptions({4,1,5000,-1,0},0)"};
  EXPECT_EQ(trace_->Take(), want);
  EXPECT_TRUE(player->setSpeed("AB12", 4, 1));
  EXPECT_TRUE(trace_->Take().empty());
  // The player writes into the shared parameters object it was given, not into a copy.
  EXPECT_EQ(params->speedNumerator, 4);
}

TEST_F(BizPlayerStart, MuteWithMinusOneKeepsTheRenderVolumeForTheUnmute) {
  auto player = MakePlayer();
  player->setPlayType(kPlayTypePlayback);
  ASSERT_EQ(player->startMedia({deviceMedia("AB12", 0, 11)}, nullptr), 0);
  player->OnVolume(0.7f, MediaID{0, 1, 11});
  trace_->Take();
  const DeviceMediaID id = deviceMedia("AB12", 0, 11);
  // A volume of -1 means that the render's own volume, 0.7 from the report above, is the one to
  // keep. The status goes on showing 7 while muted.
  player->SetMute(id, true, -1.0f);
  player->SetMute(id, true, 0.2f);  // already muted: nothing
  EXPECT_EQ(player->GetPlayerAllStatus(id, false).volumeTimes10, 7);
  EXPECT_TRUE(player->GetPlayerAllStatus(id, false).muted);
  player->SetMute(id, false, 0.0f);
  player->SetMute(deviceMedia("AB12", 0, 99), true, 0.5f);  // no such render
  // The 0.2 of the repeated mute and the 0.0 of the unmute leave no mark: the unmute brings back
  // 0.7. The unknown handle 99 adds no line.
  const std::vector<std::string> want = {"SetRenderVolume(0,11,0)", "SetVolume(0.7,11,0)"};
  EXPECT_EQ(trace_->Take(), want);
}

TEST_F(BizPlayerStart, LiveViewThenPlaybackOnOnePlayerPlaysBack) {
  auto player = MakePlayer();
  player->setPlayType(kPlayTypePreview);
  ASSERT_EQ(player->startMedia({deviceMedia("AB12", 0, 11)}, nullptr), 0);
  player->setPlayType(kPlayTypePlayback);
  ASSERT_EQ(player->startMedia({deviceMedia("AB12", 0, 12)}, nullptr), 0);
  // Setting the play type must replace the earlier one and not add to it, or the masked flags
  // would hold both.
  EXPECT_EQ(player->flags() & kPlayTypeMask, kPlayTypePlayback);
  const std::vector<std::string> want = {"SetPlayType(1,0)", "SetPlayType(2,1)"};
  EXPECT_EQ(trace_->With("SetPlayType"), want);
  // Other flags survive the play type.
  player->setFlag(kFlagTalkActive, true);
  player->setPlayType(kPlayTypePreview);
  EXPECT_EQ(player->flags(), kFlagTalkActive | kPlayTypePreview);
}

TEST_F(BizPlayerStart, RecordingAndSnapshotsOfUnknownMediaAreRefused) {
  auto player = MakePlayer();
  EXPECT_FALSE(player->startRecord(deviceMedia("AB12", 0, 11), 1));
  EXPECT_FALSE(player->stopRecord(deviceMedia("AB12", 0, 11)));
  EXPECT_FALSE(player->Snapshot(deviceMedia("AB12", 0, 11), SnapshotParams{}));
  // Data id 0 has no media yet, so this is refused with an error code where the calls above return
  // false.
  EXPECT_EQ(player->restartPlayback(0), vutil::kErrMediaOperationFailed);
  EXPECT_TRUE(trace_->Take().empty());
}

TEST_F(BizPlayerStart, RecordAndSnapshotPathsReachTheEngine) {
  // The file names carry the clock's milliseconds, so a fixed clock makes the expected paths
  // exact.
  vutil::ManualClock clock(1735689600123);
  vutil::ScopedClockOverride useClock(clock);
  auto player = MakePlayer();
  player->setPlayType(kPlayTypePlayback);
  ASSERT_EQ(player->startMedia({deviceMedia("AB12", 0, 11)}, nullptr), 0);
  trace_->Take();
  EXPECT_TRUE(player->startRecord(deviceMedia("AB12", 0, 11), 1));
  // An empty path makes the player build one under the default picture folder; the path given in
  // the next call is used unchanged.
  EXPECT_TRUE(player->Snapshot(deviceMedia("AB12", 0, 11), SnapshotParams{0, 0, 3, ""}));
  EXPECT_TRUE(player->Snapshot(deviceMedia("AB12", 0, 11), SnapshotParams{0, 0, 3, "/x/given.jpg"}));
  const std::vector<std::string> want = {
      "StartRecord(\"file://" + Root() + "/video/mp4/AB12_0_1735689600123.mp4\",1,11,0)",
      "SnapshotNow({0,0,3,\"" + Root() + "/picture/default/AB12_0_1735689600123.jpg\"},11,0)",
      "SnapshotNow({0,0,3,\"/x/given.jpg\"},11,0)",
  };
  EXPECT_EQ(trace_->Take(), want);
  // A recording the engine refuses leaves no reserved file behind.
  trace_->Answer("StartRecord", false);
  // Moves the next file name to ...124. With the same time, the check for a leftover file would
  // look at the first recording's file.
  clock.AdvanceMs(1);
  EXPECT_FALSE(player->startRecord(deviceMedia("AB12", 0, 11), 1));
  EXPECT_FALSE(std::filesystem::exists(Root() + "/video/mp4/AB12_0_1735689600124.mp4"));
  // The traced engine writes no video, so this file comes from the player's reservation, and the
  // refused start must not remove it.
  EXPECT_TRUE(std::filesystem::exists(Root() + "/video/mp4/AB12_0_1735689600123.mp4"));
  trace_->Answer("SnapshotNow", false);
  EXPECT_FALSE(player->Snapshot(deviceMedia("AB12", 0, 11), SnapshotParams{0, 0, 3, "/x/given.jpg"}));
}

}  // namespace
}  // namespace vbusiness::media
