/*
 * Writes outgoing media and commands as multipart parts into the send ring, and passes received
 * parts from the parser to the listener, encrypted ones by way of the buffer plain_. ProcessRecv
 * drives the receiving side in steps: -3 means call again later, and a decrypted part the consumer
 * has not fully taken is finished before anything new is parsed. One AES key, derived on first
 * need from credentials the listener supplies, serves both directions until it is wiped.
 */
#include "media/transport/multipart_handler.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "foundation/build_config.h"
#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "media/transport/http_handler.h"
#include "media/transport/stream_key_exchange.h"

namespace vmedia::transport {
namespace {

constexpr const char* kTag = "DataHandler";

// Reports every byte as taken, so ReadBody moves past a body that nobody wants.
vutil::Result<int32_t> discardSink(void*, const uint8_t*, int32_t length) { return vutil::Result<int32_t>::Ok(length); }

// Takes the oldest entry off the thread's OpenSSL error queue, so call it right after the failure
// and once per log line.
std::string cryptoErrorText() {
  char text[256];
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  return text;
}

}  // namespace

void MultipartHandler::KeyWipe::operator()(vutil::AesParam* key) const noexcept {
  // A plain memset before delete could be optimised away; OPENSSL_cleanse is not.
  OPENSSL_cleanse(key, sizeof *key);
  delete key;
}

void MultipartHandler::ContextFree::operator()(evp_cipher_ctx_st* context) const noexcept {
  EVP_CIPHER_CTX_free(context);
}

bool MultipartHandler::StartDecryption() {
  if (!context_) context_.reset(EVP_CIPHER_CTX_new());
  if (!context_ || !key_) return false;
  // A null cipher keeps the AES-128-CBC already in the context and sets only key and IV. Each part
  // thus starts afresh from the same IV, independent of how the previous part ended.
  if (EVP_DecryptInit_ex(context_.get(), contextKeyed_ ? nullptr : EVP_aes_128_cbc(), nullptr, key_->key, key_->iv) !=
      1) {
    StopDecryption(true);
    return false;
  }
  contextKeyed_ = true;
  // The context keeps its padding from part to part; setting it is an
  // OpenSSL parameter lookup that would cost every small part its share.
  const int padding = key_->padding == vutil::kAesPkcs7 ? 1 : 0;
  if (padding != contextPadding_) {
    EVP_CIPHER_CTX_set_padding(context_.get(), padding);
    contextPadding_ = padding;
  }
  decrypting_ = true;
  return true;
}

// Without wipe the keyed context stays for a cheap start of the next part; with wipe the key
// leaves the context too.
void MultipartHandler::StopDecryption(bool wipe) {
  decrypting_ = false;
  if (wipe && context_) {
    // Resetting cleanses the key schedule; the next part keys it again.
    EVP_CIPHER_CTX_reset(context_.get());
    contextKeyed_ = false;
    // Matches neither 0 nor 1, so the next StartDecryption sets the padding again, which the reset
    // has put back to its default.
    contextPadding_ = -1;
  }
}

MultipartHandler::MultipartHandler(std::string sendBoundary, StatusListener* listener, bool acknowledge)
    : listener_(listener), acknowledge_(acknowledge), sendBoundary_(std::move(sendBoundary)) {}

MultipartHandler::~MultipartHandler() { WipeCredentials(); }

// Resetting key_ runs KeyWipe, so the derived key is cleansed as well. hadAdminKey_ stays, and
// with it the refusal of user none.
void MultipartHandler::WipeCredentials() {
  wipeSecret(user_);
  wipeSecret(password_);
  wipeSecret(keyExchange_);
  key_.reset();
}

void MultipartHandler::SetRecvBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) {
  // Handler and parser share one ring: the parser reads from it, while the handler looks at its
  // Size and Consumed counts.
  recv_ = buffer;
  parser_.SetBuffer(std::move(buffer));
}

void MultipartHandler::SetSendBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) {
  send_ = std::move(buffer);
}

void MultipartHandler::SetBoundary(const std::string& boundary) { parser_.SetBoundary(boundary); }

void MultipartHandler::Reset() {
  parser_.Reset();
  decryptPending_ = false;
  decryptFailed_ = false;
  errorBudget_ = kDecryptErrorBudget;
  StopDecryption(true);
  if (plain_) plain_->Reset();
  // A new key exchange follows; nothing of the old key may linger.
  WipeCredentials();
}

// While key_ is set this returns at once, so new credentials take effect only after
// WipeCredentials. A key that failed to derive is never stored, and the next call tries again.
int MultipartHandler::ApplyKeyExchange() {
  if (key_) return 0;
  if (listener_ == nullptr) return -1;
  // If either text is missing, both are dropped and fetched anew, so halves of two different sets
  // are never combined.
  if (user_.empty() || keyExchange_.empty()) {
    WipeCredentials();
    listener_->GetStreamCredentials(user_, password_, keyExchange_);
  }
  if (keyExchange_.empty()) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p], AES key-exchange missing", static_cast<void*>(this));
    return -1;
  }
  KeyExchangeItems items;
  if (parseKeyExchange(keyExchange_, items) != 0) return -1;
  // Order matters: none followed by admin is accepted, but after one admin key none is refused,
  // even across a Reset.
  if (hadAdminKey_ && items.username == "none") {
    vutil::logPrint(vutil::kLogError, kTag, "[%p], AES key-exchange refuses user none after admin",
                    static_cast<void*>(this));
    return -1;
  }
  std::unique_ptr<vutil::AesParam, KeyWipe> key(new vutil::AesParam());
  vutil::BuildConfig config = vutil::buildConfig();
  const int32_t derived = deriveStreamKey(items, password_, config.streamKeySecret, *key);
  // Wiped before the result is checked, so the failure path leaves no copy of the secret behind
  // either.
  wipeSecret(config.streamKeySecret);
  if (derived != 0) return -1;
  if (items.username == "admin") hadAdminKey_ = true;
  key_ = std::move(key);
  return 0;
}

// Builds the part header in header_ and returns its length, or -1 if it does not fit. With
// boundary b, type video/mp2t, length 5 and no optional field, the lines take 5, 26 and 21 bytes:
// 52 in all.
int MultipartHandler::WriteHeader(const PartHeader& header, int32_t contentLength, bool encrypted) {
  int at = std::snprintf(header_, sizeof header_, "--%s\r\n", sendBoundary_.c_str());
  // snprintf returns the length it wanted, so a cut line shows as at + n reaching the buffer size.
  // The -1 then sticks and keeps the later lines from being written.
  auto add = [&](int n) {
    if (at < 0 || n < 0 || at + n >= static_cast<int>(sizeof header_)) {
      at = -1;
      return;
    }
    at += n;
  };
  if (at < 0 || at >= static_cast<int>(sizeof header_)) return -1;
  const size_t room = sizeof header_;
  if (header.sessionId >= 0)
    add(std::snprintf(header_ + at, room - static_cast<size_t>(at), "%s: %d\r\n", "X-Session-Id", header.sessionId));
  if (at >= 0)
    add(std::snprintf(header_ + at, room - static_cast<size_t>(at), "%s: %s\r\n", "Content-Type",
                      header.contentType.c_str()));
  if (at >= 0 && encrypted)
    add(std::snprintf(header_ + at, room - static_cast<size_t>(at), "%s: 1\r\n", "X-If-Encrypt"));
  if (at >= 0 && header.dataWindowSize > 0)
    add(std::snprintf(header_ + at, room - static_cast<size_t>(at), "%s: %d\r\n", "X-Data-Window-Size",
                      header.dataWindowSize));
  if (at >= 0 && header.dataReceived >= 0)
    add(std::snprintf(header_ + at, room - static_cast<size_t>(at), "%s: %lld\r\n", "X-Data-Received",
                      static_cast<long long>(header.dataReceived)));
  if (at >= 0 && header.dataSequence >= 0)
    add(std::snprintf(header_ + at, room - static_cast<size_t>(at), "%s: %lld\r\n", "X-Data-Sequence",
                      static_cast<long long>(header.dataSequence)));
  if (at >= 0)
    add(std::snprintf(header_ + at, room - static_cast<size_t>(at), "%s: %d\r\n\r\n", "Content-Length", contentLength));
  return at;
}

// Returns the plain bytes used, not the encrypted length, so the caller can advance its source by
// the result. -3 means the ring lacks room for the part.
vutil::Result<int32_t> MultipartHandler::SendPart(const PartHeader& header, const uint8_t* bytes, int32_t chunk) {
  // PKCS7 padding adds 1 to 16 bytes (a 32-byte chunk becomes 48), so a full chunk needs this
  // extra room.
  uint8_t cipher[kChunk + 17];
  const uint8_t* body = bytes;
  int32_t length = chunk;
  if (header.encrypt) {
    if (ApplyKeyExchange() != 0) {
      vutil::logPrint(vutil::kLogError, kTag, "[%p], updateEncryptParam error when send media data",
                      static_cast<void*>(this));
      listener_->OnError(header.sessionId, vutil::kErrStreamCipher);
      return vutil::Result<int32_t>::Error(-1);
    }
    length = vutil::aesEncrypt(*key_, bytes, chunk, cipher);
    if (length < 0) {
      vutil::logPrint(vutil::kLogError, kTag, "[%p], AESEncrypt error when send media data", static_cast<void*>(this));
      listener_->OnError(header.sessionId, vutil::kErrStreamCipher);
      return vutil::Result<int32_t>::Error(-1);
    }
    body = cipher;
  }
  const int headerLength = WriteHeader(header, length, header.encrypt);
  if (headerLength < 0) return vutil::Result<int32_t>::Error(-1);
  // The whole part must fit before any of it is written, or the stream would hold a cut part. A
  // 52-byte header with a 5-byte body needs 59 free bytes, counting the closing line break.
  if (send_->FreeSpace() < headerLength + length + 2) return vutil::Result<int32_t>::Error(-3);
  writeWhole(*send_, {{header_, static_cast<size_t>(headerLength)},
                      {reinterpret_cast<const char*>(body), static_cast<size_t>(std::max(length, 0))},
                      "\r\n"});
  return vutil::Result<int32_t>::Ok(chunk);
}

vutil::Result<int32_t> MultipartHandler::SendMedia(const PartHeader& header,
                                                   const std::shared_ptr<vutil::container::SystemBuffer>& source) {
  if (!source || !send_ || listener_ == nullptr) return vutil::Result<int32_t>::Error(-1);
  const int chunk = std::min(source->Size(), kChunk);
  if (chunk <= 0) return vutil::Result<int32_t>::Error(-3);
  // Sends straight from the ring when the chunk does not wrap; otherwise Peek joins the two pieces
  // in a local copy. Neither way consumes the source.
  if (source->ContiguousSize(0) >= chunk) return SendPart(header, source->ReadPointer(0), chunk);
  uint8_t copy[kChunk];
  if (source->Peek(0, chunk, copy)) return vutil::Result<int32_t>::Error(-1);
  return SendPart(header, copy, chunk);
}

vutil::Result<int32_t> MultipartHandler::SendRaw(const PartHeader& header, const uint8_t* bytes, int32_t length) {
  if (length <= 0 || bytes == nullptr || !send_ || listener_ == nullptr) return vutil::Result<int32_t>::Error(-1);
  return SendPart(header, bytes, std::min(length, kChunk));
}

// Commands go out unencrypted whatever header.encrypt says, and are not split at kChunk: the whole
// text is written or nothing.
vutil::Result<int32_t> MultipartHandler::SendCommand(const PartHeader& header, const std::string& text) {
  if (!send_) return vutil::Result<int32_t>::Error(-1);
  const int32_t length = static_cast<int32_t>(text.size());
  const int headerLength = WriteHeader(header, length, false);
  if (headerLength < 0) return vutil::Result<int32_t>::Error(-1);
  if (send_->FreeSpace() < headerLength + length + 2) return vutil::Result<int32_t>::Error(-3);
  writeWhole(*send_, {{header_, static_cast<size_t>(headerLength)}, text, "\r\n"});
  return vutil::Result<int32_t>::Ok(length);
}

int MultipartHandler::SendControl(int32_t sessionId, const StatusRecord& record, bool flag) {
  if (listener_ == nullptr) return -1;
  return sendStatusBlock(*listener_, sessionId, record, flag);
}

void MultipartHandler::SendEnd() {
  if (send_) {
    const std::string end = "--" + sendBoundary_ + "--\r\n";
    // The end line is written whole or left out when the ring is too full; there is no second
    // attempt.
    if (send_->FreeSpace() >= static_cast<int>(end.size())) send_->Write(end.data(), static_cast<int>(end.size()));
  }
  vutil::logPrint(vutil::kLogInfo, kTag, "[%p], session stop stage send end tag", static_cast<void*>(this));
}

void MultipartHandler::AcknowledgePart(int32_t sessionId) {
  if (!acknowledge_) return;
  uint8_t marker[kPartEndMarkerSize];
  buildPartEndMarker(marker);
  listener_->SendToSession(sessionId, marker, kPartEndMarkerSize, false);
}

// Returns true once, when more than kEnoughDataBytes wait. That true tells the caller to offer the
// same data again at once, since OnEnoughData may have made the consumer ready.
bool MultipartHandler::TakeEnoughData(int waiting) {
  if (enoughData_ || waiting <= kEnoughDataBytes) return false;
  enoughData_ = true;
  listener_->OnEnoughData();
  return true;
}

// Returns 1 at the end of the stream, -1 after an error was reported through OnError, and -3 when
// it must wait for data or for the consumer.
int MultipartHandler::ProcessRecv() {
  if (!recv_ || listener_ == nullptr) return -3;
  // The next encrypted part would reset plain_, so what is left of the last one must go out first.
  if (decryptPending_) {
    const int flushed = FlushPlain();
    if (flushed != 0) return flushed;
  }
  int code = parser_.Parse();
  if (code == NetDeviceDataParser::kNeedMore) return -3;
  for (;;) {
    if (code == NetDeviceDataParser::kEndSeen) {
      listener_->OnAllFinished();
      return 1;
    }
    if (code != NetDeviceDataParser::kPartReady && code != NetDeviceDataParser::kPending) {
      listener_->OnError(-1, vutil::kErrStreamUnparsable);
      Reset();
      return -1;
    }
    const int64_t consumedBefore = recv_->Consumed();
    bool retry = false;
    const int32_t session = parser_.sessionId();
    // A part that takes several rounds reports these values again in each of them.
    if (parser_.windowSize() > 0) listener_->OnDataWindowSize(session, parser_.windowSize());
    if (parser_.dataReceived() >= 0) listener_->OnDataSequence(session, parser_.dataReceived());
    const std::string& type = parser_.contentType();
    if (type == "application/json") {
      // A command is handed over only as a whole text, so an incomplete one stays in the ring
      // until a later step.
      if (code != NetDeviceDataParser::kPartReady) return -3;
      const int32_t length = parser_.contentLength();
      std::string text(static_cast<size_t>(length), '\0');
      int32_t copied = 0;
      const int copy = parser_.CopyBody(length, copied, reinterpret_cast<uint8_t*>(text.data()));
      if (copy == NetDeviceDataParser::kPending && copied == 0) return -3;
      if (copied != length) {
        vutil::logPrint(vutil::kLogError, kTag, "[%p], multipart copy json fail", static_cast<void*>(this));
        listener_->OnError(session, vutil::kErrStreamUnparsable);
        return -1;
      }
      // On 2 the session is forgotten, so its next media part announces its content type again.
      if (listener_->OnCommandData(session, text) == 2) contentTypes_.erase(session);
    } else if (type == "text/http-header") {
      vutil::logPrint(vutil::kLogDebug, kTag, "[%p], Get content type:%s", static_cast<void*>(this), type.c_str());
      parser_.ReadBody(nullptr, discardSink);
    } else {
      // Only the first media part of a session gets here; a later change of type within the
      // session is not announced.
      if (contentTypes_.insert(session).second) listener_->OnContentType(session, type);
      if (parser_.encrypted()) {
        const int decrypted = DecryptPart(session);
        if (decrypted != 0) return decrypted;
      } else {
        const int taken = listener_->OnSessionParserData(session, parser_);
        // -2 waits; -4 also waits, unless the backlog has just passed the threshold, when the same
        // part is offered again; 1 ends the part; any other negative value is passed to OnError.
        if (taken == -2) return -3;
        if (taken == -4) {
          if (!TakeEnoughData(recv_->Size() + (plain_ ? plain_->Size() : 0))) return -3;
          retry = true;
        } else if (taken == 1) {
          if (parser_.dataSequence() >= 0) listener_->OnDataSequence(session, parser_.dataSequence());
          AcknowledgePart(session);
        } else if (taken < 0) {
          listener_->OnError(session, taken);
          vutil::logPrint(vutil::kLogError, kTag, "[%p], Copy data eror", static_cast<void*>(this));
          return -1;
        }
      }
    }
    // A listener that took nothing of a unit still due would be offered the
    // same bytes again at once: wait for the next step instead.
    if (!retry && recv_->Consumed() == consumedBefore && parser_.pending() > 0) return -3;
    code = parser_.Parse();
    if (code == NetDeviceDataParser::kNeedMore) return -3;
  }
}

vutil::Result<int32_t> MultipartHandler::DecryptSink(void* context, const uint8_t* bytes, int32_t length) {
  auto& self = *static_cast<MultipartHandler*>(context);
  if (!self.plain_ || !self.decrypting_ || self.plain_->ContiguousFreeSpace() < length)
    return vutil::Result<int32_t>::Error(-1);
  int n = 0;
  // n can be less than length, as CBC yields whole blocks: the first 20 bytes of a part give 16,
  // and 4 wait in the context. The sink still reports all 20 as taken.
  if (EVP_DecryptUpdate(self.context_.get(), self.plain_->WritePointer(), &n, bytes, length) != 1 || n < 0)
    return vutil::Result<int32_t>::Error(-1);
  self.plain_->CommitWrite(n);
  return vutil::Result<int32_t>::Ok(length);
}

int MultipartHandler::DecryptPart(int32_t session) {
  const int32_t length = parser_.contentLength();
  // Nothing delivered yet means a new part: buffer, key and context are set up here, the key
  // before StartDecryption, which needs it. Later rounds skip this and continue with the same
  // cipher state.
  if (parser_.DeliveredCount() == 0) {
    decryptPending_ = false;
    decryptFailed_ = false;
    if (!plain_) {
      plain_ = std::make_shared<vutil::container::SystemBuffer>();
      if (!plain_->Allocate(std::max(length + 1, kPlainBufferSize))) {
        plain_.reset();
        listener_->OnError(session, vutil::kErrStreamCipher);
        return -1;
      }
    }
    if (ApplyKeyExchange() != 0) {
      listener_->OnError(session, vutil::kErrStreamCipher);
      return -1;
    }
    if (!StartDecryption()) {
      vutil::logPrint(vutil::kLogError, kTag, "[%p], Aes decrypt init error, %s", static_cast<void*>(this),
                      cryptoErrorText().c_str());
      listener_->OnError(session, vutil::kErrStreamCipher);
      return -1;
    }
    // Emptied first, so the test below measures the whole buffer. The entire part must fit,
    // because nothing is passed on before the final block has been checked.
    plain_->Reset();
    if (plain_->FreeSpace() < length) {
      vutil::logPrint(vutil::kLogInfo, kTag, "[%p], multipart data part len %d > %d, reconstruct plain sysbuffer",
                      static_cast<void*>(this), length, plain_->FreeSpace());
      if (!plain_->Allocate(length + 1)) {
        plain_.reset();
        listener_->OnError(session, vutil::kErrStreamCipher);
        return -1;
      }
    }
    // Kept so that FlushPlain, perhaps in a later step, does not depend on where the parser stands
    // by then.
    plainSession_ = session;
    plainSequence_ = parser_.dataSequence();
  } else if (decryptFailed_) {
    // The rest of a part that already failed goes unseen.
    parser_.ReadBody(nullptr, discardSink);
    return 0;
  }
  const int read = parser_.ReadBody(this, DecryptSink);
  if (read == NetDeviceDataParser::kPending) return -3;
  if (read < 0) return DecryptFailed(session);
  if (read != NetDeviceDataParser::kBodyDone) return 0;
  int last = 0;
  // Releases the held-back block and, with PKCS7, checks and strips the padding: 20 plain bytes
  // sent as 32 arrive as 16 from the updates and 4 from here.
  const bool finished = EVP_DecryptFinal_ex(context_.get(), plain_->WritePointer(), &last) == 1;
  StopDecryption(false);
  if (!finished) {
    vutil::logPrint(vutil::kLogWarning, kTag, "[%p], aes decrypt final faild, %s", static_cast<void*>(this),
                    cryptoErrorText().c_str());
    return DecryptFailed(session);
  }
  plain_->CommitWrite(last);
  // A part that decrypted whole, padding included, ends a run of failures.
  errorBudget_ = kDecryptErrorBudget;
  decryptPending_ = true;
  const int flushed = FlushPlain();
  return flushed > 0 ? 0 : flushed;
}

// Drops the part and tolerates a limited run of failures. With a budget of 3, three in a row
// return 0 and the fourth reports the error and returns -1.
int MultipartHandler::DecryptFailed(int32_t session) {
  decryptFailed_ = true;
  decryptPending_ = false;
  if (plain_) plain_->Reset();
  StopDecryption(false);
  // Bytes of this part that have not arrived yet are discarded in later rounds through
  // decryptFailed_.
  parser_.ReadBody(nullptr, discardSink);
  if (--errorBudget_ >= 0) return 0;
  errorBudget_ = kDecryptErrorBudget;
  vutil::logPrint(vutil::kLogError, kTag, "[%p], too many errors when decrypting", static_cast<void*>(this));
  listener_->OnError(session, vutil::kErrStreamCipher);
  return -1;
}

int MultipartHandler::FlushPlain() {
  while (plain_ && plain_->Size() > 0) {
    // ReadPointer(0) covers all of Size() because plain_ is filled from its start after a Reset
    // and so does not wrap.
    const auto taken = listener_->OnSessionData(plainSession_, plain_->ReadPointer(0), plain_->Size(), kChunk);
    if (!taken.ok()) {
      if (taken.error() == -4 && TakeEnoughData(recv_->Size() + plain_->Size())) continue;
      return -3;
    }
    // A consumer that takes nothing is full; the rest waits for the next step.
    if (taken.value() <= 0) return -3;
    plain_->Consume(std::min(taken.value(), plain_->Size()));
  }
  // Reached only once every byte is taken, so the sequence number and the end marker follow the
  // part's last data.
  decryptPending_ = false;
  if (plainSequence_ >= 0) listener_->OnDataSequence(plainSession_, plainSequence_);
  AcknowledgePart(plainSession_);
  return 0;
}

}  // namespace vmedia::transport
