#include "media/transport/net_device_data_parser.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "foundation/log.h"

namespace vmedia::transport {
namespace {

constexpr const char* kTag = "DataHandler";
constexpr int kMaxNameLength = 63;
constexpr int kMaxValueLength = 255;

std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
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

int NetDeviceDataParser::ReadBodyInto(const std::shared_ptr<vutil::container::SystemBuffer>& destination) {
  if (!destination) return kFailed;
  return ReadBody(destination.get(), writeRing);
}

int NetDeviceDataParser::ReadBodyInto(vutil::ByteStream& destination) {
  return ReadBody(&destination, writeStream);
}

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
  const auto it = headers_.find(lowerCase(name));
  return it == headers_.end() ? nullptr : &it->second;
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
  headers_.clear();
  announcedLength_ = -1;
}

NetDeviceDataParser::LineResult NetDeviceDataParser::TakeHeaderLine(int lineEnd, int& consumed,
                                                                    const char* tooLongValueLog) {
  // Only the name, the separator and a value short enough to keep are ever
  // looked at, so a long line costs no copy.
  const int look = std::min(lineEnd, kMaxNameLength + 1 + 2 + kMaxValueLength + 1);
  std::string line(static_cast<size_t>(look), '\0');
  if (look > 0) buffer_->Peek(0, look, line.data());
  const size_t separator = line.find(": ");
  const int nameLength = separator == std::string::npos ? lineEnd : static_cast<int>(separator);
  if (nameLength > kMaxNameLength) {
    consumed = std::min(nameLength + 2, buffer_->Size());
    buffer_->Consume(consumed);
    return LineResult::kNameTooLong;
  }
  consumed = lineEnd + 2;
  std::string name = lowerCase(std::string_view(line).substr(0, static_cast<size_t>(nameLength)));
  std::string value;
  const int valueLength = separator == std::string::npos ? 0 : lineEnd - nameLength - 2;
  if (valueLength > kMaxValueLength) {
    vutil::logPrint(vutil::kLogWarning, kTag, tooLongValueLog, static_cast<const void*>(this), valueLength + 2);
  } else if (valueLength > 0) {
    value = line.substr(static_cast<size_t>(nameLength) + 2, static_cast<size_t>(valueLength));
  }
  buffer_->Consume(consumed);

  if (name == "content-length") {
    int64_t length = 0;
    announcedLength_ = parseInt64(value, length) && length >= 0 && length <= kMaxContentLength ? length : -2;
    contentLength_ = announcedLength_ >= 0 ? static_cast<int32_t>(announcedLength_) : -1;
  } else if (name == "x-session-id") {
    sessionId_ = parseInt32Or(value, -1);
  } else if (name == "x-data-window-size") {
    windowSize_ = parseInt32Or(value, -1);
  } else if (name == "x-data-sequence") {
    int64_t v = -1;
    dataSequence_ = parseInt64(value, v) ? v : -1;
  } else if (name == "x-data-received") {
    int64_t v = -1;
    dataReceived_ = parseInt64(value, v) ? v : -1;
  } else if (name == "x-if-encrypt") {
    encrypted_ = parseInt32Or(value, 0) == 1;
  } else if (name == "content-type") {
    contentType_ = value;
  }
  headers_[std::move(name)] = std::move(value);
  return LineResult::kTaken;
}

}  // namespace vmedia::transport
