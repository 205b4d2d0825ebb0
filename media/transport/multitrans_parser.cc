/*
 * Cuts the bytes in the shared ring into units, either an interleaved frame or a message with its
 * body, and reports one unit per Parse call. Sync finds where the next unit starts, FrameHeader or
 * MessageHeader then judges it, and remaining_ counts what the caller still has to take with
 * ReadBody or Skip. Until that count is zero Parse repeats the code of the same unit. aligned_
 * links the steps: dropping garbage clears it, and the next frame must then prove itself by the
 * bytes that follow it.
 */
#include "media/transport/multitrans_parser.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "foundation/log.h"

namespace vmedia::transport {
namespace {

constexpr const char* kTag = "DataHandler";
// A longer first line does not fail the stream: MessageHeader discards that line and
// resynchronises.
constexpr int kMaxFirstLine = 255;

// Ignores case and includes the blank in the comparison, so "DIGEST realm=..." matches but a bare
// "Digest" does not.
bool startsWithDigest(const std::string& value) {
  static constexpr char kScheme[] = "digest ";
  if (value.size() < 7) return false;
  for (size_t i = 0; i < 7; ++i) {
    if (std::tolower(static_cast<unsigned char>(value[i])) != kScheme[i]) return false;
  }
  return true;
}

}  // namespace

MultitransParser::MultitransParser(bool strict, bool acceptMultitrans)
    : strict_(strict), acceptMultitrans_(acceptMultitrans) {}

// Clears the parse state but leaves the ring's bytes alone. aligned_ becomes true, so a non-strict
// parser takes the first frame by its length.
void MultitransParser::Reset() {
  state_ = kStateSync;
  kind_ = kResponse;
  remaining_ = 0;
  unitLength_ = 0;
  status_ = 200;
  channel_ = -1;
  acceptedWithoutLookAhead_ = false;
  unitIsFrame_ = false;
  aligned_ = true;
  digestChallenge_.clear();
  ClearHeaderFields();
}

void MultitransParser::Drop(int n) {
  buffer_->Consume(n);
  aligned_ = false;
}

int MultitransParser::Parse() {
  if (!buffer_) return kNeedMore;
  // kStateMessageReady is exempt because remaining_ there is a body that may not have arrived yet;
  // the switch below waits for it.
  if (remaining_ > 0 && state_ != kStateMessageReady) return unitIsFrame_ ? kFrameReady : kMessageReady;
  for (;;) {
    int code = kPending;
    switch (state_) {
      case kStateHandedOut:
        state_ = kStateSync;
        [[fallthrough]];
      case kStateSync:
        code = Sync();
        break;
      case kStateFrameHeader:
        // Goes straight back to the caller: after a rejected '$' this is kPending with state_ at
        // kStateSync, and the next Parse searches on.
        return FrameHeader();
      case kStateMessageHeader:
        code = MessageHeader();
        break;
      case kStateMessageReady:
        if (remaining_ == 0) {
          state_ = kStateSync;
        } else {
          // The message is announced once its whole body is in the ring, so the caller can read it
          // in one go.
          if (buffer_->Size() < remaining_) return kNeedMore;
          state_ = kStateHandedOut;
        }
        unitIsFrame_ = false;
        return kMessageReady;
      default:
        state_ = kStateSync;
        break;
    }
    // Sync and MessageHeader return kPending when they moved to a next state
    // within this call; anything else ends it.
    if (code != kPending || state_ == kStateSync) return code;
  }
}

// Picks the nearest unit start. With "ab$" ahead of an "RTSP" the '$' at offset 2 wins and two
// bytes go; a start at offset 0 drops nothing and leaves aligned_ as it was.
int MultitransParser::Sync() {
  const int size = buffer_->Size();
  if (size < 4) return kNeedMore;
  if (buffer_->ByteAt(0) == '$') {
    state_ = kStateFrameHeader;
    return kPending;
  }
  auto message = ringFind(*buffer_, "RTSP", 0, size);
  int kind = kResponse;
  if (acceptMultitrans_) {
    const auto request = ringFind(*buffer_, "MULTITRANS", 0, size);
    if (request && (!message || *request < *message)) {
      message = request;
      kind = kRequest;
    }
  }
  if (message && *message == 0) {
    kind_ = kind;
    state_ = kStateMessageHeader;
    return kPending;
  }
  const auto dollar = ringFind(*buffer_, "$", 0, size);
  if (dollar && (!message || *dollar < *message)) {
    vutil::logPrint(vutil::kLogWarning, kTag, "[%p], data may error, drop trash data:%d, to parse rtp",
                    static_cast<void*>(this), *dollar);
    Drop(*dollar);
    state_ = kStateFrameHeader;
    return kPending;
  }
  if (message) {
    vutil::logPrint(vutil::kLogWarning, kTag, "[%p], data may error, drop trash data:%d, to parse rtsp header",
                    static_cast<void*>(this), *message);
    Drop(*message);
    kind_ = kind;
    state_ = kStateMessageHeader;
    return kPending;
  }
  // The end of the ring may hold the first letters of a marker. For "xyRT" the match starts at 2,
  // so "xy" is dropped and "RT" stays to be completed by the next bytes.
  auto prefix = buffer_->FindTailMatch("RTSP", 4, size);
  if (acceptMultitrans_) {
    const auto request = buffer_->FindTailMatch("MULTITRANS", 10, size);
    if (request && (!prefix || *request < *prefix)) prefix = request;
  }
  if (prefix && *prefix > 0) {
    vutil::logPrint(vutil::kLogWarning, kTag,
                    "[%p], data may error, drop trash data:%d, header_match:%d continue parse",
                    static_cast<void*>(this), *prefix, size - *prefix);
    Drop(*prefix);
    return kNeedMore;
  }
  // Bytes without any marker stay until the ring is full, then go together, as no more could be
  // received otherwise.
  if (buffer_->FreeSpace() > 0) return kNeedMore;
  vutil::logPrint(vutil::kLogWarning, kTag, "[%p], data may error, full, drop trash data:%d", static_cast<void*>(this),
                  size);
  Drop(size);
  return kNeedMore;
}

int MultitransParser::FrameHeader() {
  const int size = buffer_->Size();
  if (size < 4) return kNeedMore;
  // The length field leaves out the 4-byte header: bytes 0x05 0x78 give 1400, so the frame is 1404
  // bytes.
  const int frame = (buffer_->ByteAt(2) << 8 | buffer_->ByteAt(3)) + 4;
  // A frame straight after a whole unit is taken by its length when the
  // stream is not strict, so a sender that waits for the acknowledgement
  // is not kept waiting; every other one, and every '$' found by a
  // resynchronisation, only once the bytes after it start a unit. Either
  // rule reads only the frame's own bytes and the four after it, so the
  // result does not depend on how the stream was cut into pieces.
  const bool check = strict_ || !aligned_;
  // The ring holds at most Capacity() - 1 bytes. With a capacity of 2048 a frame taken by length
  // may have 2047 bytes, but one that needs the look-ahead 2043; waiting for a larger one would
  // never end.
  if (frame + (check ? 4 : 0) > buffer_->Capacity() - 1) {
    // It could never be whole in the ring: not a frame.
    vutil::logPrint(vutil::kLogWarning, kTag, "[%p], rtp frame of %d bytes cannot fit, drop one byte to resync",
                    static_cast<void*>(this), frame);
    Drop(1);
    state_ = kStateSync;
    return kPending;
  }
  if (!check) {
    if (size < frame) return kNeedMore;
    acceptedWithoutLookAhead_ = true;
  } else {
    if (size < frame + 4) return kNeedMore;
    const bool follows = buffer_->ByteAt(frame) == '$' || ringHas(*buffer_, frame, "RTSP") ||
                         (acceptMultitrans_ && ringHas(*buffer_, frame, "MULT"));
    if (!follows) {
      vutil::logPrint(vutil::kLogWarning, kTag, "[%p], rtp data may crash, drop one byte to resync",
                      static_cast<void*>(this));
      // Just the '$' goes, not the supposed frame: it may have been a payload byte, and a real
      // unit can start inside the range its false length covers.
      Drop(1);
      state_ = kStateSync;
      return kPending;
    }
    acceptedWithoutLookAhead_ = false;
  }
  aligned_ = true;
  channel_ = buffer_->ByteAt(1);
  remaining_ = frame;
  unitLength_ = frame;
  unitIsFrame_ = true;
  state_ = kStateHandedOut;
  return kFrameReady;
}

int MultitransParser::MessageHeader() {
  // No line is consumed before the end of the header is buffered, so a header that arrives in
  // pieces is parsed from its first line.
  if (!ringFind(*buffer_, "\r\n\r\n", 0, buffer_->Size())) {
    if (buffer_->FreeSpace() > 0) return kNeedMore;
    vutil::logPrint(vutil::kLogError, kTag, "[%p], multitrans could not find rtsp header and full",
                    static_cast<void*>(this));
    return kFailed;
  }
  const int firstLine = *ringFind(*buffer_, "\r\n", 0, buffer_->Size());
  if (firstLine > kMaxFirstLine) {
    vutil::logPrint(vutil::kLogWarning, kTag,
                    "[%p], multitrans header may occur error data, just advance:%d and reset parse",
                    static_cast<void*>(this), firstLine + 2);
    buffer_->Consume(firstLine + 2);
    Reset();
    // Must follow Reset, which sets aligned_ to true although bytes were just dropped.
    aligned_ = false;
    return kPending;
  }
  ClearHeaderFields();
  digestChallenge_.clear();
  status_ = 200;
  if (kind_ == kResponse) {
    std::string line(static_cast<size_t>(firstLine), '\0');
    if (firstLine > 0) buffer_->Peek(0, firstLine, line.data());
    const size_t version = line.find("RTSP/");
    if (version == std::string::npos) {
      vutil::logPrint(vutil::kLogError, kTag, "multitrans rtsp header parse error");
      return kFailed;
    }
    // "RTSP/1.0 401 Unauthorized" has its blank at 8 and gives 401. Without a number there, or
    // with 0, the status stays 200.
    const size_t blank = line.find(' ', version);
    if (blank != std::string::npos) {
      const int status = std::atoi(line.c_str() + blank + 1);
      if (status != 0) status_ = status;
    }
  }
  buffer_->Consume(firstLine + 2);
  for (;;) {
    int consumed = 0;
    const LineResult line = TakeNextHeaderLine(consumed, "[%p], multitrans header overflow just advance : %d");
    if (line == LineResult::kEnd) break;
    if (line == LineResult::kMissing) return kFailed;  // cannot happen: the header end was seen
    if (line == LineResult::kNameTooLong) {
      vutil::logPrint(vutil::kLogWarning, kTag, "[%p], multitrans header may occur error data, reset parse",
                      static_cast<void*>(this));
      Reset();
      aligned_ = false;
      return kPending;
    }
    // Checked after every line, so a Digest value is copied when it comes and a later Basic
    // challenge does not clear the copy.
    if (const std::string* challenge = Header("www-authenticate"); challenge && startsWithDigest(*challenge))
      digestChallenge_ = *challenge;
  }
  // A body that cannot fit the ring would never be complete.
  if (announcedLength() == -2 || contentLength_ > buffer_->Capacity() - 1) return kFailed;
  // A negative length that passed the check above means no body, so the message is ready at once.
  remaining_ = std::max(contentLength_, 0);
  unitLength_ = remaining_;
  aligned_ = true;
  state_ = kStateMessageReady;
  return kPending;
}

int MultitransParser::ReadBody(void* context, Sink sink) {
  if (!buffer_ || sink == nullptr) return kFailed;
  int32_t delivered = 0;
  const int code = DeliverRemaining(context, sink, delivered);
  return code != 0 ? code : kBodyDone;
}

// Also limited by what is buffered: with n 100, 80 remaining and 50 in the ring, 50 go and 30
// remain, and the caller must skip again when more has arrived.
void MultitransParser::Skip(int32_t n) {
  const int32_t drop = std::min({n, remaining_, buffer_ ? buffer_->Size() : 0});
  if (drop <= 0) return;
  buffer_->Consume(drop);
  remaining_ -= drop;
}

}  // namespace vmedia::transport
