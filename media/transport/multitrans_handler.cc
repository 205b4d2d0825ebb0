#include "media/transport/multitrans_handler.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "media/transport/protocol_helpers.h"
#include "media/transport/stream_key_exchange.h"

namespace vmedia::transport {
namespace {

constexpr const char* kTag = "DataHandler";
constexpr uint8_t kAckBlock[4] = {0x40, 0x1F, 0x00, 0x00};

vutil::Result<int32_t> discardSink(void*, const uint8_t*, int32_t length) { return vutil::Result<int32_t>::Ok(length); }

int32_t frameLength(uint8_t high, uint8_t low) { return (static_cast<int32_t>(high) << 8 | low) + 4; }

}  // namespace

MultitransHandler::MultitransHandler(std::string url, StatusListener* listener, bool strict, bool acceptMultitrans)
    : listener_(listener), parser_(strict, acceptMultitrans), url_(std::move(url)), acknowledge_(!strict) {
  // Devices count CSeq from 1; the generator's first value is 0.
  cseq_.Next();
}

MultitransHandler::~MultitransHandler() { OPENSSL_cleanse(message_, sizeof message_); }

void MultitransHandler::SetRecvBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) {
  recv_ = buffer;
  parser_.SetBuffer(std::move(buffer));
}

void MultitransHandler::SetSendBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) {
  send_ = std::move(buffer);
}

void MultitransHandler::SetContentType(std::string contentType, bool fixed) {
  contentType_ = std::move(contentType);
  fixedContentType_ = fixed;
}

void MultitransHandler::Reset() { parser_.Reset(); }

bool MultitransHandler::Write(const char* bytes, int length) {
  if (!send_ || send_->FreeSpace() < length) return false;
  return !send_->Write(bytes, length);
}

int MultitransHandler::BuildMessageHeader(const PartHeader& header) {
  const size_t room = sizeof message_;
  int at = 0;
  auto add = [&](int n) {
    if (at < 0 || n < 0 || static_cast<size_t>(at + n) >= room) {
      at = -1;
      return;
    }
    at += n;
  };
  auto rest = [&] { return room - static_cast<size_t>(at); };
  const int32_t cseq = static_cast<int32_t>(cseq_.Next() & 0xFFFFFF);
  add(std::snprintf(message_, room, "MULTITRANS %s RTSP/1.0\r\n", url_.c_str()));
  if (at >= 0) add(std::snprintf(message_ + at, rest(), "CSeq: %d\r\n", cseq));
  if (at >= 0 && header.sessionId >= 0)
    add(std::snprintf(message_ + at, rest(), "%s: %d\r\n", "X-Session-Id", header.sessionId));
  if (at >= 0 && !header.contentType.empty())
    add(std::snprintf(message_ + at, rest(), "%s: %s\r\n", "Content-Type", header.contentType.c_str()));
  if (at >= 0 && header.contentLength >= 0)
    add(std::snprintf(message_ + at, rest(), "%s: %d\r\n", "Content-Length", header.contentLength));
  if (at >= 0 && header.dataWindowSize > 0)
    add(std::snprintf(message_ + at, rest(), "%s: %d\r\n", "X-Data-Window-Size", header.dataWindowSize));
  if (at >= 0 && header.dataReceived >= 0)
    add(std::snprintf(message_ + at, rest(), "%s: %lld\r\n", "X-Data-Received",
                      static_cast<long long>(header.dataReceived)));
  if (at >= 0 && header.dataSequence >= 0)
    add(std::snprintf(message_ + at, rest(), "%s: %lld\r\n", "X-Data-Sequence",
                      static_cast<long long>(header.dataSequence)));
  if (at >= 0 && header.handshake) {
    handshakeCSeq_ = cseq;
    add(std::snprintf(message_ + at, rest(), "%s: %s\r\n", "X-Handshake", "unused debug"));
    std::string model;
    std::string uuid;
    if (listener_ != nullptr) listener_->GetClientIdentity(model, uuid);
    if (at >= 0 && !model.empty())
      add(std::snprintf(message_ + at, rest(), "%s: %s\r\n", "X-Client-Model", model.c_str()));
    if (at >= 0 && !uuid.empty())
      add(std::snprintf(message_ + at, rest(), "%s: %s\r\n", "X-Client-UUID", uuid.c_str()));
  }
  return at;
}

vutil::Result<int32_t> MultitransHandler::SendCommand(const PartHeader& header, const std::string& text) {
  // The business opens the connection with an empty handshake command: the
  // message header alone, without a Content-Length.
  if ((text.empty() && !header.handshake) || !send_) return vutil::Result<int32_t>::Error(-1);
  PartHeader withLength = header;
  withLength.contentLength = text.empty() ? -1 : static_cast<int32_t>(text.size());
  const int length = BuildMessageHeader(withLength);
  if (length < 0) return vutil::Result<int32_t>::Error(-1);
  const int body = static_cast<int>(text.size());
  if (send_->FreeSpace() < length + 2 + body) return vutil::Result<int32_t>::Error(-3);
  writeWhole(*send_, {{message_, static_cast<size_t>(length)}, "\r\n", text});
  return vutil::Result<int32_t>::Ok(body);
}

vutil::Result<int32_t> MultitransHandler::SendMedia(const PartHeader&,
                                                    const std::shared_ptr<vutil::container::SystemBuffer>& source) {
  if (!source || !send_) return vutil::Result<int32_t>::Error(-1);
  if (source->Size() < 4) return vutil::Result<int32_t>::Error(-3);
  if (source->ByteAt(0) != '$') return vutil::Result<int32_t>::Error(-1);
  const int frame = frameLength(source->ByteAt(2), source->ByteAt(3));
  if (source->Size() < frame || send_->FreeSpace() < frame) return vutil::Result<int32_t>::Error(-3);
  const int first = std::min(frame, source->ContiguousSize(0));
  send_->Write(source->ReadPointer(0), first);
  if (first < frame) send_->Write(source->ReadPointer(first), frame - first);
  return vutil::Result<int32_t>::Ok(frame);
}

vutil::Result<int32_t> MultitransHandler::SendRaw(const PartHeader&, const uint8_t* bytes, int32_t length) {
  if (length <= 3) return vutil::Result<int32_t>::Error(-3);
  if (bytes == nullptr || bytes[0] != '$' || !send_) return vutil::Result<int32_t>::Error(-1);
  const int frame = frameLength(bytes[2], bytes[3]);
  if (length < frame || send_->FreeSpace() < frame) return vutil::Result<int32_t>::Error(-3);
  send_->Write(bytes, frame);
  return vutil::Result<int32_t>::Ok(frame);
}

int MultitransHandler::SendControl(int32_t sessionId, const StatusRecord& record, bool flag) {
  if (listener_ == nullptr) return 0;
  if (record.type == 0xF0) {
    const uint8_t block[8] = {0x40, 0x03, 0x00, 0x00, 0x40, 0x1F, 0x00, 0x00};
    listener_->SendToSession(sessionId, block, sizeof block, flag);
  } else if (record.type == 0x10) {
    for (const StatusEntry& entry : record.entries) {
      if (entry.kind() == 0) {
        const uint8_t block[4] = {0x40, 0x03, 0x00, 0x00};
        listener_->SendToSession(sessionId, block, sizeof block, flag);
      } else if (entry.kind() == 2) {
        const uint8_t block[6] = {0x40, 0x04, 0x00, 0x02, entry.bytes[4], entry.bytes[5]};
        listener_->SendToSession(sessionId, block, sizeof block, flag);
      }
    }
    listener_->SendToSession(sessionId, kAckBlock, sizeof kAckBlock, flag);
  }
  return 0;
}

void MultitransHandler::SendEnd() {
  teardownCSeq_ = static_cast<int32_t>(cseq_.Next() & 0xFFFFFF);
  char text[1024];
  const int n =
      std::snprintf(text, sizeof text, "TEARDOWN %s RTSP/1.0\r\nCSeq: %d\r\n\r\n", url_.c_str(), teardownCSeq_);
  if (n > 0 && static_cast<size_t>(n) < sizeof text) Write(text, n);
  vutil::logPrint(vutil::kLogInfo, kTag, "[%p], session stop stage send end tag", static_cast<void*>(this));
}

int MultitransHandler::SendAuthenticatedHandshake() {
  if (listener_ == nullptr) return -1;
  std::string user;
  std::string password;
  std::string keyExchange;
  listener_->GetStreamCredentials(user, password, keyExchange);
  wipeSecret(keyExchange);
  std::string credentials;
  const char* scheme = nullptr;
  DigestChallenge challenge;
  if (parseDigestChallenge(challenge_, challenge)) {
    sawDigest_ = true;
    authKind_ = 2;
    scheme = "Digest";
    if (buildDigestAnswer(challenge, user, password, url_, makeClientNonce(), digest_) == 0)
      credentials = digest_.credentials;
  } else if (isBasicChallenge(challenge_)) {
    authKind_ = 1;
    scheme = "Basic";
    if (sawDigest_) {
      vutil::logPrint(vutil::kLogError, kTag, "[%p], multitrans refuses Basic after a Digest challenge",
                      static_cast<void*>(this));
    } else {
      credentials = basicCredentials(user, password);
    }
  }
  wipeSecret(user);
  wipeSecret(password);
  if (credentials.empty()) return -1;

  std::string model;
  std::string uuid;
  listener_->GetClientIdentity(model, uuid);
  authCSeq_ = static_cast<int32_t>(cseq_.Next() & 0xFFFFFF);
  const int n = std::snprintf(message_, sizeof message_,
                              "MULTITRANS %s RTSP/1.0\r\nCSeq: %d\r\nContent-Type: %s\r\nX-Handshake: unused\r\n"
                              "Authorization: %s %s\r\nX-Client-Model: %s\r\nX-Client-UUID: %s\r\n\r\n",
                              url_.c_str(), authCSeq_, "application/json", scheme, credentials.c_str(), model.c_str(),
                              uuid.c_str());
  wipeSecret(credentials);
  const bool written = n > 0 && static_cast<size_t>(n) < sizeof message_ && Write(message_, n);
  // The buffer held the credentials.
  OPENSSL_cleanse(message_, sizeof message_);
  if (!written) return -1;
  handshakeSent_ = true;
  return 0;
}

void MultitransHandler::DiscardBody() {
  if (parser_.remaining() > 0) parser_.ReadBody(nullptr, discardSink);
}

int MultitransHandler::ProcessRecv() {
  if (!recv_ || listener_ == nullptr) return -3;
  for (;;) {
    const int code = parser_.Parse();
    int handled = 0;
    switch (code) {
      case NetDeviceDataParser::kNeedMore:
        return -3;
      case NetDeviceDataParser::kPending:
        continue;
      case NetDeviceDataParser::kFailed:
        listener_->OnError(-1, vutil::kErrMultitransUnparsable);
        Reset();
        return -1;
      case NetDeviceDataParser::kFrameReady:
        handled = HandleFrame();
        break;
      case NetDeviceDataParser::kMessageReady:
        handled = HandleMessage();
        break;
      default:
        return -1;
    }
    if (handled != 0) return handled;
  }
}

int MultitransHandler::HandleFrame() {
  const int32_t session = listener_->SessionIdByInterleaved(parser_.channel());
  if (contentTypes_.insert(session).second) listener_->OnContentType(session, contentType_);
  if (fixedContentType_ && parser_.unitConsumed() == 0 && parser_.remaining() > 15) parser_.Skip(16);
  for (;;) {
    const int64_t consumedBefore = recv_->Consumed();
    const int taken = listener_->OnSessionParserData(session, parser_);
    if (taken == -2) return -3;
    if (taken == -4) {
      if (enoughData_ || recv_->Size() <= kEnoughDataBytes) return -3;
      enoughData_ = true;
      listener_->OnEnoughData();
      continue;
    }
    if (taken == 1) {
      if (acknowledge_ && recv_->Size() == 0) listener_->SendToSession(session, kAckBlock, sizeof kAckBlock, false);
    } else if (taken < 0) {
      listener_->OnError(session, taken);
      vutil::logPrint(vutil::kLogError, kTag, "[%p], Copy data eror", static_cast<void*>(this));
      return -1;
    }
    // A listener that took nothing of the frame is offered it again on the
    // next step, not at once.
    if (recv_->Consumed() == consumedBefore && parser_.remaining() > 0) return -3;
    return 0;
  }
}

int MultitransHandler::HandleMessage() {
  const int32_t session = parser_.sessionId();
  const int32_t status = parser_.status();
  if (status == 401) {
    const std::string* digest = &parser_.digestChallenge();
    const std::string* value = digest->empty() ? parser_.Header("WWW-Authenticate") : digest;
    challenge_ = "WWW-Authenticate: " + (value != nullptr ? *value : std::string());
    DiscardBody();
    if (handshakeSent_ || SendAuthenticatedHandshake() != 0) {
      listener_->OnError(session, vutil::kErrStreamAuthFailed);
      return -1;
    }
    return 0;
  }
  if (status < 200 || status > 299) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p], multitrans get status code error:%d", static_cast<void*>(this),
                    status);
    DiscardBody();
    listener_->OnError(session, statusToError(static_cast<uint32_t>(status), 0));
    return -1;
  }
  const std::string* cseqText = parser_.Header("CSeq");
  const int32_t cseq = cseqText != nullptr && !cseqText->empty() ? std::atoi(cseqText->c_str()) : -2;
  if (teardownCSeq_ != -1 && cseq == teardownCSeq_) {
    DiscardBody();
    listener_->OnAllFinished();
    teardownCSeq_ = -1;
    return 1;
  }
  if (authCSeq_ != -1 && cseq == authCSeq_) {
    DiscardBody();
    authCSeq_ = -1;
    // With qop the device can prove it knows the password too; a proof that
    // fails means someone else answered.
    const std::string* info = parser_.Header("Authentication-Info");
    if (authKind_ == 2 && !digest_.qop.empty() && info != nullptr && !verifyResponseAuth(digest_, *info, url_)) {
      vutil::logPrint(vutil::kLogError, kTag, "[%p], multitrans rspauth mismatch", static_cast<void*>(this));
      listener_->OnError(session, vutil::kErrStreamAuthFailed);
      return -1;
    }
    listener_->OnHandshakeDone();
    return 0;
  }
  if (handshakeCSeq_ != -1 && cseq == handshakeCSeq_) {
    DiscardBody();
    handshakeCSeq_ = -1;
    listener_->OnHandshakeDone();
    return 0;
  }
  if (parser_.dataSequence() >= 0) listener_->OnDataSequence(session, parser_.dataSequence());
  if (parser_.dataReceived() >= 0) listener_->OnDataSequence(session, parser_.dataReceived());
  if (parser_.windowSize() > 0) listener_->OnDataWindowSize(session, parser_.windowSize());
  const int32_t length = parser_.contentLength();
  if (length > 0) {
    std::string text(static_cast<size_t>(length), '\0');
    int32_t copied = 0;
    parser_.CopyBody(length, copied, reinterpret_cast<uint8_t*>(text.data()));
    if (copied != length) {
      vutil::logPrint(vutil::kLogError, kTag, "[%p], multitrans copy json fail", static_cast<void*>(this));
      listener_->OnError(session, vutil::kErrStreamUnparsable);
      return -1;
    }
    if (listener_->OnCommandData(session, text) == 2) contentTypes_.erase(session);
  }
  return 0;
}

}  // namespace vmedia::transport
