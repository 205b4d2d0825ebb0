// One producer, one consumer and a third reader of the kept frame, as the
// decode stage, the render and a re-draw use a keep-last queue.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "foundation/semaphore.h"
#include "media/frame/frame_queue.h"
#include "standins/com/hw_sample.h"

namespace vmedia {
namespace {

// Polls a little before sleeping, as a stage that expects its peer soon does;
// the wait itself goes through the queue's signal.
template <typename T, typename Get>
T* nextOrWait(vutil::threads::Semaphore& signal, Get get) {
  for (int i = 0; i < 200; ++i) {
    if (T* p = get()) return p;
    std::this_thread::yield();
  }
  T* p = nullptr;
  signal.Wait([&] { return (p = get()) == nullptr; });
  return p;
}

using vutil::platform::FakeHwSample;

TEST(FrameQueueThreads, MillionFramesWithKeepLastAndAThirdReader) {
  constexpr int64_t kFrames = 1000000;
  constexpr int64_t kSampleEvery = 1000;
  FrameQueue q(8);
  q.keepLast = true;
  std::shared_ptr<vutil::threads::Semaphore> data = vutil::threads::makeSemaphore();
  std::shared_ptr<vutil::threads::Semaphore> space = vutil::threads::makeSemaphore();
  q.SetDataSignal(data);
  q.SetWakeSemaphore(space);
  auto counters = std::make_shared<FakeHwSample::Counters>();

  std::atomic<bool> consumerDone{false};
  std::atomic<int64_t> badOrder{0};
  std::atomic<int64_t> badKept{0};
  std::atomic<int64_t> keptReads{0};

  std::thread producer([&] {
    for (int64_t i = 0; i < kFrames; ++i) {
      Frame* f = nextOrWait<Frame>(*space, [&] { return q.PeekWritable(); });
      f->SetPts(i);
      f->packetTag = i * 3;
      if (i % kSampleEvery == 0) f->SetMFSample(FakeHwSample::Create(16, 16, counters));
      f->ready = true;
      q.Push();
      q.Signal();
    }
  });

  std::thread consumer([&] {
    int64_t expected = 0;
    while (expected < kFrames) {
      Frame* f = nextOrWait<Frame>(*data, [&] { return q.PeekReadable(); });
      if (f->Pts() != expected || f->packetTag != expected * 3) badOrder.fetch_add(1);
      if ((expected % kSampleEvery == 0) != (f->MFSample() != nullptr)) badOrder.fetch_add(1);
      ++expected;
      q.Next();
    }
    consumerDone.store(true);
  });

  std::thread redraw([&] {
    int64_t last = -1;
    while (!consumerDone.load()) {
      q.Lock();
      if (Frame* kept = q.PeekKept()) {
        const int64_t pts = kept->Pts();
        // A released frame would show AV_NOPTS_VALUE or a tag of 0.
        if (pts < last || pts < 0 || kept->packetTag != pts * 3) badKept.fetch_add(1);
        last = pts;
        keptReads.fetch_add(1);
      }
      q.Unlock();
      std::this_thread::yield();
    }
  });

  producer.join();
  consumer.join();
  redraw.join();
  EXPECT_EQ(badOrder.load(), 0);
  EXPECT_EQ(badKept.load(), 0);
  EXPECT_GT(keptReads.load(), 0);

  // Every picture but the one still kept has been released exactly once.
  const int created = static_cast<int>(kFrames / kSampleEvery);
  EXPECT_EQ(counters->releases.load() + (q.PeekKept()->MFSample() != nullptr ? 1 : 0), created);
  q.Clear();
  EXPECT_EQ(counters->releases.load(), created);
  EXPECT_EQ(counters->destroyed.load(), created);
  EXPECT_EQ(counters->addRefs.load(), 0);
}

}  // namespace
}  // namespace vmedia
