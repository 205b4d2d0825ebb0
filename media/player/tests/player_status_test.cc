// The player's status records and reports, driven through its listener
// slots as the engine calls them on the stepping thread.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "media/player/player.h"
#include "tests/support/test_support.h"

namespace vmedia::player {
namespace {

// Two reports are equal only when the kind and the whole id match, which lets a test compare an
// entire sequence with one vector. The context pointer is left out because the listener checks it
// on arrival.
struct Report {
  int32_t type;
  MediaID id;
  friend bool operator==(const Report&, const Report&) = default;
};

// The tests call the player's listener methods directly and read the outcome in the next
// statement, without waiting, so a report has to reach the status function before the call that
// causes it returns.
class PlayerStatusTest : public ::testing::Test {
 protected:
  PlayerStatusTest() {
    player_->SetStatusFunction(
        [this](Player::StatusType type, const MediaID& id, void* context) {
          EXPECT_EQ(context, &context_);
          reports_.push_back({type, id});
          // The hook runs after the report is stored, so it finds the current one in reports_.
          // Calling an empty std::function throws, hence the test first.
          if (onReport_) onReport_(type, id);
        },
        &context_);
  }
  // Empties the list as it reads it, so each call covers only the reports since the previous one.
  std::vector<int32_t> Types() {
    std::vector<int32_t> types;
    for (const Report& r : reports_) types.push_back(r.type);
    reports_.clear();
    return types;
  }

  int context_ = 0;
  std::shared_ptr<Player> player_ = std::make_shared<Player>(false);
  std::vector<Report> reports_;
  std::function<void(Player::StatusType, const MediaID&)> onReport_;
};

TEST_F(PlayerStatusTest, ListenerSequencesGiveTheirReportKinds) {
  struct Case {
    const char* name;
    std::function<void(Player&)> calls;
    std::vector<int32_t> types;
  };
  const MediaID s{4, 1, 10};
  // The rows share one player and run in this order. The checks after the loop read what all of
  // them left behind, so moving or removing a row can change those values. In the first row three
  // status calls give five reports, with kind 10 coming twice beside kind 2.
  const std::vector<Case> cases = {
      {"stream ready then playing",
       [&](Player& p) {
         p.OnProgramStatus({1, 0}, s);
         p.OnProgramStatus({2, 0}, s);
         p.OnProgramStatus({3, 0}, s);
       },
       {2, 10, 2, 10, 2}},
      {"record and snapshot",
       [&](Player& p) {
         p.OnRecordEvent({true, 0, "/r.mp4"}, s);
         p.OnSnapshotResult({false, 0, 2, "/s.jpg"}, s);
         p.OnRecordDuration(1500, s);
         p.OnDataOutError("/r-2.mp4", s);
       },
       {3, 4, 6, 12}},
      {"play, volume and level",
       [&](Player& p) {
         p.OnPlayTime(100, 7, s);
         p.OnVolume(0.5f, s);
         p.OnAudioLevel(0.25f, s);
       },
       {5, 7, 7}},
      {"stream facts",
       [&](Player& p) {
         // Nine calls stand against seven expected kinds, so at least two of them pass without a
         // report.
         p.OnSessionStatus(3, s);
         p.OnDataStatistics(10, 5, 2.5, s);
         p.OnVideoEvent(1, s);
         p.OnMediaInfo({1, 2, nullptr}, s);
         p.OnVideoInfo({96, 1, 2}, s);
         p.OnStreamNotice(s);
         p.OnDecodeEvent(640, 360, s);
         EXPECT_FALSE(p.OnSourceQuery(s, 1, 2));
         p.OnDecoderRestart(s);
       },
       {10, 11, 9, 8, 13, 17, 18}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.calls(*player_);
    EXPECT_EQ(Types(), c.types);
  }
  const PlayerStatus status = player_->GetStatus(s);
  // Left by the last status call of the first row; the later rows must not disturb it.
  EXPECT_EQ(status.stream.state, 3);
  EXPECT_EQ(status.stream.record.path, "/r-2.mp4");  // recording ok: the data out's path is kept
  EXPECT_EQ(status.stream.recordDuration, 1500);
  EXPECT_EQ(status.stream.snapshot.path, "/s.jpg");
  EXPECT_EQ(status.stream.snapshot.snapshotType, 2);
  EXPECT_EQ(status.stream.videoWidth, 640);
  EXPECT_EQ(status.stream.videoInfo.codec, 96);
  EXPECT_EQ(status.playTime, 100);
  EXPECT_EQ(status.playTimeExtra, 7);
  EXPECT_EQ(status.sessionStatus, 3);
  EXPECT_EQ(status.intervalBytes, 5);
  EXPECT_FLOAT_EQ(player_->GetVolume(4, 10), 0.5f);
  // A stream without a record answers 0 here, although the volume in a default status is 1, as the
  // fresh player further down shows.
  EXPECT_FLOAT_EQ(player_->GetVolume(4, 99), 0.0f);
  EXPECT_EQ(player_->GetTotalBytes(4), 10);
  EXPECT_DOUBLE_EQ(player_->GetByteRate(4), 2.5);
}

TEST_F(PlayerStatusTest, AFailedRecordKeepsThePathUnlessItBringsOne) {
  const MediaID s{1, 0, 5};
  player_->OnRecordEvent({true, 0, "/a.ts"}, s);
  player_->OnRecordDuration(900, s);
  // The empty path leaves "/a.ts" in place while the code still moves to -600866, so the failed
  // file can still be named.
  player_->OnRecordEvent({false, -600866, ""}, s);
  EXPECT_EQ(player_->GetRecordEvent(1, 5).path, "/a.ts");
  EXPECT_EQ(player_->GetRecordEvent(1, 5).code, -600866);
  player_->OnDataOutError("/ignored.ts", s);  // the record is not ok any more
  EXPECT_EQ(player_->GetRecordEvent(1, 5).path, "/a.ts");
  player_->OnRecordEvent({false, -600820, "/b.ts"}, s);
  EXPECT_EQ(player_->GetRecordEvent(1, 5).path, "/b.ts");
  player_->OnRecordEvent({true, 0, "/c.ts"}, s);
  EXPECT_EQ(player_->GetRecordDuration(1, 5), 0);  // a new recording starts from zero
}

TEST_F(PlayerStatusTest, AProgramEndingWithTwoActiveStreamsReportsEachThenTheProgram) {
  // A first argument of 1 marks program 3 active, and 0 ends it with the last argument as its
  // error.
  player_->ReportProgramFinished(1, 3, 0);
  player_->OnProgramStatus({2, 0}, {3, 0, 11});
  player_->OnProgramStatus({2, 0}, {3, 1, 12});
  player_->OnProgramStatus({0, 0}, {3, 2, 13});  // already ended: not reported again
  reports_.clear();
  // Streams 11 and 12 are still at status 2, so each goes to 0 with the program's error and is
  // reported before the program itself. The program's own report carries -1 and 0 where a stream
  // would be named.
  player_->ReportProgramFinished(0, 3, -600829);
  EXPECT_EQ(reports_, (std::vector<Report>{{2, {3, 0, 11}}, {2, {3, 1, 12}}, {1, {3, -1, 0}}}));
  EXPECT_EQ(player_->GetStreamState({3, 1, 12}).status, 0);
  EXPECT_EQ(player_->GetStreamState({3, 1, 12}).error, -600829);
  EXPECT_EQ(player_->GetProgramRunState(3).error, -600829);
  EXPECT_EQ(player_->IsStopped(3), 1);
}

TEST_F(PlayerStatusTest, ARecordFirstReportedForAnUnknownStreamIsBoundToTheStream) {
  // With no stream known yet, 0.3 makes a record under no stream. The report for {3, 44} takes
  // that record over and sets 0.7, which leaves one entry instead of two.
  player_->OnVolume(0.3f, {6, -1, 0});
  player_->OnVolume(0.7f, {6, 3, 44});
  const ProgramStatus program = player_->GetProgramStatus(6);
  ASSERT_EQ(program.streams.size(), 1u);
  EXPECT_EQ(program.streams.front().first, (StreamKey{3, 44}));
  EXPECT_FLOAT_EQ(program.streams.front().second.volume, 0.7f);

  // A record that already sits under the asked key is taken, not another
  // one bound onto that key.
  player_->OnVolume(0.1f, {6, -1, 0});
  // The 0.1 just reported landed on the record of stream 44, the one already there. Stream 55 gets
  // its own record, and 0.9 must replace its 0.2 while 44 keeps 0.1.
  player_->OnVolume(0.2f, {6, 4, 55});
  player_->OnVolume(0.9f, {6, 4, 55});
  EXPECT_EQ(player_->GetProgramStatus(6).streams.size(), 2u);
  EXPECT_FLOAT_EQ(player_->GetVolume(6, 55), 0.9f);
  EXPECT_FLOAT_EQ(player_->GetVolume(6, 44), 0.1f);
}

TEST_F(PlayerStatusTest, RecordsOfAnUnknownDataIdServeEveryDataId) {
  // Stored under data id -1, the time answers for 8 as well, which has no record of its own.
  player_->OnPlayTime(5000, 0, {-1, -1, 0});
  EXPECT_EQ(player_->GetPlayTime(8), 5000);
  EXPECT_EQ(player_->GetPlayTime(-1), 5000);
  auto fresh = std::make_shared<Player>(false);
  const PlayerStatus none = fresh->GetStatus({8, -1, 0});
  EXPECT_EQ(none.playTime, -1);
  EXPECT_EQ(none.playTimeExtra, -1);
  EXPECT_EQ(none.stream.videoEvent, -1);
  EXPECT_FLOAT_EQ(none.stream.volume, 1.0f);
  EXPECT_EQ(fresh->GetVideoInfo(8, 0).codec, -1);
  EXPECT_EQ(fresh->GetPlayTime(8), -1);
  EXPECT_EQ(fresh->IsStopped(-2), 1);
}

TEST_F(PlayerStatusTest, MultiSnapshotCountsImagesAndResetsAfterItsEnd) {
  const MediaID id{2, -1, 0};
  int countSeenAtEnd = -1;
  // The count is read from inside the status function, so the player must be able to answer while
  // it is still reporting, and may reset the count only afterwards.
  onReport_ = [&](Player::StatusType type, const MediaID&) {
    if (type == Player::kStatusMultiSnapshot) countSeenAtEnd = player_->GetProgramStatus(2).multiSnapshotCount;
  };
  player_->OnMultiSnapshotImage({true, 0, "/1.jpg"}, id);
  player_->OnMultiSnapshotImage({true, 0, ""}, id);  // no path: not counted
  player_->OnMultiSnapshotImage({true, 0, "/2.jpg"}, id);
  EXPECT_EQ(player_->GetProgramStatus(2).multiSnapshotCount, 2);
  player_->OnMultiSnapshotImage({false, -600801, ""}, id);
  EXPECT_EQ(countSeenAtEnd, 2);  // the owner reads the total with the end
  const ProgramStatus after = player_->GetProgramStatus(2);
  EXPECT_EQ(after.multiSnapshotCount, 0);
  EXPECT_EQ(after.multiSnapshotCode, -600801);
  EXPECT_FALSE(after.multiSnapshotOk);
  // The end brought an empty path, so the path of the last counted image stays.
  EXPECT_EQ(after.multiSnapshotPath, "/2.jpg");
  // The image without a path is not counted but is still reported, which makes four.
  EXPECT_EQ(Types(), (std::vector<int32_t>{15, 15, 15, 15}));
}

TEST_F(PlayerStatusTest, WaitProgramsFinishedChecksCountPlusOneTimes) {
  player_->ReportProgramFinished(1, 9, 0);
  EXPECT_FALSE(player_->WaitProgramsFinished(9, 0));
  // Data id -2 takes in program 9, which is still active, while data id 8 below has nothing to
  // wait for.
  EXPECT_FALSE(player_->WaitProgramsFinished(-2, 2));
  EXPECT_TRUE(player_->WaitProgramsFinished(8, 0));
  player_->ReportProgramFinished(0, 9, 0);
  EXPECT_TRUE(player_->WaitProgramsFinished(9, 0));
}

TEST_F(PlayerStatusTest, StepReportsNothingLeftOnceNoProgramIsActiveAndClearsTheTimers) {
  EXPECT_EQ(player_->Step(), 1);  // never marked active
  player_->ReportProgramFinished(1, 2, 0);
  ASSERT_TRUE(player_->SetPlayType(2, 2));
  ASSERT_TRUE(player_->RestartSource({}, -2));  // arms the statistics timer
  EXPECT_EQ(player_->Step(), 0);
  // The armed timer bounds the wait: the next deadline may be nearer than one statistics interval
  // but not further away.
  EXPECT_LE(player_->NextDeadline(), kStatisticsIntervalMs);
  player_->ReportProgramFinished(0, 2, 0);
  EXPECT_EQ(player_->Step(), 1);
  EXPECT_EQ(player_->NextDeadline(), kNoDeadlineMs);
}

TEST_F(PlayerStatusTest, OptionsWithAStartTimeSetThePlayTimeAtOnce) {
  PlayOptions options;
  options.startTime = 61000;
  // The new time is readable straight away, with no Step and no play time report in between.
  ASSERT_TRUE(player_->ChangePlayOptions(options, 5));
  EXPECT_EQ(player_->GetPlayTime(5), 61000);
  StartParams params;
  params.startTime = 0;  // not above 0: unchanged
  ASSERT_TRUE(player_->RestartSource(params, 5));
  EXPECT_EQ(player_->GetPlayTime(5), 61000);
}

class EnginelessPlayer : public Player {
 public:
  // Letting the engine go in the constructor means every later call meets a player that has none.
  EnginelessPlayer() : Player(false) { ReleaseEngine(); }
};

TEST(PlayerWithoutEngine, ForwardersFailAndTheSchedulerIsToldNothingIsDue) {
  EnginelessPlayer player;
  EXPECT_FALSE(player.SetPlayType(1, 0));
  EXPECT_FALSE(player.SetEngineMode(1, 0));
  EXPECT_FALSE(player.SetRenderHandles(0, {}));
  EXPECT_FALSE(player.SetSyncMaster({}));
  EXPECT_FALSE(player.RestartSource({}, 0));
  EXPECT_FALSE(player.SetAudioOff(true, 0));
  EXPECT_FALSE(player.ChangePlayOptions({}, 0));
  EXPECT_FALSE(player.ChangeResolution(1, 0));
  EXPECT_FALSE(player.RequestRelaySwitch(5));
  EXPECT_FALSE(player.SetChannelParams(0, {}));
  EXPECT_FALSE(player.UpdateLifeTime(0));
  // Unlike a fresh player with an engine, which answers 1, this one does not say that nothing is
  // left.
  EXPECT_EQ(player.Step(), 0);
  EXPECT_TRUE(player.CanSleep());
  // The largest int32_t value, so it cannot win when the nearest of several deadlines is picked.
  EXPECT_EQ(player.NextDeadline(), 2147483647);
}

}  // namespace
}  // namespace vmedia::player
