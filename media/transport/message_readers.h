// What the readers of received device messages share: member lookup, text
// taking and the refusal log lines devices' logs are compared with.
// Internal to the command codec's source files.
#pragma once

#include <string>

#include "foundation/log.h"
#include "foundation/safe_json.h"
#include "media/transport/json_text.h"

namespace vmedia::transport::readers {

inline constexpr const char* kTag = "NetDeviceCmd";

inline const void* asPtr(const Json& value) { return static_cast<const void*>(&value); }

// check names the line that refused.
inline int missing(const char* key, int check, const Json& params) {
  vutil::logPrint(vutil::kLogError, kTag, "[%p], parse %s error, params:[%d][%p]", nullptr, key, check, asPtr(params));
  return -1;
}
inline int notArray(const char* key, int check, const Json& params) {
  vutil::logPrint(vutil::kLogError, kTag, "[%p], parse %s error, type should be array, params:[%d][%p]", nullptr, key,
                  check, asPtr(params));
  return -1;
}
inline int notInteger(const char* key, int check, const Json& params) {
  vutil::logPrint(vutil::kLogError, kTag, "[%p], parse %s error, type should be interger, params:[%d][%p]", nullptr,
                  key, check, asPtr(params));
  return -1;
}
inline int notString(const char* key, int check, const Json& params) {
  vutil::logPrint(vutil::kLogError, kTag, "[%p], parse %s error, type should be string,params:[%d][%p]", nullptr, key,
                  check, asPtr(params));
  return -1;
}

// The member's value, or null when params is no object or lacks it.
inline const Json* member(const Json& params, const char* key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}

// Only ever given JSON strings, so the lenient reader cannot raise.
inline std::string text(const Json& value) {
  std::string out;
  vutil::readJsonString(value, out);
  return out;
}

}  // namespace vmedia::transport::readers
