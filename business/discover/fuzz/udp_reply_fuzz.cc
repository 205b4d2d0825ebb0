// UDP replies are outside input: the parser must stay inside the datagram
// and leave every text of the record terminated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "business/discover/udp_broadcast_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> datagram(data, data + size);
  vbusiness::discover::UdpDeviceRecord r;
  const auto verdict = vbusiness::discover::parseUdpAdvertisement(datagram.data(), datagram.size(), &r);
  if (verdict == vbusiness::discover::UdpReplyVerdict::kAccepted) {
    const auto terminated = [](const char* field, size_t n) { return std::memchr(field, 0, n) != nullptr; };
    if (!terminated(r.deviceMac, sizeof r.deviceMac) || !terminated(r.model, sizeof r.model) ||
        !terminated(r.deviceInfo, sizeof r.deviceInfo) || !terminated(r.extInfo, sizeof r.extInfo) ||
        !terminated(r.serviceAddress, sizeof r.serviceAddress) || !terminated(r.subTypeName, sizeof r.subTypeName)) {
      std::abort();
    }
  }
  return 0;
}
