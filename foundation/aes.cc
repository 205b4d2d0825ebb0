#include "foundation/aes.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>

namespace vutil {
namespace {

constexpr int kBlockSize = 16;

// One whole line straight to standard output, so that lines of different
// threads (and of the tagged logger, which writes the same way) never mix.
void printDiagnostic(const char* function, int line, const char* message) {
  char text[160];
  const int n = std::snprintf(text, sizeof text, "[%s:%d] %s\n", function, line, message);
  if (n <= 0) return;
  size_t left = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
  const char* p = text;
  while (left > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, p, left);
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
  AesDecryptor decryptor;
  if (!decryptor.Init(param)) return -1;
  const int32_t updated = decryptor.Update(data, len, out);
  if (updated < 0) return -1;
  const int32_t finished = decryptor.Final(out + updated);
  if (finished < 0) return -1;
  return updated + finished;
}

void AesDecryptor::ContextFree::operator()(evp_cipher_ctx_st* context) const noexcept {
  EVP_CIPHER_CTX_free(context);
}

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
  if (cipher_ == nullptr || out == nullptr ||
      EVP_DecryptFinal_ex(context_.get(), out, &written) != 1) {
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
