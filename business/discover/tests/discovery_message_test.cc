#include "business/discover/discovery_message.h"

#include <gtest/gtest.h>

#include "business/discover/raw_ethernet_probe.h"
#include "business/discover/tests/discovery_test_messages.h"

namespace vbusiness::discover {
namespace {

TEST(DiscoveryMessage, RequestIsTheFixed35BytesInBothFlavours) {
  std::vector<uint8_t> expected = {0x01, 0x02, 0x0E, 0x00, 0xE1, 0x2B, 0x83, 0xC7, 0x8B,
                                   0xDF, 0x00, 0x15, 0x00, 0x00, 0x00, 0x05, 0x00, 0x11};
  expected.resize(35, 0);
  EXPECT_EQ(buildDiscoveryRequest(ChecksumFlavour::kRaw), expected);
  EXPECT_EQ(buildDiscoveryRequest(ChecksumFlavour::kUdp), expected);

  const std::vector<uint8_t> frame = buildDiscoveryFrame({0x02, 0x11, 0x22, 0x33, 0x44, 0x55});
  ASSERT_EQ(frame.size(), 49u);
  EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 14),
            (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x81, 0x10}));
  EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 14, frame.end()), expected);
}

TEST(DiscoveryMessage, OddLastByteCountsHighForRawAndLowForUdp) {
  std::vector<uint8_t> m = buildDiscoveryRequest(ChecksumFlavour::kRaw);
  m[34] = 0x01;
  m[8] = m[9] = 0;
  const uint16_t raw = discoveryChecksum(m.data(), m.size(), ChecksumFlavour::kRaw);
  const uint16_t udp = discoveryChecksum(m.data(), m.size(), ChecksumFlavour::kUdp);
  EXPECT_EQ(raw, 0x8ADF);
  EXPECT_EQ(udp, 0x8BDE);
  writeBe16(&m[8], raw);
  EXPECT_EQ(discoveryChecksum(m.data(), m.size(), ChecksumFlavour::kRaw), 0);
  EXPECT_NE(discoveryChecksum(m.data(), m.size(), ChecksumFlavour::kUdp), 0);
  writeBe16(&m[8], udp);
  EXPECT_EQ(discoveryChecksum(m.data(), m.size(), ChecksumFlavour::kUdp), 0);
  EXPECT_NE(discoveryChecksum(m.data(), m.size(), ChecksumFlavour::kRaw), 0);
}

TEST(DiscoveryMessage, ElementWalkStopsAtWhatWouldRunPastThePayload) {
  const struct {
    std::vector<uint8_t> payload;
    int elements;
    bool malformed;
  } cases[] = {
      {{}, 0, false},
      {{0, 5, 0, 2, 'a', 'b', 0, 7, 0, 0}, 2, false},
      {{0, 5, 0, 3, 'a', 'b'}, 0, true},   // value runs past the end
      {{0, 5, 0, 1, 'a', 0, 7}, 1, true},  // a torn element header
      {{0, 5, 0xFF, 0xFF, 'a'}, 0, true},  // a length far beyond the payload
  };
  for (const auto& c : cases) {
    ElementReader reader(c.payload.data(), c.payload.size());
    uint16_t type = 0;
    const uint8_t* value = nullptr;
    size_t n = 0;
    int count = 0;
    while (reader.Next(&type, &value, &n)) {
      EXPECT_LE(value + n, c.payload.data() + c.payload.size());
      ++count;
    }
    EXPECT_EQ(count, c.elements);
    EXPECT_EQ(reader.malformed(), c.malformed);
  }
}

}  // namespace
}  // namespace vbusiness::discover
