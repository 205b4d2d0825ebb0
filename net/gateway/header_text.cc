#include "net/gateway/header_text.h"

namespace vnet::gateway {

bool isSafeHeaderText(std::string_view text) {
  for (const char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

}  // namespace vnet::gateway
