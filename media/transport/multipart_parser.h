// MultipartParser: reads the parts of a multipart device stream.
//
//   "--" boundary CR LF, header lines, CR LF, Content-Length body bytes,
//   CR LF ... and at the end "--" boundary "--".
//
// Garbage before a delimiter is dropped. A body not followed by CR LF (or a
// part larger than the ring) is delivered in scan mode: the bytes are
// searched for the delimiter, so a part cut short by the device ends where
// the next one starts, and a delimiter prefix at the end of what is buffered
// is held back until it can be told apart. Content-Length must be given and
// lie in 0..kMaxContentLength, and a JSON part must fit the ring; anything
// else is kFailed (the owner reports an unparsable stream and resets).
//
// Threads and ownership: as NetDeviceDataParser.
#pragma once

#include <cstdint>
#include <string>

#include "media/transport/net_device_data_parser.h"

namespace vmedia::transport {

class MultipartParser : public NetDeviceDataParser {
 public:
  enum State : int { kStateNone = 0, kStateBoundary = 1, kStateHeaders = 2, kStateBody = 3 };
  enum Mode : int { kModeCheck = 0, kModeWhole = 1, kModeScan = 2 };

  int Parse() override;
  void Reset() override;
  // Returns 0 while the part is unfinished and kBodyDone once it is.
  int ReadBody(void* context, Sink sink) override;
  void SetBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) override;
  // Bytes of the current part delivered so far.
  int32_t DeliveredCount() const { return delivered_; }
  // Bytes the current unit still has to hand out or skip, trailer included.
  int32_t pending() const { return remaining_ + trailer_; }

  // Sets the receive boundary; an empty text changes nothing.
  void SetBoundary(const std::string& boundary);
  int state() const { return state_; }
  int mode() const { return mode_; }

 private:
  int ParseBoundary();
  int ParseHeaders();
  // ParseHeaders for a header block that lies whole before the ring's end;
  // kNotInPlace when it does not (or is not complete yet).
  int ParseHeadersInPlace();
  static constexpr int kNotInPlace = -100;
  // Drops drop bytes (up to the end of a name that is too long), reports
  // it and starts over at the next delimiter.
  int NameTooLong(int drop, int consumed);
  // After the header lines: checks the body's announcement, starts the body.
  int HeadersTaken();
  int ParseBody();
  // The part's body bytes before a delimiter found at offset cut.
  int CutAtDelimiter(int cut, const char* log);

  int state_ = kStateNone;
  int mode_ = kModeCheck;
  int32_t delivered_ = 0;
  int32_t trailer_ = 0;
  int32_t heldBack_ = -1;
  std::string delimiter_;
  std::string endDelimiter_;
};

}  // namespace vmedia::transport
