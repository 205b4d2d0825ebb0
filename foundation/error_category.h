// The error record a request completion carries, and the mapping of a result
// code to the category it belongs to.
//
// A failure code means something only together with its family: the
// platform's codes come in categories (the same small code can stand in two
// of them), and the library's own -6xxxxx codes form families of a hundred.
// classifyErrorCode is the one place that derives the category, so that every
// completion and every statistics record agrees on it.
//
// Thread safety: pure functions and a plain value type; any thread.
#pragma once

#include <cstdint>

namespace vutil {

// The platform's code families, as the error-text tables are keyed. The
// library's own codes have categories 6000..6999 (their hundreds).
enum ErrorCategory : int32_t {
  kCategoryNone = 0,
  kCategoryCloudPlatform = 1,    // -10000..-39999
  kCategoryDevice = 2,           // -40000..-79999
  kCategoryCloudBusiness = 3,    // -80000..-89999
  kCategoryBilling = 4,          // small codes of the billing interface
  kCategoryAccountService = 5,   // small codes of the account service
  kCategoryAudioBroadcast = 11,  // -110000..-119999
  kCategoryAccountLogin = 20,    // -200000..-301999
};

// What a completion receives: code 0 is success, and then category is 0 too.
struct Error {
  int32_t code = 0;
  int32_t category = 0;

  friend bool operator==(const Error&, const Error&) = default;
};

// {code, its category}. The code is kept exactly as given; any code outside
// the ranges above, positive codes included, has category 0. Categories 4 and
// 5 are never derived: their codes overlap and carry no family of their own.
Error classifyErrorCode(int32_t code);

}  // namespace vutil
