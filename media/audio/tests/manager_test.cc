// The synchronous chain: ordering and links, refusals, the callback on the
// last processor, input end, and removals that move queued audio on without
// losing a sample.
#include <gtest/gtest.h>

#include <map>

#include "media/audio/audio_aec.h"
#include "media/audio/audio_ns.h"
#include "media/audio/manager.h"
#include "media/audio/tests/processor_test_util.h"
#include "media/audio/video_scale.h"
#include "tests/support/test_support.h"

namespace vmedia::avprocess {
namespace {

using test::plainQueue;
using test::pushFrames;
using test::sharedQueue;

// Keeps the manager's reports in the order they arrive, so a test can check their number as well
// as their content. The manager gets a plain pointer, so the tests declare the recorder first and
// it is destroyed last.
struct Recorder : Manager::StatusListener {
  void OnStatus(int32_t type, int32_t code) override { statuses.emplace_back(type, code); }
  void OnFlushed(int32_t type) override { flushed.push_back(type); }
  void OnProgress(int32_t type, int32_t hint) override { progress.emplace_back(type, hint); }
  std::vector<std::pair<int32_t, int32_t>> statuses;
  std::vector<int32_t> flushed;
  std::vector<std::pair<int32_t, int32_t>> progress;
};

// The suppressor goes in first and the echo canceller second, yet the chain must run in,
// canceller, link, suppressor, out. The place follows from the type and not from the order of the
// calls.
TEST(ManagerTest, InsertsInTypeOrderAndRefusesASecondOfAType) {
  Recorder listener;
  Manager m(Manager::kAudio, &listener, false, nullptr);
  auto in = plainQueue(8);
  auto out = sharedQueue();
  m.SetQueues({in}, out);
  auto ns = std::make_shared<AudioNS>();
  auto aec = std::make_shared<AudioAEC>();
  ASSERT_EQ(m.AddProcessor(ns), 0);
  ASSERT_EQ(m.AddProcessor(aec), 0);
  EXPECT_EQ(aec->InputQueues(), std::vector<QueuePtr>{in});
  EXPECT_EQ(ns->OutputQueue(), out);
  // The manager makes this queue itself when a second processor joins; the two ends given to
  // SetQueues stay at the outside of the chain.
  const QueuePtr link = aec->OutputQueue();
  ASSERT_TRUE(link);
  EXPECT_EQ(ns->InputQueues(), std::vector<QueuePtr>{link});
  EXPECT_EQ(link->Capacity(), 100);
  EXPECT_TRUE(link->SharedBufferMode());
  EXPECT_EQ(link->SharedSize(), 20480);
  EXPECT_TRUE(ns->AecPresent());
  EXPECT_EQ(m.GetProcessor(kTypeAudioAEC), aec);

  zeltest::LogCapture log;
  EXPECT_EQ(m.AddProcessor(std::make_shared<AudioNS>()), -1);
  EXPECT_EQ(log.Count("already add processor:1"), 1);
  EXPECT_EQ(m.AddProcessor(nullptr), -1);
  EXPECT_EQ(log.Count("empty processor"), 1);

  // Nothing queued: every processor waits, and nothing is reported.
  EXPECT_EQ(m.Process(), 0);
  EXPECT_TRUE(listener.statuses.empty());

  // Taking out the head must hand its input queue to the next processor and also withdraw the flag
  // that told the suppressor a canceller was there.
  m.RemoveProcessor(kTypeAudioAEC);
  EXPECT_FALSE(ns->AecPresent());
  EXPECT_EQ(ns->InputQueues(), std::vector<QueuePtr>{in});
}

// The equalizer is added last but sits before the gain control, so it must not get the callback.
// When the gain control leaves, the equalizer becomes the last one and the callback has to move to
// it.
TEST(ManagerTest, OnlyTheLastProcessorGetsTheCallback) {
  Manager m(Manager::kAudio, nullptr, false, nullptr);
  m.SetQueues({plainQueue(4)}, sharedQueue());
  auto eq = createProcessor(kTypeAudioEQ), agc = createProcessor(kTypeAudioAGC);
  m.AddProcessor(agc);
  m.AddProcessor(eq);
  m.SetCallback([](Frame*) {});
  EXPECT_FALSE(eq->HasFrameCallback());
  EXPECT_TRUE(agc->HasFrameCallback());
  m.RemoveProcessor(kTypeAudioAGC);
  EXPECT_TRUE(eq->HasFrameCallback());
}

// Three cases: a chain with audio still queued, a manager with no queues or processors, and a
// video manager, which refuses removals.
TEST(ManagerTest, InputEndDrainsAndReportsOnce) {
  {
    Recorder listener;
    Manager m(Manager::kAudio, &listener, false, nullptr);
    auto in = plainQueue(64);
    auto out = sharedQueue(1 << 16);
    m.SetQueues({in}, out);
    m.AddProcessor(createProcessor(kTypeAudioEQ));
    m.AddProcessor(createProcessor(kTypeAudioAGC));
    std::vector<int16_t> pcm(8000 / 2, 100);
    pushFrames(*in, pcm, 200, 8000);
    EXPECT_EQ(m.Process(), 0);
    // The end is only noted here (state 2). The next Process finishes and moves to state 3, and a
    // further call asks for more input without a second report.
    EXPECT_EQ(m.SetInputEnd(), kProcessNeedMore);
    EXPECT_EQ(m.State(), 2);
    EXPECT_EQ(m.Process(), kProcessFinished);
    EXPECT_EQ(m.State(), 3);
    EXPECT_EQ(m.Process(), kProcessNeedMore);
    EXPECT_EQ(listener.statuses, (std::vector<std::pair<int32_t, int32_t>>{{1, 2}}));
    std::vector<int16_t> got;
    test::drain(*out, &got);
    EXPECT_EQ(got.size(), pcm.size());
  }
  {
    Recorder listener;
    Manager m(Manager::kAudio, &listener, false, nullptr);
    // With nothing to drain, the end takes effect at once, and the listener is not told.
    EXPECT_EQ(m.SetInputEnd(), kProcessFinished);
    EXPECT_EQ(m.State(), 3);
    EXPECT_TRUE(listener.statuses.empty());
  }
  {
    zeltest::LogCapture log;
    Manager m(Manager::kVideo, nullptr, false, nullptr);
    m.AddProcessor(std::make_shared<VideoScale>(16, 16));
    m.RemoveProcessor(kTypeVideoScale);
    // The refusal leaves the processor in the chain and shows only in the log.
    EXPECT_TRUE(m.GetProcessor(kTypeVideoScale));
    EXPECT_EQ(log.Count("video process not support remove processor now"), 1);
  }
}

// Removing the first, a middle and the last processor while audio sits in
// their queues: every sample that went in comes out.
TEST(ManagerTest, RemovalLosesNoSample) {
  zeltest::ScopedTempDir dir;
  ASSERT_TRUE(test::makeSpeech(dir.path(), "chain", "samples in are samples out, whatever leaves the chain", 16000));
  auto speech = test::readRaw(dir.path() / "chain.raw");
  // Whole blocks of 160 samples, 10 ms at 16000 Hz.
  speech.resize(speech.size() / 160 * 160);
  ASSERT_GT(speech.size(), 16000u);
  // 99 matches no processor in the chain, so that round removes nothing and shows that the chain
  // alone keeps the count.
  for (int32_t leaving : {99, 3, 4, 5}) {
    SCOPED_TRACE(leaving);
    Recorder listener;
    Manager m(Manager::kAudio, &listener, false, nullptr);
    // Room for the whole speech in frames of 100 samples, even if nothing has been taken out yet:
    // 32000 samples give a capacity of 324.
    auto in = plainQueue(static_cast<int>(speech.size() / 100) + 4);
    auto out = sharedQueue(1 << 20, 4096);
    m.SetQueues({in}, out);
    std::map<int32_t, std::shared_ptr<Processor>> chain;
    for (int32_t type : {kTypeAudioEQ, kTypeAudioVC, kTypeAudioAGC}) {
      chain[type] = createProcessor(type);
      ASSERT_EQ(m.AddProcessor(chain[type]), 0);
    }
    // Rounded down to whole frames, so a short frame can only come at the very end. For 32160
    // samples the half is 16080, cut to 16000, and the remaining 16160 make 161 frames and 60
    // samples over.
    const size_t half = speech.size() / 2 / 100 * 100;
    pushFrames(*in, std::vector<int16_t>(speech.begin(), speech.begin() + static_cast<long>(half)), 100, 16000);
    // One step of the first processor only, so audio waits in the links.
    while (chain[kTypeAudioEQ]->Process() == kProcessDone) {
    }
    // The first processor has emptied the input by now, so the removal has to deal with audio
    // waiting further down the chain.
    m.RemoveProcessor(leaving);
    if (leaving != 99) {
      EXPECT_FALSE(m.GetProcessor(leaving));
    }
    pushFrames(*in, std::vector<int16_t>(speech.begin() + static_cast<long>(half), speech.end()), 100, 16000);
    // At most four passes, so the end of input may still find audio queued.
    for (int i = 0; i < 4 && m.Process() == 0; ++i) {
    }
    m.SetInputEnd();
    // Runs until Process returns something other than 0; the status check below then proves that
    // it ended by finishing, and reported it once.
    while (m.Process() == 0) {
    }
    EXPECT_EQ(listener.statuses, (std::vector<std::pair<int32_t, int32_t>>{{1, 2}}));
    std::vector<int16_t> got;
    test::drain(*out, &got);
    // Only the count is compared, because the processors may change the sample values.
    EXPECT_EQ(got.size(), speech.size()) << "left in input: " << in->Size();
  }
}

}  // namespace
}  // namespace vmedia::avprocess
