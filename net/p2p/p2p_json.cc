#include "net/p2p/p2p_json.h"

#include <cmath>
#include <limits>

#include "foundation/result_codes.h"

namespace vnet::p2p {

Json parseJson(std::string_view text) { return Json::parse(text.begin(), text.end(), nullptr, false); }

int32_t dumpJson(const Json& value, std::string* out) {
  try {
    std::string text = value.dump(-1, ' ', false, Json::error_handler_t::strict);
    *out = std::move(text);
    return vutil::kOk;
  } catch (const Json::exception&) {
    // Only invalid UTF-8 makes a dump of built values fail.
    return vutil::kErrBodyNotUtf8;
  }
}

const std::string* jsonString(const Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

const Json* jsonNumber(const Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  if (it == value.end() || !it->is_number()) return nullptr;
  return &*it;
}

int32_t jsonToInt32(const Json& number) {
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  if (number.is_number_unsigned()) {
    const uint64_t v = number.get<uint64_t>();
    return v > static_cast<uint64_t>(kMax) ? static_cast<int32_t>(kMax) : static_cast<int32_t>(v);
  }
  if (number.is_number_integer()) {
    const int64_t v = number.get<int64_t>();
    return static_cast<int32_t>(v < kMin ? kMin : (v > kMax ? kMax : v));
  }
  if (number.is_number_float()) {
    const double v = number.get<double>();
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(kMin)) return static_cast<int32_t>(kMin);
    if (v >= static_cast<double>(kMax)) return static_cast<int32_t>(kMax);
    return static_cast<int32_t>(v);
  }
  return 0;
}

}  // namespace vnet::p2p
