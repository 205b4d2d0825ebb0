// The fan-out of a player's reports to the user callbacks, driven by a
// scripted business player and a manual clock.
#include "sdk/player_reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/clock.h"

namespace vsdk {
namespace {

// Plays the business player's side: the values a report reads, and which
// of them were read.
class ScriptedSource : public PlayerReportSource {
 public:
  // What the source answers with. A test fills these before calling OnStatus, and fields it leaves
  // alone keep their defaults.
  PlayerAllStatus all;
  PlayerTalkStatus talk;
  PlayerRecordEvent record;
  int64_t duration = 0;
  PlayerDataStatistics statistics;
  // Lets a test prove that a value was left unread, which the journal alone can't show.
  int recordReads = 0;

  PlayerAllStatus AllStatus() override { return all; }
  PlayerTalkStatus TalkStatus() override { return talk; }
  PlayerRecordEvent RecordEvent() override {
    ++recordReads;
    return record;
  }
  int64_t RecordDuration() override { return duration; }
  PlayerDataStatistics Statistics() override { return statistics; }
};

// Every callback appends one line naming itself, its values and its handle.
std::vector<std::string>* journal = nullptr;
// Made-up addresses that serve only as identities. who() compares them and nothing here may
// dereference them.
ZELSDKPlayerHandle* const kFirst = reinterpret_cast<ZELSDKPlayerHandle*>(0x1000);
ZELSDKPlayerHandle* const kSecond = reinterpret_cast<ZELSDKPlayerHandle*>(0x2000);
// The render handle of the play the reports are open for.
constexpr int64_t kRender = 77;

// Turns the handle and context a callback received into text, so one string comparison checks
// both: kFirst with "ctx" gives "first/ctx". An unknown handle shows as "?". A context that isn't
// null must point to a terminated string, because it is read as one.
std::string who(ZELSDKPlayerHandle* h, void* context) {
  return std::string(h == kFirst    ? "first"
                     : h == kSecond ? "second"
                                    : "?") +
         "/" + (context == nullptr ? "null" : static_cast<const char*>(context));
}
// Needs a journal in place, so callbacks may only run between SetUp and TearDown.
void note(const std::string& line) { journal->push_back(line); }

// The lambdas capture nothing, which is what lets them become plain C function pointers. That is
// also why they write through the global journal and not to a fixture member.
ZELSDKPlayerCallbacks allCallbacks() {
  ZELSDKPlayerCallbacks cb{};
  cb.onPlayState = [](int32_t s, int32_t r, int32_t c, ZELSDKPlayerHandle* h, void* x) {
    note("play " + std::to_string(s) + "," + std::to_string(r) + "," + std::to_string(c) + " " + who(h, x));
  };
  cb.onRecordState = [](int32_t s, int32_t c, const char* p, ZELSDKPlayerHandle* h, void* x) {
    note("record " + std::to_string(s) + "," + std::to_string(c) + ",'" + p + "' " + who(h, x));
  };
  cb.onSnapshotResult = [](int32_t c, const char* p, ZELSDKPlayerHandle* h, void* x) {
    note("snapshot " + std::to_string(c) + ",'" + p + "' " + who(h, x));
  };
  cb.onPlayTime = [](int64_t t, ZELSDKPlayerHandle* h, void* x) {
    note("time " + std::to_string(t) + " " + who(h, x));
  };
  cb.onRecordDuration = [](int64_t d, ZELSDKPlayerHandle* h, void* x) {
    note("duration " + std::to_string(d) + " " + who(h, x));
  };
  // The rate is cut to an int before printing, as to_string on a double would add six decimals:
  // 789.0 becomes "789".
  cb.onDataStatistics = [](int64_t b, double r, ZELSDKPlayerHandle* h, void* x) {
    note("statistics " + std::to_string(b) + "," + std::to_string(static_cast<int>(r)) + " " + who(h, x));
  };
  cb.onQualityChanged = [](int32_t q, ZELSDKPlayerHandle* h, void* x) {
    note("quality " + std::to_string(q) + " " + who(h, x));
  };
  cb.onTalkState = [](int32_t s, int32_t c, ZELSDKPlayerHandle* h, void* x) {
    note("talk " + std::to_string(s) + "," + std::to_string(c) + " " + who(h, x));
  };
  return cb;
}

class PlayerReportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    journal = &lines;
    // The statistics turn is shared by all players, so it outlives a single PlayerReports. Without
    // this reset, a delivery in one test could use up the turn of the next.
    resetStatisticsTurn();
    clock.AdvanceMs(50000);
  }
  void TearDown() override { journal = nullptr; }

  std::vector<std::string> lines;
  vutil::ManualClock clock;
  // Must stay declared after clock: members are destroyed in reverse order, so the override ends
  // before the clock it refers to.
  vutil::ScopedClockOverride clockOverride{clock};
  char context[4] = "ctx";
};

TEST_F(PlayerReportsTest, EveryBitInItsOrderAndNothingElse) {
  PlayerReports reports(kFirst);
  reports.OpenPlay(kRender);
  reports.SetCallbacks(allCallbacks(), context);
  ScriptedSource source;
  // All flag bits are set. The other values are the play state, reason and code, then the play
  // time and the quality, as the expected lines below show.
  source.all = {0xFFFFFFFFu, 2, 21, -600714, 1704067200123, 3};
  source.record = {true, 0};
  source.duration = 4500;
  source.statistics = {123456, 789.0};
  // The first argument picks the kind of report: false for the play's status, true for talk.
  reports.OnStatus(false, kRender, source);
  const std::vector<std::string> expected = {
      "play 2,21,-600714 first/ctx", "record 1,0,'' first/ctx",      "duration 4500 first/ctx",
      "quality 3 first/ctx",         "time 1704067200123 first/ctx", "statistics 123456,789 first/ctx",
  };
  EXPECT_EQ(lines, expected);

  lines.clear();
  // Every bit except the six that have a callback.
  source.all.flags = ~(kStatusPlayState | kStatusRecordEvent | kStatusQuality | kStatusPlayTime |
                       kStatusRecordDuration | kStatusStatistics);
  // Moves well past the one-second statistics turn, so that a statistics line sent by mistake
  // would show up here and not be hidden by the limit.
  clock.AdvanceMs(5000);
  reports.OnStatus(false, kRender, source);
  EXPECT_TRUE(lines.empty()) << "other bits stay inside the library";
}

TEST_F(PlayerReportsTest, NullCallbacksAreSkippedAndTheirValuesNotRead) {
  PlayerReports reports(kFirst);
  reports.OpenPlay(kRender);
  ZELSDKPlayerCallbacks cb = allCallbacks();
  cb.onPlayState = nullptr;
  cb.onRecordState = nullptr;
  cb.onPlayTime = nullptr;
  reports.SetCallbacks(cb, nullptr);
  ScriptedSource source;
  // Four bits are set but only the quality callback remains, so one line is expected. The null
  // context is passed on as it is and prints as "null".
  source.all = {kStatusPlayState | kStatusRecordEvent | kStatusQuality | kStatusPlayTime, 2, 0, 0, 7, 1};
  reports.OnStatus(false, kRender, source);
  EXPECT_EQ(lines, std::vector<std::string>{"quality 1 first/null"});
  EXPECT_EQ(source.recordReads, 0);

  // A handle with no callbacks at all reports nothing and does not crash.
  PlayerReports bare(kSecond);
  // The play is open, so the silence comes from the absent callbacks and not from a closed play.
  // The count stays at the one line written above.
  bare.OpenPlay(kRender);
  bare.OnStatus(false, kRender, source);
  bare.OnStatus(true, 0, source);
  bare.OnFileInfo(kFileRecording, 0, kRender, "/tmp/x.mp4");
  bare.ReportStopped();
  EXPECT_EQ(lines.size(), 1u);
}

TEST_F(PlayerReportsTest, TalkReportsNeedTheirChangeBit) {
  PlayerReports reports(kFirst);
  reports.OpenPlay(kRender);
  reports.SetCallbacks(allCallbacks(), context);
  ScriptedSource source;
  source.all.flags = kStatusPlayState;  // a talk report never reads the play status
  // The two talk reports differ in bit 0x2: 0x1 lacks it and stays silent, 0x3 has it and delivers
  // state 4 with its code.
  source.talk = {0x1, 2, 0};
  reports.OnStatus(true, 0, source);
  EXPECT_TRUE(lines.empty());
  source.talk = {0x3, 4, -600707};
  reports.OnStatus(true, 0, source);
  EXPECT_EQ(lines, std::vector<std::string>{"talk 4,-600707 first/ctx"});
}

TEST_F(PlayerReportsTest, FinishedFilesCarryTheirPath) {
  PlayerReports reports(kFirst);
  reports.OpenPlay(kRender);
  reports.SetCallbacks(allCallbacks(), context);
  reports.OnFileInfo(kFileRecording, 0, kRender, "/media/a.mp4");
  reports.OnFileInfo(kFileSnapshot, -600801, kRender, "/media/b.jpg");
  // Kind 3 is neither a recording nor a snapshot here, and it leaves no line in the expected list.
  reports.OnFileInfo(3, 0, kRender, "/media/c");
  reports.ReportStopped();
  const std::vector<std::string> expected = {"record 0,0,'/media/a.mp4' first/ctx",
                                             "snapshot -600801,'/media/b.jpg' first/ctx", "play 6,0,0 first/ctx"};
  EXPECT_EQ(lines, expected);
}

TEST_F(PlayerReportsTest, StatisticsShareOneTurnPerSecondOverAllPlayers) {
  PlayerReports first(kFirst);
  first.OpenPlay(kRender);
  PlayerReports second(kSecond);
  second.OpenPlay(kRender);
  first.SetCallbacks(allCallbacks(), context);
  second.SetCallbacks(allCallbacks(), context);
  ScriptedSource source;
  source.all.flags = kStatusStatistics;
  source.statistics = {10, 5.0};

  struct Step {
    int64_t advanceMs;
    PlayerReports* reports;
    bool delivered;
  };
  // Running times are 0, 400, 1000, 1001, 2000, 2999 and 3000 ms, with deliveries at 0, 1000, 2000
  // and 3000. Exactly 1000 ms is enough and 999 is not. A dropped report doesn't restart the wait:
  // the one at 400 leaves the next turn at 1000.
  const Step steps[] = {
      {0, &first, true},     // the first report ever
      {400, &first, false},  // 400 ms later: dropped
      {600, &first, true},   // 1000 ms after the delivered one
      {1, &second, false},   // the other player shares the budget
      {999, &second, true}, {999, &first, false}, {1, &first, true},
  };
  size_t expected = 0;
  for (const Step& s : steps) {
    clock.AdvanceMs(s.advanceMs);
    s.reports->OnStatus(false, kRender, source);
    if (s.delivered) ++expected;
    // Lines are never cleared, so this is the running total. It asserts because each later step
    // depends on when the last delivery happened.
    ASSERT_EQ(lines.size(), expected) << "after " << s.advanceMs << " ms";
  }
  // The third delivery is the fifth step, the one made by the second player.
  EXPECT_EQ(lines[2], "statistics 10,5 second/ctx");
}

TEST_F(PlayerReportsTest, NewCallbacksTakeEffectForTheNextReport) {
  PlayerReports reports(kFirst);
  reports.OpenPlay(kRender);
  ScriptedSource source;
  source.all = {kStatusPlayTime, 0, 0, 0, 42, 0};
  // With no callbacks set, this report is lost and not kept for later, so only the second one
  // appears below.
  reports.OnStatus(false, kRender, source);
  static char other[] = "new";
  reports.SetCallbacks(allCallbacks(), other);
  reports.OnStatus(false, kRender, source);
  EXPECT_EQ(lines, std::vector<std::string>{"time 42 first/new"});
}

// Closing from one of the handle's own callbacks would wait for itself.
TEST_F(PlayerReportsTest, CloseFromItsOwnCallbackIsRefused) {
  // Static, because a lambda without captures can still reach static locals.
  static PlayerReports* self = nullptr;
  // Starts true, so the false expected below proves both that the callback ran and that Close
  // refused.
  static bool closedInside = true;
  PlayerReports reports(kFirst);
  reports.OpenPlay(kRender);
  self = &reports;
  ZELSDKPlayerCallbacks cb{};
  cb.onPlayState = [](int32_t, int32_t, int32_t, ZELSDKPlayerHandle*, void*) { closedInside = self->Close(); };
  reports.SetCallbacks(cb, nullptr);
  reports.ReportStopped();
  EXPECT_FALSE(closedInside);
  // The refusal leaves the object usable, and the same call succeeds once no callback is running.
  EXPECT_TRUE(reports.Close());
  // Closed: later reports call nothing.
  ScriptedSource source;
  source.all.flags = kStatusPlayState;
  closedInside = true;
  // Setting callbacks again doesn't reopen a closed object, so the journal must stay empty.
  reports.SetCallbacks(allCallbacks(), context);
  reports.OnStatus(false, kRender, source);
  reports.ReportStopped();
  EXPECT_TRUE(lines.empty());
}

// A recording's end arrives as file information, with its file; the
// record event of the same end reports nothing, or the caller would hear
// of one end twice.
TEST_F(PlayerReportsTest, ARecordingsEndIsReportedOnceWithItsFile) {
  PlayerReports reports(kFirst);
  reports.OpenPlay(kRender);
  reports.SetCallbacks(allCallbacks(), context);
  ScriptedSource source;
  source.all.flags = kStatusRecordEvent;
  source.record = {true, 0};
  reports.OnStatus(false, kRender, source);
  // The end event alone must add no line. The single end line comes from OnFileInfo, which knows
  // the path.
  source.record = {false, 0};
  reports.OnStatus(false, kRender, source);
  reports.OnFileInfo(kFileRecording, 0, kRender, "/media/a.mp4");
  const std::vector<std::string> expected = {"record 1,0,'' first/ctx", "record 0,0,'/media/a.mp4' first/ctx"};
  EXPECT_EQ(lines, expected);
}

// A play's reports pass from its start to its end; one naming another
// play's render handle never does, and the stop's own report is apart.
TEST_F(PlayerReportsTest, APlaysReportsPassOnlyWhileItIsOpen) {
  PlayerReports reports(kFirst);
  reports.SetCallbacks(allCallbacks(), context);
  ScriptedSource source;
  source.all = {kStatusPlayTime, 0, 0, 0, 42, 0};
  struct Row {
    const char* what;
    int open;  // 1 OpenPlay(kRender), 2 EndPlay, 0 neither
    int64_t renderHandle;
    bool delivered;
  };
  // The rows build on each other, since the open play carries over from row to row. Render handle
  // 0 names no play and passes while one is open, but not after EndPlay. The same render handle
  // can be opened again.
  const Row rows[] = {
      {"before any start", 0, kRender, false}, {"the open play", 1, kRender, true},
      {"a report naming no play", 0, 0, true}, {"another play's report", 0, kRender + 1, false},
      {"after the end", 2, kRender, false},    {"after the end, naming no play", 0, 0, false},
      {"the next start", 1, kRender, true},
  };
  size_t expected = 0;
  for (const Row& row : rows) {
    if (row.open == 1) reports.OpenPlay(kRender);
    if (row.open == 2) reports.EndPlay();
    reports.OnStatus(false, row.renderHandle, source);
    reports.OnFileInfo(kFileSnapshot, 0, row.renderHandle, "/media/b.jpg");
    // A delivered row gives two lines, one for the play time and one for the snapshot, so both
    // entry points are held to the same gate. Three rows deliver, making six lines.
    if (row.delivered) expected += 2;
    EXPECT_EQ(lines.size(), expected) << row.what;
  }
  // With the play ended, status reports would be dropped, yet the stop report still arrives.
  reports.EndPlay();
  reports.ReportStopped();
  EXPECT_EQ(lines.back(), "play 6,0,0 first/ctx");
}

}  // namespace
}  // namespace vsdk
