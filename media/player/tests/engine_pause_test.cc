// Pause, resume, volume and stop of programs that already play.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/player/engine/engine.h"
#include "media/player/tests/engine_doubles.h"
#include "media/player/tests/stage_doubles.h"

namespace vmedia::player {
namespace {

using test::EngineFixture;
using Entries = std::vector<std::string>;

class EnginePauseTest : public EngineFixture {
 protected:
  // Instance 1 with two programs on windows 11 and 12, both playing.
  void Playing(int32_t playType) {
    // Turned on before playing starts; the tests depend on the mode, sync and similar entries that
    // the fake render manager then writes.
    renders_.recordControls = true;
    source_ = PlayInstance(1, playType, {{0, 11}, {1, 12}});
    // Status 2 marks a program as playing. It is set by hand, since no real render is there to
    // report it.
    AddProgram(1, 0)->renderStatus = 2;
    AddProgram(1, 1)->renderStatus = 2;
    Take();
  }
  // Covers exactly one step: whatever post queues is handled there, and the returned entries are
  // those written since the last Take.
  Entries Run(const std::function<void()>& post) {
    post();
    engine_->Step();
    return Take();
  }
  // For calls made once per program, in the programs' map order.
  Entries RunSorted(const std::function<void()>& post) {
    Entries entries = Run(post);
    std::sort(entries.begin(), entries.end());
    return entries;
  }
  std::shared_ptr<test::FakeDataSource> source_;
};

TEST_F(EnginePauseTest, PlaybackPausesItsSourceOnlyWithTheLastProgram) {
  Playing(2);
  // Program 1 still plays, so only window 11 is paused: it gets mode 3, and neither the source nor
  // the instance reports anything.
  EXPECT_EQ(Run([&] { engine_->Pause(11, 1); }), (Entries{"mode 11 3", "status {3,0} {1,0,11}"}));
  // With no program left playing, the source is paused first, the window gets mode 2 instead of 3,
  // and the instance reports status 3 as a whole.
  EXPECT_EQ(Run([&] { engine_->Pause(12, 1); }),
            (Entries{"source 1 Pause", "sync 12", "mode 12 2", "status {3,0} {1,1,12}", "finished {3,0} {1,-1,0}"}));
  EXPECT_EQ(Instance(1)->status, 3);

  // The resumed program does not count itself: the source resumes with the
  // first program back, and not again with the second.
  EXPECT_EQ(Run([&] { engine_->Resume(12, 1); }),
            (Entries{"source 1 Resume", "sync 12", "mode 12 1", "status {2,0} {1,1,12}", "finished {2,0} {1,-1,0}"}));
  // Program 1 already plays, so the source is running and the instance has reported; only the
  // window and its program change.
  EXPECT_EQ(Run([&] { engine_->Resume(11, 1); }), (Entries{"sync 11", "mode 11 1", "status {2,0} {1,0,11}"}));
  EXPECT_EQ(Instance(1)->programs.at(0)->renderStatus, 2);
  EXPECT_EQ(Instance(1)->status, 2);

  // A window that belongs to no program changes nothing.
  EXPECT_EQ(Run([&] { engine_->Pause(99, 1); }), Entries{});
}

TEST_F(EnginePauseTest, ALiveSourceIsNeverPaused) {
  Playing(1);
  Run([&] { engine_->Pause(11, 1); });
  // In the playback test the last pause reached the source. With play type 1 the window keeps mode
  // 3, and there is no source call and no finished report, nor is there one on resume.
  EXPECT_EQ(Run([&] { engine_->Pause(12, 1); }), (Entries{"mode 12 3", "status {3,0} {1,1,12}"}));
  EXPECT_EQ(Run([&] { engine_->Resume(12, 1); }), (Entries{"sync 12", "mode 12 1", "status {2,0} {1,1,12}"}));
}

TEST_F(EnginePauseTest, ASeekFlushesToTheEndAndResumesPausedPrograms) {
  Playing(2);
  Run([&] { engine_->Pause(11, 1); });
  Run([&] { engine_->Pause(12, 1); });
  PlayOptions seek;
  // A start time in the play options makes them a seek to that position.
  seek.startTime = 5000;
  engine_->ChangePlayOptions(seek, 1);
  engine_->Step();
  MediaInstance* instance = Instance(1);
  // Everything but the renders is flushed within the message; each render
  // reports its own flush.
  EXPECT_TRUE(instance->flushing);
  EXPECT_EQ(instance->stageFlags, kStageAll & ~(kStageDecode | kStageRender));
  Entries entries = Take();
  // Searched for rather than compared as a whole, because the step journals more than the two
  // flushes.
  EXPECT_NE(std::find(entries.begin(), entries.end(), "flush 11"), entries.end());
  EXPECT_NE(std::find(entries.begin(), entries.end(), "flush 12"), entries.end());
  renders_.notifyFlushed(11);
  engine_->Step();
  // One of two renders has reported, which is not enough: the flush stays open until window 12
  // reports as well.
  EXPECT_TRUE(instance->flushing);
  renders_.notifyFlushed(12);
  // Nothing new is posted; the step only picks up the last render report and finishes the flush.
  entries = RunSorted([] {});
  EXPECT_FALSE(instance->flushing);
  EXPECT_EQ(instance->stageFlags, 0u);
  // Both programs play again and, as none was playing, so does the source.
  EXPECT_EQ(entries, (Entries{"finished {2,0} {1,-1,0}", "mode 11 1", "mode 12 1", "source 1 Resume",
                              "status {2,0} {1,0,11}", "status {2,0} {1,1,12}", "sync 11", "sync 12"}));
}

TEST_F(EnginePauseTest, VolumeIsStoredForItsProgramAndReportedWithItsId) {
  Playing(2);
  struct Row {
    int64_t handle;
    Entries entries;
  };
  // The handle is resolved to a program id for the report: 12 gives program 1, 0 gives -1 for the
  // whole instance, and the unknown 99 gives -2. The render manager gets the volume in all three
  // cases.
  const std::vector<Row> rows = {
      {12, {"volume 12 50%", "volume {1,1,12}"}},
      {0, {"volume 0 50%", "volume {1,-1,0}"}},
      {99, {"volume 99 50%", "volume {1,-2,99}"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.handle);
    EXPECT_EQ(Run([&] { engine_->SetVolume(0.5f, row.handle, 1); }), row.entries);
  }
  EXPECT_FLOAT_EQ(Instance(1)->programs.at(1)->volume, 0.5f);
  // The render volume alone is neither stored nor reported.
  EXPECT_EQ(Run([&] { engine_->SetRenderVolume(0.25f, 11, 1); }), (Entries{"volume 11 25%"}));
  // Still 1.0: neither the 0.5 meant for other handles nor the render volume of 0.25 was stored
  // for program 0.
  EXPECT_FLOAT_EQ(Instance(1)->programs.at(0)->volume, 1.0f);
}

TEST_F(EnginePauseTest, PlayRateRuleGoesToEveryProgram) {
  Playing(2);
  auto rule = std::make_shared<PlayRateRule>();
  rule->value0 = 3000;
  EXPECT_EQ(RunSorted([&] { engine_->SetPlayRateRule(true, rule, 1); }),
            (Entries{"raterule 11 3000", "raterule 12 3000", "statistics 11 on", "statistics 12 on"}));
  // Turning the rule off needs no rule object. The renders only have their statistics switched
  // off, and the instance keeps the last rule, as the check below shows.
  EXPECT_EQ(RunSorted([&] { engine_->SetPlayRateRule(false, nullptr, 1); }),
            (Entries{"statistics 11 off", "statistics 12 off"}));
  EXPECT_EQ(Instance(1)->playRateRule.value0, 3000);
}

TEST_F(EnginePauseTest, StopEveryInstanceByDrainOrAbort) {
  for (bool abort : {false, true}) {
    SCOPED_TRACE(abort);
    // Called in each round, so a round must end with no instances left, or the next would begin on
    // the remains of the last.
    Playing(2);
    // Answering -2 to both kinds of stop makes the renders report not finished yet, which keeps
    // the instances alive long enough to look at their flags.
    renders_.stopWhenShownAnswer = -2;
    renders_.stopNowAnswer = -2;
    PlayInstance(2, 2, {{0, 13}});
    AddProgram(2, 0);
    // Data id -2 stops every instance; the flag chooses between aborting and stopRequested, and
    // exactly one of the two is set.
    engine_->StopProgram(-2, abort);
    engine_->Step();
    for (int32_t id : {1, 2}) {
      ASSERT_NE(Instance(id), nullptr);
      EXPECT_EQ(Instance(id)->aborting, abort);
      EXPECT_EQ(Instance(id)->stopRequested, !abort);
    }
    // All three windows must report before both instances can go: 11 and 12 belong to instance 1,
    // 13 to instance 2.
    for (int64_t handle : {11, 12, 13}) renders_.notifyFinished(handle);
    engine_->Step();
    EXPECT_TRUE(engine_->instances().empty());
  }
}

}  // namespace
}  // namespace vmedia::player
