#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/semaphore.h"
#include "foundation/system_buffer.h"
#include "tests/support/test_support.h"

namespace vutil::container {
namespace {

// Counts the posts of one Semaphore: a thread sleeps on it, and its
// predicate (run under the Semaphore's mutex on entry and after every
// wake-up) counts the wake-ups. A post takes that mutex, so every post after
// the thread is armed, or after a counted wake-up, finds it asleep and is
// counted. A post that should not come is given 50 ms to show.
class PostCounter {
 public:
  PostCounter() : signal_(std::make_shared<threads::Semaphore>()) {
    thread_ = std::thread([this] {
      signal_->Wait([this] {
        if (armed_.exchange(true)) ++wakes_;
        return !stop_.load();
      });
    });
    EXPECT_TRUE(zeltest::waitFor([this] { return armed_.load(); }));
  }
  ~PostCounter() {
    stop_ = true;
    signal_->Post();
    thread_.join();
  }

  const std::shared_ptr<threads::Semaphore>& signal() const { return signal_; }

  // Runs op and returns how many of its posts were seen.
  int PostsOf(const std::function<void()>& op) {
    const int before = wakes_.load();
    op();
    zeltest::waitFor([&] { return wakes_.load() != before; }, 50);
    return wakes_.load() - before;
  }

 private:
  std::shared_ptr<threads::Semaphore> signal_;
  std::atomic<bool> armed_{false};
  std::atomic<bool> stop_{false};
  std::atomic<int> wakes_{0};
  std::thread thread_;
};

TEST(SystemBufferSignals, PostedOncePerSuccessAndNeverOnFailure) {
  PostCounter writes;
  PostCounter reads;
  SystemBuffer ring;
  ASSERT_TRUE(ring.Allocate(8));
  ring.SetWriteSignal(writes.signal());
  ring.SetReadSignal(reads.signal());
  EXPECT_EQ(ring.WriteSignal(), writes.signal());
  EXPECT_EQ(ring.ReadSignal(), reads.signal());

  struct Case {
    const char* what;
    std::function<void()> op;
    int writePosts;
    int readPosts;
  };
  const Case cases[] = {
      {"write", [&] { EXPECT_FALSE(ring.Write("abcd", 4)); }, 1, 0},
      {"empty write", [&] { EXPECT_FALSE(ring.Write("", 0)); }, 1, 0},
      {"commit", [&] { EXPECT_FALSE(ring.CommitWrite(2)); }, 1, 0},
      {"write beyond free", [&] { EXPECT_TRUE(ring.Write("abcd", 4)); }, 0, 0},
      {"write null", [&] { EXPECT_TRUE(ring.Write(nullptr, 1)); }, 0, 0},
      {"commit beyond free", [&] { EXPECT_TRUE(ring.CommitWrite(2)); }, 0, 0},
      {"consume", [&] { EXPECT_FALSE(ring.Consume(3)); }, 0, 1},
      {"consume nothing", [&] { EXPECT_FALSE(ring.Consume(0)); }, 0, 1},
      {"consume beyond size", [&] { EXPECT_TRUE(ring.Consume(4)); }, 0, 0},
      {"consume negative", [&] { EXPECT_TRUE(ring.Consume(-1)); }, 0, 0},
      {"peek and find",
       [&] {
         char out[2];
         EXPECT_FALSE(ring.Peek(0, 2, out));
         ring.Find("x", 1);
       },
       0, 0},
  };
  for (const Case& c : cases) {
    int readPosts = 0;
    const int writePosts = writes.PostsOf([&] { readPosts = reads.PostsOf(c.op); });
    EXPECT_EQ(writePosts, c.writePosts) << c.what;
    EXPECT_EQ(readPosts, c.readPosts) << c.what;
  }
}

// A producer that sleeps until it has a worthwhile room is woken only by
// the consumes that leave it; a room larger than the buffer can ever have
// free still wakes it once the buffer is empty.
TEST(SystemBufferSignals, TheReadSignalWaitsForItsRoom) {
  PostCounter reads;
  SystemBuffer ring;
  ASSERT_TRUE(ring.Allocate(16));  // 15 bytes free when empty
  ring.SetReadSignal(reads.signal());
  const std::string full(15, 'x');
  struct Case {
    int room;
    std::vector<int> consumes;  // from a full ring
    std::vector<int> posts;
  };
  const Case cases[] = {
      {6, {3, 2, 1, 1, 8}, {0, 0, 1, 1, 1}},
      {0, {1, 0, 14}, {1, 1, 1}},
      {100, {7, 7, 1}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    ring.Reset();
    ASSERT_FALSE(ring.Write(full.data(), 15));
    ring.SetReadSignalRoom(c.room);
    for (size_t i = 0; i < c.consumes.size(); ++i) {
      EXPECT_EQ(reads.PostsOf([&] { EXPECT_FALSE(ring.Consume(c.consumes[i])); }), c.posts[i])
          << "room " << c.room << ", consume " << i;
    }
  }
}

// The value of byte number `position` of the stream: not periodic in any
// small ring size, so a byte out of place or repeated shows.
uint8_t patternByte(int64_t position) { return static_cast<uint8_t>((position * 131) ^ (position >> 9)); }

TEST(SystemBufferThreads, ProducerAndConsumerPassTenMillionBytes) {
  constexpr int64_t kTotal = 10'000'000;
  constexpr int kCapacity = 4099;  // small and odd, so that the wrap moves about
  auto ring = std::make_shared<SystemBuffer>();
  ASSERT_TRUE(ring->Allocate(kCapacity));
  auto dataSignal = std::make_shared<threads::Semaphore>();   // the consumer sleeps on it
  auto spaceSignal = std::make_shared<threads::Semaphore>();  // the producer sleeps on it
  ring->SetWriteSignal(dataSignal);
  ring->SetReadSignal(spaceSignal);
  std::atomic<int> producerErrors{0};
  std::atomic<bool> consumerGaveUp{false};

  std::thread producer([&] {
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> chunkSize(1, 3000);
    std::vector<uint8_t> chunk;
    int64_t position = 0;
    while (position < kTotal && !consumerGaveUp.load()) {
      const int want = static_cast<int>(std::min<int64_t>(chunkSize(random), kTotal - position));
      if (random() & 1) {
        spaceSignal->Wait([&] { return ring->FreeSpace() < want && !consumerGaveUp.load(); });
        if (consumerGaveUp.load()) break;
        chunk.resize(static_cast<size_t>(want));
        for (int i = 0; i < want; ++i) chunk[static_cast<size_t>(i)] = patternByte(position + i);
        if (ring->Write(chunk.data(), want)) ++producerErrors;
        position += want;
      } else {
        // In place, as a socket reader does: only what fits before the wrap.
        spaceSignal->Wait([&] { return ring->ContiguousFreeSpace() == 0 && !consumerGaveUp.load(); });
        const int n = std::min(want, ring->ContiguousFreeSpace());
        uint8_t* at = ring->WritePointer();
        for (int i = 0; i < n; ++i) at[i] = patternByte(position + i);
        if (ring->CommitWrite(n)) ++producerErrors;
        position += n;
      }
    }
  });

  int64_t position = 0;
  int64_t mismatches = 0;
  std::mt19937 random(54321);
  std::uniform_int_distribution<int> chunkSize(1, 3000);
  std::vector<uint8_t> chunk(3000);
  while (position < kTotal) {
    dataSignal->Wait([&] { return ring->Size() == 0; });
    const int want = std::min(chunkSize(random), ring->Size());
    int n = 0;
    switch (random() % 3) {
      case 0:  // copied out
        EXPECT_FALSE(ring->Peek(0, want, chunk.data()));
        n = want;
        for (int i = 0; i < n; ++i) mismatches += chunk[static_cast<size_t>(i)] != patternByte(position + i);
        break;
      case 1: {  // parsed in place up to the wrap
        n = std::min(want, ring->ContiguousSize(0));
        const uint8_t* at = ring->ReadPointer(0);
        for (int i = 0; i < n; ++i) mismatches += at[i] != patternByte(position + i);
        break;
      }
      default:  // byte by byte through the ring
        n = want;
        for (int i = 0; i < n; ++i) mismatches += ring->ByteAt(i) != patternByte(position + i);
        break;
    }
    if (ring->Consume(n) || ring->Consumed() != position + n) {
      ADD_FAILURE() << "consume of " << n << " at " << position;
      consumerGaveUp = true;
      spaceSignal->Post();
      break;
    }
    position += n;
  }
  producer.join();
  ASSERT_FALSE(consumerGaveUp.load());

  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(producerErrors.load(), 0);
  EXPECT_EQ(ring->Written(), kTotal);
  EXPECT_EQ(ring->Consumed(), kTotal);
  EXPECT_EQ(ring->Size(), 0);

  // Where the traffic left the positions, put a pattern across the wrap, then
  // the head of a second one at the end of the data.
  const std::string pattern = "--frame-boundary--";
  const int at = static_cast<int>(kTotal % kCapacity);
  const int leadIn = 20;
  const int filler = ((kCapacity - at - 7 - leadIn) % kCapacity + kCapacity) % kCapacity;
  const std::string skip(static_cast<size_t>(filler), 's');
  ASSERT_FALSE(ring->Write(skip.data(), filler));
  ASSERT_FALSE(ring->Consume(filler));
  const std::string data = std::string(leadIn, 'a') + pattern + std::string(30, 'b') + pattern.substr(0, 5);
  ASSERT_FALSE(ring->Write(data.data(), static_cast<int>(data.size())));
  ASSERT_LT(ring->ContiguousSize(0), leadIn + static_cast<int>(pattern.size()));
  ASSERT_GT(ring->ContiguousSize(0), leadIn);

  EXPECT_EQ(ring->Find(pattern.data(), static_cast<int>(pattern.size())), leadIn);
  EXPECT_EQ(ring->FindTailMatch(pattern.data(), static_cast<int>(pattern.size()), ring->Size()), ring->Size() - 5);
  EXPECT_EQ(ring->FindTailMatch(pattern.data(), static_cast<int>(pattern.size()), kCapacity), ring->Size() - 5);
}

// Buffers of stream sizes come and go on many threads at once (each pipe
// takes two when it connects, in whichever thread connects it): storage one
// buffer gave back is never shared by two live buffers, whatever the mix of
// sizes, and a buffer's bytes are its own until it lets them go.
TEST(SystemBufferThreads, StorageIsNeverSharedWhileBuffersComeAndGo) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 400;
  const int sizes[] = {385024, 65536, 1 << 20, 4099};
  std::atomic<int> mismatches{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<uint8_t> mine(4096, static_cast<uint8_t>(t + 1));
      std::vector<uint8_t> back(mine.size());
      for (int round = 0; round < kRounds; ++round) {
        // Two at once, as a pipe holds them, sometimes kept past the next.
        SystemBuffer first;
        auto second = std::make_unique<SystemBuffer>();
        if (!first.Allocate(sizes[(t + round) % 4]) || !second->Allocate(sizes[(t + round + 1) % 4])) {
          ++failures;
          continue;
        }
        mine[0] = static_cast<uint8_t>(round);
        const int n = static_cast<int>(mine.size());
        if (first.Write(mine.data(), n) || second->Write(mine.data(), n)) ++failures;
        std::this_thread::yield();
        for (SystemBuffer* buffer : {&first, second.get()}) {
          if (buffer->Peek(0, n, back.data()) || back != mine) ++mismatches;
        }
        if (round % 3 == 0) second->ReleaseStorage();
        second.reset();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace vutil::container
