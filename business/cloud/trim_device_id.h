// Cuts a device identifier read from a QR code down to the 17-character
// device id (a MAC text) it carries after a three-character prefix.
//
// Thread safety: a pure function; call it from any thread.
#pragma once

#include <string>
#include <string_view>

namespace vbusiness::discover {

// Empty for fewer than 17 characters, the text itself for exactly 17, else
// the (at most) 17 characters from the fourth on.
std::string trimDeviceId(std::string_view text);

}  // namespace vbusiness::discover
