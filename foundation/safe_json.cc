#include "foundation/safe_json.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "foundation/log.h"

namespace vutil {
namespace {

constexpr char kSafeJsonTag[] = "SafeJson";
constexpr int kInvalidUtf8 = 316;

// Truncation toward zero that clamps instead of overflowing, so that a
// hostile 1e300 gives the largest value rather than undefined behaviour.
template <typename Int>
Int truncateSaturating(double value) {
  if (std::isnan(value)) return 0;
  constexpr Int kMax = std::numeric_limits<Int>::max();
  constexpr Int kMin = std::numeric_limits<Int>::min();
  if (value >= static_cast<double>(kMax)) return kMax;
  if (value <= static_cast<double>(kMin)) return kMin;
  return static_cast<Int>(value);
}

int32_t low32(const Json& value) {
  const uint64_t bits =
      value.is_number_unsigned() ? value.get<uint64_t>() : static_cast<uint64_t>(value.get<int64_t>());
  return static_cast<int32_t>(static_cast<uint32_t>(bits));
}

}  // namespace

std::string SafeJson::dump(const Json& value) {
  try {
    return value.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception& error) {
    // what() of 316 names the byte and its index: both stay out of the log.
    logPrint(kLogError, kSafeJsonTag, "dump : %d, what: %s", error.id,
             error.id == kInvalidUtf8 ? "a text is not valid UTF-8" : "the value cannot be written");
    return std::string();
  }
}

std::string SafeJson::dumpReplacing(const Json& value) noexcept {
  try {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (...) {
    // With the replacing handler only an allocation can fail, and that must
    // not leave the caller's thread.
    return std::string();
  }
}

int32_t SafeJson::logReadError(const Json::exception& error) {
  // The texts of the errors a reader raises name types, never values.
  logPrint(kLogError, kSafeJsonTag, "fromJson : %d, what: %s", error.id, error.what());
  return error.id;
}

void readJsonString(const Json& value, std::string& text) {
  switch (value.type()) {
    case Json::value_t::string:
      text = value.get_ref<const std::string&>();
      return;
    case Json::value_t::boolean:
      text.assign(1, value.get<bool>() ? '1' : '0');
      return;
    case Json::value_t::number_integer:
      text = std::to_string(value.get<int64_t>());
      return;
    case Json::value_t::number_unsigned:
      text = std::to_string(value.get<uint64_t>());
      return;
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      const int size = std::snprintf(nullptr, 0, "%f", number);
      std::string out(size > 0 ? static_cast<size_t>(size) : 0, '\0');
      if (size > 0) std::snprintf(out.data(), out.size() + 1, "%f", number);
      text = std::move(out);
      return;
    }
    default:
      (void)value.get<std::string>();  // raises 302 "type must be string, but is ..."
      text.clear();
  }
}

int32_t jsonNumber(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  return jsonNumberOnly(value);
}

int32_t jsonNumberOnly(const Json& value) {
  if (value.is_number_integer()) return low32(value);
  if (value.is_number_float()) return truncateSaturating<int32_t>(value.get<double>());
  return static_cast<int32_t>(value.get<int64_t>());  // raises 302 "type must be number, but is ..."
}

int64_t jsonInt64(const Json& value) {
  if (value.is_number_unsigned()) return static_cast<int64_t>(value.get<uint64_t>());
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) return truncateSaturating<int64_t>(value.get<double>());
  return value.get<int64_t>();  // raises 302 for every other type, booleans included
}

const Json* jsonMember(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

void readText(const Json& object, const char* key, std::string& out) {
  if (const Json* value = jsonMember(object, key)) readJsonString(*value, out);
}

void readNum(const Json& object, const char* key, int32_t& out) {
  if (const Json* value = jsonMember(object, key)) out = jsonNumber(*value);
}

void readNumOnly(const Json& object, const char* key, int32_t& out) {
  if (const Json* value = jsonMember(object, key)) out = jsonNumberOnly(*value);
}

void readI64(const Json& object, const char* key, int64_t& out) {
  if (const Json* value = jsonMember(object, key)) out = jsonInt64(*value);
}

void readBool(const Json& object, const char* key, bool& out) {
  if (const Json* value = jsonMember(object, key)) out = value->get<bool>();
}

}  // namespace vutil
