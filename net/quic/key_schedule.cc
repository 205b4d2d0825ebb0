/*
 * Derives secrets and packet keys from one HMAC-SHA-256 call: extract is a single HMAC, expand
 * chains HMAC blocks, and the rest apply fixed labels to those two. The handshake secret feeds the
 * master secret, and a traffic secret becomes the key, IV and header protection key of a suite. No
 * state is kept between calls.
 */
#include "net/quic/key_schedule.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace vnet::quic {

Bytes hmacSha256(ByteView key, ByteView data) {
  Bytes out(32);
  unsigned int length = 0;
  static const uint8_t kNoKey = 0;
  // OpenSSL's HMAC setup reads a null key as reuse of an earlier one, so an empty key still gets a
  // real address, with length 0.
  if (HMAC(EVP_sha256(), key.empty() ? &kNoKey : key.data(), static_cast<int>(key.size()), data.data(), data.size(),
           out.data(), &length) == nullptr ||
      length != 32) {
    return {};
  }
  return out;
}

Bytes hkdfExtract(ByteView salt, ByteView ikm) {
  const Bytes zeros(32, 0);
  return hmacSha256(salt.empty() ? ByteView(zeros) : salt, ikm);
}

Bytes hkdfExpandLabel(ByteView secret, std::string_view label, ByteView context, size_t length) {
  // The block counter is one byte, which caps the output at 255 blocks of 32 bytes; the label and
  // context lengths must fit one byte too.
  if (length > 255 * 32 || label.size() + 6 > 255 || context.size() > 255) return {};
  ByteBuilder info;
  info.u16(static_cast<uint16_t>(length));
  info.u8(static_cast<uint8_t>(6 + label.size()));
  info.bytes(ByteView(reinterpret_cast<const uint8_t*>("tls13 "), 6));
  info.bytes(ByteView(reinterpret_cast<const uint8_t*>(label.data()), label.size()));
  info.u8(static_cast<uint8_t>(context.size()));
  info.bytes(context);
  Bytes out;
  Bytes block;
  // Each block hashes the previous one (none at first), the info and the counter. A 44-byte
  // request makes two blocks, 64 bytes, cut to 44.
  for (uint8_t i = 1; out.size() < length; ++i) {
    Bytes input = block;
    input.insert(input.end(), info.out().begin(), info.out().end());
    input.push_back(i);
    block = hmacSha256(secret, input);
    if (block.empty()) return {};
    out.insert(out.end(), block.begin(), block.end());
  }
  out.resize(length);
  return out;
}

InitialSecrets initialSecrets(ByteView clientDcid) {
  const Bytes initial = hkdfExtract(kDraft18InitialSalt, clientDcid);
  return {hkdfExpandLabel(initial, "client in", {}, 32), hkdfExpandLabel(initial, "server in", {}, 32)};
}

PacketKeys packetKeys(const CipherSuite& suite, ByteView secret) {
  return {hkdfExpandLabel(secret, "quic key", {}, suite.keySize), hkdfExpandLabel(secret, "quic iv", {}, suite.ivSize),
          hkdfExpandLabel(secret, "quic hp", {}, suite.hpKeySize)};
}

Bytes handshakeSecret(ByteView sharedSecret) {
  const Bytes zeros(32, 0);
  const Bytes early = hkdfExtract({}, zeros);
  const Bytes derived = hkdfExpandLabel(early, "derived", Sha256::emptyDigest(), 32);
  return hkdfExtract(derived, sharedSecret);
}

Bytes masterSecret(ByteView handshake) {
  const Bytes zeros(32, 0);
  const Bytes derived = hkdfExpandLabel(handshake, "derived", Sha256::emptyDigest(), 32);
  // No new key material enters here, so zeros fill the input.
  return hkdfExtract(derived, zeros);
}

Bytes finishedVerifyData(ByteView baseSecret, ByteView transcriptHash) {
  const Bytes key = hkdfExpandLabel(baseSecret, "finished", {}, 32);
  return hmacSha256(key, transcriptHash);
}

}  // namespace vnet::quic
