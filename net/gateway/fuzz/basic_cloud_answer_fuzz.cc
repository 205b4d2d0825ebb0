// The basic cloud's answers to a passthrough and to a cache operation are
// outside input: whatever they hold, the unwrap gives a code (never a throw
// or a crash); a failure keeps the body as it arrived and a success leaves
// either that body or JSON text in it.
//
// Input: byte 0 = bit 0 picks the unwrap (passthrough, cache), the rest the
// kind (-1 .. 6, so that unknown kinds run too); then the answer's body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "net/gateway/basic_cloud_device_cache.h"
#include "net/gateway/basic_cloud_passthrough.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vnet::gateway;
  if (size < 1) return 0;
  const bool cache = data[0] & 1;
  const int32_t kind = static_cast<int32_t>((data[0] >> 1) % 8) - 1;
  auto body = std::make_shared<std::string>(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string original = *body;
  const Error error =
      cache ? unwrapDeviceCacheAnswer(Error{0, 0}, kind, body) : unwrapBasicPassthroughAnswer(Error{0, 0}, kind, body);
  if (error.code == 0) {
    if (*body != original && nlohmann::json::parse(*body, nullptr, false).is_discarded()) std::abort();
  } else if (*body != original) {
    std::abort();  // a failure keeps the body as it arrived
  }
  // No body at all is a failure of its own, never a crash.
  const std::shared_ptr<std::string> none;
  if ((cache ? unwrapDeviceCacheAnswer(Error{0, 0}, kind, none) : unwrapBasicPassthroughAnswer(Error{0, 0}, kind, none))
          .code == 0) {
    std::abort();
  }
  return 0;
}
