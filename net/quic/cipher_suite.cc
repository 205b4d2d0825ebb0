/*
 * Implements two packet protection suites behind common AEAD and header-protection interfaces,
 * together with SHA-256 hashing and random bytes. A caller picks a suite record and uses its
 * factory functions, which return an object only if its key set-up succeeded. Each packet then
 * derives a nonce from the stored IV and its packet number, and is transformed in place in the
 * caller's buffer. The AEAD and header-protection objects keep cipher state between calls, and the
 * hash object holds a running digest that can be finished, restarted, sampled or cloned.
 */
#include "net/quic/cipher_suite.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>

namespace vnet::quic {

// The output must have room for the whole IV. For packet number 0x0102 the last byte is XORed with
// 0x02 and the one before it with 0x01; the higher bytes of the IV stay unchanged.
void packetNonce(ByteView staticIv, uint64_t pn, uint8_t* out) {
  std::memcpy(out, staticIv.data(), staticIv.size());
  for (size_t i = 0; i < 8 && i < staticIv.size(); ++i) {
    out[staticIv.size() - 1 - i] ^= static_cast<uint8_t>(pn >> (8 * i));
  }
}

namespace {

// The own suite's AEAD: one trunk context per direction; a packet is an
// encrypt init with its nonce, one update over the payload and a final
// for the tail, so that the protected payload is as long as the plain one.
class Aes256CbcAead final : public PacketAead {
 public:
  // The 16-byte unit makes the update call hold back only the bytes that do not fill an AES block.
  bool init(ByteView key, ByteView iv) {
    if (key.size() != 32 || iv.size() != 16) return false;
    std::memcpy(iv_, iv.data(), 16);
    return aes_.setupKey(key.data(), 32) == 0 && aes_.setupBlock(16) == 0;
  }

  // A 37-byte payload gives 32 bytes from the update and 5 from the final, 37 in all. Working in
  // place relies on no bytes being pending at the start, which holds because each final empties
  // the buffer.
  int32_t seal(uint64_t pn, ByteView, std::span<uint8_t> payload, size_t plainLength) override {
    uint8_t nonce[16];
    packetNonce(ByteView(iv_, 16), pn, nonce);
    // Setting the nonce as IV restarts the chain, so a packet can be opened without those before
    // it.
    if (plainLength > payload.size() || aes_.setupIv(nonce, 16) != 0) return -1;
    // trunkEncryptUpdate refuses a length of zero, so an empty payload has to succeed here.
    if (plainLength == 0) return 0;
    const int32_t length = static_cast<int32_t>(plainLength);
    const int32_t head = aes_.trunkEncryptUpdate(payload.data(), payload.data(), length);
    if (head < 0) {
      std::fprintf(stderr, "[aead_aes256_do_encrypt_update:%u] encrypt update failed.\n", __LINE__);
      return -1;
    }
    const int32_t tail = aes_.trunkEncryptFinal(payload.data() + head);
    if (tail < 0) {
      std::fprintf(stderr, "[aead_aes256_do_encrypt_final:%u] encrypt final failed.\n", __LINE__);
      return -1;
    }
    return head + tail;
  }

  // The whole payload goes through one trunkDecrypt call, as that call starts from the IV each
  // time. The result is as long as the input.
  int32_t open(uint64_t pn, ByteView, std::span<uint8_t> payload) override {
    uint8_t nonce[16];
    packetNonce(ByteView(iv_, 16), pn, nonce);
    if (aes_.setupIv(nonce, 16) != 0) return -1;
    if (payload.empty()) return 0;
    const int32_t n = aes_.trunkDecrypt(payload.data(), payload.data(), static_cast<int32_t>(payload.size()));
    if (n < 0) std::fprintf(stderr, "[aead_aes256_do_decrypt:%u] cbc decrypt error.\n", __LINE__);
    return n;
  }

  size_t tagSize() const override { return 0; }

 private:
  AesTrunkContext aes_;
  uint8_t iv_[16] = {};
};

class Aes256CbcHeaderProtection final : public HeaderProtection {
 public:
  bool init(ByteView key) { return key.size() == 32 && aes_.setupKey(key.data(), 32) == 0 && aes_.setupBlock(16) == 0; }

  // Five bytes are a tail, so the mask is their complement: 5 x 0xFF.
  bool mask(ByteView sample, uint8_t out[5]) override {
    static const uint8_t kZeros[5] = {};
    // The sample must be long enough but only loads the IV, which a run without a whole block
    // never uses.
    if (sample.size() < 16 || aes_.setupIv(sample.data(), 16) != 0) return false;
    if (aes_.trunkEncrypt(out, kZeros, 5) != 5) {
      std::fprintf(stderr, "[cipher_encrypt:%u] cbc encrypt error.\n", __LINE__);
      return false;
    }
    return true;
  }

 private:
  AesTrunkContext aes_;
};

class Aes128GcmAead final : public PacketAead {
 public:
  ~Aes128GcmAead() override { EVP_CIPHER_CTX_free(ctx_); }

  // Key and direction are set once here; the packet calls pass a null cipher and key to keep them
  // and change only the nonce. Twelve bytes is GCM's default IV length, so no length control call
  // is needed.
  bool init(ByteView key, ByteView iv, bool encrypt) {
    if (key.size() != 16 || iv.size() != 12) return false;
    std::memcpy(iv_, iv.data(), 12);
    ctx_ = EVP_CIPHER_CTX_new();
    return ctx_ != nullptr && EVP_CipherInit_ex(ctx_, EVP_aes_128_gcm(), nullptr, key.data(), nullptr, encrypt) == 1;
  }

  // The header is authenticated but not encrypted: passing a null output feeds it in as associated
  // data, and that must come before the payload. The tag exists only after the final call and is
  // written right behind the ciphertext, so 100 plain bytes become 116.
  int32_t seal(uint64_t pn, ByteView header, std::span<uint8_t> payload, size_t plainLength) override {
    uint8_t nonce[12];
    packetNonce(ByteView(iv_, 12), pn, nonce);
    int n = 0, f = 0;
    if (plainLength + 16 > payload.size() || EVP_EncryptInit_ex(ctx_, nullptr, nullptr, nullptr, nonce) != 1 ||
        EVP_EncryptUpdate(ctx_, nullptr, &n, header.data(), static_cast<int>(header.size())) != 1 ||
        EVP_EncryptUpdate(ctx_, payload.data(), &n, payload.data(), static_cast<int>(plainLength)) != 1 ||
        EVP_EncryptFinal_ex(ctx_, payload.data() + n, &f) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_GET_TAG, 16, payload.data() + plainLength) != 1) {
      return -1;
    }
    return static_cast<int32_t>(plainLength + 16);
  }

  // The last 16 bytes are the tag, and anything shorter fails at once. Decryption overwrites the
  // payload before the final call checks the tag, so after -1 the buffer contents must be
  // discarded.
  int32_t open(uint64_t pn, ByteView header, std::span<uint8_t> payload) override {
    if (payload.size() < 16) return -1;
    uint8_t nonce[12];
    packetNonce(ByteView(iv_, 12), pn, nonce);
    const int plain = static_cast<int>(payload.size() - 16);
    int n = 0, f = 0;
    if (EVP_DecryptInit_ex(ctx_, nullptr, nullptr, nullptr, nonce) != 1 ||
        EVP_DecryptUpdate(ctx_, nullptr, &n, header.data(), static_cast<int>(header.size())) != 1 ||
        EVP_DecryptUpdate(ctx_, payload.data(), &n, payload.data(), plain) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_TAG, 16, payload.data() + plain) != 1 ||
        EVP_DecryptFinal_ex(ctx_, payload.data() + n, &f) != 1) {
      return -1;
    }
    return plain;
  }

  size_t tagSize() const override { return 16; }

 private:
  EVP_CIPHER_CTX* ctx_ = nullptr;
  uint8_t iv_[12] = {};
};

class AesEcbHeaderProtection final : public HeaderProtection {
 public:
  bool init(ByteView key) {
    return key.size() == 16 && aesMakeKey(&schedule_, kAesEncryptDirection, 128, key.data()) == 1;
  }

  // Encrypts the sample as one block and keeps the first 5 bytes. ECB carries nothing over between
  // blocks, so the same schedule serves each packet.
  bool mask(ByteView sample, uint8_t out[5]) override {
    uint8_t block[16];
    int n = 0;
    if (sample.size() < 16 || EVP_EncryptUpdate(schedule_.cipher, block, &n, sample.data(), 16) != 1 || n != 16) {
      return false;
    }
    std::memcpy(out, block, 5);
    return true;
  }

 private:
  AesKeySchedule schedule_;
};

// Passes the object on, or destroys it and returns nullptr when its set-up failed. Callers name
// the interface type explicitly so that the concrete pointer converts.
template <class T>
std::unique_ptr<T> made(std::unique_ptr<T> made, bool ok) {
  return ok ? std::move(made) : nullptr;
}

// The direction flag is ignored because setupKey prepares both schedules.
std::unique_ptr<PacketAead> makeOwnAead(ByteView key, ByteView iv, bool) {
  auto aead = std::make_unique<Aes256CbcAead>();
  // The result is taken in its own statement: within the call below, the pointer could be moved
  // away before init ran on it.
  const bool ok = aead->init(key, iv);
  return made<PacketAead>(std::move(aead), ok);
}
std::unique_ptr<HeaderProtection> makeOwnHp(ByteView key) {
  auto hp = std::make_unique<Aes256CbcHeaderProtection>();
  const bool ok = hp->init(key);
  return made<HeaderProtection>(std::move(hp), ok);
}
std::unique_ptr<PacketAead> makeGcmAead(ByteView key, ByteView iv, bool encrypt) {
  auto aead = std::make_unique<Aes128GcmAead>();
  const bool ok = aead->init(key, iv, encrypt);
  return made<PacketAead>(std::move(aead), ok);
}
std::unique_ptr<HeaderProtection> makeGcmHp(ByteView key) {
  auto hp = std::make_unique<AesEcbHeaderProtection>();
  const bool ok = hp->init(key);
  return made<HeaderProtection>(std::move(hp), ok);
}

// The key and IV sizes must agree with the checks in the init methods, and the tag size with
// tagSize(), or the factories would refuse keys cut to these lengths.
const CipherSuite kOwnSuite{kOwnCipherSuite, "AES256-CBC", 32, 16, 32, 0, makeOwnAead, makeOwnHp};
const CipherSuite kGcmSuite{kAes128GcmSuite, "AES128-GCM", 16, 12, 16, 16, makeGcmAead, makeGcmHp};

}  // namespace

const CipherSuite& ownCipherSuite() { return kOwnSuite; }
const CipherSuite& aes128GcmSuite() { return kGcmSuite; }
const CipherSuite* cipherSuiteById(uint16_t id) {
  if (id == kOwnCipherSuite) return &kOwnSuite;
  if (id == kAes128GcmSuite) return &kGcmSuite;
  return nullptr;
}

// A failed set-up leaves ctx_ null, which ok() reports; update then does nothing and final returns
// false.
Sha256::Sha256() {
  ctx_ = EVP_MD_CTX_new();
  if (ctx_ != nullptr && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx_);
    ctx_ = nullptr;
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::update(ByteView bytes) {
  if (ctx_ != nullptr && !bytes.empty()) EVP_DigestUpdate(ctx_, bytes.data(), bytes.size());
}

// The digest goes through a local buffer, so out is written only on success and may be null.
bool Sha256::final(uint8_t* out, Final mode) {
  if (ctx_ == nullptr) return false;
  uint8_t digest[kDigestSize];
  bool ok = true;
  if (mode == Final::kSnapshot) {
    // Finishing a digest ends its context, so the snapshot finishes a copy and the original can
    // take more bytes.
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    ok = copy != nullptr && EVP_MD_CTX_copy_ex(copy, ctx_) == 1 && EVP_DigestFinal_ex(copy, digest, nullptr) == 1;
    EVP_MD_CTX_free(copy);
  } else {
    ok = EVP_DigestFinal_ex(ctx_, digest, nullptr) == 1;
    if (mode == Final::kReset) {
      ok = ok && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) == 1;
    } else {
      // The null pointer marks the hash as spent, and later calls to final or clone fail.
      EVP_MD_CTX_free(ctx_);
      ctx_ = nullptr;
    }
  }
  if (ok && out != nullptr) std::memcpy(out, digest, kDigestSize);
  return ok;
}

// Returns nullptr when this hash is already spent or the copy cannot be made; otherwise the two
// continue independently from the same state.
std::unique_ptr<Sha256> Sha256::clone() const {
  auto copy = std::make_unique<Sha256>();
  if (ctx_ == nullptr || !copy->ok() || EVP_MD_CTX_copy_ex(copy->ctx_, ctx_) != 1) return nullptr;
  return copy;
}

Bytes Sha256::emptyDigest() {
  Bytes out(kDigestSize);
  Sha256 h;
  h.final(out.data(), Final::kFree);
  return out;
}

bool opensslRandomBytes(uint8_t* out, size_t length) {
  if (length == 0) return true;
  if (RAND_bytes(out, static_cast<int>(length)) != 1) {
    std::fprintf(stderr, "[ptls_cyassl_random_bytes:%u] RAND_bytes() failed.\n", __LINE__);
    return false;
  }
  return true;
}

}  // namespace vnet::quic
