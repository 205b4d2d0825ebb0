/*
 * Tests a queue of media frames whose payloads live in reference-counted blocks of a memory pool,
 * which several queues may share. A producer starts a frame with Append, extends it, sets its
 * header and completes it; the consumer peeks, reads and pops at the front. The tests follow a
 * frame along that path and check pool size, block count and reference counts to show that
 * refused, dropped or shared frames leave no block behind. Others cover time stamps that wrap,
 * control frames, splitting and trimming, and the flag bits of a frame.
 */
#include "foundation/es_buffer_queue.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vutil::container {
namespace {

// Steps of 7 modulo 256 repeat after 256 bytes, so bytes that are shifted or come from a block
// with another seed show up in a comparison.
std::vector<uint8_t> bytes(int n, uint8_t seed) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

// Copies the bytes during the callback, so no pointer into the pool is kept. The result is empty
// both for an empty queue and for a frame without payload; tests that need the difference call
// ReadFront or FrontLength themselves.
std::vector<uint8_t> frontBytes(ESBufferQueue& q) {
  std::vector<uint8_t> out;
  q.ReadFront([&](const uint8_t* data, int len) {
    if (data != nullptr) out.assign(data, data + len);
  });
  return out;
}

ESBufferFrame mediaFrame(int64_t pts, int64_t dts = -1) {
  ESBufferFrame f;
  f.pts = pts;
  f.dts = dts;
  return f;
}

// Builds one complete frame of the given bytes and header.
void addFrame(ESBufferQueue& q, const std::vector<uint8_t>& data, int64_t pts) {
  // The append has to come first, because SetTailInfo on an empty queue adds a frame of its own. A
  // failing ASSERT here leaves just this helper, and the calling test runs on.
  ASSERT_TRUE(q.Append(data.data(), static_cast<int>(data.size()), true));
  q.SetTailInfo(mediaFrame(pts));
  q.CompleteFrame();
}

std::shared_ptr<RefCountMemPool> makePool(uint32_t size) { return std::make_shared<RefCountMemPool>(size, true, 0); }

TEST(ESBufferQueue, AppendsBuildOneFrameThatCountsOnceComplete) {
  // The first argument limits the number of frames, and 0 does not restrict it. Without a pool
  // passed in, the queue uses one of its own, 4096 bytes large as the last check shows.
  ESBufferQueue q(0, nullptr, true);
  auto a = bytes(100, 1), b = bytes(50, 2), c = bytes(50, 3);
  EXPECT_TRUE(q.Append(a.data(), 100, true));
  EXPECT_TRUE(q.Append(b.data(), 50, false));
  EXPECT_TRUE(q.Append(c.data(), 50, false));
  // BackLength counts the bytes of a frame still being filled, while Size counts complete frames,
  // so they read 200 and 0 until CompleteFrame.
  EXPECT_EQ(q.BackLength(), 200);
  EXPECT_EQ(q.Size(), 0);
  q.CompleteFrame();
  EXPECT_EQ(q.Size(), 1);

  std::vector<uint8_t> whole = a;
  whole.insert(whole.end(), b.begin(), b.end());
  whole.insert(whole.end(), c.begin(), c.end());
  EXPECT_EQ(frontBytes(q), whole);
  EXPECT_EQ(q.FrontLength(), 200);

  ESBufferFrame info;
  ASSERT_EQ(q.PeekFrontInfo(&info), 0);
  // No header was set for this frame, so these are the defaults, with -1 standing for an unset
  // time stamp or extra value.
  EXPECT_EQ(info.reserved, 0u);
  EXPECT_EQ(info.flags, 0u);
  EXPECT_EQ(info.pts, -1);
  EXPECT_EQ(info.dts, -1);
  EXPECT_EQ(info.extra, -1);

  EXPECT_FALSE(q.Append(nullptr, 10, true));
  EXPECT_FALSE(q.Append(a.data(), 0, true));
  EXPECT_FALSE(q.Append(a.data(), -1, false));
  EXPECT_EQ(q.GetPool()->Total(), 4096u);
}

TEST(ESBufferQueue, AnIncompleteOnlyFrameIsNeverPopped) {
  ESBufferQueue q(0, nullptr, true);
  auto a = bytes(100, 1);
  ASSERT_TRUE(q.Append(a.data(), 100, true));
  EXPECT_FALSE(q.PopFront());
  // The refused pop left the frame in place: its bytes can already be seen at the front although
  // Size is still 0.
  EXPECT_EQ(q.FrontLength(), 100);
  EXPECT_EQ(q.Size(), 0);
  // Nor taken away from the producer by Erase or Remove.
  EXPECT_FALSE(q.Erase(q.Front()));
  EXPECT_FALSE(q.Remove(q.Front()));
  EXPECT_EQ(q.FrontLength(), 100);

  q.DiscardIncomplete();
  EXPECT_EQ(q.FrontLength(), -1);
  EXPECT_EQ(q.Size(), 0);
  EXPECT_EQ(q.GetPool()->BlockCount(), 0);
}

TEST(ESBufferQueue, EmptyQueueAnswers) {
  ESBufferQueue q(0, nullptr, true);
  ESBufferFrame info;
  // FrontLength gives -1 here because 0 is the length of a queued frame without payload;
  // BackLength makes no such distinction.
  EXPECT_EQ(q.FrontLength(), -1);
  EXPECT_EQ(q.BackLength(), 0);
  EXPECT_EQ(q.FrontData(), nullptr);
  EXPECT_EQ(q.BackData(), nullptr);
  EXPECT_EQ(q.Front(), nullptr);
  EXPECT_EQ(q.Tail(), nullptr);
  EXPECT_EQ(q.PeekFrontInfo(&info), -1);
  EXPECT_EQ(q.PeekBackInfo(&info), -1);
  EXPECT_FALSE(q.PopFront());
  EXPECT_FALSE(q.SplitTail(1));
  // Extending needs a tail to extend, so an append that does not start a frame fails on an empty
  // queue.
  EXPECT_FALSE(q.Append("x", 1, false));
  bool called = false;
  q.ReadFront([&](const uint8_t*, int) { called = true; });
  EXPECT_FALSE(called);
}

TEST(ESBufferQueue, PushFrameSharesTheBlockUntilTheSecondPop) {
  auto pool = makePool(1000);
  ESBufferQueue first(0, pool, true);
  ESBufferQueue second(0, pool, true);
  auto data = bytes(120, 5);
  addFrame(first, data, 3600);

  ASSERT_TRUE(second.PushFrame(*first.Front()));
  EXPECT_EQ(second.Size(), 1);
  EXPECT_EQ(second.Front()->block, first.Front()->block);
  EXPECT_EQ(second.Front()->pts, 3600);
  // Each queue holds one reference to the same block. The first pop lowers the count to 1 and the
  // pool keeps the block; the second pop releases it.
  EXPECT_EQ(first.Front()->block->refCount, 2);

  EXPECT_TRUE(first.PopFront());
  EXPECT_EQ(pool->BlockCount(), 1);
  EXPECT_EQ(frontBytes(second), data);
  EXPECT_TRUE(second.PopFront());
  EXPECT_EQ(pool->BlockCount(), 0);
}

TEST(ESBufferQueue, AnEmptyQueueGrowsItsPoolForABigFrameOnlyWhenAllowed) {
  for (bool allowed : {true, false}) {
    SCOPED_TRACE(allowed);
    auto pool = makePool(262144);
    ESBufferQueue q(0, pool, true);
    q.growAllowed = allowed;
    q.SetGrowPolicy(1, 262144);
    auto frame = bytes(300000, 9);
    EXPECT_EQ(q.EnsureSpace(300000, true), allowed);
    EXPECT_EQ(q.Append(frame.data(), 300000, true), allowed);
    // One step of 262144 doubles the pool to 524288, enough for 300000 bytes. Without permission
    // neither the pool nor the queue may change.
    EXPECT_EQ(pool->Total(), allowed ? 524288u : 262144u);
    EXPECT_EQ(pool->BlockCount(), allowed ? 1 : 0);
    EXPECT_EQ(q.BackLength(), allowed ? 300000 : 0);
    EXPECT_EQ(q.Size(), 0);
    if (allowed) {
      q.CompleteFrame();
      EXPECT_EQ(frontBytes(q), frame);
    }
  }
}

TEST(ESBufferQueue, GrowthPolicyDecidesTheStep) {
  struct Case {
    int mode;
    int step;
    uint32_t total;  // after a frame of 5000 bytes in a 4096-byte pool
  } cases[] = {{1, 1000, 5096}, {1, 0, 8192}, {0, 1000, 8192}, {7, 0, 8192}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << "/" << c.step);
    ESBufferQueue q(0, nullptr, false);
    q.growAllowed = true;
    q.SetGrowPolicy(c.mode, c.step);
    auto frame = bytes(5000, 1);
    ASSERT_TRUE(q.Append(frame.data(), 5000, true));
    EXPECT_EQ(q.GetPool()->Total(), c.total);
  }
}

TEST(ESBufferQueue, ExtendingTheOnlyFrameMayGrowThePoolButNotWithMoreFrames) {
  ESBufferQueue q(0, nullptr, false);
  q.growAllowed = true;
  auto head = bytes(4000, 1), more = bytes(4000, 2);
  ASSERT_TRUE(q.Append(head.data(), 4000, true));
  // The two parts make 8000 bytes and the pool has 4096, so it must grow while the frame is half
  // filled; the comparison below shows that the first 4000 bytes survive.
  EXPECT_TRUE(q.EnsureSpace(4000, false));
  ASSERT_TRUE(q.Append(more.data(), 4000, false));
  EXPECT_EQ(q.BackLength(), 8000);
  q.CompleteFrame();
  std::vector<uint8_t> whole = head;
  whole.insert(whole.end(), more.begin(), more.end());
  EXPECT_EQ(frontBytes(q), whole);

  // A second frame: the first one's bytes may not move any more.
  const uint32_t total = q.GetPool()->Total();
  ASSERT_TRUE(q.Append(head.data(), 100, true));
  // A piece as large as the whole pool cannot fit beside the bytes already there, so growing would
  // be the one way to take it, and two queued frames rule that out.
  auto big = bytes(static_cast<int>(total), 3);
  EXPECT_FALSE(q.EnsureSpace(static_cast<int>(total), false));
  EXPECT_FALSE(q.Append(big.data(), static_cast<int>(total), false));
  EXPECT_EQ(q.GetPool()->Total(), total);
  EXPECT_EQ(q.BackLength(), 100);
}

TEST(ESBufferQueue, AFullQueueRefusesANewFrameAndKeepsItsLastCompleteFrame) {
  auto pool = makePool(1000);
  ESBufferQueue q(1, pool, true);
  auto data = bytes(100, 4);
  addFrame(q, data, 0);
  ASSERT_EQ(q.Size(), 1);

  EXPECT_FALSE(q.EnsureSpace(100, true));
  EXPECT_FALSE(q.Append(data.data(), 100, true));
  EXPECT_EQ(pool->BlockCount(), 1);  // the refused frame holds no block
  EXPECT_EQ(q.Size(), 1);
  // A pushed frame and a split would each add a frame, so the limit of one refuses them just as it
  // refused the append.
  EXPECT_FALSE(q.PushFrame(mediaFrame(5)));
  EXPECT_FALSE(q.SplitTail(50));
  EXPECT_EQ(frontBytes(q), data);
  EXPECT_TRUE(q.PopFront());
  EXPECT_EQ(q.Size(), 0);
  EXPECT_EQ(pool->BlockCount(), 0);
}

TEST(ESBufferQueue, ProducersSharingAPoolEachExtendTheirOwnFrame) {
  auto pool = makePool(1000);
  ESBufferQueue video(0, pool, true);
  ESBufferQueue audio(0, pool, true);
  auto v1 = bytes(10, 1), v2 = bytes(10, 2), a1 = bytes(10, 3), a2 = bytes(600, 4);
  ASSERT_TRUE(video.Append(v1.data(), 10, true));
  ASSERT_TRUE(audio.Append(a1.data(), 10, true));  // now the pool's most recent block
  ASSERT_TRUE(video.Append(v2.data(), 10, false));
  ASSERT_TRUE(audio.Append(a2.data(), 600, false));
  video.CompleteFrame();
  audio.CompleteFrame();

  std::vector<uint8_t> v = v1, a = a1;
  v.insert(v.end(), v2.begin(), v2.end());
  a.insert(a.end(), a2.begin(), a2.end());
  EXPECT_EQ(frontBytes(video), v);
  EXPECT_EQ(frontBytes(audio), a);
  // One block per producer: extending a frame must not leave an earlier block of it behind in the
  // pool.
  EXPECT_EQ(pool->BlockCount(), 2);
  video.Clear();
  audio.Clear();
  EXPECT_EQ(pool->BlockCount(), 0);
}

TEST(ESBufferQueue, PtsStepsOfTheMainLinePeekUnchanged) {
  ESBufferQueue q(0, nullptr, true);
  for (int64_t pts : {0, 3600, 7200}) ASSERT_TRUE(q.PushFrame(mediaFrame(pts, pts)));
  for (int64_t pts : {0, 3600, 7200}) {
    ESBufferFrame info;
    ASSERT_EQ(q.PeekFrontInfo(&info), 0);
    EXPECT_EQ(info.pts, pts);
    EXPECT_EQ(info.dts, pts);
    ASSERT_TRUE(q.PopFront());
  }
}

TEST(ESBufferQueue, WrappedCounterContinuesAndOlderStampsKeepTheOldOffset) {
  ESBufferQueue q(0, nullptr, true);
  // Queues a frame, peeks it twice and pops it, returning the header with mapped time stamps. It
  // uses EXPECT throughout because ASSERT needs a function that returns void.
  auto peekAndPop = [&](int64_t pts, int64_t dts) {
    EXPECT_TRUE(q.PushFrame(mediaFrame(pts, dts)));
    ESBufferFrame info;
    EXPECT_EQ(q.PeekFrontInfo(&info), 0);
    ESBufferFrame again;
    EXPECT_EQ(q.PeekFrontInfo(&again), 0);
    EXPECT_EQ(again.pts, info.pts);  // peeking twice maps alike
    EXPECT_EQ(q.Front()->pts, pts);  // the queued frame is untouched
    q.PopFront();
    return info;
  };
  EXPECT_EQ(peekAndPop(134000000, 133997000).pts, 134000000);
  // The stamp falls from 134000000 to 100000, which is read as a wrap of the counter at 134217728.
  // That amount is added to pts and dts: 100000 + 134217728 = 134317728.
  ESBufferFrame wrapped = peekAndPop(100000, 97000);
  EXPECT_EQ(wrapped.pts, 134317728);
  EXPECT_EQ(wrapped.dts, 97000 + 134217728);
  // A frame without a time stamp is not taken for another wrap.
  EXPECT_EQ(peekAndPop(-1, -1).pts, -1);
  EXPECT_EQ(peekAndPop(103600, 103600).pts, 134321328);
  // From before the wrap: more than 16 s away, mapped with the old offset 0.
  EXPECT_EQ(peekAndPop(133990000, 133990000).pts, 133990000);
  // The late frame before it did not undo the wrap, so the new offset applies again: 107200 +
  // 134217728 = 134324928.
  EXPECT_EQ(peekAndPop(107200, 107200).pts, 134324928);

  // Clear forgets the line: the next frame starts it again.
  ASSERT_TRUE(q.PushFrame(mediaFrame(1)));
  q.Clear();
  EXPECT_EQ(q.Size(), 0);
  // With the old line still in force this would come out as 200000 + 134217728.
  EXPECT_EQ(peekAndPop(200000, 200000).pts, 200000);
}

TEST(ESBufferQueue, PeekBackInfoReadsTheLastCompleteFrameOnTheSameLine) {
  ESBufferQueue q(0, nullptr, true);
  addFrame(q, bytes(10, 1), 134000000);
  ESBufferFrame info;
  // The function looks at the frame before the tail, so a single frame, though complete, gives it
  // nothing to report.
  EXPECT_EQ(q.PeekBackInfo(&info), -1);
  ASSERT_TRUE(q.Append("abc", 3, true));
  q.SetTailInfo(mediaFrame(100000));
  addFrame(q, bytes(10, 2), 200);  // leaves the 100000 frame before the tail
  ASSERT_EQ(q.PeekBackInfo(&info), 0);
  // No peek has returned the first frame, yet its stamp starts the time line, so 100000 counts as
  // a wrap: 100000 + 134217728.
  EXPECT_EQ(info.pts, 134317728);
}

TEST(ESBufferQueue, ControlFrameAnnouncesACodecWithoutStartingTheTimeLine) {
  ESBufferQueue q(0, nullptr, true);
  ESBufferFrame control;
  control.SetKind(ESBufferFrame::kKindControl);
  control.SetCodecChange(true);
  control.SetExtra(101);
  control.pts = 134000000;
  ASSERT_TRUE(q.PushFrame(control));
  ASSERT_TRUE(q.PushFrame(mediaFrame(100000)));

  ESBufferFrame info;
  ASSERT_EQ(q.PeekFrontInfo(&info), 0);
  EXPECT_EQ(info.pts, 134000000);
  EXPECT_EQ(info.CodecId(), 101);
  // Peeking at a control frame does not apply it. The queue's own codec stays at -1 until
  // UpdateCodecFromFront is called, which must happen before the frame is popped.
  EXPECT_EQ(q.CodecId(), -1);
  q.UpdateCodecFromFront();
  EXPECT_EQ(q.CodecId(), 101);
  q.PopFront();
  // Had the control frame set the first stamp, this would count as a wrap.
  ASSERT_EQ(q.PeekFrontInfo(&info), 0);
  EXPECT_EQ(info.pts, 100000);

  ESBufferFrame rate;
  rate.SetKind(ESBufferFrame::kKindControl);
  rate.SetClockRateChange(true);
  rate.SetExtra(8000);
  ASSERT_TRUE(q.PushFrame(rate));
  // Removes the media frame, so that the clock rate frame stands at the front when the update
  // reads it.
  q.PopFront();
  q.UpdateClockRateFromFront();
  EXPECT_EQ(q.ClockRate(), 8000);
  q.UpdateCodecFromFront();  // no codec bit: unchanged
  EXPECT_EQ(q.CodecId(), 101);
}

TEST(ESBufferQueue, SplitTailKeepsTheHeadAndLeavesTheRestBeingFilled) {
  ESBufferQueue q(0, nullptr, true);
  auto data = bytes(1000, 3);
  ASSERT_TRUE(q.Append(data.data(), 1000, true));
  ESBufferFrame info = mediaFrame(9000, 8000);
  info.SetKeyFrame(true);
  q.SetTailInfo(info);
  ASSERT_TRUE(q.SplitTail(400));

  // The first 400 bytes keep the header and count as complete, while the other 600 become the
  // unfinished tail.
  EXPECT_EQ(q.Size(), 1);
  EXPECT_EQ(q.FrontLength(), 400);
  EXPECT_EQ(q.BackLength(), 600);
  EXPECT_EQ(q.Front()->pts, 9000);
  EXPECT_TRUE(q.Front()->IsKeyFrame());
  // The rest starts with a fresh header, neither a key frame nor stamped, so the producer has to
  // set its time stamp again before completing it.
  EXPECT_EQ(q.Tail()->pts, -1);
  EXPECT_EQ(q.Tail()->flags, 0u);
  EXPECT_EQ(frontBytes(q), std::vector<uint8_t>(data.begin(), data.begin() + 400));

  // The producer goes on filling the new tail.
  ASSERT_TRUE(q.Append("xy", 2, false));
  q.Tail()->pts = 12600;
  q.CompleteFrame();
  EXPECT_EQ(q.Size(), 2);
  q.PopFront();
  std::vector<uint8_t> rest(data.begin() + 400, data.end());
  rest.push_back('x');
  rest.push_back('y');
  EXPECT_EQ(frontBytes(q), rest);
  EXPECT_EQ(q.Front()->pts, 12600);
}

TEST(ESBufferQueue, TrimmingTheTailAndTheFront) {
  struct Case {
    int n;
    bool trims;  // only 0 <= n < length changes a frame
  } cases[] = {{0, true}, {3, true}, {9, true}, {10, false}, {-2, false}};
  const auto a = bytes(10, 1), b = bytes(10, 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    // Out-of-range amounts must leave the frame alone, so zero bytes are expected to be missing.
    // That includes n = 10, the full length: trimming cannot empty a frame.
    const size_t n = c.trims ? static_cast<size_t>(c.n) : 0;
    ESBufferQueue q(0, nullptr, true);
    addFrame(q, a, 0);
    addFrame(q, b, 1);
    // The front call must change just the first frame and the back call just the second; the two
    // are compared one after the other.
    q.SkipFrontBytes(c.n);
    q.SkipBackBytes(c.n);
    EXPECT_EQ(frontBytes(q), std::vector<uint8_t>(a.begin() + n, a.end()));
    q.PopFront();
    EXPECT_EQ(frontBytes(q), std::vector<uint8_t>(b.begin() + n, b.end()));

    ESBufferQueue t(0, nullptr, true);
    addFrame(t, b, 0);
    t.TruncateBack(c.n);
    // Truncation takes bytes from the end, where the skip calls take them from the start: n = 3
    // leaves the first seven.
    EXPECT_EQ(frontBytes(t), std::vector<uint8_t>(b.begin(), b.end() - n));
  }
}

TEST(ESBufferQueue, FrameWithoutPayload) {
  ESBufferQueue q(0, nullptr, true);
  ESBufferFrame info = mediaFrame(42);
  q.SetTailInfo(info);  // empty queue: a frame without block
  EXPECT_EQ(q.Size(), 1);
  EXPECT_EQ(q.FrontLength(), 0);
  EXPECT_EQ(q.FrontData(), nullptr);
  EXPECT_FALSE(q.Append("x", 1, false));
  EXPECT_FALSE(q.SplitTail(0));
  // Tells three outcomes apart: -1 if the callback is not run, -2 if it receives data, and 0 for
  // the expected call with a null pointer and length 0.
  int seen = -1;
  q.ReadFront([&](const uint8_t* data, int len) { seen = data == nullptr ? len : -2; });
  EXPECT_EQ(seen, 0);
  EXPECT_TRUE(q.PopFront());
}

TEST(ESBufferQueue, EraseReleasesAndRemoveHandsTheBlockOver) {
  auto pool = makePool(1000);
  ESBufferQueue q(0, pool, true);
  addFrame(q, bytes(10, 1), 0);
  addFrame(q, bytes(20, 2), 1);
  addFrame(q, bytes(30, 3), 2);
  ESBufferFrame outsider;
  EXPECT_FALSE(q.Erase(&outsider));
  EXPECT_FALSE(q.Remove(nullptr));

  // Erase gives the frame's block back to the pool, so the count falls from 3 to 2.
  EXPECT_TRUE(q.Erase(q.Tail()));
  EXPECT_EQ(pool->BlockCount(), 2);
  EXPECT_EQ(q.Size(), 2);
  EXPECT_EQ(q.BackLength(), 20);

  // The block pointer must be fetched before Remove, since the frame leaves the queue there
  // without releasing its reference.
  RefCountMemBlock* block = q.Front()->block;
  EXPECT_TRUE(q.Remove(q.Front()));
  EXPECT_EQ(q.Size(), 1);
  EXPECT_EQ(q.FrontLength(), 20);
  EXPECT_EQ(pool->BlockCount(), 2);  // the caller holds that reference now
  // Release is called between Lock and Unlock, as a caller who took over a reference has to do for
  // itself.
  pool->Lock();
  pool->Release(block);
  pool->Unlock();
  EXPECT_EQ(pool->BlockCount(), 1);
}

TEST(ESBufferQueue, DestroyingAQueueGivesItsBlocksBackToASharedPool) {
  auto pool = makePool(1000);
  {
    ESBufferQueue q(0, pool, true);
    addFrame(q, bytes(100, 1), 0);
    ASSERT_TRUE(q.Append("abc", 3, true));
    // One block belongs to a complete frame and one to a frame still being filled; the destructor
    // must return both, because the shared pool outlives the queue.
    EXPECT_EQ(pool->BlockCount(), 2);
  }
  EXPECT_EQ(pool->BlockCount(), 0);
}

TEST(ESBufferQueue, DropBackRemovesTheTailWhetherCompleteOrNot) {
  ESBufferQueue q(0, nullptr, true);
  addFrame(q, bytes(10, 1), 0);
  ASSERT_TRUE(q.Append("abc", 3, true));
  q.DiscardIncomplete();
  EXPECT_EQ(q.Size(), 1);
  q.DiscardIncomplete();  // the tail is complete now: kept
  EXPECT_EQ(q.Size(), 1);
  // DropBack, unlike DiscardIncomplete, removes the tail even when it is complete.
  q.DropBack();
  EXPECT_EQ(q.Size(), 0);
  EXPECT_EQ(q.FrontLength(), -1);
  EXPECT_EQ(q.GetPool()->BlockCount(), 0);
}

TEST(ESBufferFrame, EachFlagAccessorOwnsItsBit) {
  struct Case {
    const char* name;
    void (ESBufferFrame::*set)(bool);
    bool (ESBufferFrame::*get)() const;
    int bit;
  } cases[] = {
      {"key", &ESBufferFrame::SetKeyFrame, &ESBufferFrame::IsKeyFrame, 28},
      {"discontinuity begin", &ESBufferFrame::SetDiscontinuityBegin, &ESBufferFrame::IsDiscontinuityBegin, 27},
      {"discontinuity end", &ESBufferFrame::SetDiscontinuityEnd, &ESBufferFrame::IsDiscontinuityEnd, 26},
      {"absolute time", &ESBufferFrame::SetHasAbsoluteTime, &ESBufferFrame::HasAbsoluteTime, 25},
      {"codec change", &ESBufferFrame::SetCodecChange, &ESBufferFrame::HasCodecChange, 24},
      {"reset sync", &ESBufferFrame::SetResetSync, &ESBufferFrame::IsResetSync, 23},
      {"dropped", &ESBufferFrame::SetDropped, &ESBufferFrame::IsDropped, 22},
      {"smart codec", &ESBufferFrame::SetSmartCodec, &ESBufferFrame::IsSmartCodec, 21},
      {"decode only", &ESBufferFrame::SetDecodeOnly, &ESBufferFrame::IsDecodeOnly, 20},
      {"status", &ESBufferFrame::SetHasStatus, &ESBufferFrame::HasStatus, 18},
      {"clock rate", &ESBufferFrame::SetClockRateChange, &ESBufferFrame::HasClockRateChange, 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ESBufferFrame f;
    // Clearing from all ones and setting from zero must each change one bit and no neighbour. For
    // bit 28 the results are 0xEFFFFFFF and 0x10000000.
    f.flags = 0xFFFFFFFFu;
    (f.*c.set)(false);
    EXPECT_EQ(f.flags, ~(1u << c.bit));
    EXPECT_FALSE((f.*c.get)());
    f.flags = 0;
    (f.*c.set)(true);
    EXPECT_EQ(f.flags, 1u << c.bit);
    EXPECT_TRUE((f.*c.get)());
  }
  ESBufferFrame f;
  f.flags = 1u << 19;
  EXPECT_TRUE(f.Flag19());
}

TEST(ESBufferFrame, KindAndTheValuesExtraCarries) {
  ESBufferFrame f;
  f.SetKeyFrame(true);
  // The kind shares the flags word with the key frame bit, so each new kind must replace the old
  // one fully and leave that bit set.
  for (uint32_t kind = 0; kind < 8; ++kind) {
    f.SetKind(kind);
    EXPECT_EQ(f.Kind(), kind);
    EXPECT_TRUE(f.IsKeyFrame());
  }
  f.SetKind(9);  // only three bits
  // 9 is 1001 in binary, and the lowest three bits, 001, give 1.
  EXPECT_EQ(f.Kind(), 1u);

  ESBufferFrame v;
  v.SetExtra(-5);
  EXPECT_EQ(v.extra, -5);
  // The extra value has a meaning only when its flag is set. No flag is set yet, so all three
  // readers give -1 although extra holds -5.
  EXPECT_EQ(v.CodecId(), -1);
  EXPECT_EQ(v.AbsoluteTime(), -1);
  EXPECT_EQ(v.Status(), -1);
  // 1 << 40 does not fit into 32 bits, so this shows that the full 64-bit value is kept.
  v.SetExtra64(int64_t{1} << 40);
  v.SetHasAbsoluteTime(true);
  EXPECT_EQ(v.AbsoluteTime(), int64_t{1} << 40);
  v.SetExtra(5);
  v.SetHasStatus(true);
  v.SetCodecChange(true);
  // Both readers return 5 because there is a single extra field: with two flags set, they share
  // one value.
  EXPECT_EQ(v.Status(), 5);
  EXPECT_EQ(v.CodecId(), 5);
}

}  // namespace
}  // namespace vutil::container
