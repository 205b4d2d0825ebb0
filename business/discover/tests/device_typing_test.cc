#include "business/discover/device_typing.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/test_support.h"

namespace vbusiness::discover {
namespace {

UdpDeviceRecord udpRecord(int type, const char* info = "", int port = 0) {
  UdpDeviceRecord r;
  std::memset(&r, 0, sizeof r);
  r.deviceType = type;
  std::strcpy(r.deviceMac, "00:11:22:aa:bb:cc");
  std::strcpy(r.ip, "198.51.100.7");
  std::strcpy(r.deviceInfo, info);
  std::strcpy(r.model, "Model%20Z");
  std::strcpy(r.extInfo, "QR-7");
  r.httpPort = port;
  return r;
}

WsddMatchItem wsddItem(int type, const char* address, const char* xaddrs) {
  WsddMatchItem i;
  std::memset(&i, 0, sizeof i);
  i.deviceType = type;
  std::strcpy(i.endpointAddress, address);
  std::strcpy(i.serviceAddress, xaddrs);
  std::strcpy(i.name, "Cam%20A");
  std::strcpy(i.hardware, "HW%2F1");
  return i;
}

TEST(DeviceTyping, UdpKeepsItsTypesAndNamesThem) {
  const struct {
    int type;
    const char* info;
    int port;
    int kept;
    int category;
    const char* name;
    int httpPort;
  } cases[] = {
      {6, "", 0, 0, 1, "VELTRIX NVR", 80},
      {6, "Back office", 8000, 0, 1, "Back office", 8000},
      {5, "", 81, 0, 0, "VELTRIX IPC", 81},
      {56, "", 0, 0, 12, "STRONG PEPEATER BATTERY DOOR BELL", 80},
      {1, "", 0, 0, 11, "", 80},
      {15, "", 0, -1, 0, "", 0},  // QUILLON IPC is not kept from UDP
      {13, "", 0, -1, 0, "", 0},
      {99, "", 0, -1, 0, "", 0},
  };
  for (const auto& c : cases) {
    const UdpDeviceRecord r = udpRecord(c.type, c.info, c.port);
    DiscoverResult result;
    ASSERT_EQ(convertUdpDevice(&r, &result), c.kept) << c.type;
    if (c.kept != 0) continue;
    EXPECT_EQ(result.typeCode, c.type);
    EXPECT_EQ(result.category, c.category);
    EXPECT_EQ(result.deviceName, c.name);
    EXPECT_EQ(result.httpPort, c.httpPort);
    EXPECT_EQ(result.id, 0x001122AABBCCu);
    EXPECT_EQ(result.model, "Model Z");
    EXPECT_EQ(result.extInfo, "QR-7");
    EXPECT_EQ(result.source, kSourceUdpBroadcast);
  }
  EXPECT_EQ(convertUdpDevice(nullptr, nullptr), -1);
}

TEST(DeviceTyping, RawKeepsPortZeroAndItsOwnTypes) {
  IpcdAdvertisement a;
  std::memset(&a, 0, sizeof a);
  std::strcpy(a.deviceInfo, "Hall");
  std::strcpy(a.deviceMac, "00-11-22-AA-BB-CD");
  a.deviceType = 13;
  DiscoverResult r;
  ASSERT_EQ(convertIpcdDevice(&a, &r), 0);
  EXPECT_EQ(r.httpPort, 0);
  EXPECT_EQ(r.category, 2);
  EXPECT_EQ(r.deviceName, "Hall");
  EXPECT_EQ(r.id, 0x001122AABBCDu);
  EXPECT_EQ(r.source, kSourceRawEthernet);
  for (int dropped : {1, 15, 16, 35, 47}) {
    a.deviceType = dropped;
    EXPECT_EQ(convertIpcdDevice(&a, &r), -1) << dropped;
  }
}

TEST(DeviceTyping, WsddIdIpAndNames) {
  zeltest::LogCapture log;
  const struct {
    int type;
    const char* address;
    const char* xaddrs;
    uint64_t id;
    const char* ip;
    int typeCode;
    int category;
    const char* name;
  } cases[] = {
      {kWsddQuillonIpc, "001122aabbcc", "http://198.51.100.7/onvif/device_service", 0x001122AABBCC, "198.51.100.7", 15,
       0, "QUILLON IPC"},
      {kWsddOwnNvr, "A1B2C3D4E5F6", "http://198.51.100.8:8080/onvif http://198.51.100.9/", 0xA1B2C3D4E5F6,
       "198.51.100.8", 6, 1, "VELTRIX NVR"},
      {kWsddDoorBell, "x-not-hex-id", "198.51.100.10", 0, "198.51.100.10", 23, 4, "DOOR BELL CAMERA"},
      {kWsddOwnIpc, "short", "", 0, "", 5, 0, "VELTRIX IPC"},
      {kWsddUnknown, "001122aabbcc", "http://h/", 0x001122AABBCC, "h", 0, -1, "Cam A"},
  };
  for (const auto& c : cases) {
    const WsddMatchItem item = wsddItem(c.type, c.address, c.xaddrs);
    DiscoverResult r;
    ASSERT_EQ(convertWsddDevice(&item, &r), 0);
    EXPECT_EQ(r.id, c.id) << c.address;
    EXPECT_EQ(r.ip, c.ip) << c.xaddrs;
    EXPECT_EQ(r.typeCode, c.typeCode);
    EXPECT_EQ(r.category, c.category);
    EXPECT_EQ(r.deviceName, c.name);
    EXPECT_EQ(r.httpPort, 80);
    EXPECT_EQ(r.serviceAddress, c.xaddrs);
    EXPECT_EQ(r.model, "HW/1");
    EXPECT_EQ(r.source, kSourceWsDiscovery);
  }
  EXPECT_EQ(log.Count("ERROR: UNKNOWN ONVIF DEV TYPE"), 1);
}

}  // namespace
}  // namespace vbusiness::discover
