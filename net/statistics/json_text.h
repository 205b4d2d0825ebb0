// Writes the statistics JSON the one way every statistics text is written:
// compact, keys in ascending byte order (nlohmann's objects are sorted
// maps), non-ASCII as raw UTF-8, and invalid UTF-8 bytes replaced by U+FFFD,
// so that writing never throws and no record is lost for a byte.
//
// Thread safety: pure; any thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vnet::statistics {

// Empty only when memory ran out.
std::string telemetryJsonText(const nlohmann::json& value) noexcept;

}  // namespace vnet::statistics
