// The AES context the QUIC cipher suite runs on: AES in CBC over whole
// 16-byte blocks with the tail bytes complemented (no padding, no tag), a
// chaining value carried from call to call, and a buffered update/final
// pair for the packet path. Peers of this system protect packets this way,
// which is why the context exists at all; it gives no integrity and the tail
// is not secret (see cipher_suite.h).
//
// Results follow the context's C-shaped contract: 0 or a byte count on
// success, -1 on failure, with one diagnostic line on standard output
// ("FUNCTION():message"); no key, IV or data is ever printed. A negative
// length is refused like a missing buffer.
//
// The block cipher is OpenSSL's AES (ECB over single blocks); a schedule
// holds OpenSSL contexts for its direction, made once at key set-up so that
// packet operations allocate nothing.
//
// Thread safety: an AesTrunkContext belongs to one connection's thread.
#pragma once

#include <cstdint>

struct evp_cipher_ctx_st;

namespace vnet::quic {

inline constexpr int32_t kAesEncryptDirection = 0;
inline constexpr int32_t kAesDecryptDirection = 1;

struct AesKeySchedule {
  uint8_t direction = 0;
  int32_t keyBits = 0;
  int32_t rounds = 0;
  evp_cipher_ctx_st* cipher = nullptr;  // owned

  AesKeySchedule() = default;
  ~AesKeySchedule();
  AesKeySchedule(const AesKeySchedule&) = delete;
  AesKeySchedule& operator=(const AesKeySchedule&) = delete;
};

// 1 on success; -3 without a schedule, -1 for a direction other than 0 or 1,
// -2 for key bits other than 128, 192 and 256 (key holds raw key bytes).
int32_t aesMakeKey(AesKeySchedule* schedule, int32_t direction, int32_t keyBits, const uint8_t* key);

class AesTrunkContext {
 public:
  static constexpr int32_t kMaxKey = 64;
  static constexpr int32_t kMaxIv = 16;
  static constexpr int32_t kMaxBlock = 1024;

  AesTrunkContext() = default;
  ~AesTrunkContext();
  AesTrunkContext(const AesTrunkContext&) = delete;
  AesTrunkContext& operator=(const AesTrunkContext&) = delete;

  // Lengths in bytes; 16 and 32 are the keys that work.
  int32_t setupKey(const uint8_t* key, int32_t length);
  // Sets the IV and restarts the chain.
  int32_t setupIv(const uint8_t* iv, int32_t length);
  // The unit of encryptUpdate: a multiple of 16 up to 1024.
  int32_t setupBlock(int32_t size);

  // CBC over whole blocks continuing the chain, the tail complemented.
  int32_t trunkEncrypt(uint8_t* out, const uint8_t* in, int32_t length);
  // The inverse, from the IV (the chain is left as it is).
  int32_t trunkDecrypt(uint8_t* out, const uint8_t* in, int32_t length);
  // Writes only whole units of the block size, holding the rest back.
  int32_t trunkEncryptUpdate(uint8_t* out, const uint8_t* in, int32_t length);
  // Writes what encryptUpdate held back.
  int32_t trunkEncryptFinal(uint8_t* out);

 private:
  bool cipherBlock(AesKeySchedule& schedule, const uint8_t in[16], uint8_t out[16]);

  uint8_t key_[kMaxKey + 1] = {};
  int32_t keyLength_ = 0;
  AesKeySchedule encrypt_;
  AesKeySchedule decrypt_;
  uint8_t iv_[kMaxIv + 1] = {};
  uint8_t chain_[kMaxIv + 1] = {};
  int32_t ivLength_ = 0;
  uint8_t pending_[kMaxBlock + 1] = {};
  int32_t blockSize_ = 0;
  int32_t pendingCount_ = 0;
};

}  // namespace vnet::quic
