/*
 * Builds the discovery request, computes its checksum and walks the elements of a received
 * payload.
 */
#include "business/discover/discovery_message.h"

#include <string_view>

#include "foundation/fixed_text.h"

namespace vbusiness::discover {

uint16_t discoveryChecksum(const uint8_t* data, size_t length, ChecksumFlavour flavour) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 1 < length; i += 2) sum += readBe16(data + i);
  // For the bytes 01 02 03 the raw flavour adds 0x0300 and yields 0xFBFD; the UDP flavour adds
  // 0x0003 and yields 0xFEFA.
  if (i < length) sum += flavour == ChecksumFlavour::kRaw ? uint32_t{data[i]} << 8 : uint32_t{data[i]};
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum & 0xFFFF);
}

std::vector<uint8_t> buildDiscoveryRequest(ChecksumFlavour flavour) {
  std::vector<uint8_t> m(kDiscoveryRequestLength, 0);
  m[kOffsetVersion] = kDiscoveryVersion;
  m[kOffsetMessageType] = kMsgDiscoveryRequest;
  m[kOffsetHeaderLength] = kDiscoveryHeaderLength;
  m[kOffsetMagic] = 0xE1;
  m[kOffsetMagic + 1] = 0x2B;
  m[kOffsetMagic + 2] = 0x83;
  m[kOffsetMagic + 3] = 0xC7;
  writeBe16(&m[kOffsetPayloadLength], 21);
  writeBe16(&m[kDiscoveryHeaderLength], ME_T_MACADDR);
  writeBe16(&m[kDiscoveryHeaderLength + 2], 17);
  // Computed last, over the finished message with its checksum field still 0. The 35th byte is 0,
  // so both flavours give 0x8BDF here.
  writeBe16(&m[kOffsetChecksum], discoveryChecksum(m.data(), m.size(), flavour));
  return m;
}

bool ElementReader::Next(uint16_t* type, const uint8_t** value, size_t* valueLength) {
  if (malformed_ || offset_ >= length_) return false;
  if (length_ - offset_ < 4) {
    malformed_ = true;
    return false;
  }
  const uint16_t t = readBe16(payload_ + offset_);
  const size_t n = readBe16(payload_ + offset_ + 2);
  // Compares against what is left instead of adding to the offset, so nothing can wrap. With 6
  // bytes left, a length of 2 fits and 3 is malformed.
  if (length_ - offset_ - 4 < n) {
    malformed_ = true;
    return false;
  }
  *type = t;
  *value = payload_ + offset_ + 4;
  *valueLength = n;
  // A value length of 0 is valid and still moves on by 4, so the walk always advances.
  offset_ += 4 + n;
  return true;
}

void copyElementText(const uint8_t* value, size_t valueLength, char* field, size_t fieldSize) {
  vutil::copyText(field, fieldSize, std::string_view(reinterpret_cast<const char*>(value), valueLength));
}

}  // namespace vbusiness::discover
