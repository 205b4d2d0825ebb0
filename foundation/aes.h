// AES-128 helpers over OpenSSL's EVP interface: one-shot encryption and
// decryption of a buffer, and AesDecryptor for a stream that arrives in
// pieces. Used by the CoAP client and the device media transport, which
// describe their cipher with one AesParam record.
//
// Diagnostics: every failure returns -1 (or false) and prints one line to
// standard output, "[function:line] message" with the messages below; a key,
// an IV or any data is never printed. Nothing goes through the tagged logger
// and no exception leaves these functions.
//
// Output room: with padding kAesPkcs7 in ECB or CBC, encryption writes up to
// len + 16 bytes (a whole extra block when len is a multiple of 16); give it
// len + 17. Otherwise a one-shot call writes no more than len bytes (CFB128
// and OFB128 write exactly len). data and out may be the same buffer.
//
// Thread safety: aesEncrypt and aesDecrypt may run on any thread at once,
// also over one shared AesParam (they only read it). Each thread keeps the
// cipher contexts of its last few keys, key schedule made, until it ends, so
// a call under a recent key costs little more than the cipher's own work.
// An AesDecryptor belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

struct evp_cipher_ctx_st;
struct evp_cipher_st;

namespace vutil {

inline constexpr int32_t kAesModeNone = -1;  // no key set yet
inline constexpr int32_t kAesModeEcb = 0;
inline constexpr int32_t kAesModeCbc = 1;
inline constexpr int32_t kAesModeCfb128 = 2;
inline constexpr int32_t kAesModeOfb128 = 3;

// padding: kAesPkcs7 lets the cipher add and strip PKCS#7 padding; 1 to 4
// mean no padding; other values are refused (see aesEncrypt, aesDecrypt).
inline constexpr int32_t kAesPkcs7 = 0;
inline constexpr int32_t kAesNoPadding = 1;

// Owned by whoever builds it. The owner fills key and iv (the 16 bytes each;
// the 17th stays 0) and sets mode and padding.
struct AesParam {
  uint8_t key[17] = {};
  uint8_t iv[17] = {};  // not used in ECB
  // Whether a key has been set is told by the mode, never by the key bytes:
  // a derived key may well begin with a zero byte.
  int32_t mode = kAesModeNone;
  int32_t padding = kAesPkcs7;
};

// Encrypts data[0, len) into out. Returns the bytes written, or -1:
//   "AES encrypt invalid parameter"   mode still kAesModeNone, null data or
//                                     out, len 0 or below
//   "AES invalid mode"                mode other than 0 to 3
//   "EVP_EncryptInit_ex AES failed"
//   "AES encrypt unknown padding"     padding outside 0 to 4 with a len that
//                                     is not a multiple of 16 (with a multiple
//                                     of 16 it encrypts as no padding)
//   "EVP_EncryptUpdate AES failed"
//   "EVP_EncryptFinal_ex AES failed"  for one, ECB or CBC without padding and
//                                     a len that is not a multiple of 16
int32_t aesEncrypt(const AesParam& param, const uint8_t* data, int32_t len, uint8_t* out) noexcept;

// Decrypts data[0, len) into out. Returns the bytes written, or -1:
//   "AES decrypt Invalid data parameter"  null data or out, len 0 or below
//   the messages of AesDecryptor::Init and Update; a failed final step
//   (a wrong PKCS#7 padding, a partial last block in ECB or CBC without
//   padding) prints nothing further
//   "AES decrypt unknown padding"         padding outside 0 to 4 (out then
//                                         holds the plaintext all the same)
// The key bytes are not checked.
int32_t aesDecrypt(const AesParam& param, const uint8_t* data, int32_t len, uint8_t* out) noexcept;

// Decrypts a stream that arrives in pieces: Init, any number of Update, then
// Final gives the same bytes as aesDecrypt over the whole ciphertext.
//
// Output room of Update: in ECB and CBC the cipher holds back up to one block
// between calls and releases it later, so one call may write up to len + 16
// bytes; give it that. In CFB128 and OFB128 it writes exactly len. Final
// writes at most 16.
//
// Owns its cipher context; Reset, a new Init and destruction release it.
class AesDecryptor {
 public:
  AesDecryptor();
  ~AesDecryptor();
  AesDecryptor(const AesDecryptor&) = delete;
  AesDecryptor& operator=(const AesDecryptor&) = delete;

  // True when ready. "AES invalid mode" (no context is kept) or
  // "EVP_DecryptInit_ex AES failed" (the context is kept until Reset) and
  // false otherwise; a failed decryptor needs a new Init before further use.
  bool Init(const AesParam& param) noexcept;
  // Bytes written, or -1 with "EVP_DecryptUpdate AES failed" (also without a
  // successful Init).
  int32_t Update(const uint8_t* data, int32_t len, uint8_t* out) noexcept;
  // Bytes written, or -1: silently when the cipher's final step fails (or
  // there is no context), with "AES decrypt unknown padding" when it succeeds
  // but the padding of the last Init is outside 0 to 4.
  int32_t Final(uint8_t* out) noexcept;
  // False when no context is held; otherwise releases it and returns whether
  // it was reset cleanly.
  bool Reset() noexcept;

 private:
  struct ContextFree {
    void operator()(evp_cipher_ctx_st* context) const noexcept;
  };

  int32_t padding_ = kAesPkcs7;
  std::unique_ptr<evp_cipher_ctx_st, ContextFree> context_;
  const evp_cipher_st* cipher_ = nullptr;  // OpenSSL's static table entry, not owned
};

}  // namespace vutil
