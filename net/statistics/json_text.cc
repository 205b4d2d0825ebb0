#include "net/statistics/json_text.h"

namespace vnet::statistics {

std::string telemetryJsonText(const nlohmann::json& value) noexcept {
  try {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (...) {
    // With the replacing handler only an allocation can fail.
    return std::string();
  }
}

}  // namespace vnet::statistics
