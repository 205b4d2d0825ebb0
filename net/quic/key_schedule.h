// HKDF over SHA-256 and the TLS 1.3 key schedule as QUIC draft-18 uses it:
// the Initial secrets from the draft-18 salt and the client's first
// destination connection ID, the handshake and application traffic secrets,
// Finished keys, and the packet keys ("quic key", "quic iv", "quic hp") of a
// secret for a cipher suite.
//
// Pure functions; any thread. Secrets are the caller's to wipe.
#pragma once

#include <string_view>

#include "net/quic/cipher_suite.h"
#include "net/quic/wire.h"

namespace vnet::quic {

inline constexpr uint8_t kDraft18InitialSalt[20] = {0xef, 0x4f, 0xb0, 0xab, 0xb4, 0x74, 0x70, 0xc4, 0x1b, 0xef,
                                                    0xcf, 0x80, 0x31, 0x33, 0x4f, 0xae, 0x48, 0x5e, 0x09, 0xa0};

Bytes hkdfExtract(ByteView salt, ByteView ikm);
// HKDF-Expand-Label with the "tls13 " prefix; empty on failure.
Bytes hkdfExpandLabel(ByteView secret, std::string_view label, ByteView context, size_t length);
Bytes hmacSha256(ByteView key, ByteView data);

struct InitialSecrets {
  Bytes client;
  Bytes server;
};
InitialSecrets initialSecrets(ByteView clientDcid);

// The keys a secret gives for a suite.
struct PacketKeys {
  Bytes key;
  Bytes iv;
  Bytes hp;
};
PacketKeys packetKeys(const CipherSuite& suite, ByteView secret);

// TLS 1.3 without PSK: the handshake secret from the shared secret, then the
// master secret.
Bytes handshakeSecret(ByteView sharedSecret);
Bytes masterSecret(ByteView handshakeSecret);
// Finished: HMAC(finished key of base, transcript hash).
Bytes finishedVerifyData(ByteView baseSecret, ByteView transcriptHash);

}  // namespace vnet::quic
