// The codec of every draft-18 QUIC frame: PADDING 0x00, PING 0x01, ACK
// 0x02/0x03, RESET_STREAM 0x04, STOP_SENDING 0x05, CRYPTO 0x06, NEW_TOKEN
// 0x07, STREAM 0x08-0x0f, MAX_DATA 0x10, MAX_STREAM_DATA 0x11, MAX_STREAMS
// 0x12/0x13, DATA_BLOCKED 0x14, STREAM_DATA_BLOCKED 0x15, STREAMS_BLOCKED
// 0x16/0x17, NEW_CONNECTION_ID 0x18, RETIRE_CONNECTION_ID 0x19,
// PATH_CHALLENGE 0x1a, PATH_RESPONSE 0x1b, CONNECTION_CLOSE 0x1c/0x1d.
// Draft-18 error codes are 16 bits wide.
//
// Decoded data (CRYPTO and STREAM bytes, tokens, reasons) are views into the
// packet's plaintext, valid as long as it is. Pure functions; any thread.
#pragma once

#include <array>
#include <variant>
#include <vector>

#include "net/quic/packet.h"
#include "net/quic/wire.h"

namespace vnet::quic {

struct PaddingFrame {
  size_t count = 1;
};  // a run of 0x00 bytes
struct PingFrame {};
struct AckRange {
  uint64_t gap = 0;
  uint64_t length = 0;
};
struct AckFrame {
  uint64_t largest = 0;
  uint64_t delay = 0;
  uint64_t firstRange = 0;
  std::vector<AckRange> ranges;
  bool ecn = false;
  uint64_t ect0 = 0, ect1 = 0, ce = 0;
};
struct ResetStreamFrame {
  uint64_t streamId = 0;
  uint16_t error = 0;
  uint64_t finalSize = 0;
};
struct StopSendingFrame {
  uint64_t streamId = 0;
  uint16_t error = 0;
};
struct CryptoFrame {
  uint64_t offset = 0;
  ByteView data;
};
struct NewTokenFrame {
  ByteView token;
};
struct StreamFrame {
  uint64_t streamId = 0;
  uint64_t offset = 0;
  bool fin = false;
  bool explicitLength = true;
  ByteView data;
};
struct MaxDataFrame {
  uint64_t max = 0;
};
struct MaxStreamDataFrame {
  uint64_t streamId = 0;
  uint64_t max = 0;
};
struct MaxStreamsFrame {
  bool uni = false;
  uint64_t max = 0;
};
struct DataBlockedFrame {
  uint64_t limit = 0;
};
struct StreamDataBlockedFrame {
  uint64_t streamId = 0;
  uint64_t limit = 0;
};
struct StreamsBlockedFrame {
  bool uni = false;
  uint64_t limit = 0;
};
struct NewConnectionIdFrame {
  uint64_t sequence = 0;
  ConnectionId cid;
  std::array<uint8_t, 16> resetToken{};
};
struct RetireConnectionIdFrame {
  uint64_t sequence = 0;
};
struct PathChallengeFrame {
  std::array<uint8_t, 8> data{};
};
struct PathResponseFrame {
  std::array<uint8_t, 8> data{};
};
struct ConnectionCloseFrame {
  bool application = false;
  uint16_t error = 0;
  uint64_t frameType = 0;
  ByteView reason;
};

using Frame = std::variant<PaddingFrame, PingFrame, AckFrame, ResetStreamFrame, StopSendingFrame, CryptoFrame,
                           NewTokenFrame, StreamFrame, MaxDataFrame, MaxStreamDataFrame, MaxStreamsFrame,
                           DataBlockedFrame, StreamDataBlockedFrame, StreamsBlockedFrame, NewConnectionIdFrame,
                           RetireConnectionIdFrame, PathChallengeFrame, PathResponseFrame, ConnectionCloseFrame>;

// Decodes one frame at the reader's position. 0, or kErrQuicTruncated,
// kErrQuicMalformed, kErrQuicFrameType.
int32_t decodeFrame(WireReader& r, Frame& out);
// Encodes one frame; false when the writer has no room or a value cannot be
// encoded. A StreamFrame without explicitLength runs to the packet's end.
bool encodeFrame(WireWriter& w, const Frame& frame);

// Whether a frame may appear in Initial and Handshake packets (draft-18:
// CRYPTO, ACK, PADDING and CONNECTION_CLOSE of the transport).
bool allowedInHandshakePackets(const Frame& frame);

}  // namespace vnet::quic
