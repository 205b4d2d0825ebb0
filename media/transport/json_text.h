// The device transport writes its JSON with vutil::SafeJson::dumpReplacing
// (compact, members in byte order of their names, non-ASCII as raw UTF-8,
// never throwing). That writer replaces bytes that are not UTF-8 (U+FFFD);
// callers avoid it by refusing such texts before they build a request
// (isValidUtf8), so nothing the device receives was altered.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "foundation/safe_json.h"

namespace vmedia::transport {

using Json = nlohmann::json;

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);
// Every string and object key inside value is valid UTF-8.
bool allTextsUtf8(const Json& value);

}  // namespace vmedia::transport
