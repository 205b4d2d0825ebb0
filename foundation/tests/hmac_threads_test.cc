// Threads that sign at once each use contexts of their own and get the
// published results.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/hex.h"
#include "foundation/hmac.h"

namespace vutil {
namespace {

// The workers only count mismatches in an atomic, and the one expectation runs on the test's own
// thread once they have all ended.
TEST(HmacThreads, ThreadsAtOnceGetThePublishedResults) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        uint8_t out[kSha256Size];
        std::string hex;
        // Adding t puts neighbouring threads on opposite functions at the same i: at i = 0 thread
        // 0 runs hmac while thread 1 runs sha256. Each thread still does 100 of each.
        if ((i + t) % 2 == 0) {
          hmac(HmacHash::kSha256, "Jefe", "what do ya want for nothing?", out);
          hexEncode(out, kSha256Size, hex);
          if (hex != "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843") ++wrong;
        } else {
          sha256("abc", out);
          hexEncode(out, kSha256Size, hex);
          if (hex != "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad") ++wrong;
        }
      }
    });
  }
  // The joins must come before the count is read, and before wrong goes out of scope, since the
  // workers hold it by reference.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace vutil
