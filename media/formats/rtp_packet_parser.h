// RTPPacketParser: the fixed header, CSRCs, header extension and padding of
// one RTP packet (RFC 3550), and the device's extension profiles that carry
// a frame's wall-clock time and its two marks.
//
// A packet whose header, CSRCs, extension or padding do not fit its body is
// refused; the payload never includes the padding. Plain value; one thread.
#pragma once

#include <cstdint>

namespace vmedia::demux {

class RTPPacketParser {
 public:
  static constexpr int kMaxCsrcs = 8;

  // False (the packet is to be dropped) for a body shorter than its own
  // header, CSRCs, extension or padding, or a version other than 2.
  bool Parse(const uint8_t* data, int length);

  // Reads the extension's profile 1 (a 64-bit time in microseconds) or
  // 0x0100 (elements), within the extension's bytes. utcMs stays -1 and the
  // marks false when it carries none.
  void ParseExtension(int64_t* utcMs, bool* smartCoded, bool* noValidTimestamp) const;

  int version = 0;
  bool padding = false;
  bool extension = false;
  int csrcCount = 0;
  bool marker = false;
  int payloadType = 0;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  uint32_t csrcs[kMaxCsrcs] = {};
  int extensionProfile = -1;
  const uint8_t* extensionData = nullptr;
  int extensionLength = 0;  // bytes, after the 4-byte extension header
  const uint8_t* payload = nullptr;
  int payloadLength = 0;
};

}  // namespace vmedia::demux
