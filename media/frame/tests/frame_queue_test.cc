#include "media/frame/frame_queue.h"

#include <gtest/gtest.h>

namespace vmedia {
namespace {

void pushFrame(FrameQueue& q, int64_t pts) {
  Frame* f = q.PeekWritable();
  ASSERT_NE(f, nullptr);
  f->SetPts(pts);
  f->ready = true;
  q.Push();
}

TEST(FrameQueue, HoldsCapacityMinusOneFrames) {
  FrameQueue q(10);
  EXPECT_EQ(q.ReadIndex(), -1);
  EXPECT_EQ(q.Peek(), nullptr);
  EXPECT_EQ(q.PeekLast(), nullptr);
  EXPECT_EQ(q.PeekKept(), nullptr);
  for (int i = 0; i < 9; ++i) pushFrame(q, i);
  EXPECT_EQ(q.Size(), 9);
  EXPECT_EQ(q.PeekWritable(), nullptr);
  q.Push();  // the tenth push changes nothing
  EXPECT_EQ(q.Size(), 9);
  EXPECT_EQ(q.PeekLast()->Pts(), 8);
  EXPECT_EQ(q.Peek()->Pts(), 0);

  // Walking the readable range.
  EXPECT_EQ(q.NextIndex(0), 1);
  EXPECT_EQ(q.NextIndex(7), 8);
  EXPECT_EQ(q.NextIndex(8), -1);
  EXPECT_EQ(q.NextIndex(10), -1);
  EXPECT_EQ(q.PeekAfter(q.At(3))->Pts(), 4);
  EXPECT_EQ(q.PeekAfter(q.At(8)), nullptr);
  EXPECT_EQ(q.At(-1), nullptr);
  EXPECT_EQ(q.At(10), nullptr);
  EXPECT_EQ(q.FindFirst(), nullptr);
  q.At(5)->ready = false;
  EXPECT_EQ(q.FindFirst(), q.At(5));

  for (int i = 0; i < 9; ++i) q.Next();
  EXPECT_EQ(q.Size(), 0);
  q.Next();  // empty: nothing
  EXPECT_EQ(q.Size(), 0);
}

TEST(FrameQueue, WithoutKeepLastTheConsumedFrameIsReleased) {
  FrameQueue q(4);
  Frame* f = q.PeekWritable();
  f->SetWidth(10);
  f->packetTag = 9;
  f->ready = true;
  q.Push();
  q.Next();
  EXPECT_EQ(q.At(0)->packetTag, 0);
  EXPECT_FALSE(q.At(0)->ready);
  EXPECT_EQ(q.PeekKept(), nullptr);
}

TEST(FrameQueue, KeepLastKeepsTheLastConsumedFrame) {
  FrameQueue q(4);
  q.keepLast = true;
  pushFrame(q, 100);
  q.At(0)->packetTag = 1;
  pushFrame(q, 200);
  q.At(1)->packetTag = 2;
  q.Next();
  EXPECT_EQ(q.PeekKept(), q.At(0));
  EXPECT_EQ(q.At(0)->packetTag, 1);  // nothing released yet
  q.Next();
  ASSERT_EQ(q.PeekKept(), q.At(1));
  EXPECT_EQ(q.PeekKept()->Pts(), 200);
  EXPECT_EQ(q.At(0)->packetTag, 0);  // the first has been released
  // The kept slot is never handed out for writing.
  pushFrame(q, 300);
  pushFrame(q, 400);
  EXPECT_EQ(q.PeekWritable(), nullptr);
  EXPECT_EQ(q.Size(), 2);
}

TEST(FrameQueue, SharedAllocationFollowsTheRingRules) {
  FrameQueue q(8);
  EXPECT_EQ(q.AllocShared(10), nullptr);  // not in shared-buffer mode
  EXPECT_FALSE(q.ReserveSharedBuffer(0));
  ASSERT_TRUE(q.ReserveSharedBuffer(100));
  EXPECT_TRUE(q.SharedBufferMode());

  auto alloc = [&](int len) -> int {
    Frame* f = q.AllocShared(len);
    if (f == nullptr) return -1;
    f->ready = true;
    q.Push();
    return f->sharedStart;
  };
  EXPECT_EQ(alloc(60), 0);
  EXPECT_EQ(alloc(30), 60);  // data now in 0..90
  q.Next();                  // readIndex's frame now begins at 60
  EXPECT_EQ(q.BufferedBytes(), 30);

  // sharedSize 100, data in 60..90: 20 wraps to 0, 60 does not fit.
  EXPECT_EQ(q.AllocShared(60), nullptr);
  Frame* f = q.AllocShared(20);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->sharedStart, 0);
  EXPECT_EQ(f->Data(0), q.At(1)->Data(0) - 60);  // the start of the shared block
  EXPECT_EQ(f->LineSize(0), 20);
  f->ready = true;
  q.Push();
  // Data in 60..90 and 0..20: the gap 20..60 takes 40 exactly, after which
  // the ring is full and nothing more may be handed out over the oldest.
  EXPECT_EQ(alloc(41), -1);
  EXPECT_EQ(alloc(40), 20);
  EXPECT_EQ(alloc(1), -1);
  EXPECT_EQ(q.AllocShared(101), nullptr);
  EXPECT_EQ(q.AllocShared(-5), nullptr);

  // An emptied queue starts again at 0.
  while (q.Size() > 0) q.Next();
  EXPECT_EQ(alloc(70), 0);

  q.SetSharedBufferMode(false);
  EXPECT_EQ(q.SharedSize(), 0);
  EXPECT_EQ(q.AllocShared(10), nullptr);
}

TEST(FrameQueue, ClearAndResizeBuffers) {
  FrameQueue q(3);
  ASSERT_TRUE(q.ResizeBuffers(256));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(q.At(i)->bufferSize, 256);
  pushFrame(q, 1);
  uint8_t* data = q.At(0)->Data(0);
  q.Clear();
  EXPECT_EQ(q.Size(), 0);
  EXPECT_FALSE(q.At(0)->ready);
  EXPECT_EQ(q.At(0)->Data(0), data);  // owned buffers survive a clear
  FrameQueue tiny(0);                 // bad capacity: a queue that holds nothing
  EXPECT_EQ(tiny.PeekWritable(), nullptr);
  tiny.Push();
  EXPECT_EQ(tiny.Size(), 0);
}

}  // namespace
}  // namespace vmedia
