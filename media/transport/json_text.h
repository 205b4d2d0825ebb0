// The one way the device transport writes JSON: compact, members in byte
// order of their names (the library's default sorted object), non-ASCII as
// raw UTF-8. compactDump never throws: bytes that are not UTF-8 are replaced
// (U+FFFD), which callers avoid by refusing such texts before they build a
// request (isValidUtf8), so nothing the device receives was altered.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vmedia::transport {

using Json = nlohmann::json;

std::string compactDump(const Json& value);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);
// Every string and object key inside value is valid UTF-8.
bool allTextsUtf8(const Json& value);

}  // namespace vmedia::transport
