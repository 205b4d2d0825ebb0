#include "media/transport/multipart_parser.h"

#include <algorithm>
#include <cstring>

#include "foundation/log.h"

namespace vmedia::transport {
namespace {

constexpr const char* kTag = "DataHandler";
constexpr char kCrLf[] = "\r\n";
constexpr char kHeaderEnd[] = "\r\n\r\n";

// The offset of the first CR LF at or after from in bytes[0, size), or -1.
int crLfAt(const char* bytes, int from, int size) {
  while (from < size - 1) {
    const void* cr = std::memchr(bytes + from, '\r', static_cast<size_t>(size - 1 - from));
    if (cr == nullptr) return -1;
    const int at = static_cast<int>(static_cast<const char*>(cr) - bytes);
    if (bytes[at + 1] == '\n') return at;
    from = at + 1;
  }
  return -1;
}

}  // namespace

void MultipartParser::SetBoundary(const std::string& boundary) {
  if (boundary.empty()) return;
  delimiter_ = "--" + boundary + "\r\n";
  endDelimiter_ = "--" + boundary + "--";
}

void MultipartParser::SetBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) {
  NetDeviceDataParser::SetBuffer(std::move(buffer));
  Reset();
}

void MultipartParser::Reset() {
  state_ = kStateBoundary;
  mode_ = kModeCheck;
  remaining_ = 0;
  delivered_ = 0;
  trailer_ = 0;
  heldBack_ = -1;
  ClearHeaderFields();
}

int MultipartParser::Parse() {
  if (!buffer_ || delimiter_.empty()) return kNeedMore;
  if (remaining_ > 0 || trailer_ > 0) return kPending;
  if (state_ == kStateNone) state_ = kStateBoundary;
  if (state_ == kStateBoundary) {
    const int code = ParseBoundary();
    if (state_ != kStateHeaders) return code;
  }
  if (state_ == kStateHeaders) {
    const int code = ParseHeaders();
    if (state_ != kStateBody) return code;
  }
  return ParseBody();
}

int MultipartParser::ParseBoundary() {
  const int delimiterLength = static_cast<int>(delimiter_.size());
  const int endLength = static_cast<int>(endDelimiter_.size());
  const int size = buffer_->Size();
  const auto delimiter = ringFind(*buffer_, delimiter_, 0, size);
  // The end line matters only where it comes first.
  const auto end = ringFind(*buffer_, endDelimiter_, 0, delimiter ? *delimiter : size);
  if (!delimiter && !end) {
    // A ring full of garbage would stall the stream for good: drop all but
    // what could still be the start of a delimiter.
    const int drop = buffer_->Size() - (std::max(delimiterLength, endLength) - 1);
    if (buffer_->FreeSpace() == 0 && drop > 0) {
      vutil::logPrint(vutil::kLogWarning, kTag, "[%p], multipart full without boundary, drop trash data:%d",
                      static_cast<void*>(this), drop);
      buffer_->Consume(drop);
    }
    return kNeedMore;
  }
  if (end) {
    vutil::logPrint(vutil::kLogInfo, kTag, "[%p], ==========get end boundary==========", static_cast<void*>(this));
    buffer_->Consume(*end + endLength);
    return kEndSeen;
  }
  buffer_->Consume(*delimiter + delimiterLength);
  state_ = kStateHeaders;
  return kPending;
}

int MultipartParser::ParseHeaders() {
  const bool noHeaders = ringHas(*buffer_, 0, kCrLf);
  if (!noHeaders) {
    const int inPlace = ParseHeadersInPlace();
    if (inPlace != kNotInPlace) return inPlace;
  }
  if (!noHeaders && !ringFind(*buffer_, kHeaderEnd, 0, buffer_->Size())) {
    // Headers that cannot fit the ring never end.
    return buffer_->FreeSpace() == 0 ? kFailed : kNeedMore;
  }
  ClearHeaderFields();
  for (;;) {
    int consumed = 0;
    const LineResult line = TakeNextHeaderLine(consumed, "[%p], multipart header overflow just advance : %d");
    if (line == LineResult::kEnd) break;
    if (line == LineResult::kMissing) return kFailed;  // cannot happen: the header end was seen
    if (line == LineResult::kNameTooLong) return NameTooLong(0, consumed);
  }
  return HeadersTaken();
}

int MultipartParser::ParseHeadersInPlace() {
  // The usual part: its whole header block lies before the ring's end, so
  // its lines are read where they are and consumed at once, instead of a
  // search, a copy and a consume for every line.
  const int contiguous = buffer_->ContiguousSize(0);
  const auto* base = reinterpret_cast<const char*>(buffer_->ReadPointer(0));
  if (base == nullptr) return kNotInPlace;
  int headerEnd = -1;
  for (int lineStart = 0;;) {
    const int at = crLfAt(base, lineStart, contiguous);
    if (at < 0) {
      if (contiguous < buffer_->Size()) return kNotInPlace;  // it may go on after the ring's end
      // Headers that cannot fit the ring never end.
      return buffer_->FreeSpace() == 0 ? kFailed : kNeedMore;
    }
    if (at == lineStart) {
      headerEnd = at + 2;
      break;
    }
    lineStart = at + 2;
  }
  ClearHeaderFields();
  for (int offset = 0; offset < headerEnd - 2;) {
    int consumed = 0;
    const int lineEnd = crLfAt(base, offset, headerEnd) - offset;
    const LineResult line =
        ReadHeaderLine(base + offset, lineEnd, consumed, "[%p], multipart header overflow just advance : %d");
    if (line == LineResult::kNameTooLong) return NameTooLong(offset + consumed, consumed);
    offset += consumed;
  }
  buffer_->Consume(headerEnd);
  return HeadersTaken();
}

int MultipartParser::NameTooLong(int drop, int consumed) {
  if (drop > 0) buffer_->Consume(drop);
  vutil::logPrint(vutil::kLogWarning, kTag,
                  "[%p], multipart header may occur error data, just advnce : %d and reset parse",
                  static_cast<void*>(this), consumed);
  Reset();
  return kPending;
}

int MultipartParser::HeadersTaken() {
  // The body's size decides allocations downstream and how far scan mode
  // reads: without a sound one the stream cannot be followed.
  if (announcedLength() < 0) return kFailed;
  if (contentType_ == "application/json" && contentLength_ > buffer_->Capacity() - 1) return kFailed;
  state_ = kStateBody;
  mode_ = kModeCheck;
  delivered_ = 0;
  heldBack_ = -1;
  return kPending;
}

int MultipartParser::CutAtDelimiter(int cut, const char* log) {
  vutil::logPrint(vutil::kLogWarning, kTag, log, static_cast<void*>(this));
  remaining_ = cut;
  trailer_ = static_cast<int32_t>(delimiter_.size());
  state_ = kStateHeaders;
  heldBack_ = -1;
  return kPending;
}

int MultipartParser::ParseBody() {
  const int available = buffer_->Size();
  if (available <= 0) return kNeedMore;
  const int64_t length = contentLength_;
  if (mode_ == kModeCheck) {
    if (available >= length + 2) {
      if (buffer_->ByteAt(static_cast<int>(length)) == '\r' && buffer_->ByteAt(static_cast<int>(length) + 1) == '\n') {
        mode_ = kModeWhole;
      } else {
        vutil::logPrint(vutil::kLogWarning, kTag, "[%p], not match boundary_ after one part, start peek boudary",
                        static_cast<void*>(this));
        mode_ = kModeScan;
      }
    } else if (contentType_ == "application/json" && available >= length) {
      vutil::logPrint(vutil::kLogDebug, kTag, "[%p], get json just peek boundary_", static_cast<void*>(this));
      mode_ = kModeScan;
    } else if (buffer_->FreeSpace() > 0) {
      return kNeedMore;
    } else {
      mode_ = kModeScan;
    }
  }
  if (mode_ == kModeWhole) {
    remaining_ = static_cast<int32_t>(length) - delivered_;
    trailer_ = 2;
    state_ = kStateBoundary;
    return kPartReady;
  }

  const int delimiterLength = static_cast<int>(delimiter_.size());
  const int left = static_cast<int>(length) - delivered_;
  const int window = std::min(left, available);
  if (const auto found = ringFind(*buffer_, delimiter_, 0, window)) {
    return CutAtDelimiter(
        *found, heldBack_ >= 0
                    ? "[%p], DATA ERROR find boundary_ between two part, drop the data, change to parse header"
                    : "[%p], DATA ERROR find boundary_ between two part2, drop the data, change to parse header");
  }
  int copy = window;
  heldBack_ = -1;
  // Only a prefix that runs to the end of what is buffered can still become
  // a delimiter; one followed by other bytes was ruled out by the search.
  if (window + delimiterLength - 1 >= available) {
    const auto prefix = buffer_->FindTailMatch(delimiter_.data(), delimiterLength, available);
    if (prefix && *prefix < window) {
      vutil::logPrint(vutil::kLogDebug, kTag,
                      "[%p], TIPS: find boundary_ char match %d in copy length %d, adjust copy length to %d",
                      static_cast<void*>(this), available - *prefix, window, *prefix);
      copy = *prefix;
      heldBack_ = *prefix;
    }
  }
  if (copy == left) {
    remaining_ = copy;
    trailer_ = 0;
    state_ = kStateBoundary;
    return kPartReady;
  }
  if (buffer_->FreeSpace() == 0 && copy > 0) {
    remaining_ = copy;
    return kPartReady;
  }
  return kNeedMore;
}

int MultipartParser::ReadBody(void* context, Sink sink) {
  if (!buffer_ || sink == nullptr) return kFailed;
  if (const int code = DeliverRemaining(context, sink, delivered_); code != 0) return code;
  if (trailer_ > 0) {
    const int t = std::min(trailer_, buffer_->Size());
    buffer_->Consume(t);
    trailer_ -= t;
    if (trailer_ > 0) return kPending;
  }
  return state_ == kStateBody ? 0 : kBodyDone;
}

}  // namespace vmedia::transport
