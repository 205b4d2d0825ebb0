// Builds discovery messages and frames for tests: elements in the order
// given, the header filled in, the checksum in the carrier's flavour.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "business/discover/discovery_message.h"

namespace vbusiness::discover::test {

struct TestElement {
  uint16_t type;
  std::vector<uint8_t> value;
};

inline TestElement textElement(uint16_t type, const std::string& text) {
  return {type, std::vector<uint8_t>(text.begin(), text.end())};
}
inline TestElement byteElement(uint16_t type, uint8_t b) { return {type, {b}}; }
inline TestElement be16Element(uint16_t type, uint16_t v) {
  return {type, {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}};
}

inline std::vector<uint8_t> buildMessage(uint8_t messageType, const std::vector<TestElement>& elements,
                                         ChecksumFlavour flavour) {
  std::vector<uint8_t> m(kDiscoveryHeaderLength, 0);
  m[0] = 1;
  m[1] = messageType;
  m[2] = 14;
  m[4] = 0xE1;
  m[5] = 0x2B;
  m[6] = 0x83;
  m[7] = 0xC7;
  for (const auto& e : elements) {
    m.push_back(static_cast<uint8_t>(e.type >> 8));
    m.push_back(static_cast<uint8_t>(e.type));
    m.push_back(static_cast<uint8_t>(e.value.size() >> 8));
    m.push_back(static_cast<uint8_t>(e.value.size()));
    m.insert(m.end(), e.value.begin(), e.value.end());
  }
  writeBe16(&m[kOffsetPayloadLength], static_cast<uint16_t>(m.size() - kDiscoveryHeaderLength));
  writeBe16(&m[kOffsetChecksum], discoveryChecksum(m.data(), m.size(), flavour));
  return m;
}

// Recomputes the checksum after a test changed the bytes.
inline void reseal(std::vector<uint8_t>* m, size_t offset, ChecksumFlavour flavour, size_t length) {
  writeBe16(&(*m)[offset + kOffsetChecksum], 0);
  writeBe16(&(*m)[offset + kOffsetChecksum], discoveryChecksum(m->data() + offset, length, flavour));
}

inline std::vector<uint8_t> ethernetFrame(const std::vector<uint8_t>& message, uint16_t etherType = 0x8110) {
  std::vector<uint8_t> f = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
  f.push_back(static_cast<uint8_t>(etherType >> 8));
  f.push_back(static_cast<uint8_t>(etherType));
  f.insert(f.end(), message.begin(), message.end());
  return f;
}

}  // namespace vbusiness::discover::test
