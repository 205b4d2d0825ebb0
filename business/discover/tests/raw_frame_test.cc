#include <gtest/gtest.h>

#include <string>

#include "business/discover/raw_ethernet_probe.h"
#include "business/discover/tests/discovery_test_messages.h"

namespace vbusiness::discover {
namespace {

using test::be16Element;
using test::byteElement;
using test::ethernetFrame;
using test::TestElement;
using test::textElement;

std::vector<TestElement> mandatory(std::vector<TestElement> extra = {}) {
  std::vector<TestElement> e = {textElement(ME_T_DEVINFO, "Lobby cam"), textElement(ME_T_MACADDR, "00:11:22:AA:BB:CC"),
                                textElement(ME_T_IPADDR, "198.51.100.7"), be16Element(ME_T_HTTPPORT, 8080),
                                textElement(ME_T_UUID, "uuid:1234")};
  e.insert(e.end(), extra.begin(), extra.end());
  return e;
}

std::vector<uint8_t> advert(uint8_t type, std::vector<TestElement> elements) {
  return ethernetFrame(test::buildMessage(type, elements, ChecksumFlavour::kRaw));
}

RawFrameVerdict check(const std::vector<uint8_t>& frame, IpcdAdvertisement* out) {
  return checkAdvertisementFrame(frame.data(), frame.size(), out);
}

TEST(RawFrame, AcceptsAnAdvertisementAndReadsItsElements) {
  IpcdAdvertisement r;
  ASSERT_EQ(
      check(advert(1, mandatory({byteElement(ME_T_DEVTYPE, 5), byteElement(41, 0xFF), {ME_T_SYSFACDEF, {0, 0, 1, 2}}})),
            &r),
      RawFrameVerdict::kAccepted);
  EXPECT_STREQ(r.deviceInfo, "Lobby cam");
  EXPECT_STREQ(r.deviceMac, "00:11:22:AA:BB:CC");
  EXPECT_STREQ(r.ip, "198.51.100.7");
  EXPECT_STREQ(r.uuid, "uuid:1234");
  EXPECT_EQ(r.httpPort, 8080);
  EXPECT_EQ(r.deviceType, 5);
  EXPECT_EQ(r.elem41, 255);  // one-byte values read unsigned here
  EXPECT_EQ(r.sysFacDef, 0x102u);
}

TEST(RawFrame, DeviceTypeDefaultsAndRecorderAdvertisements) {
  const struct {
    uint8_t messageType;
    int typeElement;  // -1: none
    int expected;
  } cases[] = {{1, -1, 5}, {4, -1, 6}, {4, 5, 6}, {4, 24, 24}, {4, 56, 56}, {1, 13, 13}};
  for (const auto& c : cases) {
    std::vector<TestElement> extra;
    if (c.typeElement >= 0) extra.push_back(byteElement(ME_T_DEVTYPE, static_cast<uint8_t>(c.typeElement)));
    IpcdAdvertisement r;
    ASSERT_EQ(check(advert(c.messageType, mandatory(extra)), &r), RawFrameVerdict::kAccepted);
    EXPECT_EQ(r.deviceType, c.expected) << int(c.messageType) << "/" << c.typeElement;
  }
}

TEST(RawFrame, UuidGetsItsPrefixAndLongTextsAreCut) {
  std::vector<TestElement> e = {textElement(ME_T_DEVINFO, std::string(100, 'd')),
                                textElement(ME_T_MACADDR, "00:11:22:AA:BB:CC-and-more-text"),
                                textElement(ME_T_MACADDR, "66:77:88:99:AA:BB"),
                                textElement(ME_T_IPADDR, "198.51.100.7.and.more"),
                                be16Element(ME_T_HTTPPORT, 80),
                                textElement(ME_T_UUID, std::string(70, 'u'))};
  IpcdAdvertisement r;
  ASSERT_EQ(check(advert(1, e), &r), RawFrameVerdict::kAccepted);
  EXPECT_EQ(std::string(r.deviceInfo), std::string(32, 'd'));
  EXPECT_STREQ(r.deviceMac, "00:11:22:AA:BB:CC");  // first MAC element, cut to its field
  EXPECT_STREQ(r.ip, "198.51.100.7.an");
  EXPECT_EQ(std::string(r.uuid), "uuid:" + std::string(58, 'u'));

  e.back() = textElement(ME_T_UUID, "abcd");
  ASSERT_EQ(check(advert(1, e), &r), RawFrameVerdict::kAccepted);
  EXPECT_STREQ(r.uuid, "uuid:abcd");
}

TEST(RawFrame, HostileAndForeignFramesAreDropped) {
  const std::vector<uint8_t> good = advert(1, mandatory());
  std::vector<uint8_t> badChecksum = good;
  badChecksum[14 + 8] ^= 0x01;
  std::vector<uint8_t> lying = good;  // announces more payload than the frame holds
  writeBe16(&lying[14 + kOffsetPayloadLength], static_cast<uint16_t>(good.size()));
  test::reseal(&lying, 14, ChecksumFlavour::kRaw, good.size() - 14);
  std::vector<uint8_t> wrongMagic = good;
  wrongMagic[14 + 4] = 0;
  std::vector<TestElement> torn = mandatory();
  std::vector<uint8_t> tornElement = advert(1, torn);
  writeBe16(&tornElement[tornElement.size() - 4 - 9 + 2], 200);  // the UUID claims 200 bytes
  test::reseal(&tornElement, 14, ChecksumFlavour::kRaw, tornElement.size() - 14);
  std::vector<uint8_t> tooLong = good;
  tooLong.resize(1515, 0);
  std::vector<TestElement> noDevInfo = mandatory();
  noDevInfo.erase(noDevInfo.begin());
  std::vector<TestElement> shortPort = mandatory();
  shortPort[3] = byteElement(ME_T_HTTPPORT, 80);

  const struct {
    const char* what;
    std::vector<uint8_t> frame;
    RawFrameVerdict expected;
  } cases[] = {
      {"other EtherType", ethernetFrame(std::vector<uint8_t>(good.begin() + 14, good.end()), 0x0800),
       RawFrameVerdict::kNotDiscovery},
      {"empty", {}, RawFrameVerdict::kTooShort},
      {"Ethernet header only", std::vector<uint8_t>(good.begin(), good.begin() + 14), RawFrameVerdict::kTooShort},
      {"27 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 27), RawFrameVerdict::kTooShort},
      {"truncated payload", std::vector<uint8_t>(good.begin(), good.end() - 3), RawFrameVerdict::kTooShort},
      {"payload length lies", lying, RawFrameVerdict::kTooShort},
      {"over 1514 bytes", tooLong, RawFrameVerdict::kTooShort},
      {"wrong magic", wrongMagic, RawFrameVerdict::kBadHeader},
      {"altered checksum", badChecksum, RawFrameVerdict::kBadChecksum},
      {"own request", ethernetFrame(buildDiscoveryRequest(ChecksumFlavour::kRaw)), RawFrameVerdict::kNotAdvertisement},
      {"element runs past payload", tornElement, RawFrameVerdict::kParseFailed},
      {"no device information", advert(1, noDevInfo), RawFrameVerdict::kParseFailed},
      {"one-byte port", advert(1, shortPort), RawFrameVerdict::kParseFailed},
  };
  for (const auto& c : cases) {
    IpcdAdvertisement r;
    EXPECT_EQ(check(c.frame, &r), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace vbusiness::discover
