#include "business/discover/raw_ethernet_probe.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "business/discover/discovery_message.h"
#include "foundation/clock.h"
#include "platform/network_interfaces.h"

#define RAW_PRINT(fmt, ...) std::fprintf(stderr, "[%s:%d]: " fmt, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

namespace vbusiness::discover {
namespace {

constexpr size_t kFrameMinimum = kEthernetHeaderLength + kDiscoveryHeaderLength;

// The first element of the wanted type: 0 and its value, -1 when absent.
// The caller has already walked the payload once, so no element is malformed.
int findElement(const uint8_t* payload, size_t length, uint16_t wanted, const uint8_t** value, size_t* valueLength) {
  ElementReader reader(payload, length);
  uint16_t type = 0;
  while (reader.Next(&type, value, valueLength)) {
    if (type == wanted) return 0;
  }
  return -1;
}

bool payloadWellFormed(const uint8_t* payload, size_t length) {
  ElementReader reader(payload, length);
  uint16_t type = 0;
  const uint8_t* value = nullptr;
  size_t n = 0;
  while (reader.Next(&type, &value, &n)) {
  }
  return !reader.malformed();
}

bool sameMacText(const IpcdAdvertisement& a, const IpcdAdvertisement& b) {
  return std::strncmp(a.deviceMac, b.deviceMac, sizeof a.deviceMac) == 0;
}

}  // namespace

bool parseMacBytes(const char* text, std::array<uint8_t, 6>* mac) {
  if (text == nullptr) return false;
  unsigned v[6] = {};
  int used = 0;
  if (std::sscanf(text, "%x%*[:-]%x%*[:-]%x%*[:-]%x%*[:-]%x%*[:-]%x%n", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                  &used) != 6) {
    return false;
  }
  for (int i = 0; i < 6; ++i) {
    if (v[i] > 0xFF) return false;
    (*mac)[i] = static_cast<uint8_t>(v[i]);
  }
  return text[used] == '\0';
}

std::vector<uint8_t> buildDiscoveryFrame(const std::array<uint8_t, 6>& sourceMac) {
  std::vector<uint8_t> frame(kEthernetHeaderLength, 0xFF);
  std::memcpy(&frame[6], sourceMac.data(), 6);
  writeBe16(&frame[12], kDiscoveryEtherType);
  const std::vector<uint8_t> request = buildDiscoveryRequest(ChecksumFlavour::kRaw);
  frame.insert(frame.end(), request.begin(), request.end());
  return frame;
}

pcap_t* openPcapAdapter(const char* adapterName) {
  if (adapterName == nullptr) return nullptr;
  char error[PCAP_ERRBUF_SIZE] = {};
  pcap_if_t* devices = nullptr;
  if (pcap_findalldevs(&devices, error) != 0) {
    std::fprintf(stderr, "Error in pcap_findalldevs_ex: %s\n", error);
    return nullptr;
  }
  // Linux capture devices are the interface names themselves, and "eth0" is
  // contained in "veth0": an exact match wins over a containing one.
  const pcap_if_t* chosen = nullptr;
  for (const pcap_if_t* d = devices; d != nullptr && chosen == nullptr; d = d->next) {
    if (d->name != nullptr && std::strcmp(d->name, adapterName) == 0) chosen = d;
  }
  for (const pcap_if_t* d = devices; d != nullptr && chosen == nullptr; d = d->next) {
    if (d->name != nullptr && std::strstr(d->name, adapterName) != nullptr) chosen = d;
  }
  if (chosen == nullptr) {
    std::fprintf(stderr, "the adapter not found\n");
    pcap_freealldevs(devices);
    return nullptr;
  }
  // Immediate and non-blocking: the receive loop waits on the descriptor
  // itself, bounded by the pass's budget. A blocking read is not bounded by
  // its read time-out on Linux, where an empty capture block is never
  // handed up, so on a quiet wire the read would last until some unrelated
  // frame happened to pass.
  pcap_t* handle = pcap_create(chosen->name, error);
  pcap_freealldevs(devices);
  const bool ready = handle != nullptr && pcap_set_snaplen(handle, static_cast<int>(kMaxEthernetFrameLength)) == 0 &&
                     pcap_set_promisc(handle, 0) == 0 && pcap_set_timeout(handle, 1000) == 0 &&
                     pcap_set_immediate_mode(handle, 1) == 0 && pcap_activate(handle) >= 0 &&
                     pcap_setnonblock(handle, 1, error) == 0 && pcap_get_selectable_fd(handle) >= 0;
  if (!ready) {
    std::fprintf(stderr, "Unable to open the adapter. %s is not supported by WinPcap\n", adapterName);
    if (handle != nullptr) pcap_close(handle);
    return nullptr;
  }
  return handle;
}

int send_discovery_frame(pcap_t* handle, const char* adapterName) {
  if (handle == nullptr || adapterName == nullptr) {
    RAW_PRINT("eth header init failed\n");
    return -1;
  }
  std::vector<vutil::platform::InterfaceFacts> interfaces;
  std::string macText;
  if (vutil::platform::readNetworkInterfaces(&interfaces)) {
    for (const auto& i : interfaces) {
      if (i.name != adapterName) continue;
      char text[18];
      std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", i.mac[0], i.mac[1], i.mac[2], i.mac[3],
                    i.mac[4], i.mac[5]);
      macText = text;
      break;
    }
  }
  std::array<uint8_t, 6> source{};
  if (macText.empty()) {
    RAW_PRINT("get local macaddr failed\n");
    return -1;
  }
  if (!parseMacBytes(macText.c_str(), &source)) {
    RAW_PRINT("eth header init failed\n");
    return -1;
  }
  const std::vector<uint8_t> frame = buildDiscoveryFrame(source);
  if (pcap_sendpacket(handle, frame.data(), static_cast<int>(frame.size())) != 0) {
    RAW_PRINT("raw data send error\n");
    return -1;
  }
  return 0;
}

int check_hdr_validity(const uint8_t* message, size_t length) {
  if (message == nullptr || length < kDiscoveryHeaderLength) return -1;
  const uint8_t type = message[kOffsetMessageType];
  if (message[kOffsetVersion] != kDiscoveryVersion || type < 1 || type > 4 ||
      message[kOffsetHeaderLength] != kDiscoveryHeaderLength ||
      readBe16(message + kOffsetPayloadLength) > kMaxDiscoveryPayloadLength ||
      readBe32(message + kOffsetMagic) != kDiscoveryMagic) {
    RAW_PRINT("protocol header error\n");
    return -1;
  }
  return 0;
}

int parse_advertisement_frame(const uint8_t* message, size_t length, IpcdAdvertisement* record) {
  if (message == nullptr || record == nullptr || length < kDiscoveryHeaderLength) return -1;
  const size_t payloadLength = readBe16(message + kOffsetPayloadLength);
  if (kDiscoveryHeaderLength + payloadLength > length) return -1;
  const uint8_t* payload = message + kDiscoveryHeaderLength;
  if (!payloadWellFormed(payload, payloadLength)) {
    RAW_PRINT("malformed msg element\n");
    return -1;
  }
  const uint8_t messageType = message[kOffsetMessageType];
  const uint8_t* v = nullptr;
  size_t n = 0;

  if (findElement(payload, payloadLength, ME_T_DEVINFO, &v, &n) != 0) {
    RAW_PRINT("parse msg element failed, me type = ME_T_DEVINFO\n");
    return -1;
  }
  copyElementText(v, n, record->deviceInfo, sizeof record->deviceInfo);
  // One MAC field: further MAC elements of the same advertisement are not kept.
  if (findElement(payload, payloadLength, ME_T_MACADDR, &v, &n) != 0) {
    RAW_PRINT("parse msg element failed, me type = ME_T_MACADDR\n");
    return -1;
  }
  copyElementText(v, n, record->deviceMac, sizeof record->deviceMac);
  if (findElement(payload, payloadLength, ME_T_IPADDR, &v, &n) != 0) {
    RAW_PRINT("parse msg element failed, me type = ME_T_IPADDR\n");
    return -1;
  }
  copyElementText(v, n, record->ip, sizeof record->ip);
  if (findElement(payload, payloadLength, ME_T_HTTPPORT, &v, &n) != 0 || (n != 2 && n < 4)) {
    RAW_PRINT("parse msg element failed, me type = ME_T_HTTPPORT\n");
    return -1;
  }
  record->httpPort = n == 2 ? readBe16(v) : static_cast<int32_t>(readBe32(v));

  if (findElement(payload, payloadLength, ME_T_DEVTYPE, &v, &n) != 0 || n == 0) {
    record->deviceType = messageType == kMsgRecorderAdvertisement ? 6 : 5;
  } else {
    record->deviceType = v[0];
    if (messageType == kMsgRecorderAdvertisement) {
      switch (record->deviceType) {
        case 6:
        case 16:
        case 24:
        case 32:
        case 33:
        case 47:
        case 49:
        case 56:
          break;
        default:
          record->deviceType = 6;
      }
    }
  }

  if (findElement(payload, payloadLength, ME_T_UUID, &v, &n) != 0) {
    RAW_PRINT("parse msg element failed, me type = ME_T_UUID\n");
    return -1;
  }
  char uuid[sizeof record->uuid];
  copyElementText(v, n, uuid, sizeof uuid);
  if (n >= sizeof uuid) RAW_PRINT("uuid text cut to %zu characters\n", sizeof uuid - 1);
  if (std::strncmp(uuid, "uuid:", 5) != 0) {
    // The prefix goes in front; the whole is cut to the field.
    const std::string prefixed = std::string("uuid:") + uuid;
    copyElementText(reinterpret_cast<const uint8_t*>(prefixed.data()), prefixed.size(), record->uuid,
                    sizeof record->uuid);
  } else {
    std::memcpy(record->uuid, uuid, sizeof uuid);
  }

  if (findElement(payload, payloadLength, ME_T_SYSFACDEF, &v, &n) != 0 || n != 4) {
    RAW_PRINT("parse msg element failed, me type = ME_T_SYSFACDEF\n");
  } else {
    record->sysFacDef = readBe32(v);
  }
  record->elem41 = (findElement(payload, payloadLength, 41, &v, &n) == 0 && n == 1) ? v[0] : 0;
  return 0;
}

RawFrameVerdict checkAdvertisementFrame(const uint8_t* frame, size_t caplen, IpcdAdvertisement* record) {
  if (frame == nullptr || caplen < kEthernetHeaderLength) return RawFrameVerdict::kTooShort;
  if (readBe16(frame + 12) != kDiscoveryEtherType) return RawFrameVerdict::kNotDiscovery;
  if (caplen < kFrameMinimum || caplen > kMaxEthernetFrameLength) {
    RAW_PRINT("frame of %zu bytes dropped\n", caplen);
    return RawFrameVerdict::kTooShort;
  }
  const uint8_t* message = frame + kEthernetHeaderLength;
  const size_t available = caplen - kEthernetHeaderLength;
  if (check_hdr_validity(message, available) != 0) return RawFrameVerdict::kBadHeader;
  const size_t total = kDiscoveryHeaderLength + readBe16(message + kOffsetPayloadLength);
  if (total > available) {
    RAW_PRINT("payload of %zu bytes runs past the %zu-byte frame\n", total - kDiscoveryHeaderLength, caplen);
    return RawFrameVerdict::kTooShort;
  }
  if (discoveryChecksum(message, total, ChecksumFlavour::kRaw) != 0) {
    RAW_PRINT("csum error\n");
    return RawFrameVerdict::kBadChecksum;
  }
  const uint8_t type = message[kOffsetMessageType];
  if (type != kMsgAdvertisement && type != kMsgRecorderAdvertisement) return RawFrameVerdict::kNotAdvertisement;
  IpcdAdvertisement parsed;
  std::memset(&parsed, 0, sizeof parsed);
  if (parse_advertisement_frame(message, total, &parsed) != 0) {
    RAW_PRINT("parse advertisement frame failed!\n");
    return RawFrameVerdict::kParseFailed;
  }
  *record = parsed;
  return RawFrameVerdict::kAccepted;
}

int recv_advertisement_frame(pcap_t* handle, ProbeTimeout* budget, std::vector<IpcdAdvertisement>* list,
                             const char* adapterMac, const IpcdDeviceCallback& callback) {
  if (handle == nullptr || budget == nullptr || list == nullptr) return -1;
  list->clear();
  const int descriptor = pcap_get_selectable_fd(handle);
  if (descriptor < 0) return -1;
  // One deadline for the whole wait, so that neither a stream of frames nor
  // the rounding of short reads can stretch the budget.
  const int64_t budgetUs = std::max<int64_t>(0, int64_t{budget->seconds} * 1000000 + budget->microseconds);
  const int64_t deadlineMs = vutil::steadyClockMs() + (budgetUs + 999) / 1000;
  while (list->size() < static_cast<size_t>(kMaxProbeDevices)) {
    const int64_t leftMs = deadlineMs - vutil::steadyClockMs();
    if (leftMs <= 0) break;
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    const int got = pcap_next_ex(handle, &header, &data);
    if (got < 0) {
      RAW_PRINT("readable error\n");
      break;
    }
    if (got == 0) {
      pollfd readable{descriptor, POLLIN, 0};
      const int woke = poll(&readable, 1, static_cast<int>(std::min<int64_t>(leftMs, 1000)));
      if (woke < 0 && errno != EINTR) {
        RAW_PRINT("readable error\n");
        break;
      }
      if (woke == 0) RAW_PRINT("readable timeout error\n");
      continue;
    }
    if (header == nullptr || data == nullptr) continue;
    IpcdAdvertisement record;
    if (checkAdvertisementFrame(data, header->caplen, &record) != RawFrameVerdict::kAccepted) continue;
    bool known = false;
    for (const auto& stored : *list) known = known || sameMacText(stored, record);
    if (known) continue;
    if (adapterMac != nullptr) {
      copyElementText(reinterpret_cast<const uint8_t*>(adapterMac), strnlen(adapterMac, sizeof record.localMac),
                      record.localMac, sizeof record.localMac);
    }
    list->push_back(record);
    if (callback) callback(list->back());
  }
  const int64_t leftUs = std::clamp<int64_t>((deadlineMs - vutil::steadyClockMs()) * 1000, 0, budgetUs);
  budget->seconds = static_cast<int32_t>(leftUs / 1000000);
  budget->microseconds = static_cast<int32_t>(leftUs % 1000000);
  return 0;
}

int device_discovery(std::vector<IpcdAdvertisement>* list, ProbeTimeout* budget, const char* adapterName,
                     const char* adapterMac, const IpcdDeviceCallback& callback) {
  if (list == nullptr || budget == nullptr || adapterName == nullptr) return -1;
  pcap_t* handle = openPcapAdapter(adapterName);
  if (handle == nullptr) {
    RAW_PRINT("raw socket init error\n");
    return -1;
  }
  int result = 0;
  if (send_discovery_frame(handle, adapterName) != 0) {
    RAW_PRINT("send discovery frame failed\n");
    result = -1;
  } else if (recv_advertisement_frame(handle, budget, list, adapterMac, callback) != 0) {
    RAW_PRINT("recv advertisement frame failed\n");
    result = -1;
  }
  pcap_close(handle);
  return result;
}

}  // namespace vbusiness::discover
