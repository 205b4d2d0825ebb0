// Guarded JSON for the P2P documents: parsing never throws, writing
// refuses a document that is not valid UTF-8 (through SafeJson), and the
// reply readers take a member only when it has the one type they accept,
// so a mistyped member is told from a missing one by the caller's code.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "foundation/safe_json.h"

namespace vnet::p2p {

using vutil::Json;

// The parsed value, or a discarded one (is_discarded) when text is not JSON.
Json parseJson(std::string_view text);

// The compact text (no blanks, members in byte order of their names,
// non-ASCII as raw UTF-8) into *out: 0, or kErrBodyNotUtf8 with *out
// untouched when a text of the document is not valid UTF-8.
int32_t dumpJson(const Json& value, std::string* out);

// The member key of an object when it is a string / a number; null when
// value is not an object or the member is absent or of another type.
const std::string* jsonString(const Json& value, const char* key);
const Json* jsonNumber(const Json& value, const char* key);

// A JSON number as int32: floats truncated toward zero, everything
// saturated to the int32 range.
int32_t jsonToInt32(const Json& number);

}  // namespace vnet::p2p
