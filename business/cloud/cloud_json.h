// The guarded JSON readers of foundation/safe_json.h under the cloud
// operations' namespace, where every answer record's reader is written with
// them.
#pragma once

#include "foundation/safe_json.h"

namespace vbusiness::bizZELDevePlat {

using vutil::Json;
using vutil::SafeJson;

using vutil::jsonInt64;
using vutil::jsonMember;
using vutil::jsonNumber;
using vutil::jsonNumberOnly;
using vutil::listOf;
using vutil::mapOf;
using vutil::numberElement;
using vutil::readBool;
using vutil::readI64;
using vutil::readJsonString;
using vutil::readList;
using vutil::readMap;
using vutil::readNested;
using vutil::readNum;
using vutil::readNumOnly;
using vutil::readText;
using vutil::textElement;

}  // namespace vbusiness::bizZELDevePlat
