/*
 * Runs the TLS 1.3 handshake as a state machine in which expect_ names the one message that may
 * come next. receive() collects bytes per epoch, cuts them into whole messages and hands them to
 * onMessage(), whose handlers queue replies in output_ and derive secrets into secrets_.
 * Signatures, Finished values and traffic secrets depend on exactly which messages the running
 * transcript holds, so the order of addToTranscript() and the derive calls matters. A client must
 * call start() first; the first failure ends the handshake for good.
 */
#include "net/quic/tls_handshake.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "foundation/result_codes.h"
#include "net/quic/key_schedule.h"

namespace vnet::quic {

namespace {

// The bytes a TLS 1.3 server's CertificateVerify signs.
Bytes certificateVerifyInput(ByteView transcriptHash) {
  // The layout is 64 bytes of 0x20, the context string with its zero byte, then the hash. The
  // string takes 34 bytes with the zero, so a 32-byte hash gives 64 + 34 + 32 = 130 bytes.
  static const char kContext[] = "TLS 1.3, server CertificateVerify";
  // Sized once and copied into, which GCC 12's bounds check reads right.
  Bytes input(64 + sizeof(kContext) + transcriptHash.size(), 0x20);
  std::memcpy(input.data() + 64, kContext, sizeof(kContext));  // with its zero byte
  std::memcpy(input.data() + 64 + sizeof(kContext), transcriptHash.data(), transcriptHash.size());
  return input;
}

// The first EVP_DigestSign call, with a null buffer, yields only the largest possible length; the
// second writes the signature and sets the real one. An ECDSA signature in DER varies in length,
// hence the second resize. On false the content of signature is not to be used.
bool sign(evp_pkey_st* key, ByteView input, Bytes& signature) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t length = 0;
  bool ok = ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestSign(ctx, nullptr, &length, input.data(), input.size()) == 1;
  if (ok) {
    signature.resize(length);
    ok = EVP_DigestSign(ctx, signature.data(), &length, input.data(), input.size()) == 1;
    signature.resize(length);
  }
  EVP_MD_CTX_free(ctx);
  return ok;
}

bool contains(const std::vector<uint16_t>& list, uint16_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// A server waits for the ClientHello from the start; a client expects nothing until start() has
// queued its own, so a message received earlier is an error.
TlsHandshake::TlsHandshake(Role role, TlsSettings settings, std::string serverName)
    : role_(role),
      settings_(std::move(settings)),
      serverName_(std::move(serverName)),
      transcript_(std::make_unique<Sha256>()),
      expect_(role == Role::kClient ? Expect::kNothing : Expect::kClientHello) {}

// Wipes the secrets before the vectors release their memory. OPENSSL_cleanse is used because a
// plain memset just before a free may be optimised away.
TlsHandshake::~TlsHandshake() {
  OPENSSL_cleanse(handshakeSecret_.data(), handshakeSecret_.size());
  for (Secrets& s : secrets_) {
    OPENSSL_cleanse(s.client.data(), s.client.size());
    OPENSSL_cleanse(s.server.data(), s.server.size());
  }
}

// Keeps the first code, so later calls report the original cause, and stops the state machine.
int32_t TlsHandshake::fail(int32_t code) {
  if (failure_ == 0) failure_ = code;
  expect_ = Expect::kNothing;
  return failure_;
}

void TlsHandshake::addToTranscript(ByteView message) { transcript_->update(message); }

// Takes the digest from a snapshot, so the running hash goes on and can take further messages.
Bytes TlsHandshake::transcriptHash() const {
  Bytes out(Sha256::kDigestSize);
  transcript_->final(out.data(), Sha256::Final::kSnapshot);
  return out;
}

// Runs once: afterwards expect_ is no longer kNothing, and after a failure failure_ blocks it.
// That refusal does not go through fail(), so a second call leaves a running handshake alone.
int32_t TlsHandshake::start() {
  if (role_ != Role::kClient || expect_ != Expect::kNothing || failure_ != 0) return vutil::kErrQuicTlsMessage;
  ClientHello& ch = clientHello_;
  if (!settings_.random(ch.random.data(), ch.random.size())) return fail(vutil::kErrQuicRandom);
  ch.cipherSuites = settings_.cipherSuites;
  ch.serverName = serverName_;
  ch.groups = {kX962GroupId};
  ch.signatureAlgorithms = {kSignatureEcdsaP256Sha256, 0x0804, 0x0401};
  ch.versions = {kTls13};
  ch.shareGroup = kX962GroupId;
  const X962Share share = x962ClientShare(settings_.x962);
  ch.share.assign(share.begin(), share.end());
  ch.transportParameters = encodeTransportParameters(settings_.ownParameters, false);
  const Bytes message = encodeClientHello(ch);
  addToTranscript(message);
  output_[kEpochInitial].insert(output_[kEpochInitial].end(), message.begin(), message.end());
  expect_ = Expect::kServerHello;
  return 0;
}

// Bytes may end anywhere inside a message; the rest stays in the epoch's own buffer until a later
// call completes it.
int32_t TlsHandshake::receive(Epoch epoch, ByteView bytes) {
  if (failure_ != 0) return failure_;
  Bytes& input = input_[epoch];
  input.insert(input.end(), bytes.begin(), bytes.end());
  size_t used = 0;
  for (;;) {
    uint8_t type = 0;
    ByteView body;
    size_t size = 0;
    const int32_t rc = nextHandshakeMessage(ByteView(input).subspan(used), kMaxMessage, type, body, size);
    if (rc == 1) break;
    if (rc < 0) return fail(rc);
    // body and the whole message are views into input, which is why used only advances here and
    // the erase waits until the loop is over.
    const int32_t handled = onMessage(epoch, type, body, ByteView(input).subspan(used, size));
    if (handled != 0) return fail(handled);
    used += size;
  }
  input.erase(input.begin(), input.begin() + static_cast<long>(used));
  return 0;
}

// Accepts a message only if both its type and its epoch fit expect_. A break leads to the error at
// the end, and so do kNothing and kDone through the default case.
int32_t TlsHandshake::onMessage(Epoch epoch, uint8_t type, ByteView body, ByteView whole) {
  const auto is = [&](HandshakeType t, Epoch e) { return type == static_cast<uint8_t>(t) && epoch == e; };
  switch (expect_) {
    case Expect::kClientHello:
      if (!is(HandshakeType::kClientHello, kEpochInitial)) break;
      return onClientHello(body, whole);
    case Expect::kServerHello:
      if (!is(HandshakeType::kServerHello, kEpochInitial)) break;
      return onServerHello(body, whole);
    case Expect::kEncryptedExtensions:
      if (!is(HandshakeType::kEncryptedExtensions, kEpochHandshake)) break;
      return onEncryptedExtensions(body, whole);
    case Expect::kCertificate: {
      if (!is(HandshakeType::kCertificate, kEpochHandshake)) break;
      CertificateMessage cert;
      if (parseCertificate(body, cert) != 0) return vutil::kErrQuicTlsMessage;
      addToTranscript(whole);
      expect_ = Expect::kCertificateVerify;
      return 0;
    }
    case Expect::kCertificateVerify: {
      if (!is(HandshakeType::kCertificateVerify, kEpochHandshake)) break;
      CertificateVerify verify;
      if (parseCertificateVerify(body, verify) != 0) return vutil::kErrQuicTlsMessage;
      addToTranscript(whole);
      expect_ = Expect::kServerFinished;
      return 0;
    }
    case Expect::kServerFinished:
      if (!is(HandshakeType::kFinished, kEpochHandshake)) break;
      return onServerFinished(body, whole);
    case Expect::kClientFinished:
      if (!is(HandshakeType::kFinished, kEpochHandshake)) break;
      return onClientFinished(body);
    default:
      break;
  }
  return vutil::kErrQuicTlsMessage;
}

// Needs both hellos in the transcript and nothing after them, because their hash goes into the two
// traffic secrets. handshakeSecret_ is kept for deriveApplicationSecrets().
void TlsHandshake::deriveHandshakeSecrets(ByteView sharedSecret) {
  handshakeSecret_ = handshakeSecret(sharedSecret);
  const Bytes hash = transcriptHash();
  secrets_[kEpochHandshake] = {hkdfExpandLabel(handshakeSecret_, "c hs traffic", hash, 32),
                               hkdfExpandLabel(handshakeSecret_, "s hs traffic", hash, 32)};
}

// Must run when the transcript ends with the server's Finished: the server calls it after emitting
// that message, the client after checking it and before adding its own Finished.
void TlsHandshake::deriveApplicationSecrets() {
  Bytes master = masterSecret(handshakeSecret_);
  const Bytes hash = transcriptHash();
  secrets_[kEpochOneRtt] = {hkdfExpandLabel(master, "c ap traffic", hash, 32),
                            hkdfExpandLabel(master, "s ap traffic", hash, 32)};
  OPENSSL_cleanse(master.data(), master.size());
}

int32_t TlsHandshake::onClientHello(ByteView body, ByteView whole) {
  ClientHello& ch = clientHello_;
  if (parseClientHello(body, ch) != 0) return vutil::kErrQuicTlsMessage;
  // The parser keeps only the client's first key share, so a client that offers this group as a
  // later share is refused too.
  if (!contains(ch.versions, kTls13) || ch.shareGroup != kX962GroupId ||
      !contains(settings_.cipherSuites, kOwnCipherSuite) || !contains(ch.cipherSuites, kOwnCipherSuite)) {
    return vutil::kErrQuicHandshake;
  }
  if (!ch.transportParameters || decodeTransportParameters(*ch.transportParameters, false, peerParameters_) != 0) {
    return vutil::kErrQuicTransportParameters;
  }
  // Both ends announce the same idle time-out; another value means the peer
  // reads the time-out in another unit, and the connection would misjudge
  // its idle time by a factor of 1000.
  if (peerParameters_.idleTimeout != settings_.ownParameters.idleTimeout) return vutil::kErrQuicHandshake;
  X962Share share{}, secret{};
  if (!x962ServerExchange(settings_.x962, ch.share, share, secret)) return vutil::kErrQuicHandshake;
  addToTranscript(whole);

  ServerHello sh;
  if (!settings_.random(sh.random.data(), sh.random.size())) return vutil::kErrQuicRandom;
  // Echoed because the client compares it with the ID it sent.
  sh.sessionId = ch.sessionId;
  sh.cipherSuite = kOwnCipherSuite;
  sh.version = kTls13;
  sh.shareGroup = kX962GroupId;
  sh.share.assign(share.begin(), share.end());
  const Bytes shMessage = encodeServerHello(sh);
  addToTranscript(shMessage);
  output_[kEpochInitial].insert(output_[kEpochInitial].end(), shMessage.begin(), shMessage.end());
  deriveHandshakeSecrets(secret);
  OPENSSL_cleanse(secret.data(), secret.size());

  if (settings_.signingKey == nullptr || settings_.certificates.empty()) return vutil::kErrQuicHandshake;
  Bytes& out = output_[kEpochHandshake];
  const auto emit = [&](const Bytes& message) {
    addToTranscript(message);
    out.insert(out.end(), message.begin(), message.end());
  };
  emit(encodeEncryptedExtensions({encodeTransportParameters(settings_.ownParameters, true)}));
  emit(encodeCertificate({settings_.certificates}));
  CertificateVerify verify{kSignatureEcdsaP256Sha256, {}};
  // The hash here covers ClientHello up to and including Certificate, which was emitted just
  // before.
  if (!sign(settings_.signingKey, certificateVerifyInput(transcriptHash()), verify.signature)) {
    return vutil::kErrQuicCrypto;
  }
  emit(encodeCertificateVerify(verify));
  // By now the hash includes CertificateVerify. The verify data is computed before emit adds the
  // message, so Finished does not cover itself.
  emit(encodeFinished(finishedVerifyData(secrets_[kEpochHandshake].server, transcriptHash())));
  deriveApplicationSecrets();
  expect_ = Expect::kClientFinished;
  return 0;
}

int32_t TlsHandshake::onServerHello(ByteView body, ByteView whole) {
  ServerHello sh;
  if (parseServerHello(body, sh) != 0) return vutil::kErrQuicTlsMessage;
  if (sh.version != kTls13 || sh.shareGroup != kX962GroupId || sh.cipherSuite != kOwnCipherSuite ||
      !contains(settings_.cipherSuites, sh.cipherSuite) || sh.sessionId != clientHello_.sessionId) {
    return vutil::kErrQuicHandshake;
  }
  X962Share secret{};
  if (!x962ClientSecret(settings_.x962, sh.share, secret)) return vutil::kErrQuicHandshake;
  addToTranscript(whole);
  deriveHandshakeSecrets(secret);
  OPENSSL_cleanse(secret.data(), secret.size());
  expect_ = Expect::kEncryptedExtensions;
  return 0;
}

int32_t TlsHandshake::onEncryptedExtensions(ByteView body, ByteView whole) {
  EncryptedExtensions ee;
  if (parseEncryptedExtensions(body, ee) != 0) return vutil::kErrQuicTlsMessage;
  if (!ee.transportParameters || decodeTransportParameters(*ee.transportParameters, true, peerParameters_) != 0) {
    return vutil::kErrQuicTransportParameters;
  }
  // The client's side of the check in onClientHello(): 600 from a peer counting in seconds does
  // not match 600000 in milliseconds.
  if (peerParameters_.idleTimeout != settings_.ownParameters.idleTimeout) return vutil::kErrQuicHandshake;
  addToTranscript(whole);
  expect_ = Expect::kCertificate;
  return 0;
}

int32_t TlsHandshake::onServerFinished(ByteView body, ByteView whole) {
  // Computed before the message joins the transcript, since the server made it over the messages
  // up to CertificateVerify.
  const Bytes expected = finishedVerifyData(secrets_[kEpochHandshake].server, transcriptHash());
  // Without the empty test, an empty expected value would match an empty body. CRYPTO_memcmp takes
  // the same time wherever the bytes differ.
  if (expected.empty() || body.size() != expected.size() ||
      CRYPTO_memcmp(body.data(), expected.data(), expected.size()) != 0) {
    return vutil::kErrQuicFinished;
  }
  addToTranscript(whole);
  deriveApplicationSecrets();
  // The client's Finished covers the server's Finished as well, so it is made only after whole was
  // added.
  const Bytes finished = encodeFinished(finishedVerifyData(secrets_[kEpochHandshake].client, transcriptHash()));
  addToTranscript(finished);
  output_[kEpochHandshake].insert(output_[kEpochHandshake].end(), finished.begin(), finished.end());
  expect_ = Expect::kDone;
  complete_ = true;
  return 0;
}

int32_t TlsHandshake::onClientFinished(ByteView body) {
  // The server's transcript still ends with its own Finished, which is the state the client hashed
  // for this value. The message is not added afterwards, as nothing more is derived from the
  // transcript.
  const Bytes expected = finishedVerifyData(secrets_[kEpochHandshake].client, transcriptHash());
  if (expected.empty() || body.size() != expected.size() ||
      CRYPTO_memcmp(body.data(), expected.data(), expected.size()) != 0) {
    return vutil::kErrQuicFinished;
  }
  expect_ = Expect::kDone;
  complete_ = true;
  return 0;
}

}  // namespace vnet::quic
