// Captured frames are outside input: whatever arrives, the acceptance must
// read only inside the frame and fill only its record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "business/discover/raw_ethernet_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that any read past the frame is caught.
  std::vector<uint8_t> frame(data, data + size);
  vbusiness::discover::IpcdAdvertisement record;
  std::memset(&record, 0x5A, sizeof record);
  const auto verdict = vbusiness::discover::checkAdvertisementFrame(frame.data(), frame.size(), &record);
  if (verdict == vbusiness::discover::RawFrameVerdict::kAccepted) {
    if (std::memchr(record.deviceInfo, 0, sizeof record.deviceInfo) == nullptr ||
        std::memchr(record.deviceMac, 0, sizeof record.deviceMac) == nullptr ||
        std::memchr(record.ip, 0, sizeof record.ip) == nullptr ||
        std::memchr(record.uuid, 0, sizeof record.uuid) == nullptr || std::strncmp(record.uuid, "uuid:", 5) != 0) {
      std::abort();
    }
  }
  return 0;
}
