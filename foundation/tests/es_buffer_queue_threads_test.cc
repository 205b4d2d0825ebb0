#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/es_buffer_queue.h"
#include "foundation/semaphore.h"

namespace vutil::container {
namespace {

// Frame i's bytes are a function of i and the position, so a consumer can
// tell a torn, shifted or reordered frame from the right one.
uint8_t byteOf(int frame, int pos) { return static_cast<uint8_t>(frame * 131 + pos * 7 + (pos >> 8)); }

int sizeOf(int frame) { return 1 + (frame * 2654435761u) % 12000; }

// Waits on `space` until the queue has room, then appends.
void appendWaiting(ESBufferQueue& q, threads::Semaphore& space, const uint8_t* data, int len, bool newFrame) {
  while (!q.Append(data, len, newFrame)) {
    space.Wait([&] { return !q.EnsureSpace(len, newFrame); });
  }
}

TEST(ESBufferQueueThreads, ProducerAndConsumerPassEveryFrameIntactAndInOrder) {
  constexpr int kFrames = 3000;
  // Room for a handful of frames only, and no growth: the producer keeps
  // running into a full pool or a full queue and has to wait for the consumer.
  auto pool = std::make_shared<RefCountMemPool>(48 * 1024, true, 0);
  ESBufferQueue q(16, pool, true);
  auto data = std::make_shared<threads::Semaphore>();
  auto space = std::make_shared<threads::Semaphore>();
  q.SetDataSignal(data);
  q.SetSpaceSignal(space);

  std::atomic<int> badFrames{0};
  std::thread consumer([&] {
    for (int next = 0; next < kFrames;) {
      data->Wait([&] { return q.Size() == 0; });
      while (q.Size() > 0) {
        ESBufferFrame info;
        if (q.PeekFrontInfo(&info) != 0 || info.pts != next * 3600 || info.IsKeyFrame() != (next % 25 == 0)) {
          ++badFrames;
        }
        q.ReadFront([&](const uint8_t* bytes, int len) {
          bool ok = len == sizeOf(next);
          for (int i = 0; ok && i < len; ++i) ok = bytes[i] == byteOf(next, i);
          if (!ok) ++badFrames;
        });
        if (!q.PopFront()) ++badFrames;
        ++next;
      }
    }
  });

  std::vector<uint8_t> frame;
  for (int i = 0; i < kFrames; ++i) {
    const int len = sizeOf(i);
    frame.resize(static_cast<size_t>(len));
    for (int pos = 0; pos < len; ++pos) frame[static_cast<size_t>(pos)] = byteOf(i, pos);
    const int first = len / 2, second = (len - first) / 3;
    appendWaiting(q, *space, frame.data(), first == 0 ? len : first, true);
    if (first > 0) {
      if (second > 0) appendWaiting(q, *space, frame.data() + first, second, false);
      appendWaiting(q, *space, frame.data() + first + second, len - first - second, false);
    }
    ESBufferFrame info;
    info.pts = info.dts = int64_t{i} * 3600;
    info.SetKeyFrame(i % 25 == 0);
    q.SetTailInfo(info);
    q.CompleteFrame();
  }
  consumer.join();

  EXPECT_EQ(badFrames.load(), 0);
  EXPECT_EQ(q.Size(), 0);
  EXPECT_EQ(pool->BlockCount(), 0);
  EXPECT_EQ(pool->Total(), 48u * 1024);
}

}  // namespace
}  // namespace vutil::container
