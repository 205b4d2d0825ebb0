#include "business/discover/udp_broadcast_probe.h"

#include <cstring>
#include <vector>

#include "business/discover/discovery_message.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "platform/broadcast_socket.h"
#include "platform/socket.h"

namespace vbusiness::discover {
namespace {

constexpr const char* kTag = "IPCDiscoverAPI::";

struct UdpProbeContext {
  int socket = vutil::platform::kInvalidSocket;
  std::string localIp;
  std::string interfaceName;
  int timeoutSeconds = 5;
  int limit = 0;
  int count = 0;
  UdpDeviceRecord* devices = nullptr;
  int64_t sendSecond = 0;
  std::string adapterMac;
  const UdpDeviceCallback* callback = nullptr;
};

int64_t steadySeconds() { return vutil::steadyClockMs() / 1000; }

int32_t signedByte(uint8_t b) { return static_cast<int8_t>(b); }

void storeElement(uint16_t type, const uint8_t* v, size_t n, UdpDeviceRecord* r) {
  switch (type) {
    case 5:
      copyElementText(v, n, r->deviceMac, sizeof r->deviceMac);
      break;
    case 6:
      copyElementText(v, n, r->model, sizeof r->model);
      break;
    case 7:
      if (n >= 1) r->deviceType = signedByte(v[0]);
      break;
    case 8:
      copyElementText(v, n, r->ip, sizeof r->ip);
      break;
    case 9:
      copyElementText(v, n, r->text9, sizeof r->text9);
      break;
    case 10:
    case 14:
      copyElementText(v, n, r->deviceInfo, sizeof r->deviceInfo);
      break;
    case 11:
      copyElementText(v, n, r->text11, sizeof r->text11);
      break;
    case 12:
      copyElementText(v, n, r->text12, sizeof r->text12);
      break;
    case 18:
      copyElementText(v, n, r->serviceAddress, sizeof r->serviceAddress);
      break;
    case 19:
      if (n == 2)
        r->httpPort = readBe16(v);
      else if (n >= 4)
        r->httpPort = static_cast<int32_t>(readBe32(v));
      break;
    case 24:
      copyElementText(v, n, r->extInfo, sizeof r->extInfo);
      break;
    case 25:
      if (n >= 1) {
        r->subType = signedByte(v[0]);
        copyElementText(v + 1, n - 1, r->subTypeName, sizeof r->subTypeName);
      }
      break;
    case 41:
      if (n == 1) r->elem41 = signedByte(v[0]);
      break;
    case 44:
      if (n >= 1) r->elem44 = signedByte(v[0]);
      break;
    default:
      break;
  }
}

int sendRequest(UdpProbeContext& c) {
  const std::vector<uint8_t> request = buildDiscoveryRequest(ChecksumFlavour::kUdp);
  c.sendSecond = steadySeconds();
  int result = 0;
  for (int i = 0; i < 3; ++i) {
    if (vutil::platform::sendDatagramFrom(c.socket, c.localIp, "255.255.255.255", kDiscoveryUdpPort, request.data(),
                                          request.size()) != 0) {
      result = -1;
    }
  }
  return result;
}

int receiveStep(UdpProbeContext& c) {
  const int64_t remaining = c.sendSecond + c.timeoutSeconds - steadySeconds();
  if (remaining <= 0 || c.count >= c.limit) return 1;
  uint8_t buffer[kUdpReplyCapacity];
  const long n =
      vutil::platform::receiveDatagram(c.socket, buffer, sizeof buffer, static_cast<int>(remaining * 1000), nullptr);
  if (n < 0) return -1;
  if (n == 0 || static_cast<size_t>(n) > sizeof buffer) return 0;
  UdpDeviceRecord record;
  if (parseUdpAdvertisement(buffer, static_cast<size_t>(n), &record) != UdpReplyVerdict::kAccepted) return 0;
  for (int i = 0; i < c.count; ++i) {
    if (std::strncmp(c.devices[i].deviceMac, record.deviceMac, sizeof record.deviceMac) == 0) return 0;
  }
  UdpDeviceRecord& stored = c.devices[c.count++];
  stored = record;
  copyElementText(reinterpret_cast<const uint8_t*>(c.adapterMac.data()), c.adapterMac.size(), stored.adapterMac,
                  sizeof stored.adapterMac);
  if (c.callback != nullptr && *c.callback) (*c.callback)(stored);
  return 2;
}

}  // namespace

UdpReplyVerdict parseUdpAdvertisement(const uint8_t* data, size_t length, UdpDeviceRecord* record) {
  std::memset(record, 0, sizeof *record);
  if (data == nullptr || length < kDiscoveryHeaderLength) return UdpReplyVerdict::kTooShort;
  if (discoveryChecksum(data, length, ChecksumFlavour::kUdp) != 0) return UdpReplyVerdict::kBadChecksum;
  if (readBe32(data + kOffsetMagic) != kDiscoveryMagic) return UdpReplyVerdict::kBadMagic;
  const uint8_t messageType = data[kOffsetMessageType];
  if (messageType == kMsgDiscoveryRequest) return UdpReplyVerdict::kRequest;
  const size_t payloadLength = readBe16(data + kOffsetPayloadLength);
  if (payloadLength > length - kDiscoveryHeaderLength) {
    vutil::logPrint(vutil::kLogWarning, kTag, "UDP reply dropped: payload length %zu, %zu bytes received",
                    payloadLength, length);
    return UdpReplyVerdict::kMalformed;
  }
  ElementReader reader(data + kDiscoveryHeaderLength, payloadLength);
  uint16_t type = 0;
  const uint8_t* value = nullptr;
  size_t n = 0;
  while (reader.Next(&type, &value, &n)) storeElement(type, value, n, record);
  if (reader.malformed()) {
    vutil::logPrint(vutil::kLogWarning, kTag, "UDP reply dropped: an element runs past its %zu-byte payload",
                    payloadLength);
    std::memset(record, 0, sizeof *record);
    return UdpReplyVerdict::kMalformed;
  }
  if (messageType == kMsgRecorderAdvertisement) {
    switch (record->deviceType) {
      case 16:
      case 24:
      case 32:
      case 33:
      case 40:
      case 41:
      case 47:
      case 49:
      case 56:
        break;
      default:
        record->deviceType = 6;
    }
  }
  return UdpReplyVerdict::kAccepted;
}

int udp_discovery_probe(int* limit, UdpDeviceRecord* devices, const char* localIp, const std::string& interfaceName,
                        int timeoutSeconds, const char* adapterMac, const UdpDeviceCallback& callback) {
  if (limit == nullptr) return -1;
  UdpProbeContext c;
  c.limit = devices == nullptr ? 0 : *limit;
  c.devices = devices;
  c.localIp = localIp == nullptr ? "" : localIp;
  c.interfaceName = interfaceName;
  c.timeoutSeconds = timeoutSeconds;
  c.adapterMac = adapterMac == nullptr ? "" : adapterMac;
  c.callback = &callback;
  int result = -1;
  c.socket = vutil::platform::openBroadcastSocket(c.interfaceName, kDiscoveryUdpPort);
  if (c.socket >= 0 && sendRequest(c) == 0) {
    do {
      result = receiveStep(c);
    } while (result != 1 && result != -1);
  }
  vutil::platform::closeSocket(c.socket);
  *limit = c.count;
  return result;
}

}  // namespace vbusiness::discover
