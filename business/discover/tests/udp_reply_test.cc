#include <gtest/gtest.h>

#include <string>

#include "business/discover/tests/discovery_test_messages.h"
#include "business/discover/udp_broadcast_probe.h"

namespace vbusiness::discover {
namespace {

using test::be16Element;
using test::byteElement;
using test::TestElement;
using test::textElement;

std::vector<uint8_t> reply(uint8_t type, const std::vector<TestElement>& elements) {
  return test::buildMessage(type, elements, ChecksumFlavour::kUdp);
}

UdpReplyVerdict parse(const std::vector<uint8_t>& d, UdpDeviceRecord* r) {
  return parseUdpAdvertisement(d.data(), d.size(), r);
}

TEST(UdpReply, ReadsEveryElementIntoItsField) {
  UdpDeviceRecord r;
  const std::vector<uint8_t> d = reply(1, {textElement(5, "00:11:22:AA:BB:CC"),
                                           textElement(6, "Cam%20X"),
                                           byteElement(7, 5),
                                           textElement(8, "198.51.100.7"),
                                           textElement(9, "nine"),
                                           textElement(10, "ten"),
                                           textElement(14, "Front door"),
                                           textElement(11, "eleven!!!"),
                                           textElement(18, "http://198.51.100.7/svc"),
                                           be16Element(19, 8000),
                                           textElement(24, "QR-0001"),
                                           {25, {0xFE, 'S', 'u', 'b'}},
                                           byteElement(41, 0xFF),
                                           byteElement(44, 0x80),
                                           {99, {1, 2, 3}}});
  ASSERT_EQ(parse(d, &r), UdpReplyVerdict::kAccepted);
  EXPECT_STREQ(r.deviceMac, "00:11:22:AA:BB:CC");
  EXPECT_STREQ(r.model, "Cam%20X");
  EXPECT_EQ(r.deviceType, 5);
  EXPECT_STREQ(r.ip, "198.51.100.7");
  EXPECT_STREQ(r.text9, "nine");
  EXPECT_STREQ(r.deviceInfo, "Front door");  // the later of 10 and 14
  EXPECT_STREQ(r.text11, "eleven!!");        // cut to its 9-byte field
  EXPECT_STREQ(r.serviceAddress, "http://198.51.100.7/svc");
  EXPECT_EQ(r.httpPort, 8000);
  EXPECT_STREQ(r.extInfo, "QR-0001");
  EXPECT_EQ(r.subType, -2);
  EXPECT_STREQ(r.subTypeName, "Sub");
  EXPECT_EQ(r.elem41, -1);  // one-byte values read signed here
  EXPECT_EQ(r.elem44, -128);
}

TEST(UdpReply, RecorderAdvertisementsAndOneByteRules) {
  const struct {
    uint8_t messageType;
    std::vector<TestElement> elements;
    int type;
    int elem41;
    int elem44;
  } cases[] = {
      {4, {byteElement(7, 5)}, 6, 0, 0},
      {4, {byteElement(7, 40)}, 40, 0, 0},
      {4, {}, 6, 0, 0},
      {3, {byteElement(7, 15)}, 15, 0, 0},                    // any type but 2 is an advertisement
      {1, {byteElement(7, 5), be16Element(41, 1)}, 5, 0, 0},  // element 41 needs length 1
      {1, {{44, {}}, {41, {}}, {7, {}}}, 0, 0, 0},            // empty one-byte elements read nothing
  };
  for (const auto& c : cases) {
    UdpDeviceRecord r;
    ASSERT_EQ(parse(reply(c.messageType, c.elements), &r), UdpReplyVerdict::kAccepted);
    EXPECT_EQ(r.deviceType, c.type);
    EXPECT_EQ(r.elem41, c.elem41);
    EXPECT_EQ(r.elem44, c.elem44);
  }
}

TEST(UdpReply, HostileDatagramsAreDropped) {
  const std::vector<uint8_t> good = reply(1, {textElement(5, "00:11:22:AA:BB:CC"), textElement(14, "x")});
  std::vector<uint8_t> lying = good;
  writeBe16(&lying[kOffsetPayloadLength], 2000);
  test::reseal(&lying, 0, ChecksumFlavour::kUdp, lying.size());
  std::vector<uint8_t> torn = good;
  writeBe16(&torn[torn.size() - 1 - 2], 900);  // the last element claims 900 bytes
  test::reseal(&torn, 0, ChecksumFlavour::kUdp, torn.size());
  std::vector<uint8_t> flipped = good;
  ASSERT_FALSE(flipped.empty());
  flipped[flipped.size() - 1] ^= 0x20;
  std::vector<uint8_t> magic = good;
  magic[5] = 0;
  test::reseal(&magic, 0, ChecksumFlavour::kUdp, magic.size());
  std::vector<uint8_t> rawFlavour = test::buildMessage(1, {textElement(5, "00:11:22:AA:BB:CC")}, ChecksumFlavour::kRaw);

  const struct {
    const char* what;
    std::vector<uint8_t> datagram;
    UdpReplyVerdict expected;
  } cases[] = {
      {"empty", {}, UdpReplyVerdict::kTooShort},
      {"13 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 13), UdpReplyVerdict::kTooShort},
      {"payload length lies", lying, UdpReplyVerdict::kMalformed},
      {"element runs past the datagram", torn, UdpReplyVerdict::kMalformed},
      {"flipped bit", flipped, UdpReplyVerdict::kBadChecksum},
      {"raw-flavour checksum on an odd length", rawFlavour, UdpReplyVerdict::kBadChecksum},
      {"wrong magic", magic, UdpReplyVerdict::kBadMagic},
      {"our own request", buildDiscoveryRequest(ChecksumFlavour::kUdp), UdpReplyVerdict::kRequest},
  };
  for (const auto& c : cases) {
    UdpDeviceRecord r;
    EXPECT_EQ(parse(c.datagram, &r), c.expected) << c.what;
    EXPECT_EQ(r.deviceMac[0], '\0') << c.what;
  }
}

}  // namespace
}  // namespace vbusiness::discover
