#include "foundation/error_category.h"

namespace vutil {

Error classifyErrorCode(int32_t code) {
  int32_t category = kCategoryNone;
  if (code <= -10000 && code >= -39999) {
    category = kCategoryCloudPlatform;
  } else if (code <= -40000 && code >= -79999) {
    category = kCategoryDevice;
  } else if (code <= -80000 && code >= -89999) {
    category = kCategoryCloudBusiness;
  } else if (code <= -110000 && code >= -119999) {
    category = kCategoryAudioBroadcast;
  } else if (code <= -200000 && code >= -301999) {
    category = kCategoryAccountLogin;
  } else if (code <= -600000 && code >= -699999) {
    // Division truncates toward zero, so -600114 / 100 is -6001.
    category = -(code / 100);
  }
  return Error{code, category};
}

}  // namespace vutil
