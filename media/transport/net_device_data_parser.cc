#include "media/transport/net_device_data_parser.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <optional>

#include "foundation/log.h"

namespace vmedia::transport {
namespace {

constexpr const char* kTag = "DataHandler";
constexpr int kMaxNameLength = 63;
constexpr int kMaxValueLength = 255;
// The bytes of a header line ever looked at: the longest name, the
// separator and the longest value kept.
constexpr int kHeaderLook = kMaxNameLength + 1 + 2 + kMaxValueLength + 1;

// Header names are ASCII; the C library's tolower would consult the locale
// for every byte of every header of every part.
inline char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsLowerCase(std::string_view lower, std::string_view text) {
  if (lower.size() != text.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (lower[i] != asciiLower(text[i])) return false;
  }
  return true;
}

bool parseInt64(std::string_view text, int64_t& out) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return false;
  out = value;
  return true;
}

int32_t parseInt32Or(std::string_view text, int32_t fallback) {
  int64_t value = 0;
  if (!parseInt64(text, value) || value < INT32_MIN || value > INT32_MAX) return fallback;
  return static_cast<int32_t>(value);
}

struct CopySink {
  uint8_t* destination;
  int32_t room;
  int32_t copied = 0;
};

vutil::Result<int32_t> copyInto(void* context, const uint8_t* bytes, int32_t length) {
  auto& sink = *static_cast<CopySink*>(context);
  const int32_t n = std::min(length, sink.room - sink.copied);
  if (n > 0) std::memcpy(sink.destination + sink.copied, bytes, static_cast<size_t>(n));
  sink.copied += std::max(n, 0);
  return vutil::Result<int32_t>::Ok(std::max(n, 0));
}

vutil::Result<int32_t> writeRing(void* context, const uint8_t* bytes, int32_t length) {
  auto& ring = *static_cast<vutil::container::SystemBuffer*>(context);
  const int32_t n = std::min(length, std::max(ring.FreeSpace(), 0));
  if (n > 0 && ring.Write(bytes, n)) return vutil::Result<int32_t>::Ok(0);
  return vutil::Result<int32_t>::Ok(n);
}

vutil::Result<int32_t> writeStream(void* context, const uint8_t* bytes, int32_t length) {
  auto& stream = *static_cast<vutil::ByteStream*>(context);
  const int32_t n = std::min(length, std::max(stream.WritableSize(), 0));
  if (n > 0 && stream.WriteBytes(bytes, n)) return vutil::Result<int32_t>::Ok(0);
  return vutil::Result<int32_t>::Ok(n);
}

}  // namespace

bool ringHas(const vutil::container::SystemBuffer& ring, int offset, std::string_view text) {
  if (offset < 0 || ring.Size() - offset < static_cast<int>(text.size())) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (ring.ByteAt(offset + static_cast<int>(i)) != static_cast<uint8_t>(text[i])) return false;
  }
  return true;
}

std::optional<int> ringFind(const vutil::container::SystemBuffer& ring, std::string_view pattern, int from, int limit) {
  const int len = static_cast<int>(pattern.size());
  const int size = ring.Size();
  from = std::max(from, 0);
  limit = std::min(limit, size - len + 1);
  if (len <= 0 || limit <= from) return std::nullopt;
  const int end = limit + len - 1;  // the last byte a match may touch, exclusive
  auto found = [&](const uint8_t* base, int n, int offset) -> std::optional<int> {
    if (n < len) return std::nullopt;
    // The first byte through memchr, the rest compared where it occurs:
    // the patterns are short, and a general search costs its set-up on
    // every one of the few calls a part makes.
    const uint8_t* at = base;
    const uint8_t* last = base + (n - len);
    while (at <= last) {
      const void* hit = std::memchr(at, static_cast<unsigned char>(pattern[0]), static_cast<size_t>(last - at + 1));
      if (hit == nullptr) return std::nullopt;
      at = static_cast<const uint8_t*>(hit);
      if (std::memcmp(at + 1, pattern.data() + 1, static_cast<size_t>(len - 1)) == 0) {
        const int match = offset + static_cast<int>(at - base);
        return match < limit ? std::optional<int>(match) : std::nullopt;
      }
      ++at;
    }
    return std::nullopt;
  };
  const int first = std::min(ring.ContiguousSize(from), end - from);
  if (auto hit = found(ring.ReadPointer(from), first, from)) return hit;
  if (from + first >= end) return std::nullopt;
  // A match across the ring's end: the len - 1 bytes on each side.
  const int seamFrom = std::max(from, from + first - (len - 1));
  const int seamEnd = std::min(end, from + first + len - 1);
  uint8_t seam[2 * 256];
  if (seamEnd - seamFrom <= static_cast<int>(sizeof seam)) {
    for (int i = seamFrom; i < seamEnd; ++i) seam[i - seamFrom] = ring.ByteAt(i);
    if (auto hit = found(seam, seamEnd - seamFrom, seamFrom)) return hit;
  } else {
    return ring.Find(pattern.data(), len);  // patterns this long are not used
  }
  const int second = from + first;
  return found(ring.ReadPointer(second), std::min(ring.ContiguousSize(second), end - second), second);
}

int NetDeviceDataParser::ReadBodyInto(const std::shared_ptr<vutil::container::SystemBuffer>& destination) {
  if (!destination) return kFailed;
  return ReadBody(destination.get(), writeRing);
}

int NetDeviceDataParser::ReadBodyInto(vutil::ByteStream& destination) { return ReadBody(&destination, writeStream); }

int NetDeviceDataParser::CopyBody(int32_t maximum, int32_t& length, uint8_t* destination) {
  length = 0;
  if (destination == nullptr || maximum < 0) return kFailed;
  CopySink sink{destination, maximum};
  const int code = ReadBody(&sink, copyInto);
  length = sink.copied;
  return code;
}

void NetDeviceDataParser::SetBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) {
  buffer_ = std::move(buffer);
}

const std::string* NetDeviceDataParser::Header(std::string_view name) const {
  for (size_t i = 0; i < headerCount_; ++i) {
    if (equalsLowerCase(headers_[i].first, name)) return &headers_[i].second;
  }
  return nullptr;
}

int NetDeviceDataParser::DeliverRemaining(void* context, Sink sink, int32_t& delivered) {
  while (remaining_ > 0) {
    const int n = std::min(remaining_, buffer_->ContiguousSize(0));
    if (n <= 0) return kPending;
    const auto taken = sink(context, buffer_->ReadPointer(0), n);
    if (!taken.ok()) return taken.error();
    const int took = std::clamp(taken.value(), 0, n);
    buffer_->Consume(took);
    remaining_ -= took;
    delivered += took;
    if (took < n) return kPending;
  }
  return 0;
}

void NetDeviceDataParser::ClearHeaderFields() {
  encrypted_ = false;
  sessionId_ = -1;
  contentLength_ = -1;
  windowSize_ = -1;
  dataSequence_ = -1;
  dataReceived_ = -1;
  contentType_.clear();
  secondText_.clear();
  headerCount_ = 0;
  announcedLength_ = -1;
}

NetDeviceDataParser::LineResult NetDeviceDataParser::TakeNextHeaderLine(int& consumed, const char* tooLongValueLog) {
  const auto lineEnd = ringFind(*buffer_, "\r\n", 0, buffer_->Size());
  if (!lineEnd) return LineResult::kMissing;
  if (*lineEnd == 0) {
    consumed = 2;
    buffer_->Consume(2);
    return LineResult::kEnd;
  }
  return TakeHeaderLine(*lineEnd, consumed, tooLongValueLog);
}

NetDeviceDataParser::LineResult NetDeviceDataParser::TakeHeaderLine(int lineEnd, int& consumed,
                                                                    const char* tooLongValueLog) {
  // Only the name, the separator and a value short enough to keep are ever
  // looked at, so a long line costs no copy.
  const int look = std::min(lineEnd, kHeaderLook);
  char bytes[kHeaderLook];
  if (look > 0) buffer_->Peek(0, look, bytes);
  const LineResult result = ReadHeaderLine(bytes, lineEnd, consumed, tooLongValueLog);
  consumed = std::min(consumed, buffer_->Size());
  buffer_->Consume(consumed);
  return result;
}

NetDeviceDataParser::LineResult NetDeviceDataParser::ReadHeaderLine(const char* bytes, int lineEnd, int& consumed,
                                                                    const char* tooLongValueLog) {
  const std::string_view line(bytes, static_cast<size_t>(std::min(lineEnd, kHeaderLook)));
  const size_t separator = line.find(": ");
  const int nameLength = separator == std::string_view::npos ? lineEnd : static_cast<int>(separator);
  if (nameLength > kMaxNameLength) {
    consumed = nameLength + 2;
    return LineResult::kNameTooLong;
  }
  consumed = lineEnd + 2;
  // The slot this name goes to: its earlier line's, or the next free one.
  size_t slot = headerCount_;
  const std::string_view rawName = line.substr(0, static_cast<size_t>(nameLength));
  for (size_t i = 0; i < headerCount_; ++i) {
    if (equalsLowerCase(headers_[i].first, rawName)) slot = i;
  }
  if (slot == headers_.size()) headers_.emplace_back();
  if (slot == headerCount_) ++headerCount_;
  std::string& name = headers_[slot].first;
  std::string& value = headers_[slot].second;
  name.assign(rawName);
  for (char& c : name) c = asciiLower(c);
  value.clear();
  const int valueLength = separator == std::string_view::npos ? 0 : lineEnd - nameLength - 2;
  if (valueLength > kMaxValueLength) {
    vutil::logPrint(vutil::kLogWarning, kTag, tooLongValueLog, static_cast<const void*>(this), valueLength + 2);
  } else if (valueLength > 0) {
    value.assign(line.substr(static_cast<size_t>(nameLength) + 2, static_cast<size_t>(valueLength)));
  }

  // Compared as views: the length first, then the bytes, with no search for
  // a terminator on every header of every part.
  using namespace std::string_view_literals;
  const std::string_view known = name;
  if (known == "content-length"sv) {
    int64_t length = 0;
    announcedLength_ = parseInt64(value, length) && length >= 0 && length <= kMaxContentLength ? length : -2;
    contentLength_ = announcedLength_ >= 0 ? static_cast<int32_t>(announcedLength_) : -1;
  } else if (known == "x-session-id"sv) {
    sessionId_ = parseInt32Or(value, -1);
  } else if (known == "x-data-window-size"sv) {
    windowSize_ = parseInt32Or(value, -1);
  } else if (known == "x-data-sequence"sv) {
    int64_t v = -1;
    dataSequence_ = parseInt64(value, v) ? v : -1;
  } else if (known == "x-data-received"sv) {
    int64_t v = -1;
    dataReceived_ = parseInt64(value, v) ? v : -1;
  } else if (known == "x-if-encrypt"sv) {
    encrypted_ = parseInt32Or(value, 0) == 1;
  } else if (known == "content-type"sv) {
    contentType_ = value;
  }
  return LineResult::kTaken;
}

}  // namespace vmedia::transport
