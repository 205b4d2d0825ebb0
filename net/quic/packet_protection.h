// Protecting and unprotecting one QUIC packet in place: the payload AEAD
// under the per-packet nonce, then header protection over the first byte's
// low bits and the packet-number bytes, with the sample taken 4 bytes past
// the packet number's offset.
//
// A PacketProtector is one direction of one epoch (Initial, Handshake or
// 1-RTT) of a connection and lives on that connection's thread.
#pragma once

#include <memory>

#include "net/quic/cipher_suite.h"
#include "net/quic/key_schedule.h"
#include "net/quic/packet.h"

namespace vnet::quic {

class PacketProtector {
 public:
  // nullptr when the suite cannot be set up with the secret's keys.
  static std::unique_ptr<PacketProtector> make(const CipherSuite& suite, ByteView secret, bool encrypt);

  const CipherSuite& suite() const { return suite_; }
  size_t tagSize() const { return aead_->tagSize(); }

  // packet holds the header (packet number at pnOffset, pnLength bytes) and
  // the plain payload from pnOffset + pnLength to its end, plus tagSize()
  // bytes of room after it. Returns the protected packet's length or -1.
  int32_t protect(std::span<uint8_t> packet, size_t pnOffset, size_t pnLength, uint64_t pn);

  struct Opened {
    uint64_t pn = 0;
    size_t payloadOffset = 0;
    size_t payloadLength = 0;
  };
  // Removes both protections from a decoded packet (whose octets the caller
  // may write) against expectedPn (largest received + 1). 0, or
  // kErrQuicDecrypt.
  int32_t unprotect(std::span<uint8_t> packet, size_t pnOffset, uint64_t expectedPn, Opened& out);

 private:
  PacketProtector(const CipherSuite& suite, std::unique_ptr<PacketAead> aead, std::unique_ptr<HeaderProtection> hp)
      : suite_(suite), aead_(std::move(aead)), hp_(std::move(hp)) {}

  const CipherSuite& suite_;
  std::unique_ptr<PacketAead> aead_;
  std::unique_ptr<HeaderProtection> hp_;
};

}  // namespace vnet::quic
