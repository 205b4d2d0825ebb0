// The device-platform vocabulary, group 4: mobile network types.
//
// Every value is an immutable text whose bytes are exactly the platform's
// (case, dots, underscores, slashes and blanks included); each set lists its
// values in the platform's order as kAll. Sets that hold the same texts are
// kept apart on purpose: they name different settings. Tables are built
// before main and never change, so any thread may read them without a lock.
#pragma once

#include <array>
#include <string_view>

namespace vbusiness::bizZELDevePlat::vocabulary {

// "3G " carries a blank after "3G"; "4G" and "2G" do not.
inline constexpr std::array<std::string_view, 10> kMobileNetworkTypeList = {
    "4G", "4G LTE FDD", "4G LTE TDD", "3G ", "3G WCDMA", "3G CDMA2000", "3G TD-SCDMA", "2G", "2G GSM", "2G CDMA"};

}  // namespace vbusiness::bizZELDevePlat::vocabulary
