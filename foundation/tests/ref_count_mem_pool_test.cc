/*
 * Exercises a pool that hands out reference-counted blocks from one arena: where allocation places
 * them, when a release frees them, and what growing, splitting and extending do to their bytes.
 * Each test builds its own pool, so no state passes between tests. Placement is checked as an
 * offset from Base(), and contents through a byte pattern written before an operation and compared
 * after it. The most recent block matters throughout, because the search for room starts there and
 * ExtendLast works on it.
 */
#include "foundation/ref_count_mem_pool.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace vutil {
namespace {

// An offset stays comparable after Grow has moved the arena, which an absolute address does not.
uint32_t offsetIn(RefCountMemPool& pool, const RefCountMemBlock* block) {
  return static_cast<uint32_t>(block->data - pool.Base());
}

// Release runs between Lock and Unlock here; the tests make their other pool calls without taking
// the lock.
void release(RefCountMemPool& pool, RefCountMemBlock* block) {
  pool.Lock();
  pool.Release(block);
  pool.Unlock();
}

// Byte i gets seed + i modulo 256, so a shifted copy shows up as well as a lost one. With seed
// 150, byte 106 wraps to 0.
void fill(RefCountMemBlock* block, uint8_t seed) {
  for (int i = 0; i < block->length; ++i) block->data[i] = static_cast<uint8_t>(seed + i);
}

// The length is a parameter so that a caller can check just the old bytes of an extended block,
// such as 20 of 60.
bool holds(const RefCountMemBlock* block, uint8_t seed, int length) {
  for (int i = 0; i < length; ++i) {
    if (block->data[i] != static_cast<uint8_t>(seed + i)) return false;
  }
  return true;
}

TEST(RefCountMemPool, NextFitWrapsThroughTheGapBeforeTheHead) {
  RefCountMemPool pool(100, true, 0);
  RefCountMemBlock* a = pool.Allocate(30);
  RefCountMemBlock* b = pool.Allocate(30);
  RefCountMemBlock* c = pool.Allocate(30);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(offsetIn(pool, a), 0u);
  EXPECT_EQ(offsetIn(pool, b), 30u);
  EXPECT_EQ(offsetIn(pool, c), 60u);
  EXPECT_EQ(a->refCount, 1);
  // Only bytes 90 to 99 are free, so 30 do not fit in one piece.
  EXPECT_EQ(pool.Allocate(30), nullptr);
  EXPECT_FALSE(pool.HasSpace(30));

  release(pool, a);
  EXPECT_TRUE(pool.HasSpace(30));
  // Behind c only 10 bytes are left, so the search wraps to the 30 bytes that a freed in front of
  // b.
  RefCountMemBlock* d = pool.Allocate(30);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(offsetIn(pool, d), 0u);
  EXPECT_EQ(pool.LastBlock(), d);

  // The search goes on from the most recent block: past the full gaps to the
  // 10 bytes at the end.
  RefCountMemBlock* e = pool.Allocate(10);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(offsetIn(pool, e), 90u);
  EXPECT_EQ(pool.BlockCount(), 4);
  EXPECT_EQ(pool.Allocate(1), nullptr);
  EXPECT_EQ(pool.Allocate(-1), nullptr);
}

TEST(RefCountMemPool, ReleasingTheMostRecentBlockMovesTheSearchBack) {
  RefCountMemPool pool(100, true, 0);
  pool.Allocate(30);
  RefCountMemBlock* b = pool.Allocate(30);
  RefCountMemBlock* c = pool.Allocate(30);
  release(pool, c);
  EXPECT_EQ(pool.LastBlock(), b);
  // With c gone, bytes 60 to 99 are one gap behind b, which 40 bytes fill exactly.
  RefCountMemBlock* d = pool.Allocate(40);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(offsetIn(pool, d), 60u);

  RefCountMemPool single(10, true, 0);
  release(single, single.Allocate(10));
  EXPECT_EQ(single.LastBlock(), nullptr);
  EXPECT_EQ(single.BlockCount(), 0);
  ASSERT_NE(single.Allocate(10), nullptr);
}

TEST(RefCountMemPool, SharedBlockIsFreedByItsLastRelease) {
  RefCountMemPool pool(100, true, 0);
  RefCountMemBlock* a = pool.Allocate(40);
  // The test sets the count by hand to act as a second holder. The first release then only lowers
  // it, so a may still be read; after the second it may not.
  a->refCount = 2;
  release(pool, a);
  EXPECT_EQ(pool.BlockCount(), 1);
  EXPECT_EQ(a->refCount, 1);
  release(pool, a);
  EXPECT_EQ(pool.BlockCount(), 0);
  // Releasing into an empty pool does nothing.
  release(pool, nullptr);
  EXPECT_EQ(pool.BlockCount(), 0);
}

TEST(RefCountMemPool, GrowSteps) {
  struct Case {
    uint32_t size;
    int step;
    bool grows;
    uint32_t total;
  } cases[] = {
      {100, 0, true, 200},  // 0 doubles
      {100, 50, true, 150}, {100, -1, false, 100},
      {0, 0, false, 0},   // nothing to double: a growing caller must not spin
      {0, 64, true, 64},  // a pool without arena comes alive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " by " << c.step);
    RefCountMemPool pool(c.size, false, 0);
    EXPECT_EQ(pool.Grow(c.step), c.grows);
    EXPECT_EQ(pool.Total(), c.total);
    // Taking the whole total as one block shows that the added bytes are usable. With a total of 0
    // the request for 0 bytes must give null.
    EXPECT_EQ(pool.Allocate(static_cast<int>(c.total)) != nullptr, c.total > 0);
  }
}

TEST(RefCountMemPool, GrowMovesEveryBlockWithItsBytes) {
  RefCountMemPool pool(1024, true, 0);
  // Something right after the arena, so that growing it in place is unlikely
  // from the start; past the allocator's mmap threshold it moves anyway.
  void* neighbour = std::malloc(64);
  std::vector<RefCountMemBlock*> blocks;
  for (int i = 0; i < 4; ++i) {
    blocks.push_back(pool.Allocate(200));
    ASSERT_NE(blocks.back(), nullptr);
    fill(blocks.back(), static_cast<uint8_t>(i * 50));
  }
  // This leaves a hole at 200 to 399, so the survivors sit at 0, 400 and 600, and Grow must keep
  // them there instead of packing them.
  release(pool, blocks[1]);
  blocks.erase(blocks.begin() + 1);
  std::vector<uint32_t> offsets;
  for (RefCountMemBlock* b : blocks) offsets.push_back(offsetIn(pool, b));

  bool moved = false;
  while (pool.Total() < (4u << 20)) {
    // Only compared with the new base, never read through, since Grow may have given up the old
    // arena.
    const uint8_t* before = pool.Base();
    uint32_t total = pool.Total();
    ASSERT_TRUE(pool.Grow(0));
    EXPECT_EQ(pool.Total(), total * 2);
    moved = moved || pool.Base() != before;
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(offsetIn(pool, blocks[i]), offsets[i]);
      EXPECT_EQ(blocks[i]->length, 200);
    }
  }
  EXPECT_TRUE(moved);
  // The seeds follow the original indexes 0, 2 and 3, hence 0, 100 and 150.
  EXPECT_TRUE(holds(blocks[0], 0, 200));
  EXPECT_TRUE(holds(blocks[1], 100, 200));
  EXPECT_TRUE(holds(blocks[2], 150, 200));
  // The new room lies after the last block.
  RefCountMemBlock* big = pool.Allocate(3 << 20);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(offsetIn(pool, big), 800u);
  std::free(neighbour);
}

TEST(RefCountMemPool, SplitCutsAtTheOffsetClampedToTheLength) {
  struct Case {
    int offset;
    int first;
    int second;
  } cases[] = {{20, 20, 30}, {80, 50, 0}, {0, 0, 50}, {50, 50, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    RefCountMemPool pool(100, false, 0);
    RefCountMemBlock* block = pool.Allocate(50);
    fill(block, 7);
    RefCountMemBlock* rest = pool.Split(block, c.offset);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(block->length, c.first);
    EXPECT_EQ(rest->length, c.second);
    // The second block starts where the first now ends, in the same bytes. Cut at 20, its pattern
    // goes on with 7 + 20 = 27.
    EXPECT_EQ(rest->data, block->data + c.first);
    EXPECT_EQ(rest->refCount, 1);
    EXPECT_TRUE(holds(rest, static_cast<uint8_t>(7 + c.first), c.second));
    EXPECT_EQ(pool.LastBlock(), rest);
    EXPECT_EQ(pool.BlockCount(), 2);
  }
  RefCountMemPool pool(100, false, 0);
  EXPECT_EQ(pool.Split(nullptr, 10), nullptr);
}

TEST(RefCountMemPool, ExtendLastGrowsInPlaceWhileTheGapAllows) {
  RefCountMemPool pool(100, true, 0);
  RefCountMemBlock* a = pool.Allocate(30);
  fill(a, 1);
  // CanExtend takes the wanted total length, while ExtendLast takes the number of bytes to add.
  EXPECT_TRUE(pool.CanExtend(a, 100));
  EXPECT_FALSE(pool.CanExtend(a, 101));
  EXPECT_FALSE(pool.CanExtend(nullptr, 1));
  EXPECT_EQ(pool.ExtendLast(20), a);
  EXPECT_EQ(a->length, 50);
  EXPECT_EQ(offsetIn(pool, a), 0u);
  EXPECT_TRUE(holds(a, 1, 30));
  // 50 + 51 = 101 bytes would exceed the arena, and the refusal leaves the length at 50.
  EXPECT_EQ(pool.ExtendLast(51), nullptr);
  EXPECT_EQ(a->length, 50);

  RefCountMemPool empty(100, true, 0);
  EXPECT_EQ(empty.ExtendLast(10), nullptr);
}

// A 300-byte arena where the most recent block D (20 bytes at 0) has B at 50
// right behind it and 200 free bytes after B.
struct BlockedLast {
  RefCountMemPool pool{300, true, 0};
  RefCountMemBlock* b = nullptr;
  RefCountMemBlock* d = nullptr;

  // The order matters. The first three blocks fill the arena, so d can only go where a was. Were c
  // released before d is allocated, the search would go on from b and put d at 100.
  BlockedLast() {
    RefCountMemBlock* a = pool.Allocate(50);
    b = pool.Allocate(50);
    RefCountMemBlock* c = pool.Allocate(200);
    release(pool, a);
    d = pool.Allocate(20);
    release(pool, c);
    fill(d, 9);
  }
};

TEST(RefCountMemPool, ExtendLastMovesPastABlockInTheWay) {
  BlockedLast f;
  ASSERT_EQ(offsetIn(f.pool, f.d), 0u);
  ASSERT_EQ(f.pool.LastBlock(), f.d);
  EXPECT_FALSE(f.pool.CanExtend(f.d, 60));

  // 20 + 40 = 60 bytes do not fit in the 50 before b, so the block moves to the gap at 100.
  RefCountMemBlock* moved = f.pool.ExtendLast(40);
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, f.d);
  EXPECT_EQ(offsetIn(f.pool, moved), 100u);
  EXPECT_EQ(moved->length, 60);
  EXPECT_EQ(moved->refCount, 1);
  EXPECT_TRUE(holds(moved, 9, 20));
  EXPECT_EQ(f.pool.LastBlock(), moved);
  EXPECT_EQ(f.pool.BlockCount(), 2);  // the old block was freed
}

TEST(RefCountMemPool, MovingASharedBlockLeavesTheOtherHolderItsBlock) {
  BlockedLast f;
  f.d->refCount = 2;
  // The move gives up one reference to the old block: its count falls from 2 to 1 and it stays
  // beside b and the new block.
  RefCountMemBlock* moved = f.pool.ExtendLast(40);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(f.pool.BlockCount(), 3);
  EXPECT_EQ(f.d->refCount, 1);
  EXPECT_EQ(f.d->length, 20);
  // Each holder's release frees its own block: nothing is left behind.
  EXPECT_EQ(moved->refCount, 1);
  release(f.pool, moved);
  release(f.pool, f.d);
  release(f.pool, f.b);
  EXPECT_EQ(f.pool.BlockCount(), 0);
}

TEST(RefCountMemPool, ExtendWithoutRoomLeavesTheBlock) {
  BlockedLast f;
  // 20 + 250 = 270 bytes fit neither in place nor in the 200 free bytes behind b.
  EXPECT_EQ(f.pool.ExtendLast(250), nullptr);
  EXPECT_EQ(f.d->length, 20);
  EXPECT_TRUE(holds(f.d, 9, 20));
  EXPECT_EQ(f.pool.Extend(f.d, -1), nullptr);
}

TEST(RefCountMemPool, BlockLimitRefusesAllocationAndSplit) {
  // The last argument caps the number of blocks at 2, so the third allocation fails although 80
  // bytes are free.
  RefCountMemPool pool(100, true, 2);
  RefCountMemBlock* a = pool.Allocate(10);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(pool.Allocate(10), nullptr);
  EXPECT_EQ(pool.Allocate(10), nullptr);
  // A split needs one more block, so it is refused at the limit too, and a keeps its 10 bytes.
  EXPECT_EQ(pool.Split(a, 5), nullptr);
  EXPECT_EQ(a->length, 10);
  release(pool, a);
  EXPECT_NE(pool.Allocate(10), nullptr);
}

}  // namespace
}  // namespace vutil
