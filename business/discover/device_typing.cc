/*
 * Turns the records of the three discovery probes into the common DiscoverResult. Each converter
 * first maps the probe's device type to a type code, then uses that code to find the category and,
 * where the probe needs one, a display name. The UDP and raw Ethernet converters drop types
 * outside their own lists, while the WS-Discovery converter keeps unknown types too. A result may
 * already be partly written when -1 is returned, so callers must use it only after 0.
 */
#include "business/discover/device_typing.h"

#include <algorithm>
#include <map>

#include "foundation/log.h"
#include "foundation/net_address.h"
#include "foundation/text_util.h"

namespace vbusiness::discover {
namespace {

constexpr const char* kTag = "IPCDiscoverAPI::";

struct TypeRow {
  int32_t category;
  const char* name;
};

// Keyed by type code. Several codes share a category, for example 5, 15 and 31 all give 0, so a
// category cannot be turned back into a code.
const std::map<int32_t, TypeRow>& typeTable() {
  static const std::map<int32_t, TypeRow> table = {
      {1, {11, ""}},
      {5, {0, "VELTRIX IPC"}},
      {6, {1, "VELTRIX NVR"}},
      {13, {2, "VELTRIX NVD"}},
      {15, {0, "QUILLON IPC"}},
      {16, {1, "QUILLON NVR"}},
      {23, {4, "DOOR BELL CAMERA"}},
      {24, {3, "CAMERA DISPLAY"}},
      {28, {16, "ACCESS CONTROL DEVICE"}},
      {31, {0, "KORVA IPC"}},
      {32, {1, "KORVA NVR"}},
      {33, {6, "VELTRIX VMS"}},
      {35, {5, "SOLAR CONTROLLER"}},
      {39, {15, "AUDIO SPEAKER"}},
      {40, {7, "TESTER IPC"}},
      {41, {10, "PARKING INTEGRATION CAMERA"}},
      {47, {8, "BATTERY DOOR BELL"}},
      {49, {13, "BATTERY DOOR DRY BELL"}},
      {56, {12, "STRONG PEPEATER BATTERY DOOR BELL"}},
  };
  return table;
}

bool contains(std::initializer_list<int32_t> codes, int32_t code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Returns the key itself when it is listed. A result of 0 therefore does not tell a listed 0 from
// an unknown key.
int32_t identityLookup(std::initializer_list<int32_t> keys, int32_t key) { return contains(keys, key) ? key : 0; }

}  // namespace

DeviceTypeInfo deviceTypeInfo(int32_t typeCode) {
  const auto& table = typeTable();
  const auto it = table.find(typeCode);
  if (it == table.end()) return DeviceTypeInfo{};
  return DeviceTypeInfo{it->second.category, it->second.name};
}

int32_t udpTypeCode(int32_t deviceType) {
  return identityLookup({0, 1, 2, 3, 4, 5, 6, 7, 13, 15, 16, 18, 19, 23, 24, 28, 31, 32, 35, 39, 40, 41, 47, 49, 56},
                        deviceType);
}

int32_t rawTypeCode(int32_t deviceType) {
  return identityLookup({5, 6, 13, 15, 16, 23, 24, 28, 31, 32, 39, 40, 41, 47, 49, 56}, deviceType);
}

int32_t wsddTypeCode(int32_t wsddType) {
  // The position is the WS-Discovery type, so the order matters: type 4 gives 24 and type 5 gives
  // 23. The bound of 12 below must follow the number of entries.
  static constexpr int32_t kCodes[] = {5, 6, 15, 16, 24, 23, 31, 32, 33, 40, 13, 41};
  return wsddType >= 0 && wsddType < 12 ? kCodes[wsddType] : 0;
}

int convertUdpDevice(const UdpDeviceRecord* record, DiscoverResult* result) {
  if (record == nullptr || result == nullptr) return -1;
  result->typeCode = udpTypeCode(record->deviceType);
  // This list is narrower than the one in udpTypeCode: type 13 gets a code there but is dropped
  // here. Each type kept here is also listed there, so a kept device has a nonzero type code.
  if (!contains({1, 5, 6, 23, 24, 28, 35, 39, 40, 41, 47, 49, 56}, record->deviceType)) return -1;
  result->ip = record->ip;
  result->extInfo = record->extInfo;
  result->serviceAddress = record->serviceAddress;
  result->httpPort = record->httpPort == 0 ? 80 : record->httpPort;
  result->elem41 = record->elem41;
  result->elem44 = record->elem44;
  std::string displayName;
  // Type 1 takes its subtype from the record and gets no display name, so its device name stays
  // empty when the record has no deviceInfo.
  if (result->typeCode == 1) {
    result->category = 11;
    result->subType = record->subType;
    result->subTypeName = record->subTypeName;
  } else {
    const DeviceTypeInfo info = deviceTypeInfo(result->typeCode);
    result->category = info.category;
    displayName = info.displayName;
  }
  // The device's own text wins; the table's name only fills in for an empty one.
  result->deviceName = record->deviceInfo[0] != '\0' ? std::string(record->deviceInfo) : displayName;
  if (record->model[0] != '\0') result->model = vutil::urlDecode(record->model);
  result->id = vutil::macFromString(record->deviceMac);
  result->source = kSourceUdpBroadcast;
  return 0;
}

int convertIpcdDevice(const IpcdAdvertisement* record, DiscoverResult* result) {
  if (record == nullptr || result == nullptr) return -1;
  if (!contains({5, 6, 13, 23, 24, 28, 39, 40, 41}, record->deviceType)) return -1;
  result->typeCode = rawTypeCode(record->deviceType);
  result->ip = record->ip;
  // Copied as it is, so 0 stays 0 here, whereas the UDP converter replaces 0 with 80.
  result->httpPort = record->httpPort;
  result->id = vutil::macFromString(record->deviceMac);
  result->source = kSourceRawEthernet;
  result->elem41 = record->elem41;
  result->category = deviceTypeInfo(result->typeCode).category;
  result->deviceName = record->deviceInfo;
  return 0;
}

std::string hostOfFirstXAddr(const std::string& xaddrs) {
  const size_t begin = xaddrs.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::string();
  const size_t end = xaddrs.find_first_of(" \t\r\n", begin);
  const std::string first = xaddrs.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  std::string host;
  int32_t port = 0;
  vutil::parseHostPort(first, 80, &host, &port);
  return host.substr(0, host.find('/'));
}

int convertWsddDevice(const WsddMatchItem* item, DiscoverResult* result) {
  if (item == nullptr || result == nullptr) return -1;
  result->typeCode = wsddTypeCode(item->deviceType);
  const std::string address(item->endpointAddress);
  std::string mac;
  // The last 12 characters are taken as the MAC and regrouped in pairs: "AABBCCDDEEFF" becomes
  // "AA-BB-CC-DD-EE-FF". A shorter address leaves the text empty, but the device is still kept.
  if (address.size() >= 12) {
    const std::string last = address.substr(address.size() - 12);
    for (size_t i = 0; i < 12; i += 2) {
      if (i > 0) mac += '-';
      mac += last.substr(i, 2);
    }
  }
  result->id = vutil::macFromString(mac);
  result->serviceAddress = item->serviceAddress;
  result->ip = hostOfFirstXAddr(result->serviceAddress);
  result->httpPort = 80;
  if (item->deviceType >= 0 && item->deviceType < 12) {
    const DeviceTypeInfo info = deviceTypeInfo(result->typeCode);
    result->category = info.category;
    result->deviceName = info.displayName;
  } else {
    // An unknown type has no table row to name it, so the name the device announced is used
    // instead.
    result->category = -1;
    result->deviceName = vutil::urlDecode(item->name);
    vutil::logPrint(vutil::kLogError, kTag, "ERROR: UNKNOWN ONVIF DEV TYPE\n");
  }
  result->source = kSourceWsDiscovery;
  result->model = vutil::urlDecode(item->hardware);
  return 0;
}

}  // namespace vbusiness::discover
