/*
 * Encrypts and decrypts byte runs with AES in CBC mode, building the chaining by hand from
 * single-block ECB calls and inverting the bytes left after the last whole block. A key must be
 * set first, since it makes one schedule for each direction; an IV then starts a message.
 * Encryption reads and advances the stored chain, so consecutive calls continue one message, while
 * decryption starts from the stored IV on each call. The buffered update and final pair sits on
 * top of the plain encrypt call and also needs a block size.
 */
#include "net/quic/aes_trunk.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>

namespace vnet::quic {

namespace {

// Returns -1 so that a caller can report and fail in one return statement.
int32_t refuse(const char* function, const char* message) {
  std::fprintf(stderr, "%s():%s\n", function, message);
  return -1;
}

// ECB handles each block on its own, which leaves the chaining to the callers; nullptr marks an
// unsupported key size.
const EVP_CIPHER* ecbFor(int32_t keyBits) {
  switch (keyBits) {
    case 128:
      return EVP_aes_128_ecb();
    case 192:
      return EVP_aes_192_ecb();
    case 256:
      return EVP_aes_256_ecb();
    default:
      return nullptr;
  }
}

}  // namespace

AesKeySchedule::~AesKeySchedule() { EVP_CIPHER_CTX_free(cipher); }

// The arguments are checked before the schedule is touched, so a bad direction, size or key leaves
// an earlier key in place.
int32_t aesMakeKey(AesKeySchedule* schedule, int32_t direction, int32_t keyBits, const uint8_t* key) {
  if (schedule == nullptr) return -3;
  if (direction != kAesEncryptDirection && direction != kAesDecryptDirection) return -1;
  const EVP_CIPHER* cipher = ecbFor(keyBits);
  if (cipher == nullptr) return -2;
  if (key == nullptr) return -3;
  // An existing context is reused, so setting a new key does not allocate again.
  if (schedule->cipher == nullptr) schedule->cipher = EVP_CIPHER_CTX_new();
  // The direction constants run opposite to OpenSSL's flag, where 1 means encrypt, hence the
  // comparison. Padding is off because a padded decrypt holds back the last block, and cipherBlock
  // needs 16 bytes out for 16 in.
  if (schedule->cipher == nullptr ||
      EVP_CipherInit_ex(schedule->cipher, cipher, nullptr, key, nullptr, direction == kAesEncryptDirection) != 1 ||
      EVP_CIPHER_CTX_set_padding(schedule->cipher, 0) != 1) {
    return -3;
  }
  schedule->direction = static_cast<uint8_t>(direction);
  schedule->keyBits = keyBits;
  // The AES round count: 128 bits give 10, 192 give 12 and 256 give 14.
  schedule->rounds = keyBits / 32 + 6;
  return 1;
}

// OPENSSL_cleanse is used because a plain memset before destruction may be optimised away. The two
// schedules free their own contexts.
AesTrunkContext::~AesTrunkContext() {
  OPENSSL_cleanse(key_, sizeof(key_));
  OPENSSL_cleanse(pending_, sizeof(pending_));
}

bool AesTrunkContext::cipherBlock(AesKeySchedule& schedule, const uint8_t in[16], uint8_t out[16]) {
  int written = 0;
  return schedule.cipher != nullptr && EVP_CipherUpdate(schedule.cipher, out, &written, in, 16) == 1 && written == 16;
}

// The multiple-of-16 rule turns away 24-byte keys here, while 48 and 64 bytes pass it and then
// fail in aesMakeKey as 384 and 512 bits.
int32_t AesTrunkContext::setupKey(const uint8_t* key, int32_t length) {
  if (key == nullptr || length < 1 || length > kMaxKey) return refuse("AES_setup_key", "invalid params.");
  if (length % 16 != 0) return refuse("AES_setup_key", "invalid key_len.");
  if (aesMakeKey(&encrypt_, kAesEncryptDirection, length * 8, key) != 1 ||
      aesMakeKey(&decrypt_, kAesDecryptDirection, length * 8, key) != 1) {
    return refuse("AES_setup_key", "make key fail.");
  }
  std::memcpy(key_, key, static_cast<size_t>(length));
  keyLength_ = length;
  return 0;
}

int32_t AesTrunkContext::setupIv(const uint8_t* iv, int32_t length) {
  if (iv == nullptr || length < 1 || length > kMaxIv) return refuse("AES_setup_iv", "invalid params.");
  // A shorter IV is padded with zeros to a full block. Two copies are kept because encryption
  // moves chain_ on while decryption needs the original.
  std::memset(iv_, 0, sizeof(iv_));
  std::memset(chain_, 0, sizeof(chain_));
  std::memcpy(iv_, iv, static_cast<size_t>(length));
  std::memcpy(chain_, iv, static_cast<size_t>(length));
  ivLength_ = length;
  return 0;
}

int32_t AesTrunkContext::setupBlock(int32_t size) {
  if (size < 1 || size > kMaxBlock) return refuse("AES_setup_block", "invalid params.");
  if (size % 16 != 0) return refuse("AES_setup_block", "invalid block_size.");
  std::memset(pending_, 0, static_cast<size_t>(size));
  blockSize_ = size;
  return 0;
}

int32_t AesTrunkContext::trunkEncrypt(uint8_t* out, const uint8_t* in, int32_t length) {
  if (out == nullptr || in == nullptr || length < 0) return refuse("AES_trunk_encrypt", "invalid params.");
  // Rounds down to whole blocks: 37 bytes give 32 for CBC and a tail of 5.
  const int32_t whole = length / 16 * 16;
  uint8_t chain[16];
  // The chain runs in a local copy and is stored only after the last block, so a failed call
  // leaves chain_ as it was.
  std::memcpy(chain, chain_, 16);
  for (int32_t at = 0; at < whole; at += 16) {
    uint8_t block[16];
    for (int i = 0; i < 16; ++i) block[i] = in[at + i] ^ chain[i];
    if (!cipherBlock(encrypt_, block, out + at)) return refuse("AES_trunk_encrypt", "encrypt block failed.");
    std::memcpy(chain, out + at, 16);
  }
  // Inversion undoes itself, so trunkDecrypt treats the tail in the same way; key and chain play
  // no part in it.
  for (int32_t at = whole; at < length; ++at) out[at] = static_cast<uint8_t>(~in[at]);
  if (whole > 0) std::memcpy(chain_, chain, static_cast<size_t>(ivLength_ > 0 ? ivLength_ : 16));
  return length;
}

int32_t AesTrunkContext::trunkDecrypt(uint8_t* out, const uint8_t* in, int32_t length) {
  if (out == nullptr || in == nullptr || length < 0) return refuse("AES_trunk_decrypt", "invalid params.");
  if (decrypt_.cipher == nullptr) {
    std::fprintf(stderr, "rijndael decrypt makeKey fail\n");
    return -1;
  }
  const int32_t whole = length / 16 * 16;
  uint8_t chain[16];
  std::memcpy(chain, iv_, 16);
  for (int32_t at = 0; at < whole; at += 16) {
    uint8_t cipherText[16];
    uint8_t plain[16];
    // The ciphertext is saved first because out may be the same buffer as in, and the next block
    // is chained to these bytes.
    std::memcpy(cipherText, in + at, 16);
    if (!cipherBlock(decrypt_, cipherText, plain)) {
      std::fprintf(stderr, "rijndael decrypt makeKey fail\n");
      return -1;
    }
    for (int i = 0; i < 16; ++i) out[at + i] = plain[i] ^ chain[i];
    std::memcpy(chain, cipherText, 16);
  }
  for (int32_t at = whole; at < length; ++at) out[at] = static_cast<uint8_t>(~in[at]);
  return length;
}

// Returns the bytes written, which can differ from length. With a block size of 16, a call with 10
// bytes returns 0; a following call with 30 completes one unit with 6 of them, encrypts another
// 16, returns 32 and holds 8.
int32_t AesTrunkContext::trunkEncryptUpdate(uint8_t* out, const uint8_t* in, int32_t length) {
  if (out == nullptr || in == nullptr || length <= 0) return refuse("AES_trunk_encrypt_update", "invalid params.");
  if (blockSize_ == 0) return refuse("AES_trunk_encrypt_update", "invalid block size.");
  int32_t written = 0;
  if (pendingCount_ > 0) {
    // Input that exactly completes the unit is encrypted at once, so fewer than blockSize_ bytes
    // are pending after a successful call.
    if (pendingCount_ + length < blockSize_) {
      std::memcpy(pending_ + pendingCount_, in, static_cast<size_t>(length));
      pendingCount_ += length;
      return 0;
    }
    const int32_t fill = blockSize_ - pendingCount_;
    std::memcpy(pending_ + pendingCount_, in, static_cast<size_t>(fill));
    if (trunkEncrypt(out, pending_, blockSize_) < 0) return refuse("AES_trunk_encrypt_update", "encrypt block failed.");
    pendingCount_ = 0;
    in += fill;
    length -= fill;
    out += blockSize_;
    written = blockSize_;
  }
  const int32_t whole = length / blockSize_ * blockSize_;
  if (whole > 0 && trunkEncrypt(out, in, whole) < 0) {
    return refuse("AES_trunk_encrypt_update", "encrypt block failed.");
  }
  // In place, the tail still holds plain bytes: the whole units are
  // written at and before it.
  std::memmove(pending_, in + whole, static_cast<size_t>(length - whole));
  pendingCount_ = length - whole;
  return written + whole;
}

// Returns 0 when nothing is held back. The buffer is emptied even if encryption fails, but the
// chain is not restarted: the next message needs setupIv.
int32_t AesTrunkContext::trunkEncryptFinal(uint8_t* out) {
  if (out == nullptr) return refuse("AES_trunk_encrypt_final", "invalid params.");
  if (blockSize_ == 0) return refuse("AES_trunk_encrypt_final", "invalid block size.");
  const int32_t n = trunkEncrypt(out, pending_, pendingCount_);
  std::memset(pending_, 0, static_cast<size_t>(blockSize_));
  pendingCount_ = 0;
  return n;
}

}  // namespace vnet::quic
