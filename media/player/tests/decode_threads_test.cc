// The decoder wrapper's task on a real pool: how far it runs ahead of the
// stage, and that nothing it reports is lost while the engine is stalled.
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/ref_count_mem_pool.h"
#include "foundation/semaphore.h"
#include "foundation/thread_pool.h"
#include "media/player/decoder_wrapper.h"
#include "media/player/tests/decode_doubles.h"

namespace vmedia::player {
namespace {

using test::queueFrame;
using test::ScriptedDecoder;
using vutil::container::ESBufferFrame;
using vutil::container::ESBufferQueue;

struct Rig {
  Rig() {
    auto memory = std::make_shared<vutil::RefCountMemPool>(0x10000, true, 0);
    in = std::make_shared<ESBufferQueue>(64, memory, true);
    wrapper = std::make_shared<DecoderWrapper>(
        0, [this](int32_t) { ++flushed; }, [this](int32_t) { ++errors; });
    wrapper->Init(decoder, true, memory, signal,
                  [this](std::shared_ptr<vutil::threads::ThreadPoolTask> t) { return pool.Push(std::move(t)); });
  }
  // Waits (on the wake signal, bounded) until done() holds, running the
  // wrapper's events as the engine's step would.
  template <typename F>
  bool StepUntil(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      signal->WaitFor(10, [&] { return !wrapper->HasPendingEvents(); });
      wrapper->ProcessEvents();
    }
    return true;
  }
  vutil::threads::ThreadPool pool{3, 100};
  std::shared_ptr<vutil::threads::Semaphore> signal = std::make_shared<vutil::threads::Semaphore>();
  std::shared_ptr<ScriptedDecoder> decoder = std::make_shared<ScriptedDecoder>();
  std::shared_ptr<ESBufferQueue> in;
  std::shared_ptr<DecoderWrapper> wrapper;
  std::atomic<int> flushed{0};
  std::atomic<int> errors{0};
};

TEST(DecodeThreads, AtMostTwoPacketsAheadAndEveryFrameComesBack) {
  Rig r;
  r.decoder->outputs = true;
  for (int i = 0; i < 40; ++i) queueFrame(*r.in, i * 3600, i == 0);
  int received = 0;
  int refused = 0;
  int64_t lastPts = -1;
  bool rising = true;
  ASSERT_TRUE(r.StepUntil([&] {
    ESBufferFrame front;
    while (r.in->PeekFrontInfo(&front) == 0) {
      if (r.wrapper->SendPacket(r.in.get(), front) != 0) {
        ++refused;
        break;
      }
      r.in->PopFront();
      EXPECT_LE(r.wrapper->TaskInputSize(), DecoderWrapper::kTaskInputCapacity);
    }
    Frame f;
    while (r.wrapper->ReceiveFrame(&f) == 0) {
      rising &= f.Pts() > lastPts;
      lastPts = f.Pts();
      ++received;
    }
    return received == 40;
  }));
  EXPECT_GT(refused, 0);  // the third packet waits in the stage's queue
  EXPECT_TRUE(rising);
  EXPECT_EQ(r.decoder->maxInFlight.load(), 1);  // one run of the task at a time
}

TEST(DecodeThreads, AStalledEngineLosesNoEventAndDrainAndFlushComplete) {
  Rig r;
  r.decoder->drainFrames = 1000;
  ASSERT_EQ(r.wrapper->SendDrain(), 0);
  // The engine does not step: the task's 1,000 frames, its end and its idle
  // wait in the event queue.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (r.decoder->drainFrames > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(r.decoder->drainFrames, 0);
  int received = 0;
  int result = 0;
  ASSERT_TRUE(r.StepUntil([&] {
    Frame f;
    while ((result = r.wrapper->ReceiveFrame(&f)) == 0) ++received;
    return result == codec::kDecodeEnd;
  }));
  EXPECT_EQ(received, 1000);
  EXPECT_TRUE(r.wrapper->finished());

  // A flush after the end completes with its callback.
  queueFrame(*r.in, 1, true);
  EXPECT_EQ(r.wrapper->Flush(), -2);
  ASSERT_TRUE(r.StepUntil([&] { return r.flushed.load() == 1; }));
  EXPECT_FALSE(r.wrapper->finished());
  EXPECT_EQ(r.decoder->flushes.load(), 1);
  EXPECT_EQ(r.errors.load(), 0);
}

TEST(DecodeThreads, AFailingDecoderReportsOncePerFailure) {
  Rig r;
  r.decoder->sendAnswer = codec::kDecodeExternal;
  queueFrame(*r.in, 0, true);
  ESBufferFrame front;
  ASSERT_EQ(r.in->PeekFrontInfo(&front), 0);
  ASSERT_EQ(r.wrapper->SendPacket(r.in.get(), front), 0);
  ASSERT_TRUE(r.StepUntil([&] { return r.errors.load() >= 1; }));
  // Nothing else is queued: no second report.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  r.wrapper->ProcessEvents();
  EXPECT_EQ(r.errors.load(), 1);
}

}  // namespace
}  // namespace vmedia::player
