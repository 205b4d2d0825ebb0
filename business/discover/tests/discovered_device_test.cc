#include "business/discover/discovered_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vbusiness::discover {
namespace {

std::string repeat(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// A device name or QR text longer than its field loses whole characters:
// the record a caller receives is still UTF-8.
TEST(DiscoveredDevice, LongTextsAreCutBetweenCharacters) {
  const std::string euro = "\xE2\x82\xAC";
  DiscoverResult r;
  r.id = 0x001122AABBCCull;
  r.typeCode = 5;
  r.ip = "198.51.100.7";
  r.deviceName = repeat(euro, 50);            // 150 bytes into 128
  r.extInfo = "a" + repeat("\xC3\xA9", 200);  // 401 bytes into 257
  const ZELSDKDiscoveredDevice d = toDiscoveredDevice(r);
  EXPECT_EQ(std::string(d.deviceName), repeat(euro, 42));
  EXPECT_EQ(std::strlen(d.deviceName), 126u);
  EXPECT_EQ(std::string(d.qrCode), "a" + repeat("\xC3\xA9", 127));
  EXPECT_STREQ(d.mac, "00-11-22-AA-BB-CC");
  EXPECT_STREQ(d.ip, "198.51.100.7");
  EXPECT_STREQ(d.deviceType, "IPC");
}

}  // namespace
}  // namespace vbusiness::discover
