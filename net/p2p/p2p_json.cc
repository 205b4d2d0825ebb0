#include "net/p2p/p2p_json.h"

#include <cmath>
#include <limits>

#include "foundation/result_codes.h"

namespace vnet::p2p {

Json parseJson(std::string_view text) { return Json::parse(text.begin(), text.end(), nullptr, false); }

int32_t dumpJson(const Json& value, std::string* out) {
  // Only invalid UTF-8 makes a dump of built values fail, and a document
  // is never empty text.
  std::string text = vutil::SafeJson::dump(value);
  if (text.empty()) return vutil::kErrBodyNotUtf8;
  *out = std::move(text);
  return vutil::kOk;
}

const std::string* jsonString(const Json& value, const char* key) {
  const Json* member = vutil::jsonMember(value, key);
  return member != nullptr && member->is_string() ? &member->get_ref<const std::string&>() : nullptr;
}

const Json* jsonNumber(const Json& value, const char* key) {
  const Json* member = vutil::jsonMember(value, key);
  return member != nullptr && member->is_number() ? member : nullptr;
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
