#include "platform/display_adapter.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace vutil::platform {

namespace {

std::atomic<int> gOverride{-1};

std::string readFirstLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  if (in) std::getline(in, line);
  return line;
}

// "0x030000" and the like; 0 when the text is not a number.
uint32_t parseHex(const std::string& text) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 16);
  if (end == text.c_str()) return 0;
  return static_cast<uint32_t>(value);
}

}  // namespace

bool IsAmdAdapter(uint32_t vendorId, const std::string& name) {
  if (vendorId == 0x1002 || vendorId == 0x1022) return true;
  std::string upper(name);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper.find("AMD") != std::string::npos;
}

bool ScanForAmdDisplayAdapter(const std::string& root) {
  std::error_code ec;
  std::filesystem::directory_iterator it(root, ec);
  if (ec) return false;
  for (const auto& entry : it) {
    const uint32_t cls = parseHex(readFirstLine(entry.path() / "class"));
    if ((cls >> 16) != 0x03) continue;
    const uint32_t vendor = parseHex(readFirstLine(entry.path() / "vendor"));
    if (IsAmdAdapter(vendor, readFirstLine(entry.path() / "label"))) return true;
  }
  return false;
}

bool HasAmdDisplayAdapter() {
  const int forced = gOverride.load();
  if (forced >= 0) return forced != 0;
  static const bool scanned = ScanForAmdDisplayAdapter("/sys/bus/pci/devices");
  return scanned;
}

void SetDisplayAdapterOverride(int value) { gOverride.store(value < 0 ? -1 : (value != 0 ? 1 : 0)); }

}  // namespace vutil::platform
