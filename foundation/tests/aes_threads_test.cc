// The one-shot helpers keep contexts per thread: threads that share one
// AesParam and threads with keys of their own, all at once, each get the
// results the helpers give alone.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/aes.h"

namespace vutil {
namespace {

using Bytes = std::vector<uint8_t>;

AesParam param(int32_t mode, uint8_t seed) {
  AesParam p;
  for (int i = 0; i < 16; ++i) {
    p.key[i] = static_cast<uint8_t>(seed + 3 * i);
    p.iv[i] = static_cast<uint8_t>(seed ^ (7 * i));
  }
  p.mode = mode;
  p.padding = kAesPkcs7;
  return p;
}

Bytes encrypted(const AesParam& p, const Bytes& plain) {
  Bytes out(plain.size() + 17);
  const int32_t n = aesEncrypt(p, plain.data(), static_cast<int32_t>(plain.size()), out.data());
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

TEST(AesThreads, SharedAndOwnKeysAtOnceGiveTheSameResults) {
  const AesParam shared = param(kAesModeCbc, 0x21);
  Bytes plain(100);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 13);
  const Bytes sharedExpected = encrypted(shared, plain);
  const int32_t modes[] = {kAesModeEcb, kAesModeCbc, kAesModeCfb128, kAesModeOfb128};
  std::vector<AesParam> own;
  std::vector<Bytes> ownExpected;
  for (int t = 0; t < 4; ++t) {
    own.push_back(param(modes[t], static_cast<uint8_t>(0x40 + t)));
    ownExpected.push_back(encrypted(own.back(), plain));
  }

  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      Bytes back(plain.size() + 17);  // room for the ciphertext's length, as the header asks
      for (int i = 0; i < 300; ++i) {
        const bool useShared = (i + t) % 2 == 0;
        const AesParam& p = useShared ? shared : own[t];
        const Bytes& expected = useShared ? sharedExpected : ownExpected[t];
        if (encrypted(p, plain) != expected) ++mismatches;
        const int32_t n = aesDecrypt(p, expected.data(), static_cast<int32_t>(expected.size()), back.data());
        if (n != static_cast<int32_t>(plain.size()) || !std::equal(plain.begin(), plain.end(), back.begin())) {
          ++mismatches;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace vutil
