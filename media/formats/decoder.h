// Decoder: the interface through which the decode stage turns compressed
// access units into Frames. One decoder per stream, opened once with the
// stream's description, then driven by one thread-pool task at a time:
// SendPacket and ReceiveFrame until ReceiveFrame says to wait, SendDrain and
// ReceiveFrame until it gives kDecodeEnd at the end, Flush at a seek.
//
// No lock: a decoder belongs to the task that runs it.
#pragma once

#include <cstdint>

#include "media/frame/frame.h"

namespace vmedia::codec {

// Results of SendDrain, SendPacket and ReceiveFrame.
enum DecodeResult : int {
  kDecodeOk = 0,
  kDecodeEnd = 1,        // ReceiveFrame after a drain, nothing left
  kDecodeAgain = -3,     // SendPacket: take frames first; ReceiveFrame: more input
  kDecodeExternal = -4,  // a failure inside the external library
  kDecodeFailed = -1,    // any other failure, or not open
};

// One compressed access unit; the bytes stay the caller's and are read only
// during SendPacket.
struct PacketDesc {
  const uint8_t* data = nullptr;
  int32_t size = 0;
  int64_t pts = 0;
};

// The stream's parameter sets as received, start codes included.
struct ParameterSets {
  int32_t vpsLength = 0;
  uint8_t vps[128] = {};
  int32_t spsLength = 0;
  uint8_t sps[512] = {};
  int32_t ppsLength = 0;
  uint8_t pps[128] = {};
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  Decoder() = default;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Drops everything inside; the pending count becomes 0.
  virtual int Flush() = 0;
  // No more packets will come; the remaining frames are to be returned.
  virtual int SendDrain() = 0;
  virtual int SendPacket(const PacketDesc* packet) = 0;
  virtual int ReceiveFrame(Frame* frame) = 0;

  // Packets accepted and not yet returned as frames.
  int32_t Pending() const { return pending_; }

 protected:
  int32_t pending_ = 0;
};

}  // namespace vmedia::codec
