// One discovered device, in the form every probe's finding is turned into
// and the discovery service keeps one of per device. Copied by value.
#pragma once

#include <cstdint>
#include <string>

namespace vbusiness::discover {

// The probe that produced a result; a higher number is the richer source.
enum DiscoverSource : int32_t {
  kSourceWsDiscovery = 1,
  kSourceRawEthernet = 2,
  kSourceUdpBroadcast = 4,
};

struct DiscoverResult {
  uint64_t id = 0;  // the device's MAC as a 48-bit number, first byte highest
  int32_t httpPort = 0;
  std::string ip;
  std::string extInfo;
  std::string serviceAddress;
  std::string deviceName;
  std::string model;
  std::string subTypeName;
  std::string localMac;  // the local adapter that found the device
  int32_t category = -1;
  int32_t typeCode = -1;
  int32_t subType = 0;
  int32_t source = 0;
  int32_t elem41 = 0;
  int32_t elem44 = -1;
};

}  // namespace vbusiness::discover
