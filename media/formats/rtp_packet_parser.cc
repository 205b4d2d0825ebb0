/*
 * Splits one RTP packet in place. Parse reads the fixed header, moves a position past the CSRC
 * list and the optional extension, and pulls the end back over the padding; what lies between the
 * two is the payload. The payload and extension pointers point into the caller's buffer, which
 * must outlive their use. ParseExtension works on what the last Parse stored, so it comes after
 * it.
 */
#include "media/formats/rtp_packet_parser.h"

namespace vmedia::demux {

namespace {
uint32_t be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
}  // namespace

bool RTPPacketParser::Parse(const uint8_t* data, int length) {
  *this = RTPPacketParser{};
  if (data == nullptr || length < 12) return false;
  version = data[0] >> 6;
  padding = (data[0] & 0x20) != 0;
  extension = (data[0] & 0x10) != 0;
  csrcCount = data[0] & 0x0F;
  marker = (data[1] & 0x80) != 0;
  payloadType = data[1] & 0x7F;
  sequence = static_cast<uint16_t>((data[2] << 8) | data[3]);
  timestamp = be32(data + 4);
  ssrc = be32(data + 8);
  if (version != 2) return false;
  // The position skips the whole CSRC list although csrcs keeps at most kMaxCsrcs of it: with 10
  // CSRCs pos is 12 + 40 = 52 while 8 are stored.
  int pos = 12 + 4 * csrcCount;
  if (pos > length) return false;
  for (int i = 0; i < csrcCount && i < kMaxCsrcs; ++i) csrcs[i] = be32(data + 12 + 4 * i);
  if (extension) {
    if (pos + 4 > length) return false;
    extensionProfile = (data[pos] << 8) | data[pos + 1];
    // The length field counts 32-bit words, so a field of 2 means 8 bytes.
    extensionLength = 4 * ((data[pos + 2] << 8) | data[pos + 3]);
    pos += 4;
    if (extensionLength > length - pos) return false;
    extensionData = data + pos;
    pos += extensionLength;
  }
  int end = length;
  if (padding) {
    // The last byte counts the padding, itself included.
    const int count = data[length - 1];
    // A count equal to what is left is accepted and gives an empty payload.
    if (count < 1 || count > end - pos) return false;
    end -= count;
  }
  payload = data + pos;
  payloadLength = end - pos;
  return true;
}

void RTPPacketParser::ParseExtension(int64_t* utcMs, bool* smartCoded, bool* noValidTimestamp) const {
  *utcMs = -1;
  *smartCoded = false;
  *noValidTimestamp = false;
  if (extensionData == nullptr) return;
  const uint8_t* p = extensionData;
  const int n = extensionLength;
  if (extensionProfile == 1) {
    if (n < 8) return;
    const uint64_t micros = (static_cast<uint64_t>(be32(p)) << 32) | be32(p + 4);
    *utcMs = static_cast<int64_t>(micros / 1000);
  } else if (extensionProfile == 0x0100) {
    int pos = 0;
    while (pos < n) {
      const int element = p[pos];
      int size;
      switch (element) {
        case 1:
          size = 4;
          break;
        case 2:
          size = 8;
          break;
        case 3:
          size = 4;
          break;
        case 4:
          size = 8;
          break;
        default:
          size = 1;  // padding between elements
          break;
      }
      // An element cut off by the end of the extension stops the walk; what earlier elements set
      // stays.
      if (pos + size > n) return;
      if (element == 3) {
        if (p[pos + 3] == 1) *smartCoded = true;
        if (p[pos + 3] == 2) *noValidTimestamp = true;
      } else if (element == 4) {
        *utcMs = static_cast<int64_t>(be32(p + pos + 4)) * 1000;
      }
      pos += size;
    }
  }
}

}  // namespace vmedia::demux
