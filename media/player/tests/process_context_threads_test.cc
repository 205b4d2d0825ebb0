// The processing context over the real chain managers: which chain a
// processor goes to, when a chain starts, configuration routing, and the
// flush and end-of-input answers with the reports that follow them. Video
// chains run on a real thread pool, so the later reports arrive the way the
// engine gets them: a post of the wake semaphore, then Step.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/semaphore.h"
#include "foundation/thread_pool.h"
#include "media/audio/audio_hs.h"
#include "media/audio/audio_ns.h"
#include "media/audio/audio_processor.h"
#include "media/audio/audio_vc.h"
#include "media/player/process_context.h"
#include "tests/support/test_support.h"

namespace vmedia::player {
namespace {

using avprocess::Processor;

// A processor that does nothing but say when it has finished: after its
// input ended, or at once with a failure when told to fail.
class RecordingProcessor : public Processor {
 public:
  // Starts in the running state. Process later reads the inherited state_ to learn that the input
  // has ended, so nothing here sets it.
  RecordingProcessor(int32_t type, int32_t tag) : Processor(avprocess::kStateRunning), type_(type), tag_(tag) {}
  int32_t GetType() const override { return type_; }
  bool IsVideo() const override { return type_ > 7; }
  void Reinit() override {}
  // The pass is counted before anything is decided, so failed passes count too. A set fail flag
  // wins over an ended input: the answer is then a failure, not a finish.
  int32_t Process() override {
    processed.fetch_add(1);
    if (fail.load()) return avprocess::kProcessFailed;
    return state_ == avprocess::kStateInputEnded ? avprocess::kProcessFinished : avprocess::kProcessNeedMore;
  }
  bool IsEndStatus(int32_t status) const override { return status == avprocess::kProcessFailed; }
  int32_t Tag() const { return tag_; }

  // Atomic because a video chain calls Process on a pool thread while the test thread reads the
  // count or sets the flag.
  std::atomic<int> processed{0};
  std::atomic<bool> fail{false};

 private:
  int32_t type_;
  int32_t tag_;
};

// Turns the different callbacks into text lines in one vector, so a single comparison checks their
// content, their number and their order. The vector has no lock, so reports must arrive on the
// thread that steps the context.
struct Reports : ProcessContext::StatusListener {
  void OnProcessFinished(int32_t dataId, int32_t programId, int32_t reason) override {
    lines.push_back("finished " + std::to_string(dataId) + "/" + std::to_string(programId) + " " +
                    std::to_string(reason));
  }
  // The ids are dropped and only the side is kept: "stream end 1" is audio, "stream end 0" is
  // video.
  void OnProcessStreamEnd(int32_t, int32_t, int32_t isAudio) override {
    lines.push_back("stream end " + std::to_string(isAudio));
  }
  void OnProcessFlushed(int32_t, int32_t) override { lines.push_back("flushed"); }
  std::vector<std::string> lines;
};

// Returns the concrete type so that a test can set fail and read processed after the context has
// taken the processor.
std::shared_ptr<RecordingProcessor> recording(int32_t type, int32_t tag = 0) {
  return std::make_shared<RecordingProcessor>(type, tag);
}

class ProcessContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context = std::make_unique<ProcessContext>(&reports, 0, &pool);
    context->SetIds(3, 1);
    context->SetWakeSemaphore(wake);
  }
  // The context is stopped and destroyed here, while the pool, the semaphore and the reports it
  // was given still exist.
  void TearDown() override {
    context->Stop(true);
    context.reset();
  }
  // Steps the context as the engine does until the reports reach count.
  void StepUntil(size_t count) {
    // Gives up after five seconds without failing the test, so callers must compare the lines
    // afterwards. Lines beyond count that come out of the last Step stay in the vector and show up
    // in that comparison.
    const int64_t deadline = vutil::steadyClockMs() + 5000;
    while (reports.lines.size() < count && vutil::steadyClockMs() < deadline) {
      // The result of the wait is ignored and Step runs either way, so a chain that needs plain
      // steps and no post still moves on.
      wake->WaitFor(50, [] { return true; });
      context->Step();
    }
  }

  // Members are destroyed in reverse order, so the context, declared last, goes before everything
  // it points to. Keep it last.
  vutil::threads::ThreadPool pool{2, 64};
  std::shared_ptr<vutil::threads::Semaphore> wake = std::make_shared<vutil::threads::Semaphore>();
  Reports reports;
  std::unique_ptr<ProcessContext> context;
};

TEST_F(ProcessContextTest, RoutesProcessorsByTypeAndKeepsOnePendingOfEach) {
  struct Case {
    int32_t type;
    size_t audioPending;
    size_t videoPending;
  };
  // Types 0, 1 and 6 go to the audio side, 10 and 11 to the video side. Type 7 is accepted with 0
  // but waits on neither side.
  for (const Case& c : {Case{0, 1, 0}, Case{1, 1, 0}, Case{6, 1, 0}, Case{7, 0, 0}, Case{10, 0, 1}, Case{11, 0, 1}}) {
    SCOPED_TRACE(c.type);
    ProcessContext fresh(&reports, 0, &pool);
    EXPECT_EQ(fresh.AddProcessor(recording(c.type, 1)), 0);
    // The second processor of the same type is accepted too, yet the pending count stays at 1.
    EXPECT_EQ(fresh.AddProcessor(recording(c.type, 2)), 0);
    EXPECT_EQ(fresh.PendingCount(ProcessContext::kAudio), c.audioPending);
    EXPECT_EQ(fresh.PendingCount(ProcessContext::kVideo), c.videoPending);
    // A type 7 makes no chain at all.
    EXPECT_EQ(fresh.ManagerOf(ProcessContext::kAudio) != nullptr, c.audioPending == 1);
    EXPECT_EQ(fresh.ManagerOf(ProcessContext::kVideo) != nullptr, c.videoPending == 1);
    fresh.Stop(true);
  }
  // A null processor is refused with -1.
  EXPECT_EQ(context->AddProcessor(nullptr), -1);
}

TEST_F(ProcessContextTest, ChainStartsOnlyWithInputsOutputAndProcessor) {
  auto in = std::make_shared<FrameQueue>(10);
  // Inputs before any processor: no chain to start.
  EXPECT_EQ(context->AddInputQueue(ProcessContext::kAudio, in), 0);
  EXPECT_FALSE(context->IsRunning(ProcessContext::kAudio));
  // The side already has its input queue, so a different second one is refused.
  EXPECT_EQ(context->AddInputQueue(ProcessContext::kAudio, std::make_shared<FrameQueue>(10)), -1);

  auto first = recording(1, 1);
  auto second = recording(5, 2);
  // The chain has its input but no output yet, so both wait.
  EXPECT_EQ(context->AddProcessor(first), 0);
  EXPECT_EQ(context->AddProcessor(second), 0);
  EXPECT_FALSE(context->IsRunning(ProcessContext::kAudio));
  EXPECT_EQ(context->PendingCount(ProcessContext::kAudio), 2u);

  // The test never adds an output queue. Asking for the pending processors to start is what
  // completes the chain, and it empties the pending list.
  context->StartPending(ProcessContext::kAudio);
  EXPECT_TRUE(context->IsRunning(ProcessContext::kAudio));
  EXPECT_EQ(context->PendingCount(ProcessContext::kAudio), 0u);
  auto manager = context->ManagerOf(ProcessContext::kAudio);
  EXPECT_EQ(manager->GetProcessor(1), first);
  EXPECT_EQ(manager->GetProcessor(5), second);
  // The two processors are linked by their place in the chain: type 1 sits at the input end and
  // reads the queue added above, type 5 sits at the output end and writes the side's output queue.
  EXPECT_EQ(first->InputQueues().front(), in);
  EXPECT_EQ(second->OutputQueue(), context->GetOutputQueue(ProcessContext::kAudio, false));
  context->Step();
  // Nothing waits between Step and this check, so the audio chain must have made its pass by the
  // time Step returns.
  EXPECT_GT(first->processed.load(), 0);
}

TEST_F(ProcessContextTest, NewProcessorGoesInBeforeThePendingOnes) {
  // A pending NS, then the chain completes, then another NS: the newcomer
  // goes in first and the older one is refused by the chain.
  auto waiting = recording(1, 1);
  ASSERT_EQ(context->AddProcessor(waiting), 0);
  // Here the processor came first, so its chain is there to take the queue and runs at once, while
  // the processor itself stays pending. In the test above the queue came first and the chain stood
  // still until StartPending.
  ASSERT_EQ(context->AddInputQueue(ProcessContext::kAudio, std::make_shared<FrameQueue>(10)), 0);
  ASSERT_EQ(context->PendingCount(ProcessContext::kAudio), 1u);
  ASSERT_TRUE(context->IsRunning(ProcessContext::kAudio));
  auto newcomer = recording(1, 2);
  // Adding to the running chain also works off the pending list. The newcomer takes the place for
  // type 1, and the older processor leaves the list without getting in.
  ASSERT_EQ(context->AddProcessor(newcomer), 0);
  EXPECT_EQ(context->PendingCount(ProcessContext::kAudio), 0u);
  EXPECT_EQ(context->ManagerOf(ProcessContext::kAudio)->GetProcessor(1), newcomer);
}

TEST_F(ProcessContextTest, ConfigurationReachesOnlyNoiseVoiceAndHowlingWithAcceptedValues) {
  // Real processors are used because their settings can be read back. The casts give null for a
  // wrong type, which the assertion after them catches before any use.
  auto ns = std::dynamic_pointer_cast<avprocess::AudioNS>(avprocess::createProcessor(1));
  auto vc = std::dynamic_pointer_cast<avprocess::AudioVC>(avprocess::createProcessor(4));
  auto hs = std::dynamic_pointer_cast<avprocess::AudioHS>(avprocess::createProcessor(6));
  ASSERT_TRUE(ns && vc && hs);
  ASSERT_EQ(context->AddProcessor(ns), 0);
  ASSERT_EQ(context->AddProcessor(vc), 0);
  ASSERT_EQ(context->AddProcessor(hs), 0);
  ASSERT_EQ(context->AddProcessor(avprocess::createProcessor(5)), 0);
  // Half of them running, half pending: both places are looked in.
  ASSERT_EQ(context->AddInputQueue(ProcessContext::kAudio, std::make_shared<FrameQueue>(10)), 0);
  context->StartPending(ProcessContext::kAudio);
  ASSERT_EQ(context->AddProcessor(avprocess::createProcessor(0)), 0);

  struct Case {
    AudioProcessorConfig config;
    const char* logged;  // null: applied
    int32_t ns, vc, hs;  // the settings afterwards
  };
  // The rows build on each other, since the settings carry over. The -1 set for type 1 in the
  // fifth row is still expected in the last one, so the order matters. Types 2, 10 and 11 were not
  // added and are reported as not running.
  const Case cases[] = {
      {{1, 2, 0, 0}, nullptr, 2, 0, 0},
      {{1, 3, 1, 0}, nullptr, 2, 0, 0},  // another selector: not the policy
      {{1, 4, 0, 0}, "processor :1 config value 4 refused", 2, 0, 0},
      {{1, -2, 0, 0}, "processor :1 config value -2 refused", 2, 0, 0},
      {{1, -1, 0, 0}, nullptr, -1, 0, 0},
      {{4, 1, 0, 0}, nullptr, -1, 1, 0},
      {{4, 9, 0, 0}, "processor :4 config value 9 refused", -1, 1, 0},
      {{6, 1, 0, 0}, nullptr, -1, 1, 1},
      {{6, 2, 0, 0}, "processor :6 config value 2 refused", -1, 1, 1},
      {{5, 1, 0, 0}, "processor :5 config is not implement now", -1, 1, 1},
      {{0, 1, 0, 0}, "processor :0 config is not implement now", -1, 1, 1},
      {{2, 1, 0, 0}, "processor :2 is not running", -1, 1, 1},
      {{10, 1, 0, 0}, "processor :10 is not running", -1, 1, 1},
      {{11, 0, 0, 0}, "processor :11 is not running", -1, 1, 1},
  };
  zeltest::LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.config.processorType) + " " + std::to_string(c.config.value));
    // Cleared for each row so that the counts below cover one call. An applied value must log
    // nothing, a refused one exactly one line.
    log.Clear();
    context->ConfigureProcessor(c.config);
    EXPECT_EQ(log.Count("ProcessContext"), c.logged == nullptr ? 0 : 1);
    if (c.logged != nullptr) {
      EXPECT_EQ(log.Count(c.logged), 1);
    }
    EXPECT_EQ(ns->NsControl(), c.ns);
    EXPECT_EQ(vc->Mode(), c.vc);
    EXPECT_EQ(hs->Mode(), c.hs);
  }
}

TEST_F(ProcessContextTest, SampleRateReachesPendingAndLaterAudioProcessors) {
  auto ns = std::dynamic_pointer_cast<avprocess::AudioNS>(avprocess::createProcessor(1));
  ASSERT_EQ(context->AddProcessor(ns), 0);
  // The processor is still pending, as no input queue was added, and must take the rate at once.
  // The context also remembers it: the processor added next has 16000 without another call.
  context->SetAudioSampleRate(16000);
  EXPECT_EQ(ns->OutputSampleRate(), 16000);
  auto agc = std::dynamic_pointer_cast<avprocess::AudioProcessor>(avprocess::createProcessor(5));
  ASSERT_EQ(context->AddProcessor(agc), 0);
  EXPECT_EQ(agc->OutputSampleRate(), 16000);
}

TEST_F(ProcessContextTest, FlushAndEndWithoutChainsAreDoneAtOnce) {
  // With no chain on either side there is nothing to wait for: the answer is 0, both flags are
  // set, and no report follows.
  EXPECT_EQ(context->Flush(), 0);
  EXPECT_TRUE(context->audioFinished && context->videoFinished);
  // Cleared by hand so that the next check proves SetInputEnd sets them itself and does not just
  // find what Flush left.
  context->audioFinished = context->videoFinished = false;
  EXPECT_EQ(context->SetInputEnd(), 0);
  EXPECT_TRUE(context->audioFinished && context->videoFinished);
  EXPECT_TRUE(reports.lines.empty());
}

TEST_F(ProcessContextTest, EndOfInputWaitsForTheVideoChainThenReportsBoth) {
  struct Case {
    bool audioChain;
    bool noAudio;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {false, false, {"stream end 0", "finished 3/1 2"}},
      // An audio side without an audio queue counts as done at once.
      {true, true, {"stream end 0", "finished 3/1 2"}},
      // A synchronous audio chain finishes on a later step.
      {true, false, {"stream end 1", "stream end 0", "finished 3/1 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.expected));
    reports.lines.clear();
    // A context is used for one end of input only. The ids and the semaphore must be set again,
    // because SetUp gave them to the first context.
    context = std::make_unique<ProcessContext>(&reports, 0, &pool);
    context->SetIds(3, 1);
    context->SetWakeSemaphore(wake);
    ASSERT_EQ(context->AddProcessor(recording(10)), 0);
    ASSERT_EQ(context->AddInputQueue(ProcessContext::kVideo, std::make_shared<FrameQueue>(5)), 0);
    context->StartPending(ProcessContext::kVideo);
    ASSERT_TRUE(context->VideoChainRunning());
    if (c.audioChain) {
      ASSERT_EQ(context->AddProcessor(recording(1)), 0);
      ASSERT_EQ(context->AddInputQueue(ProcessContext::kAudio, std::make_shared<FrameQueue>(10)), 0);
      context->StartPending(ProcessContext::kAudio);
    }
    context->SetNoAudio(c.noAudio);
    EXPECT_EQ(context->SetInputEnd(), -2);
    // Holds even if the pool has already run the chain to its end, because the flag changes in a
    // later Step and none has run yet.
    EXPECT_FALSE(context->videoFinished);
    StepUntil(c.expected.size());
    EXPECT_EQ(reports.lines, c.expected);
    EXPECT_TRUE(context->audioFinished && context->videoFinished);
    // TearDown stops the last context once more, so a second Stop has to be harmless.
    context->Stop(true);
  }
}

TEST_F(ProcessContextTest, AudioChainWithEveryProcessorRemovedEndsAtOnce) {
  ASSERT_EQ(context->AddProcessor(avprocess::createProcessor(1)), 0);
  ASSERT_EQ(context->AddInputQueue(ProcessContext::kAudio, std::make_shared<FrameQueue>(10)), 0);
  context->StartPending(ProcessContext::kAudio);
  context->RemoveProcessor(1);
  // The chain still exists but has no processor left that could report an end. Answering -2 here
  // would leave the caller waiting for a report that cannot come.
  EXPECT_EQ(context->SetInputEnd(), 0);
  EXPECT_TRUE(context->audioFinished);
}

TEST_F(ProcessContextTest, ReportOutsideEndOfInputIsFatal) {
  auto failing = recording(10);
  // Set before the chain starts, so that its first pass already fails.
  failing->fail = true;
  ASSERT_EQ(context->AddProcessor(failing), 0);
  ASSERT_EQ(context->AddInputQueue(ProcessContext::kVideo, std::make_shared<FrameQueue>(5)), 0);
  // The capture begins before the chain starts, because the failure may be logged as soon as a
  // pool thread runs it.
  zeltest::LogCapture log;
  context->StartPending(ProcessContext::kVideo);
  context->Wake(ProcessContext::kVideo);
  StepUntil(1);
  EXPECT_EQ(reports.lines, std::vector<std::string>{"finished 3/1 -1"});
  EXPECT_EQ(context->LastError(), -1);
  EXPECT_EQ(log.Count("occur fatal error"), 1);
  // A chain that says it finished while nobody asked it to end is as fatal.
  reports.lines.clear();
  // Reason 2 is also what a normal end gives. It is fatal here because SetInputEnd was not called,
  // and it replaces the -1 as the last error.
  context->OnStatus(ProcessContext::kAudio, 2);
  EXPECT_EQ(reports.lines, std::vector<std::string>{"finished 3/1 2"});
  EXPECT_EQ(context->LastError(), 2);
}

TEST_F(ProcessContextTest, FlushOfARunningVideoChainReportsOnceBothSidesAreDone) {
  ASSERT_EQ(context->AddProcessor(recording(10)), 0);
  ASSERT_EQ(context->AddInputQueue(ProcessContext::kVideo, std::make_shared<FrameQueue>(5)), 0);
  context->StartPending(ProcessContext::kVideo);
  // Not flushing: a flushed report changes nothing.
  context->OnFlushed(ProcessContext::kVideo);
  EXPECT_FALSE(context->videoFinished);
  EXPECT_TRUE(reports.lines.empty());

  // The audio side has no chain and is done within the call. The video side answers later, so the
  // whole flush gives -2, and the single "flushed" line comes when the video side is done as well.
  EXPECT_EQ(context->Flush(), -2);
  EXPECT_TRUE(context->audioFinished);
  EXPECT_FALSE(context->videoFinished);
  StepUntil(1);
  EXPECT_EQ(reports.lines, std::vector<std::string>{"flushed"});
  EXPECT_TRUE(context->videoFinished);
}

}  // namespace
}  // namespace vmedia::player
