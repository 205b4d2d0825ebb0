/*
 * Reduces a device text to at most 17 characters by its length alone, without checking the prefix
 * it drops.
 */
#include "business/cloud/trim_device_id.h"

namespace vbusiness::discover {

std::string trimDeviceId(std::string_view text) {
  constexpr size_t kIdLength = 17;
  if (text.size() < kIdLength) return std::string();
  if (text.size() == kIdLength) return std::string(text);
  return std::string(text.substr(3, kIdLength));
}

}  // namespace vbusiness::discover
