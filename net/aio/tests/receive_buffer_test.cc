/*
 * Checks the receive buffer's storage rules: set up once, growth by a factor up to a hard limit,
 * and reuse of consumed room when growth is no longer possible. Bytes go in through Append or
 * WritePointer, are seen through CopyOut or ReadPointer, and leave only through Consume. A status
 * of std::nullopt means success, and the tests also check that refused calls leave capacity and
 * content as they were.
 */
#include "net/aio/receive_buffer.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace vnet::aio {
namespace {

// The unread bytes only, taken by length, so consumed ones do not show and a zero byte would not
// cut the string short.
std::string content(const ReceiveBuffer& b) { return std::string(b.ReadPointer(), static_cast<size_t>(b.Size())); }

TEST(ReceiveBuffer, InitTakesDefaultsAndRefusesASecondInit) {
  ReceiveBuffer b;
  EXPECT_FALSE(b.HasStorage());
  EXPECT_EQ(b.Reserve(1), ReceiveBuffer::kNoRoom);
  // Zeros select the defaults checked below.
  EXPECT_EQ(b.Init(0, 0, 0), std::nullopt);
  EXPECT_EQ(b.Capacity(), 32768);
  EXPECT_EQ(b.Limit(), 8388608);
  EXPECT_EQ(b.Init(16, 64, 2.0), ReceiveBuffer::kAlreadyInitialised);
  EXPECT_EQ(b.Capacity(), 32768);
}

TEST(ReceiveBuffer, GrowsByItsFactorUpToTheLimit) {
  ReceiveBuffer b;
  ASSERT_EQ(b.Init(32768, 8388608, 2.0), std::nullopt);
  // One byte more than the capacity forces a single doubling, to 65536.
  ASSERT_NE(b.WritePointer(32769), nullptr);
  EXPECT_EQ(b.Capacity(), 65536);
  // Seven more doublings from 65536 land exactly on the limit, which is still allowed; one byte
  // beyond it yields nullptr.
  ASSERT_NE(b.WritePointer(8388608), nullptr);
  EXPECT_EQ(b.Capacity(), 8388608);
  EXPECT_EQ(b.WritePointer(8388609), nullptr);
  EXPECT_EQ(b.Capacity(), 8388608);
}

TEST(ReceiveBuffer, AppendConsumeAndCopyOut) {
  ReceiveBuffer b;
  ASSERT_EQ(b.Init(8, 32, 2.0), std::nullopt);
  ReceiveBuffer::Status status;
  EXPECT_EQ(b.Append(nullptr, 3, &status), -1);
  EXPECT_EQ(status, ReceiveBuffer::kBadArgument);
  EXPECT_EQ(b.Append("abc", 0, &status), -1);
  // Eleven bytes do not fit in 8, so one doubling gives 16.
  EXPECT_EQ(b.Append("hello world", 11, &status), 11);
  EXPECT_EQ(status, std::nullopt);
  EXPECT_EQ(b.Capacity(), 16);

  EXPECT_EQ(b.Consume(-1), ReceiveBuffer::kBadArgument);
  // Only 11 bytes are held. The refusal consumes nothing: dropping 6 afterwards still leaves the 5
  // bytes of "world".
  EXPECT_EQ(b.Consume(12), ReceiveBuffer::kNoRoom);
  EXPECT_EQ(b.Consume(6), std::nullopt);
  char out[16] = {};
  EXPECT_EQ(b.CopyOut(out, sizeof out), 5);
  EXPECT_EQ(std::string(out, 5), "world");
  EXPECT_EQ(b.CopyOut(out, 2), 2);
  EXPECT_EQ(b.CopyOut(nullptr, 2, &status), -1);
  EXPECT_EQ(status, ReceiveBuffer::kBadArgument);
  EXPECT_EQ(b.Size(), 5);  // copying never consumes

  EXPECT_EQ(b.Consume(5), std::nullopt);
  // Draining the buffer puts both positions back to 0, so the full capacity is free again.
  EXPECT_EQ(b.ReadPos(), 0);
  EXPECT_EQ(b.WritePos(), 0);
}

// At its limit the buffer moves unread bytes to the front when that makes
// the room, and refuses otherwise.
TEST(ReceiveBuffer, AtTheLimitCompactsOnlyWhenThatMakesRoom) {
  struct Case {
    int consumed;
    int ask;
    bool fits;
  } cases[] = {
      {0, 1, false},   // nothing consumed: no room to win
      {4, 4, true},    // exactly the consumed room
      {4, 5, false},   // one byte more than compaction frees
      {16, 16, true},  // everything consumed: positions reset, all room
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "consumed " << c.consumed << " ask " << c.ask);
    ReceiveBuffer b;
    // Initial size equals the limit, so growth is ruled out and only consumed room can satisfy the
    // ask.
    ASSERT_EQ(b.Init(16, 16, 2.0), std::nullopt);
    ASSERT_EQ(b.Append("0123456789abcdef", 16), 16);
    ASSERT_EQ(b.Consume(c.consumed), std::nullopt);
    std::string unread = content(b);
    EXPECT_EQ(b.Reserve(c.ask) == std::nullopt, c.fits);
    EXPECT_EQ(b.Capacity(), 16);
    EXPECT_EQ(content(b), unread);  // content survives either way
    // Success means the unread bytes now start at the front: after consuming 4, the other 12 move
    // down and leave 4 free behind them. For a refusal the read position is left unchecked.
    if (c.fits) {
      EXPECT_EQ(b.ReadPos(), 0);
    }
  }
}

}  // namespace
}  // namespace vnet::aio
