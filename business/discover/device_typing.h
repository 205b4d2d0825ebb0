// Device typing and result conversion: turns each probe's own record into a
// DiscoverResult, deciding whether the device is kept, its type code in the
// numbering of the discovery protocol, its category and display name, and
// its id from its MAC address.
//
// Thread safety: every function may be called from any thread; the type
// tables are constant.
#pragma once

#include <cstdint>
#include <string>

#include "business/discover/discover_result.h"
#include "business/discover/raw_ethernet_probe.h"
#include "business/discover/udp_broadcast_probe.h"
#include "business/discover/wsdd_probe.h"

namespace vbusiness::discover {

// Category and display name of a type code; category -1 and an empty name
// for a code without a row.
struct DeviceTypeInfo {
  int32_t category = -1;
  const char* displayName = "";
};
DeviceTypeInfo deviceTypeInfo(int32_t typeCode);

// The static look-ups of the three probes: 0 for a key a table lacks.
int32_t udpTypeCode(int32_t deviceType);
int32_t rawTypeCode(int32_t deviceType);
int32_t wsddTypeCode(int32_t wsddType);

// 0 when the device is kept (and *result filled), -1 when it is dropped or
// a pointer is missing. The caller has set result->localMac.
int convertUdpDevice(const UdpDeviceRecord* record, DiscoverResult* result);
int convertIpcdDevice(const IpcdAdvertisement* record, DiscoverResult* result);
int convertWsddDevice(const WsddMatchItem* item, DiscoverResult* result);

// The host of the first URL of an XAddrs list, ended at ':' or '/'.
std::string hostOfFirstXAddr(const std::string& xaddrs);

}  // namespace vbusiness::discover
