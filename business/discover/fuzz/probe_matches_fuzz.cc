// WS-Discovery answers are outside input: gSOAP parses them under our
// limits, and every accepted item must keep its texts inside their fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "business/discover/wsdd_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The seeds answer this identifier.
  static const std::string kMessageId = "urn:uuid:00000000-0000-4000-8000-000000000000";
  std::vector<uint8_t> message(data, data + size);
  std::vector<vbusiness::discover::WsddMatchItem> items;
  const int result = vbusiness::discover::handleWsddReply(message.data(), message.size(), kMessageId, &items, nullptr);
  if ((result == 10) != !items.empty() || items.size() > vbusiness::discover::kMaxWsddMatches) std::abort();
  for (const auto& item : items) {
    if (std::memchr(item.serviceAddress, 0, sizeof item.serviceAddress) == nullptr ||
        std::memchr(item.name, 0, sizeof item.name) == nullptr ||
        std::memchr(item.hardware, 0, sizeof item.hardware) == nullptr || std::strlen(item.endpointAddress) > 12) {
      std::abort();
    }
  }
  return 0;
}
