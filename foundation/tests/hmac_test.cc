/*
 * Checks hmac and sha256 against fixed digests. Each call writes raw bytes into a local buffer,
 * and hexOf turns them into text so that a mismatch prints as readable hex.
 */
#include "foundation/hmac.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/hex.h"

namespace vutil {
namespace {

std::string hexOf(const uint8_t* data, size_t size) {
  std::string out;
  hexEncode(data, static_cast<int32_t>(size), out);
  return out;
}

// Published vectors (RFC 4231, RFC 2202) in an order where each call follows
// one under another key: the kept context must take every call's own key,
// the empty one too.
TEST(Hmac, KnownVectorsInAnyOrder) {
  const std::string key20(20, '\x0b');
  // 131 bytes exceeds the 64-byte block of SHA-256, so HMAC must hash this key down before padding
  // it; the 20-byte key is only padded.
  const std::string key131(131, '\xaa');
  const struct {
    HmacHash hash;
    std::string key;
    std::string message;
    const char* expected;
  } cases[] = {
      {HmacHash::kSha256, key20, "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {HmacHash::kSha256, "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {HmacHash::kSha256, "", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
      {HmacHash::kSha256, key131, "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {HmacHash::kSha1, key20, "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {HmacHash::kSha1, "", "Hi There", "69536cc84eee5fe51c5b051aff8485f5c9ef0b58"},
      {HmacHash::kSha1, "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
  };
  // The second round makes the first case follow the last one, so the SHA-256 case with key20 also
  // runs straight after a SHA-1 call under another key.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      // Sized for the longer digest. SHA-1 fills only the first 20 of the 32 bytes, which is why
      // the comparison below picks its length by hash.
      uint8_t out[kSha256Size] = {};
      ASSERT_TRUE(hmac(c.hash, c.key, c.message, out));
      EXPECT_EQ(hexOf(out, c.hash == HmacHash::kSha1 ? kSha1Size : kSha256Size), c.expected)
          << c.message << " / key of " << c.key.size();
    }
  }
}

TEST(Hmac, Sha256KnownVectors) {
  const struct {
    std::string data;
    const char* expected;
  } cases[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  // The 1000-byte input covers hashing across blocks: 15 full blocks of 64 bytes and 40 bytes left
  // over.
  for (const auto& c : cases) {
    uint8_t out[kSha256Size] = {};
    ASSERT_TRUE(sha256(c.data, out));
    EXPECT_EQ(hexOf(out, kSha256Size), c.expected) << c.data.size();
  }
}

}  // namespace
}  // namespace vutil
