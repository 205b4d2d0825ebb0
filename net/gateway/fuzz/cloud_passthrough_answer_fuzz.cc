// The cloud's answer to a passthrough is outside input: whatever it holds,
// the unwrap gives a code (never a throw or a crash), and a success leaves
// compact JSON in the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "net/gateway/cloud_passthrough_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto body = std::make_shared<std::string>(reinterpret_cast<const char*>(data), size);
  const std::string original = *body;
  const vnet::gateway::Error error = vnet::gateway::unwrapCloudPassthroughAnswer(vnet::gateway::Error{0, 0}, body);
  if (error.code == 0) {
    if (nlohmann::json::parse(*body, nullptr, false).is_discarded()) std::abort();
  } else if (*body != original) {
    std::abort();  // a failure keeps the body as it arrived
  }
  return 0;
}
