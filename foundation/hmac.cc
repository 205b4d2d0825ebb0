/*
 * Computes HMAC and SHA-256 by driving OpenSSL contexts held in a per-thread record. A call picks
 * its slot in that record, fills it if it is still empty, then runs init, update and final on it.
 * Init starts a fresh computation, so a slot serves call after call, while the fetched algorithm
 * objects are shared by all threads.
 */
#include "foundation/hmac.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace vutil {
namespace {

// Looked up once for the process; OpenSSL's fetched objects may be shared
// between threads.
EVP_MAC* hmacAlgorithm() {
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}

EVP_MD* sha256Algorithm() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

EVP_MAC_CTX* newHmacContext(const char* digest) {
  if (hmacAlgorithm() == nullptr) return nullptr;
  EVP_MAC_CTX* context = EVP_MAC_CTX_new(hmacAlgorithm());
  // A length of 0 makes OpenSSL measure the string itself. The digest chosen here stays with the
  // context, which is why hmac passes no parameters to EVP_MAC_init.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
                         OSSL_PARAM_construct_end()};
  if (context != nullptr && EVP_MAC_CTX_set_params(context, params) != 1) {
    EVP_MAC_CTX_free(context);
    context = nullptr;
  }
  return context;
}

// This thread's contexts, made when first needed.
struct KeptContexts {
  EVP_MAC_CTX* sha1 = nullptr;
  EVP_MAC_CTX* sha256 = nullptr;
  EVP_MD_CTX* digest = nullptr;
  // The free functions accept null, so slots this thread never used need no check.
  ~KeptContexts() {
    EVP_MAC_CTX_free(sha1);  // each clears the key it held
    EVP_MAC_CTX_free(sha256);
    EVP_MD_CTX_free(digest);
  }
};

KeptContexts& kept() {
  thread_local KeptContexts contexts;
  return contexts;
}

}  // namespace

bool hmac(HmacHash hash, std::string_view key, std::string_view message, uint8_t* out) noexcept {
  KeptContexts& contexts = kept();
  // A reference to the slot itself, so creating the context below, or resetting it after a
  // failure, changes the thread's record.
  EVP_MAC_CTX*& context = hash == HmacHash::kSha1 ? contexts.sha1 : contexts.sha256;
  if (context == nullptr) context = newHmacContext(hash == HmacHash::kSha1 ? "SHA1" : "SHA256");
  if (context == nullptr || out == nullptr) return false;
  // A null key would tell OpenSSL to keep the previous call's key.
  static const unsigned char kEmpty = 0;
  const auto* keyBytes = key.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(key.data());
  const size_t size = hash == HmacHash::kSha1 ? kSha1Size : kSha256Size;
  // Large enough for either hash. The result reaches out only after every step and the length
  // check (20 or 32) have succeeded.
  unsigned char mac[kSha256Size];
  size_t length = 0;
  if (EVP_MAC_init(context, keyBytes, key.size(), nullptr) != 1 ||
      EVP_MAC_update(context, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      EVP_MAC_final(context, mac, &length, sizeof mac) != 1 || length != size) {
    EVP_MAC_CTX_free(context);  // a context in an unknown state is made anew
    context = nullptr;
    return false;
  }
  for (size_t i = 0; i < size; ++i) out[i] = mac[i];
  return true;
}

bool sha256(std::string_view data, uint8_t* out) noexcept {
  KeptContexts& contexts = kept();
  if (contexts.digest == nullptr) contexts.digest = EVP_MD_CTX_new();
  if (contexts.digest == nullptr || sha256Algorithm() == nullptr || out == nullptr) return false;
  unsigned int length = 0;
  // Init resets whatever an earlier call left in the context, so it is kept even after a failure.
  return EVP_DigestInit_ex(contexts.digest, sha256Algorithm(), nullptr) == 1 &&
         EVP_DigestUpdate(contexts.digest, data.data(), data.size()) == 1 &&
         EVP_DigestFinal_ex(contexts.digest, out, &length) == 1 && length == kSha256Size;
}

}  // namespace vutil
