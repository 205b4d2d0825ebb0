#include "foundation/aes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <optional>

namespace vutil {
namespace {

constexpr int kBlockSize = 16;

// One whole line straight to standard error, where the tagged logger writes
// too (a host's standard output is its own), so that lines of different
// threads never mix.
void printDiagnostic(const char* function, int line, const char* message) {
  char text[160];
  const int n = std::snprintf(text, sizeof text, "[%s:%d] %s\n", function, line, message);
  if (n <= 0) return;
  size_t left = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
  const char* p = text;
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, p, left);
    if (written <= 0) return;
    p += written;
    left -= static_cast<size_t>(written);
  }
}

#define ZEL_AES_FAIL(function, message) printDiagnostic(function, __LINE__, message)

const EVP_CIPHER* cipherForMode(int32_t mode) {
  switch (mode) {
    case kAesModeEcb:
      return EVP_aes_128_ecb();
    case kAesModeCbc:
      return EVP_aes_128_cbc();
    case kAesModeCfb128:
      return EVP_aes_128_cfb128();
    case kAesModeOfb128:
      return EVP_aes_128_ofb();
    default:
      return nullptr;
  }
}

bool isKnownPadding(int32_t padding) { return padding >= 0 && padding <= 4; }

struct ScopedContext {
  ScopedContext() : context(EVP_CIPHER_CTX_new()) {}
  ~ScopedContext() {
    if (context != nullptr) {
      EVP_CIPHER_CTX_reset(context);
      EVP_CIPHER_CTX_free(context);
    }
  }
  ScopedContext(const ScopedContext&) = delete;
  ScopedContext& operator=(const ScopedContext&) = delete;

  EVP_CIPHER_CTX* context;
};

// ---- Kept ciphers ----
//
// Setting up a context costs some twenty-five times the encryption of one
// block (the context, the provider's implementation, the key schedule), and
// the encrypted transports call these helpers once per packet under one key. So
// each thread keeps its last few contexts, one per mode, direction and key,
// with the key schedule made once and padding off; the IV of each call is
// applied without a new set-up:
//  - ECB needs none;
//  - CBC continues the context's chain, which is the last ciphertext block
//    it saw (kept beside it): the first block is corrected by that block
//    XOR the call's IV, before encryption or after decryption;
//  - CFB128 and OFB128 run their feedback over a kept ECB context a block
//    at a time for short inputs; longer ones restart the kept context of the
//    mode at the IV, which then costs little beside the data.
// PKCS#7 padding is added and checked here, with the cipher's own rules.
// Whatever else (an unknown padding value, a partial block without padding)
// takes the one-off path below, which keeps every diagnostic as it was.

constexpr int kKeptPerThread = 4;
constexpr int32_t kStreamBlocksByBlock = 4;  // CFB/OFB inputs up to 64 bytes

void xorBlock(uint8_t* to, const uint8_t* a, const uint8_t* b, int n) {
  for (int i = 0; i < n; ++i) to[i] = static_cast<uint8_t>(a[i] ^ b[i]);
}

struct KeptCipher {
  int32_t mode = kAesModeNone;
  bool encrypt = false;
  uint8_t key[kBlockSize] = {};
  EVP_CIPHER_CTX* context = nullptr;  // the mode's cipher under key, padding off
  EVP_CIPHER_CTX* block = nullptr;    // ECB encryption under key (CFB, OFB), made when first needed
  uint8_t chain[kBlockSize] = {};     // CBC: the chaining value context holds
  uint64_t lastUse = 0;

  bool Matches(const AesParam& param, bool forEncryption) const {
    return context != nullptr && mode == param.mode && encrypt == forEncryption &&
           std::memcmp(key, param.key, kBlockSize) == 0;
  }

  bool Open(const AesParam& param, bool forEncryption) {
    Release();
    static const uint8_t kZeroIv[kBlockSize] = {};
    context = EVP_CIPHER_CTX_new();
    if (context == nullptr ||
        EVP_CipherInit_ex(context, cipherForMode(param.mode), nullptr, param.key, kZeroIv, forEncryption ? 1 : 0) !=
            1 ||
        EVP_CIPHER_CTX_set_padding(context, 0) != 1) {
      Release();
      return false;
    }
    mode = param.mode;
    encrypt = forEncryption;
    std::memcpy(key, param.key, kBlockSize);
    std::memset(chain, 0, sizeof chain);
    return true;
  }

  EVP_CIPHER_CTX* BlockContext() {
    if (block != nullptr) return block;
    block = EVP_CIPHER_CTX_new();
    if (block == nullptr || EVP_EncryptInit_ex(block, EVP_aes_128_ecb(), nullptr, key, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(block, 0) != 1) {
      EVP_CIPHER_CTX_free(block);
      block = nullptr;
    }
    return block;
  }

  void Release() {
    EVP_CIPHER_CTX_free(context);  // both clear their key schedules
    EVP_CIPHER_CTX_free(block);
    context = nullptr;
    block = nullptr;
    mode = kAesModeNone;
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(chain, sizeof chain);
  }
};

struct KeptCiphers {
  std::array<KeptCipher, kKeptPerThread> entries;
  uint64_t uses = 0;
  ~KeptCiphers() {
    for (KeptCipher& entry : entries) entry.Release();
  }
};

// The calling thread's context for the key, made (in place of the least
// recently used) when it has none; null when OpenSSL cannot make one.
KeptCipher* keptCipher(const AesParam& param, bool encrypt) {
  thread_local KeptCiphers kept;
  KeptCipher* oldest = &kept.entries[0];
  for (KeptCipher& entry : kept.entries) {
    if (entry.Matches(param, encrypt)) {
      entry.lastUse = ++kept.uses;
      return &entry;
    }
    if (entry.lastUse < oldest->lastUse) oldest = &entry;
  }
  if (!oldest->Open(param, encrypt)) return nullptr;
  oldest->lastUse = ++kept.uses;
  return oldest;
}

bool update(EVP_CIPHER_CTX* context, uint8_t* out, const uint8_t* in, int32_t len) {
  int written = 0;
  return EVP_CipherUpdate(context, out, &written, in, len) == 1 && written == len;
}

// CFB128 or OFB128 over the kept ECB context, one block at a time.
bool streamByBlocks(KeptCipher& kept, const AesParam& param, bool encrypt, const uint8_t* data, int32_t len,
                    uint8_t* out) {
  EVP_CIPHER_CTX* block = kept.BlockContext();
  if (block == nullptr) return false;
  uint8_t feedback[kBlockSize];
  uint8_t stream[kBlockSize];
  std::memcpy(feedback, param.iv, kBlockSize);
  for (int32_t at = 0; at < len; at += kBlockSize) {
    const int n = len - at < kBlockSize ? len - at : kBlockSize;
    if (!update(block, stream, feedback, kBlockSize)) return false;
    if (param.mode == kAesModeOfb128) {
      xorBlock(out + at, data + at, stream, n);
      std::memcpy(feedback, stream, kBlockSize);
    } else {
      // The ciphertext feeds back: read it before an in-place write.
      if (!encrypt) std::memcpy(feedback, data + at, static_cast<size_t>(n));
      xorBlock(out + at, data + at, stream, n);
      if (encrypt) std::memcpy(feedback, out + at, static_cast<size_t>(n));
    }
  }
  return true;
}

// Encrypts on the thread's kept context. nullopt: not a case for it
// (nothing written), the one-off path decides; -1 after a failure of the
// cipher itself, with its message.
std::optional<int32_t> keptEncrypt(const AesParam& param, const uint8_t* data, int32_t len, uint8_t* out) {
  const bool blockMode = param.mode == kAesModeEcb || param.mode == kAesModeCbc;
  const bool pkcs7 = param.padding == kAesPkcs7;
  if (!isKnownPadding(param.padding) || (blockMode && !pkcs7 && len % kBlockSize != 0)) return std::nullopt;
  KeptCipher* kept = keptCipher(param, true);
  if (kept == nullptr) return std::nullopt;
  bool ok = true;
  int32_t total = len;
  if (!blockMode) {
    if (len <= kStreamBlocksByBlock * kBlockSize) {
      ok = streamByBlocks(*kept, param, true, data, len, out);
    } else {
      ok = EVP_EncryptInit_ex(kept->context, nullptr, nullptr, nullptr, param.iv) == 1 &&
           update(kept->context, out, data, len);
    }
  } else {
    // Whole blocks straight through; the first (CBC: its chain corrected)
    // and a padded last one from a block of our own.
    const int32_t whole = len / kBlockSize * kBlockSize;
    total = pkcs7 ? whole + kBlockSize : len;
    uint8_t last[kBlockSize] = {};
    if (pkcs7) {
      const int pad = kBlockSize - (len - whole);
      std::memcpy(last, data + whole, static_cast<size_t>(len - whole));
      std::memset(last + (len - whole), pad, static_cast<size_t>(pad));
    }
    const auto blockAt = [&](int32_t at) { return at < whole ? data + at : last; };
    uint8_t first[kBlockSize];
    std::memcpy(first, blockAt(0), kBlockSize);
    if (param.mode == kAesModeCbc) {
      xorBlock(first, first, kept->chain, kBlockSize);
      xorBlock(first, first, param.iv, kBlockSize);
    }
    ok = update(kept->context, out, first, kBlockSize);
    if (ok && whole > kBlockSize) ok = update(kept->context, out + kBlockSize, data + kBlockSize, whole - kBlockSize);
    // With fewer than 16 bytes the padded block was the first.
    if (ok && pkcs7 && whole > 0) ok = update(kept->context, out + whole, last, kBlockSize);
    if (ok && param.mode == kAesModeCbc) std::memcpy(kept->chain, out + total - kBlockSize, kBlockSize);
  }
  if (!ok) {
    kept->Release();
    ZEL_AES_FAIL("aesEncrypt", "EVP_EncryptUpdate AES failed");
    return -1;
  }
  return total;
}

// Decrypts on the thread's kept context, as keptEncrypt. A wrong PKCS#7
// padding gives -1 without a message, as the cipher's final step does.
std::optional<int32_t> keptDecrypt(const AesParam& param, const uint8_t* data, int32_t len, uint8_t* out) {
  const bool blockMode = param.mode == kAesModeEcb || param.mode == kAesModeCbc;
  if (!isKnownPadding(param.padding) || (blockMode && len % kBlockSize != 0)) return std::nullopt;
  KeptCipher* kept = keptCipher(param, false);
  if (kept == nullptr) return std::nullopt;
  bool ok = true;
  int32_t total = len;
  if (!blockMode) {
    if (len <= kStreamBlocksByBlock * kBlockSize) {
      ok = streamByBlocks(*kept, param, false, data, len, out);
    } else {
      ok = EVP_DecryptInit_ex(kept->context, nullptr, nullptr, nullptr, param.iv) == 1 &&
           update(kept->context, out, data, len);
    }
  } else {
    uint8_t nextChain[kBlockSize];
    std::memcpy(nextChain, data + len - kBlockSize, kBlockSize);  // before an in-place write
    ok = update(kept->context, out, data, len);
    if (ok && param.mode == kAesModeCbc) {
      xorBlock(out, out, kept->chain, kBlockSize);
      xorBlock(out, out, param.iv, kBlockSize);
    }
    std::memcpy(kept->chain, nextChain, kBlockSize);
    if (ok && param.padding == kAesPkcs7) {
      const int pad = out[len - 1];
      bool padded = pad >= 1 && pad <= kBlockSize;
      for (int i = 1; padded && i <= pad; ++i) padded = out[len - i] == pad;
      if (!padded) return -1;
      total = len - pad;
    }
  }
  if (!ok) {
    kept->Release();
    ZEL_AES_FAIL("AesDecryptor::Update", "EVP_DecryptUpdate AES failed");
    return -1;
  }
  return total;
}

}  // namespace

int32_t aesEncrypt(const AesParam& param, const uint8_t* data, int32_t len, uint8_t* out) noexcept {
  static const char kName[] = "aesEncrypt";
  if (param.mode == kAesModeNone || data == nullptr || len <= 0 || out == nullptr) {
    ZEL_AES_FAIL(kName, "AES encrypt invalid parameter");
    return -1;
  }
  const EVP_CIPHER* cipher = cipherForMode(param.mode);
  if (cipher == nullptr) {
    ZEL_AES_FAIL(kName, "AES invalid mode");
    return -1;
  }
  if (const std::optional<int32_t> kept = keptEncrypt(param, data, len, out)) return *kept;
  ScopedContext scoped;
  EVP_CIPHER_CTX* context = scoped.context;
  if (context == nullptr || EVP_CIPHER_CTX_reset(context) != 1 ||
      EVP_EncryptInit_ex(context, cipher, nullptr, param.key, param.iv) != 1) {
    ZEL_AES_FAIL(kName, "EVP_EncryptInit_ex AES failed");
    return -1;
  }
  EVP_CIPHER_CTX_set_padding(context, param.padding == kAesPkcs7 ? 1 : 0);
  // An unknown padding value is only refused where it would matter, on a
  // length that needs padding; on whole blocks it encrypts as no padding.
  if (!isKnownPadding(param.padding) && len % kBlockSize != 0) {
    ZEL_AES_FAIL(kName, "AES encrypt unknown padding");
    return -1;
  }
  int updated = 0;
  if (EVP_EncryptUpdate(context, out, &updated, data, len) != 1) {
    ZEL_AES_FAIL(kName, "EVP_EncryptUpdate AES failed");
    return -1;
  }
  int finished = 0;
  if (EVP_EncryptFinal_ex(context, out + updated, &finished) != 1) {
    ZEL_AES_FAIL(kName, "EVP_EncryptFinal_ex AES failed");
    return -1;
  }
  return updated + finished;
}

int32_t aesDecrypt(const AesParam& param, const uint8_t* data, int32_t len, uint8_t* out) noexcept {
  if (data == nullptr || len <= 0 || out == nullptr) {
    ZEL_AES_FAIL("aesDecrypt", "AES decrypt Invalid data parameter");
    return -1;
  }
  if (cipherForMode(param.mode) != nullptr) {
    if (const std::optional<int32_t> kept = keptDecrypt(param, data, len, out)) return *kept;
  }
  AesDecryptor decryptor;
  if (!decryptor.Init(param)) return -1;
  const int32_t updated = decryptor.Update(data, len, out);
  if (updated < 0) return -1;
  const int32_t finished = decryptor.Final(out + updated);
  if (finished < 0) return -1;
  return updated + finished;
}

void AesDecryptor::ContextFree::operator()(evp_cipher_ctx_st* context) const noexcept { EVP_CIPHER_CTX_free(context); }

AesDecryptor::AesDecryptor() = default;

AesDecryptor::~AesDecryptor() { Reset(); }

bool AesDecryptor::Init(const AesParam& param) noexcept {
  static const char kName[] = "AesDecryptor::Init";
  context_.reset();
  cipher_ = cipherForMode(param.mode);
  if (cipher_ == nullptr) {
    ZEL_AES_FAIL(kName, "AES invalid mode");
    return false;
  }
  context_.reset(EVP_CIPHER_CTX_new());
  if (context_ == nullptr || EVP_CIPHER_CTX_reset(context_.get()) != 1 ||
      EVP_DecryptInit_ex(context_.get(), cipher_, nullptr, param.key, param.iv) != 1) {
    // The context stays until Reset; Update and Final on it fail cleanly.
    cipher_ = nullptr;
    ZEL_AES_FAIL(kName, "EVP_DecryptInit_ex AES failed");
    return false;
  }
  padding_ = param.padding;
  EVP_CIPHER_CTX_set_padding(context_.get(), padding_ == kAesPkcs7 ? 1 : 0);
  return true;
}

int32_t AesDecryptor::Update(const uint8_t* data, int32_t len, uint8_t* out) noexcept {
  if (len == 0 && cipher_ != nullptr) return 0;
  int written = 0;
  if (cipher_ == nullptr || len < 0 || data == nullptr || out == nullptr ||
      EVP_DecryptUpdate(context_.get(), out, &written, data, len) != 1) {
    ZEL_AES_FAIL("AesDecryptor::Update", "EVP_DecryptUpdate AES failed");
    return -1;
  }
  return written;
}

int32_t AesDecryptor::Final(uint8_t* out) noexcept {
  int written = 0;
  if (cipher_ == nullptr || out == nullptr || EVP_DecryptFinal_ex(context_.get(), out, &written) != 1) {
    return -1;
  }
  if (!isKnownPadding(padding_)) {
    ZEL_AES_FAIL("AesDecryptor::Final", "AES decrypt unknown padding");
    return -1;
  }
  return written;
}

bool AesDecryptor::Reset() noexcept {
  if (context_ == nullptr) return false;
  const bool clean = EVP_CIPHER_CTX_reset(context_.get()) == 1;
  context_.reset();
  cipher_ = nullptr;
  return clean;
}

}  // namespace vutil
