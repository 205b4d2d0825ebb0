// Encoder: the interface through which the encode stage turns decoded Frames
// back into compressed Packets for recording, transcoding and talk. One
// encoder per stream, opened once, then fed by one thread-pool task at a
// time: SendFrame and ReceivePacket until ReceivePacket says it needs more,
// SendDrain and ReceivePacket until it gives kEncodeEnd at the end.
//
// No lock: an encoder belongs to the task that runs it.
#pragma once

#include <cstdint>
#include <memory>

#include "media/frame/frame.h"
#include "media/frame/packet.h"

namespace vmedia::codec {

// Results of SendDrain, SendFrame and ReceivePacket.
enum EncodeResult : int {
  kEncodeOk = 0,
  kEncodeEnd = 1,      // ReceivePacket after a drain, nothing left
  kEncodeAgain = -3,   // SendFrame: take packets first; ReceivePacket: more frames needed
  kEncodeFailed = -1,  // a failure, or not open
};

// -1 means not given. The first two fields are carried for the caller and
// read by no encoder.
struct EncoderParams {
  int32_t reserved0 = -1;
  int32_t reserved1 = -1;
  int32_t gopLength = -1;
  int32_t width = -1;
  int32_t height = -1;
  int32_t bitRate = -1;
  int32_t sampleRate = -1;
  int32_t channels = -1;
};

class Encoder {
 public:
  virtual ~Encoder() = default;
  Encoder() = default;
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Changes what the encoder's settings say; it does not reopen it.
  virtual bool Reconfigure(const EncoderParams& params) = 0;
  virtual EncoderParams GetParams() const = 0;
  virtual int Flush() = 0;
  // No more frames will come; the remaining packets are to be returned.
  virtual int SendDrain() = 0;
  // The frame stays the caller's; it may be rewritten in place (resampled
  // or converted) by the encoder.
  virtual int SendFrame(Frame* frame) = 0;
  virtual int ReceivePacket(Packet* packet) = 0;
  // A copy of the codec's global header (parameter sets); null, with *size
  // 0, when there is none.
  virtual std::unique_ptr<uint8_t[]> GetExtraData(int* size) const = 0;
};

}  // namespace vmedia::codec
