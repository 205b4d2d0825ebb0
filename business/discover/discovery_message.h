// The system's own LAN discovery message: a 14-byte header and a payload of
// type-length-value elements, all numbers big-endian. The raw Ethernet probe
// and the UDP broadcast probe both carry it; only the odd-byte rule of the
// checksum differs between the two carriers.
//
// Everything here is a pure function over caller-owned bytes and reads only
// inside the length it is given.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vbusiness::discover {

inline constexpr uint16_t kDiscoveryEtherType = 0x8110;
inline constexpr uint32_t kDiscoveryMagic = 0xE12B83C7;
inline constexpr uint8_t kDiscoveryVersion = 1;
inline constexpr size_t kDiscoveryHeaderLength = 14;
inline constexpr size_t kEthernetHeaderLength = 14;
inline constexpr size_t kMaxEthernetFrameLength = 1514;
inline constexpr size_t kMaxDiscoveryPayloadLength = 1472;
inline constexpr uint16_t kDiscoveryUdpPort = 5001;
// The request: header plus one element of 4 + 17 bytes.
inline constexpr size_t kDiscoveryRequestLength = kDiscoveryHeaderLength + 21;

enum DiscoveryMessageType : uint8_t {
  kMsgAdvertisement = 1,
  kMsgDiscoveryRequest = 2,
  kMsgRecorderAdvertisement = 4,
};

// Element types with a name of their own in the protocol; the others are
// known by number only.
enum DiscoveryElementType : uint16_t {
  ME_T_MACADDR = 5,
  ME_T_DEVTYPE = 7,
  ME_T_IPADDR = 8,
  ME_T_UUID = 13,
  ME_T_DEVINFO = 14,
  ME_T_SYSFACDEF = 17,
  ME_T_HTTPPORT = 19,
};

// Header field offsets.
inline constexpr size_t kOffsetVersion = 0;
inline constexpr size_t kOffsetMessageType = 1;
inline constexpr size_t kOffsetHeaderLength = 2;
inline constexpr size_t kOffsetMagic = 4;
inline constexpr size_t kOffsetChecksum = 8;
inline constexpr size_t kOffsetPayloadLength = 10;

// The raw carrier counts a last odd byte as the high half of a 16-bit word,
// the UDP carrier as the low half.
enum class ChecksumFlavour { kRaw, kUdp };

// The RFC 1071 one's-complement checksum of length bytes, in the given
// flavour. Over a message whose checksum field holds 0 it gives the value to
// store; over a received message it gives 0 when the message is intact.
uint16_t discoveryChecksum(const uint8_t* data, size_t length, ChecksumFlavour flavour);

// The 35-byte discovery request with its checksum in the given flavour.
std::vector<uint8_t> buildDiscoveryRequest(ChecksumFlavour flavour);

inline uint16_t readBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t readBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline void writeBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Walks the elements of a payload one at a time. The walk ends cleanly when
// the payload is used up; an element whose header or value would run past
// the payload ends it as malformed, and nothing of that element is read.
class ElementReader {
 public:
  ElementReader(const uint8_t* payload, size_t length) : payload_(payload), length_(length) {}

  // True and the next element; false at the end or on a malformed element.
  bool Next(uint16_t* type, const uint8_t** value, size_t* valueLength);
  bool malformed() const { return malformed_; }

 private:
  const uint8_t* payload_;
  size_t length_;
  size_t offset_ = 0;
  bool malformed_ = false;
};

// Copies a text value into a field of fieldSize bytes: always terminated,
// and a value too long for it is cut at a UTF-8 character boundary.
void copyElementText(const uint8_t* value, size_t valueLength, char* field, size_t fieldSize);

}  // namespace vbusiness::discover
