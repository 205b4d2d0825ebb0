// NetDeviceDataParser: the byte-level reader under the multipart and
// MULTITRANS handlers. Parse finds the next unit (part, frame or message) in
// the receive ring and fills the header fields; the body is then handed out
// through ReadBody (or its siblings), which consume exactly what the sink
// took, so a unit may be delivered over several rounds.
//
// Parse codes: kNeedMore (-3), kPending (-2: the current unit still has bytes
// to deliver, or the parser resynchronised), kFailed (-1: the stream cannot be
// parsed), kPartReady (0), kEndSeen (1), kFrameReady (2), kMessageReady (3).
//
// Threads: the owner's thread only; the ring's producer may add bytes
// meanwhile, which the parser sees on its next call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/byte_stream.h"
#include "foundation/result.h"
#include "foundation/system_buffer.h"

namespace vmedia::transport {

class NetDeviceDataParser {
 public:
  enum Code : int {
    kNeedMore = -3,
    kPending = -2,
    kFailed = -1,
    kPartReady = 0,
    kEndSeen = 1,
    kFrameReady = 2,
    kMessageReady = 3,
  };
  // What a body reader returns besides the parse codes: the unit is done.
  static constexpr int kBodyDone = 1;
  // The largest body a peer may announce; larger is an unparsable stream
  // (the receive side allocates from this figure).
  static constexpr int64_t kMaxContentLength = 4 * 1024 * 1024;

  // Takes up to length bytes: the count taken, or an error code that the
  // body reader passes back unchanged.
  using Sink = vutil::Result<int32_t> (*)(void* context, const uint8_t* bytes, int32_t length);

  NetDeviceDataParser() = default;
  virtual ~NetDeviceDataParser() = default;
  NetDeviceDataParser(const NetDeviceDataParser&) = delete;
  NetDeviceDataParser& operator=(const NetDeviceDataParser&) = delete;

  virtual int Parse() = 0;
  virtual void Reset() = 0;
  // Hands the sink the unit's bytes now due (contiguous ones first, then the
  // rest after the ring's end) and consumes what it took: kPending when it
  // took less than offered, the sink's error, or the unit's own "done" code.
  virtual int ReadBody(void* context, Sink sink) = 0;
  virtual int ReadBodyInto(const std::shared_ptr<vutil::container::SystemBuffer>& destination);
  virtual int ReadBodyInto(vutil::ByteStream& destination);
  // Copies at most maximum bytes into destination; length gets the count.
  virtual int CopyBody(int32_t maximum, int32_t& length, uint8_t* destination);
  virtual void SetBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer);

  // Bytes of the current unit due now and not yet consumed.
  int32_t remaining() const { return remaining_; }
  bool encrypted() const { return encrypted_; }
  int32_t sessionId() const { return sessionId_; }
  int32_t contentLength() const { return contentLength_; }
  int32_t windowSize() const { return windowSize_; }
  int64_t dataSequence() const { return dataSequence_; }
  int64_t dataReceived() const { return dataReceived_; }
  const std::string& contentType() const { return contentType_; }
  // The value of a header of the current unit, names in any letter case.
  const std::string* Header(std::string_view name) const;
  const std::shared_ptr<vutil::container::SystemBuffer>& buffer() const { return buffer_; }

 protected:
  // Outcome of reading one header line.
  enum class LineResult { kTaken, kNameTooLong, kEnd, kMissing };
  void ClearHeaderFields();
  // Hands the sink the remaining bytes of the unit (contiguous ones first,
  // then those after the ring's end) and consumes what it took: 0 once all
  // were taken, kPending when it took less, or the sink's error. delivered
  // grows by the bytes taken.
  int DeliverRemaining(void* context, Sink sink, int32_t& delivered);
  // Reads the header line at the start of the ring, which ends at lineEnd
  // (the offset of its CR LF), and consumes it. A name longer than 63
  // characters consumes only the name and ": " and gives kNameTooLong
  // (consumed reports how much was dropped); a value of 256 characters or
  // more is taken as empty.
  LineResult TakeHeaderLine(int lineEnd, int& consumed, const char* tooLongValueLog);
  // The same for a line at bytes that the caller consumes itself: consumed
  // gets the count to drop. bytes holds at least the line's first
  // min(lineEnd, 322) bytes; no more are read.
  LineResult ReadHeaderLine(const char* bytes, int lineEnd, int& consumed, const char* tooLongValueLog);
  // The header line at the start of the ring through TakeHeaderLine, or
  // kEnd after consuming the empty line, or kMissing without a whole line.
  LineResult TakeNextHeaderLine(int& consumed, const char* tooLongValueLog);
  // The Content-Length as announced: -1 when missing, -2 when it is not a
  // number in 0..kMaxContentLength.
  int64_t announcedLength() const { return announcedLength_; }

  int32_t remaining_ = 0;
  std::shared_ptr<vutil::container::SystemBuffer> buffer_;
  bool encrypted_ = false;
  int32_t sessionId_ = -1;
  int32_t contentLength_ = -1;
  int32_t windowSize_ = -1;
  int64_t dataSequence_ = -1;
  int64_t dataReceived_ = -1;
  std::string contentType_;
  std::string secondText_;  // cleared with the header fields, never filled
  // Every header line of the unit, lower-case names, a later duplicate
  // overwriting the earlier one. The slots are kept across units so that a
  // part's headers cost no allocation once the stream is running.
  std::vector<std::pair<std::string, std::string>> headers_;
  size_t headerCount_ = 0;
  int64_t announcedLength_ = -1;
  const char* logOwner_ = "";
};

// Whether the ring at offset holds these bytes.
bool ringHas(const vutil::container::SystemBuffer& ring, int offset, std::string_view text);
// The offset of the first occurrence of pattern that starts in [from,
// limit) of the readable bytes (it may run past limit, not past the data),
// also across the ring's end. Searches whole contiguous runs at a time, so
// the parsers can look for delimiters in large parts at memory speed and
// never scan further than the unit they are reading.
std::optional<int> ringFind(const vutil::container::SystemBuffer& ring, std::string_view pattern, int from, int limit);

}  // namespace vmedia::transport
