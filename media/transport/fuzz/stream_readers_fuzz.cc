// The params readers on their own, fed any JSON value (or any text for the
// audio format parameters): never a throw or crash, and every AAC field the
// format reader writes stays as read or at its default.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/transport/device_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  vmedia::transport::AvConfig config;
  if (vmedia::transport::ParseAudioFmtp(text, config) == 0 && text.find(';') == std::string::npos) {
    // Without a terminated item nothing may be read.
    if (config.aacSizeLength != 13 || config.aacIndexLength != 3 || config.aacIndexDeltaLength != 3 ||
        config.aacProfile != 1) {
      std::abort();
    }
  }
  const auto params = vmedia::transport::Json::parse(text, nullptr, false);
  if (params.is_discarded()) return 0;
  vmedia::transport::NotificationInfo notification;
  vmedia::transport::ParseNotification(params, notification);
  std::vector<vmedia::transport::AvConfig> configs;
  vmedia::transport::ParseAvConfig(params, configs);
  std::vector<vmedia::transport::InterleavedInfo> interleaved;
  vmedia::transport::ParseInterleaved(params, interleaved);
  return 0;
}
