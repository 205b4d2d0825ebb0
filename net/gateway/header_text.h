// The check every text from outside passes before it becomes part of a
// request header or request line: a CR or LF would start a header or a
// request of the sender's choosing, and a NUL cuts the text short.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <string_view>

namespace vnet::gateway {

// True when text holds no CR, LF or NUL byte.
bool isSafeHeaderText(std::string_view text);

}  // namespace vnet::gateway
