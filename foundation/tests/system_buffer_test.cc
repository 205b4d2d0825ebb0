#include "foundation/system_buffer.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vutil::container {
namespace {

using Error = SystemBuffer::Error;

// A buffer of `capacity` bytes whose positions were first moved on by
// `advance` bytes (written and consumed), holding `content` readable.
std::unique_ptr<SystemBuffer> makeRing(int capacity, int advance, const std::string& content) {
  auto ring = std::make_unique<SystemBuffer>();
  EXPECT_TRUE(ring->Allocate(capacity));
  const std::string filler(static_cast<size_t>(advance), '.');
  EXPECT_FALSE(ring->Write(filler.data(), advance));
  EXPECT_FALSE(ring->Consume(advance));
  EXPECT_FALSE(ring->Write(content.data(), static_cast<int>(content.size())));
  return ring;
}

std::string peekAll(const SystemBuffer& ring) {
  std::string out(static_cast<size_t>(ring.Size()), '\0');
  if (!out.empty()) {
    EXPECT_FALSE(ring.Peek(0, ring.Size(), out.data()));
  }
  return out;
}

TEST(SystemBuffer, WithoutStorageEveryOperationFailsCleanly) {
  SystemBuffer ring;
  char byte = 'x';
  EXPECT_EQ(ring.Capacity(), 0);
  EXPECT_EQ(ring.Size(), 0);
  EXPECT_EQ(ring.FreeSpace(), -1);
  EXPECT_EQ(ring.ContiguousFreeSpace(), 0);
  EXPECT_EQ(ring.ContiguousSize(0), 0);
  // The free space of -1 refuses every write before the storage is looked at.
  EXPECT_EQ(ring.Write(&byte, 0), Error::kNotEnough);
  EXPECT_EQ(ring.Write(&byte, 1), Error::kNotEnough);
  EXPECT_EQ(ring.CommitWrite(0), Error::kNotEnough);
  EXPECT_EQ(ring.Peek(0, 1, &byte), Error::kNoStorage);
  EXPECT_EQ(ring.WritePointer(), nullptr);
  EXPECT_EQ(ring.ReadPointer(0), nullptr);
  EXPECT_EQ(ring.ByteAt(3), 0);
  EXPECT_EQ(ring.Consume(1), Error::kNotEnough);
  EXPECT_FALSE(ring.Find("x", 1));
  EXPECT_FALSE(ring.FindTailMatch("x", 1, 1));

  EXPECT_FALSE(ring.Allocate(0));
  EXPECT_FALSE(ring.Allocate(-8));
  EXPECT_EQ(ring.Capacity(), 0);
}

TEST(SystemBuffer, HoldsAtMostCapacityMinusOne) {
  SystemBuffer ring;
  ASSERT_TRUE(ring.Allocate(8));
  EXPECT_EQ(ring.FreeSpace(), 7);
  EXPECT_FALSE(ring.Write("1234567", 7));
  EXPECT_EQ(ring.Size(), 7);
  EXPECT_EQ(ring.FreeSpace(), 0);
  EXPECT_EQ(ring.Write("8", 1), Error::kNotEnough);
  EXPECT_EQ(peekAll(ring), "1234567");
  EXPECT_FALSE(ring.Write("", 0));  // an empty write fits even a full ring

  // A second Allocate starts over with new storage.
  ASSERT_TRUE(ring.Allocate(4));
  EXPECT_EQ(ring.Capacity(), 4);
  EXPECT_EQ(ring.Size(), 0);
  EXPECT_EQ(ring.Written(), 0);
}

TEST(SystemBuffer, WriteSplitsAtTheEndOfTheStorage) {
  SystemBuffer ring;
  ASSERT_TRUE(ring.Allocate(8));
  ASSERT_FALSE(ring.Write("abcdef", 6));
  ASSERT_FALSE(ring.Consume(4));
  ASSERT_FALSE(ring.Write("VWXYZ", 5));

  EXPECT_EQ(peekAll(ring), "efVWXYZ");
  // "efVW" sit in storage bytes 4..7 and "XYZ" at its start.
  EXPECT_EQ(ring.ContiguousSize(0), 4);
  EXPECT_EQ(ring.ContiguousSize(4), 3);
  ASSERT_NE(ring.ReadPointer(4), nullptr);
  EXPECT_EQ(ring.ReadPointer(4), ring.ReadPointer(0) - 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ring.ReadPointer(0)), 4), "efVW");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ring.ReadPointer(4)), 3), "XYZ");

  // A peek from the middle that crosses the wrap, and one after it.
  char out[4] = {};
  ASSERT_FALSE(ring.Peek(3, 3, out));
  EXPECT_EQ(std::string(out, 3), "WXY");
  ASSERT_FALSE(ring.Peek(5, 2, out));
  EXPECT_EQ(std::string(out, 2), "YZ");
  EXPECT_EQ(ring.ByteAt(6), 'Z');
}

TEST(SystemBuffer, ContiguousFreeSpace) {
  struct Case {
    int advance;  // both positions moved on by this much first
    int fill;
    int expected;
  };
  const Case cases[] = {
      {0, 0, 7},  // empty at 0: the last byte stays free
      {3, 0, 5},  // empty at 3: up to the end of the storage
      {3, 2, 3},  // writePos 5 after readPos 3
      {6, 4, 3},  // writePos 2 before readPos 6: up to readPos - 1
      {0, 7, 0},  // full
      {5, 7, 0},  // full, wrapped
  };
  for (const Case& c : cases) {
    auto ring = makeRing(8, c.advance, std::string(static_cast<size_t>(c.fill), 'x'));
    EXPECT_EQ(ring->ContiguousFreeSpace(), c.expected) << "advance " << c.advance << " fill " << c.fill;
    EXPECT_EQ(ring->FreeSpace(), 7 - c.fill);
  }
}

TEST(SystemBuffer, ContiguousSize) {
  struct Case {
    int advance;
    int fill;
    int offset;
    int expected;
  };
  const Case cases[] = {
      {0, 5, 0, 5},
      {0, 5, 3, 2},
      {0, 5, 5, 0},
      {0, 5, 6, 0},
      {0, 5, -1, 0},
      // readPos 6, writePos 3: two bytes at the end, three at the start.
      {6, 5, 0, 2},
      {6, 5, 1, 1},
      {6, 5, 2, 3},
      {6, 5, 4, 1},
      {6, 5, 5, 0},
      {6, 5, 6, 0},
      {3, 0, 0, 0},
  };
  for (const Case& c : cases) {
    auto ring = makeRing(8, c.advance, std::string(static_cast<size_t>(c.fill), 'x'));
    EXPECT_EQ(ring->ContiguousSize(c.offset), c.expected)
        << "advance " << c.advance << " fill " << c.fill << " offset " << c.offset;
  }
}

TEST(SystemBuffer, FailedCallsChangeNothing) {
  auto ring = makeRing(8, 5, "abcd");  // wrapped: readPos 5, writePos 1
  char out[16] = {};
  const uint8_t* readPointer = ring->ReadPointer(0);
  const uint8_t* writePointer = ring->WritePointer();
  const int64_t written = ring->Written();
  const int64_t consumed = ring->Consumed();

  struct Case {
    const char* what;
    SystemBuffer::Status status;
    Error expected;
  };
  const Case cases[] = {
      {"write null", ring->Write(nullptr, 1), Error::kBadArgument},
      {"write negative", ring->Write("x", -1), Error::kBadArgument},
      {"write beyond free", ring->Write("xyzw", 4), Error::kNotEnough},
      {"commit negative", ring->CommitWrite(-1), Error::kBadArgument},
      {"commit beyond free", ring->CommitWrite(4), Error::kNotEnough},
      {"consume negative", ring->Consume(-1), Error::kBadArgument},
      {"consume beyond size", ring->Consume(5), Error::kNotEnough},
      {"peek negative offset", ring->Peek(-1, 1, out), Error::kBadArgument},
      {"peek zero length", ring->Peek(0, 0, out), Error::kBadArgument},
      {"peek null", ring->Peek(0, 1, nullptr), Error::kBadArgument},
      {"peek offset beyond size", ring->Peek(5, 1, out), Error::kNotEnough},
      {"peek end beyond size", ring->Peek(1, 4, out), Error::kNotEnough},
      {"peek huge", ring->Peek(1, 0x7fffffff, out), Error::kNotEnough},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, c.expected) << c.what;

  EXPECT_EQ(peekAll(*ring), "abcd");
  EXPECT_EQ(ring->ReadPointer(0), readPointer);
  EXPECT_EQ(ring->WritePointer(), writePointer);
  EXPECT_EQ(ring->Written(), written);
  EXPECT_EQ(ring->Consumed(), consumed);

  SystemBuffer empty;
  ASSERT_TRUE(empty.Allocate(8));
  EXPECT_EQ(empty.Peek(0, 1, out), Error::kNotEnough);
}

TEST(SystemBuffer, WritesInPlaceAndCommits) {
  auto ring = makeRing(8, 6, "");  // empty at 6: two bytes to the end
  ASSERT_EQ(ring->ContiguousFreeSpace(), 2);
  std::memcpy(ring->WritePointer(), "ab", 2);
  ASSERT_FALSE(ring->CommitWrite(2));
  ASSERT_EQ(ring->ContiguousFreeSpace(), 5);  // from storage byte 0 up to readPos - 1
  std::memcpy(ring->WritePointer(), "cde", 3);
  ASSERT_FALSE(ring->CommitWrite(3));
  EXPECT_EQ(peekAll(*ring), "abcde");
  EXPECT_EQ(ring->Written(), 6 + 5);
}

TEST(SystemBuffer, ReadPointerAndByteAt) {
  auto ring = makeRing(8, 6, "abcde");
  ASSERT_NE(ring->ReadPointer(0), nullptr);
  EXPECT_EQ(*ring->ReadPointer(0), 'a');
  EXPECT_EQ(*ring->ReadPointer(2), 'c');     // across the wrap
  EXPECT_NE(ring->ReadPointer(5), nullptr);  // the end of the data
  EXPECT_EQ(ring->ReadPointer(6), nullptr);
  EXPECT_EQ(ring->ReadPointer(-1), nullptr);
  EXPECT_EQ(ring->ByteAt(1), 'b');
  EXPECT_EQ(ring->ByteAt(4), 'e');
  // Offsets outside the data still land inside the storage.
  EXPECT_EQ(ring->ByteAt(8), 'a');
  EXPECT_EQ(ring->ByteAt(-8), 'a');
  EXPECT_EQ(ring->ByteAt(0x7fffffff), ring->ByteAt(0x7fffffff % 8));

  SystemBuffer empty;
  ASSERT_TRUE(empty.Allocate(8));
  EXPECT_EQ(empty.ReadPointer(0), nullptr);
}

TEST(SystemBuffer, Find) {
  struct Case {
    int advance;
    std::string content;
    std::string pattern;
    std::optional<int> expected;
  };
  const Case cases[] = {
      {0, "--BOUNDARY--", "BOUNDARY", 2},
      {0, "BOUNDARY", "BOUNDARY", 0},
      {12, "--BOUNDARY--", "BOUNDARY", 2},       // wraps inside the pattern (16-byte ring)
      {14, "BOUNDARY", "BOUNDARY", 0},           // wraps after the first two bytes
      {0, "xBOUxBOUNDx", "BOUND", 5},            // a failed partial match first
      {0, "BOUNDAR", "BOUNDARY", std::nullopt},  // longer than the data
      {0, "--BOUNDARX--", "BOUNDARY", std::nullopt},
  };
  for (const Case& c : cases) {
    auto ring = makeRing(16, c.advance, c.content);
    EXPECT_EQ(ring->Find(c.pattern.data(), static_cast<int>(c.pattern.size())), c.expected)
        << c.content << " after " << c.advance;
  }

  auto ring = makeRing(16, 0, "abc");
  EXPECT_FALSE(ring->Find("abc", 0));
  EXPECT_FALSE(ring->Find(nullptr, 3));
  // Consumed bytes are still in the storage but no longer searched.
  ASSERT_FALSE(ring->Consume(1));
  EXPECT_FALSE(ring->Find("abc", 3));
  EXPECT_EQ(ring->Find("bc", 2), 0);
}

TEST(SystemBuffer, FindTailMatch) {
  const std::string pattern = "0123456789";
  struct Case {
    int advance;
    std::string content;
    int window;
    std::optional<int> expected;
  };
  const Case cases[] = {
      {0, "abcdefg01234", 12, 7},                       // the first five pattern bytes end the window: window - 5
      {0, "ab0123456789", 12, 2},                       // the whole pattern ends the window: window - 10
      {0, "ab0123456789zz", 12, 2},                     // the window, not the data, bounds the search
      {10, "abcdefg01234", 12, 7},                      // across the wrap (16-byte ring)
      {0, "abcdefg", 7, std::nullopt}, {0, "0", 1, 0},  // window shorter than the pattern
      {0, "abc", 0, std::nullopt},     {0, "abc", -1, std::nullopt},
  };
  for (const Case& c : cases) {
    auto ring = makeRing(16, c.advance, c.content);
    EXPECT_EQ(ring->FindTailMatch(pattern.data(), 10, c.window), c.expected) << c.content << " window " << c.window;
  }

  // The earliest start wins: "ABAB" ends both with "ABAB" and with "AB".
  auto overlap = makeRing(16, 0, "xxABAB");
  EXPECT_EQ(overlap->FindTailMatch("ABABX", 5, 6), 2);
  EXPECT_FALSE(overlap->FindTailMatch(nullptr, 5, 6));
  EXPECT_FALSE(overlap->FindTailMatch("ABABX", 0, 6));
}

TEST(SystemBuffer, FindTailMatchIgnoresStaleBytesBeyondTheData) {
  // Storage bytes 8..13 still hold "BOUNDA" from earlier traffic; the
  // readable data is "xyz" (storage bytes 14, 15, 0). A window past the data
  // must not reach them.
  SystemBuffer ring;
  ASSERT_TRUE(ring.Allocate(16));
  ASSERT_FALSE(ring.Write("qqqqqqqqBOUNDA", 14));
  ASSERT_FALSE(ring.Consume(14));
  ASSERT_FALSE(ring.Write("xyz", 3));
  EXPECT_FALSE(ring.FindTailMatch("BOUNDARY", 8, 16));

  ASSERT_FALSE(ring.Write("BO", 2));
  EXPECT_EQ(ring.FindTailMatch("BOUNDARY", 8, 16), 3);
}

TEST(SystemBuffer, RunningTotalsAndReset) {
  SystemBuffer ring;
  ASSERT_TRUE(ring.Allocate(8));
  for (int round = 0; round < 5; ++round) {
    ASSERT_FALSE(ring.Write("abcde", 5));
    std::memcpy(ring.WritePointer(), "f", 1);
    ASSERT_FALSE(ring.CommitWrite(1));
    ASSERT_FALSE(ring.Consume(4));
    ASSERT_FALSE(ring.Consume(2));
  }
  ASSERT_FALSE(ring.Write("xyz", 3));
  EXPECT_EQ(ring.Write("12345", 5), Error::kNotEnough);
  EXPECT_EQ(ring.Written(), 33);
  EXPECT_EQ(ring.Consumed(), 30);

  ring.Reset();
  EXPECT_EQ(ring.Written(), 0);
  EXPECT_EQ(ring.Consumed(), 0);
  EXPECT_EQ(ring.Size(), 0);
  EXPECT_EQ(ring.Capacity(), 8);
  EXPECT_EQ(ring.ContiguousFreeSpace(), 7);  // both positions back at 0
  ASSERT_FALSE(ring.Write("1234567", 7));
  EXPECT_EQ(peekAll(ring), "1234567");

  ring.ReleaseStorage();
  EXPECT_EQ(ring.Capacity(), 0);
  EXPECT_EQ(ring.Size(), 0);
  EXPECT_EQ(ring.Written(), 0);
}

}  // namespace
}  // namespace vutil::container
