#include "foundation/result_codes.h"

namespace vutil {

// Both lookups are switches over the one list: a code entered twice is a
// duplicate case label, so the compiler refuses the list.

const char* resultCodeName(int32_t code) {
  switch (code) {
    case kOk:
      return "kOk";
#define ZEL_RESULT_CODE_NAME_CASE(name, value, text) \
  case name:                                         \
    return #name;
      ZEL_RESULT_CODE_LIST(ZEL_RESULT_CODE_NAME_CASE)
#undef ZEL_RESULT_CODE_NAME_CASE
    default:
      return "";
  }
}

const char* resultCodeText(int32_t code) {
  switch (code) {
    case kOk:
      return "success";
#define ZEL_RESULT_CODE_TEXT_CASE(name, value, text) \
  case name:                                         \
    return text;
      ZEL_RESULT_CODE_LIST(ZEL_RESULT_CODE_TEXT_CASE)
#undef ZEL_RESULT_CODE_TEXT_CASE
    default:
      return "";
  }
}

}  // namespace vutil
