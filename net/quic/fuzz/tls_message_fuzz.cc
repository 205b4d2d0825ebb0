// Feeds a peer's CRYPTO stream to the TLS message splitter and every parser,
// and a whole client and server handshake role, as the engine would.
#include <cstddef>
#include <cstdint>

#include "net/quic/tls_handshake.h"
#include "net/quic/tls_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vnet::quic;
  ByteView rest(data, size);
  uint8_t type = 0;
  ByteView body;
  size_t used = 0;
  while (nextHandshakeMessage(rest, TlsHandshake::kMaxMessage, type, body, used) == 0) {
    ClientHello ch;
    ServerHello sh;
    EncryptedExtensions ee;
    CertificateMessage cert;
    CertificateVerify cv;
    (void)parseClientHello(body, ch);
    (void)parseServerHello(body, sh);
    (void)parseEncryptedExtensions(body, ee);
    (void)parseCertificate(body, cert);
    (void)parseCertificateVerify(body, cv);
    rest = rest.subspan(used);
  }
  TlsSettings settings;
  settings.x962 = {4294967291u, 5, 3000, 7000};
  TlsHandshake server(TlsHandshake::Role::kServer, settings, "");
  (void)server.receive(kEpochInitial, ByteView(data, size));
  TlsHandshake client(TlsHandshake::Role::kClient, settings, "quicly_host");
  if (client.start() == 0) {
    (void)client.receive(kEpochInitial, ByteView(data, size));
    (void)client.receive(kEpochHandshake, ByteView(data, size));
  }
  return 0;
}
