// A mixing processing context at the drain of one of its sources, and a
// recording's duration marks at a flush.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "media/audio/video_scale.h"
#include "media/player/engine/engine.h"
#include "media/player/tests/engine_doubles.h"
#include "media/player/tests/stage_doubles.h"

namespace vmedia::player {
namespace {

using test::EngineFixture;
using test::FakeDataSource;
using test::Journal;

// A context that mixes several sources: notes the inputs it is given and
// when its input ends.
class MixingContext : public ProcessContext {
 public:
  MixingContext(Journal& journal, StatusListener* listener) : ProcessContext(listener, 1), journal_(journal) {}
  // Takes every queue and answers 0, even for one it already has, so each attempt of the engine
  // shows up in the journal and in added.
  int32_t AddChainInput(int32_t chainType, std::shared_ptr<FrameQueue> queue) override {
    journal_.Add("chain input " + std::to_string(chainType));
    added.push_back(std::move(queue));
    return 0;
  }
  int32_t SetInputEnd() override {
    journal_.Add("process InputEnd");
    return 0;
  }
  std::vector<std::shared_ptr<FrameQueue>> added;

 private:
  Journal& journal_;
};

// Starts each test with instances 1 and 2, each with a source and a program 0. No program has its
// decode flag set, so both count as still decoding.
class EngineMixTest : public EngineFixture {
 protected:
  void SetUp() override {
    for (int32_t dataId : {1, 2}) {
      engine_->AttachDataSource(std::make_shared<FakeDataSource>(journal_), 2, dataId);
      engine_->Step();
      AddProgram(dataId, 0);
    }
    // Drops the entries of the set-up, so that each test compares only its own.
    Take();
  }
};

TEST_F(EngineMixTest, ADrainedSourceKeepsFeedingTheMixUntilTheOtherSourcesFinishDecoding) {
  auto mix = std::make_shared<MixingContext>(journal_, engine_.get());
  // The key {-2, -1} stands for every instance and every program, so the end of this context
  // depends on all sources and not on one.
  engine_->AttachProcessContext({-2, -1}, mix);
  MediaProgram* drained = Instance(1)->GetOrCreateProgram(0, false);
  drained->flags |= kStageDecode;
  // Instance 2 still decodes: the mix must not end.
  EXPECT_FALSE(engine_->stop().DrainProcess(1, 0));
  // Asked again, the drain offers the same queue again and still reports unfinished. It can be
  // repeated until the other sources are done.
  EXPECT_FALSE(engine_->stop().DrainProcess(1, 0));
  EXPECT_EQ(Take(), (std::vector<std::string>{"chain input 0", "chain input 0"}));
  ASSERT_EQ(mix->added.size(), 2u);
  EXPECT_EQ(mix->added[0], drained->GetFrameQueue(false, false));
  // The process flag stays clear while the mix goes on, so instance 1 does not count as through
  // this stage.
  EXPECT_EQ(Instance(1)->stageFlags & kStageProcess, 0u);

  // Now both programs have finished decoding. The next drain ends the input once and adds no
  // queue, and only then is the process flag set on instance 1.
  Instance(2)->GetOrCreateProgram(0, false)->flags |= kStageDecode;
  EXPECT_TRUE(engine_->stop().DrainProcess(1, 0));
  EXPECT_EQ(Take(), (std::vector<std::string>{"process InputEnd"}));
  EXPECT_NE(Instance(1)->stageFlags & kStageProcess, 0u);
}

TEST_F(EngineMixTest, AContextOfOneSourceEndsWhateverOtherInstancesDo) {
  auto context = std::make_shared<test::FakeProcessContext>(journal_, engine_.get());
  // Bound to one program by {1, 0}. Instance 2 is still decoding, as in the test above, but has no
  // say in when this context ends.
  engine_->AttachProcessContext({1, 0}, context);
  EXPECT_TRUE(engine_->stop().DrainProcess(1, 0));
  EXPECT_EQ(Take(), (std::vector<std::string>{"process InputEnd"}));
}

TEST_F(EngineMixTest, AMixOfEveryInstanceStartsOnlyOnceEveryVideoProgramAndTheDataOutAreThere) {
  const ProgramKey all{-2, -1};
  EXPECT_FALSE(engine_->GatherMixInputs(all)) << "no context";
  auto mix = std::make_shared<ProcessContext>(engine_.get(), 1);
  // Three pictures are expected: program 0 of instance 1 and programs 0 and 1 of instance 2. The
  // last one is added only later, to test the incomplete state.
  mix->SetInputCount(ProcessContext::kVideo, 3);
  ASSERT_EQ(mix->AddProcessor(std::make_shared<avprocess::VideoScale>(640, 360)), 0);
  engine_->AttachProcessContext(all, mix);
  // An instance that only has sound takes no place in the picture.
  engine_->AttachDataSource(std::make_shared<FakeDataSource>(journal_), 2, 3);
  engine_->Step();
  MediaInfo audioOnly = test::h264Aac();
  // A video codec of -1 makes this a program without video. If it were counted, the expected list
  // of three queues below would not match.
  audioOnly.videoCodec = -1;
  AddProgram(3, 0, audioOnly);

  EXPECT_FALSE(engine_->GatherMixInputs(all)) << "two of three video programs";
  EXPECT_TRUE(mix->InputQueues(ProcessContext::kVideo).empty());
  AddProgram(2, 1);
  EXPECT_FALSE(engine_->GatherMixInputs(all)) << "no data out yet";
  // A failed attempt must leave no queue behind, even with all three programs present; otherwise a
  // retry would meet a half-filled chain.
  EXPECT_TRUE(mix->InputQueues(ProcessContext::kVideo).empty());
  EXPECT_FALSE(mix->IsRunning(ProcessContext::kVideo));

  engine_->GetOrCreateDataOutProgram(all)->dataOut = std::make_shared<test::FakeDataOut>(journal_, "out");
  ASSERT_TRUE(engine_->GatherMixInputs(all));
  auto queueOf = [this](int32_t dataId, int32_t programId) {
    return Instance(dataId)->GetOrCreateProgram(programId, false)->GetFrameQueue(false, false);
  };
  // The queues come in order of data id, then program id, whatever the order in which the programs
  // were added: instance 3 came before program 1 of instance 2.
  EXPECT_EQ(mix->InputQueues(ProcessContext::kVideo),
            (std::vector<std::shared_ptr<FrameQueue>>{queueOf(1, 0), queueOf(2, 0), queueOf(2, 1)}));
  EXPECT_TRUE(mix->IsRunning(ProcessContext::kVideo));
  // The chain was started by GatherMixInputs, so the test stops it before its queues go away.
  mix->Stop(true);
}

TEST(ProcessContextChainInput, AQueueJoinsARunningChainOnce) {
  ProcessContext context(nullptr, 1);
  auto first = std::make_shared<FrameQueue>(5);
  auto second = std::make_shared<FrameQueue>(5);
  // This refusal leaves no trace: the same queue is accepted once a processor has created the
  // chain, and refused with -1 only when it is offered a second time.
  EXPECT_EQ(context.AddChainInput(ProcessContext::kVideo, first), -1) << "no chain yet";
  ASSERT_EQ(context.AddProcessor(std::make_shared<avprocess::VideoScale>(320, 240)), 0);
  EXPECT_EQ(context.AddChainInput(ProcessContext::kVideo, first), 0);
  EXPECT_EQ(context.AddChainInput(ProcessContext::kVideo, first), -1) << "taken twice";
  EXPECT_EQ(context.AddChainInput(ProcessContext::kVideo, second), 0);
  context.Stop(true);
}

// A muxer whose duration the test sets, reporting progress as muxers do.
class SteppedMux : public Mux {
 public:
  explicit SteppedMux(StatusListener* listener) : Mux(listener) {}
  // The duration is stored before the report is triggered, because GetDurationMs answers from this
  // field.
  void Report(int64_t durationMs) {
    durationMs_ = durationMs;
    ReportProgress();
  }
  void SetSink(SystemBuffer*) override {}
  bool Finalize(const std::string&) override { return true; }
  int Process() override { return kWait; }
  void ConfigureMedia(const MediaInfo&) override {}
  bool IsTooShort() override { return false; }
  int64_t GetDurationMs() override { return durationMs_; }

 private:
  int64_t durationMs_ = -1;
};

class SteppedDataOut : public DataOut {
 public:
  SteppedDataOut() {
    auto owned = std::make_unique<SteppedMux>(this);
    // The raw pointer is taken before ownership moves to the base's mux_. It stays usable only as
    // long as this data out keeps that muxer.
    mux = owned.get();
    mux_ = std::move(owned);
  }
  void OnProgress(int64_t elapsedMs, int64_t) override { reports.push_back(elapsedMs); }
  SteppedMux* mux;
  std::vector<int64_t> reports;
};

TEST_F(EngineMixTest, AFlushLetsTheRecordingReportItsDurationAtOnce) {
  auto source = std::make_shared<FakeDataSource>(journal_);
  engine_->SetPlayType(2, 3);
  engine_->SetRenderHandles(3, {{0, 31}});
  engine_->AttachDataSource(source, 1, 3);
  engine_->Step();
  AddProgram(3, 0);
  auto out = std::make_shared<SteppedDataOut>();
  engine_->GetOrCreateDataOutProgram({3, 0})->dataOut = out;
  // The first report sets the starting mark, so 5000 is passed on as 0 elapsed.
  out->mux->Report(5000);
  out->mux->Report(5400);                              // within a second of the last report
  EXPECT_EQ(out->reports, (std::vector<int64_t>{0}));  // elapsed since the first
  // The flush lifts the one-second spacing but keeps the starting mark. The same 5400 that was
  // held back is now reported, as 5400 - 5000 = 400.
  engine_->stop().FlushInstance(Instance(3));
  out->mux->Report(5400);
  EXPECT_EQ(out->reports, (std::vector<int64_t>{0, 400}));
}

}  // namespace
}  // namespace vmedia::player
