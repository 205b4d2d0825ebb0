// MultitransParser: splits a MULTITRANS stream into RTSP interleaved frames
// ('$', channel, 16-bit big-endian length, payload; the frame handed out
// includes its 4-byte header) and RTSP-like text messages (a status line or
// a MULTITRANS request line, header lines, an optional body).
//
// After a frame the next bytes must start another frame or a message, or
// the parser drops bytes and resynchronises. A strict parser waits for
// those bytes before it hands a frame out; a non-strict one takes a frame
// that follows a whole unit by its length alone, and checks the bytes after
// a frame only where it resynchronised (bytes were dropped before it). What
// is handed out thus never depends on how the bytes were split. A frame
// that could never be whole in the ring is not taken. A message body must
// be announced within 0..kMaxContentLength and fit the ring, or the stream
// is kFailed.
//
// Threads and ownership: as NetDeviceDataParser.
#pragma once

#include <cstdint>
#include <string>

#include "media/transport/net_device_data_parser.h"

namespace vmedia::transport {

class MultitransParser : public NetDeviceDataParser {
 public:
  enum State : int {
    kStateSync = 1,
    kStateFrameHeader = 2,
    kStateMessageHeader = 3,
    kStateMessageReady = 4,
    kStateHandedOut = 5,
  };
  enum Kind : int { kResponse = 0, kRequest = 1 };

  // acceptMultitrans: device-sent MULTITRANS requests count as messages.
  // No owner turns it on yet; without it they are resynchronised over.
  explicit MultitransParser(bool strict, bool acceptMultitrans = false);

  int Parse() override;
  void Reset() override;
  // Returns kPending while bytes of the unit remain and kBodyDone after.
  int ReadBody(void* context, Sink sink) override;

  // Drops n bytes of the current unit (at most what remains).
  void Skip(int32_t n);
  int32_t status() const { return status_; }
  int32_t channel() const { return channel_; }
  int kind() const { return kind_; }
  int state() const { return state_; }
  bool acceptedWithoutLookAhead() const { return acceptedWithoutLookAhead_; }
  // The unit's length and how much of it was consumed so far.
  int32_t unitLength() const { return unitLength_; }
  int32_t unitConsumed() const { return unitLength_ - remaining_; }
  // The value of a Digest WWW-Authenticate line of the message, if it had
  // one, whatever other challenges followed it.
  const std::string& digestChallenge() const { return digestChallenge_; }

 private:
  int Sync();
  int FrameHeader();
  int MessageHeader();
  // Drops n bytes in front of the next unit: the stream is out of step.
  void Drop(int n);

  int kind_ = kResponse;
  int state_ = kStateSync;
  bool strict_;
  bool acceptedWithoutLookAhead_ = false;
  // The bytes at the front follow a whole unit, nothing dropped since.
  bool aligned_ = true;
  int32_t status_ = 200;
  int32_t channel_ = -1;
  bool acceptMultitrans_;
  bool unitIsFrame_ = false;
  int32_t unitLength_ = 0;
  std::string digestChallenge_;
};

}  // namespace vmedia::transport
