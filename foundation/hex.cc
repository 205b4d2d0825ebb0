#include "foundation/hex.h"

namespace vutil {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

uint8_t digitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  return 0;
}

}  // namespace

void hexEncode(const uint8_t* data, int32_t len, std::string& out) {
  out.clear();
  if (data == nullptr || len <= 0) return;
  out.resize(static_cast<size_t>(len) * 2);
  for (int32_t i = 0; i < len; ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 15];
  }
}

int32_t hexDecode(std::string_view hex, int32_t outSize, uint8_t* out) noexcept {
  if (out == nullptr) return -1;
  // Compared in 64 bits: a text of more than 2^32 digits must not wrap into
  // a small count that passes the size check.
  const int64_t count = static_cast<int64_t>(hex.size() / 2);
  if (outSize < count) return -1;
  for (int64_t i = 0; i < count; ++i) {
    out[i] = static_cast<uint8_t>(digitValue(hex[2 * i]) * 16 + digitValue(hex[2 * i + 1]));
  }
  return static_cast<int32_t>(count);
}

}  // namespace vutil
