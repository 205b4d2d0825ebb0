// What the Digest answer is made of stands for the password: the scrambled
// credential and HA1 must not be left in heap blocks the answer gave back.
// This program replaces the global operator new and delete to look into
// every block freed while an answer is being built.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "foundation/md5.h"
#include "net/p2p/signalling/digest_auth.h"
#include "net/p2p/tests/digest_scramble_fixture.h"

// ThreadSanitizer's runtime defines operator new and delete itself, so the
// program cannot replace them there; this test is not a threads test.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZEL_NO_ALLOCATOR_REPLACEMENT 1
#endif
#endif

namespace {

struct Watch {
  std::atomic<bool> on{false};
  std::atomic<int> hits{0};
  // Outside the heap, so that the markers never meet themselves.
  char markers[2][64] = {};
  size_t lengths[2] = {};
};
Watch watch;

[[maybe_unused]] void lookInto(void* block) {
  if (block == nullptr || !watch.on.load(std::memory_order_relaxed)) return;
  const size_t size = malloc_usable_size(block);
  for (int i = 0; i < 2; ++i) {
    if (watch.lengths[i] > 0 && memmem(block, size, watch.markers[i], watch.lengths[i]) != nullptr) ++watch.hits;
  }
}

}  // namespace

#ifndef ZEL_NO_ALLOCATOR_REPLACEMENT
void* operator new(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void operator delete(void* block) noexcept {
  lookInto(block);
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  lookInto(block);
  std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  lookInto(block);
  std::free(block);
}
#endif

namespace vnet::p2p {
namespace {

void setMarker(int i, const std::string& text) {
  ASSERT_LT(text.size(), sizeof(watch.markers[i]));
  std::memcpy(watch.markers[i], text.data(), text.size());
  watch.lengths[i] = text.size();
}

TEST(DigestAuthorizationSecrets, NoFreedBlockHoldsTheCredentialOrHa1) {
#ifdef ZEL_NO_ALLOCATOR_REPLACEMENT
  GTEST_SKIP() << "the allocator cannot be replaced under ThreadSanitizer";
#endif
  const DigestScramble scramble = test::testScramble();
  // Long enough that every text holding them lives on the heap.
  const std::string user = "installer-with-a-long-account-name";
  const std::string password = "a-password-well-past-the-small-string-buffer";
  const std::string realm = "lobby camera of the north wing";
  for (const char* algorithm : {"MD5", "md5-sess"}) {
    SCOPED_TRACE(algorithm);
    const std::string credential = scrambleCredential(password, scramble);
    std::string ha1;
    vutil::md5HexString(user + ":" + realm + ":" + credential, ha1);
    setMarker(0, credential);
    setMarker(1, ha1);
    const std::string text = "WWW-Authenticate: Digest realm=\"" + realm +
                             "\", qop=\"auth\", nonce=\"n0nce-of-the-device\", algorithm=" + algorithm;
    std::string value;
    value.reserve(512);
    watch.hits = 0;
    watch.on = true;
    const int32_t result = buildDigestAuthorization("GET", text, user, password, "/stream", scramble, &value);
    watch.on = false;
    ASSERT_EQ(result, vutil::kOk);
    EXPECT_EQ(value.find(credential), std::string::npos);
    EXPECT_EQ(watch.hits.load(), 0);
  }
}

}  // namespace
}  // namespace vnet::p2p
