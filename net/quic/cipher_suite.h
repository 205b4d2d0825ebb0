// The cipher suites a QUIC connection of this system protects packets with,
// and the hash and random source of its TLS 1.3 subset.
//
// The own suite 0x003D ("AES256-CBC", SHA-256) is what the device firmware
// speaks: the AEAD is AES-256 in CBC over the payload's whole blocks under the
// per-packet nonce, with the tail bytes complemented and no tag, and the
// header-protection "cipher" over five zero bytes always yields 5 x 0xFF.
// It therefore gives NO integrity (any bit flip or injected packet is
// accepted) and NO header protection; with the key exchange of
// x962_key_exchange.h it gives no real secrecy either. Treat the QUIC pipe
// as plaintext: the media sessions above it bring their own protection. It
// is kept only because the peers speak nothing else.
//
// AES-128-GCM (0x1301) with AES header protection is the alternative for
// Initial packets only (a connection setting), since which of the two the
// firmware uses for Initial packets is not known yet.
//
// Thread safety: the suite records are constants. A PacketAead or
// HeaderProtection belongs to one connection's thread.
#pragma once

#include <cstdint>
#include <memory>

#include "net/quic/aes_trunk.h"
#include "net/quic/wire.h"

struct evp_md_ctx_st;

namespace vnet::quic {

inline constexpr uint16_t kOwnCipherSuite = 0x003D;
inline constexpr uint16_t kAes128GcmSuite = 0x1301;

class PacketAead {
 public:
  virtual ~PacketAead() = default;
  // Protects payload[0, plainLength) in place for packet number pn; the
  // span must have room for the tag. Returns the protected length or -1.
  virtual int32_t seal(uint64_t pn, ByteView header, std::span<uint8_t> payload, size_t plainLength) = 0;
  // Unprotects in place; returns the plain length or -1.
  virtual int32_t open(uint64_t pn, ByteView header, std::span<uint8_t> payload) = 0;
  virtual size_t tagSize() const = 0;
};

class HeaderProtection {
 public:
  virtual ~HeaderProtection() = default;
  // The 5-byte mask for a 16-byte sample; false when the cipher fails.
  virtual bool mask(ByteView sample, uint8_t out[5]) = 0;
};

struct CipherSuite {
  uint16_t id;
  const char* name;
  size_t keySize;
  size_t ivSize;
  size_t hpKeySize;
  size_t tagSize;
  // nullptr when the key or IV has the wrong size or the cipher cannot be set up.
  std::unique_ptr<PacketAead> (*makeAead)(ByteView key, ByteView iv, bool encrypt);
  std::unique_ptr<HeaderProtection> (*makeHeaderProtection)(ByteView key);
};

const CipherSuite& ownCipherSuite();
const CipherSuite& aes128GcmSuite();
// The suite of that identifier among the two, or nullptr.
const CipherSuite* cipherSuiteById(uint16_t id);

// The per-packet nonce: the static IV with the packet number XORed into its
// low-order (last) bytes, big-endian.
void packetNonce(ByteView staticIv, uint64_t pn, uint8_t* out);

// SHA-256 with the three endings the TLS transcript needs.
class Sha256 {
 public:
  enum class Final { kFree, kReset, kSnapshot };
  static constexpr size_t kDigestSize = 32;

  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  bool ok() const { return ctx_ != nullptr; }
  void update(ByteView bytes);
  // kFree: digest (when out is given) and wipe; kReset: digest and start
  // again; kSnapshot: digest of the bytes so far, the hash keeps running.
  bool final(uint8_t* out, Final mode);
  std::unique_ptr<Sha256> clone() const;
  // The digest of the empty input.
  static Bytes emptyDigest();

 private:
  evp_md_ctx_st* ctx_ = nullptr;
};

// The random source: fills out from OpenSSL's generator. false when that
// fails, and the caller must then fail the handshake (a predictable TLS
// random or connection ID is worse than no connection).
using RandomSource = bool (*)(uint8_t* out, size_t length);
bool opensslRandomBytes(uint8_t* out, size_t length);

}  // namespace vnet::quic
