/*
 * Supplies the out-of-line parts of the records: the wire type of a switch event and the mapping
 * from a play's result code to its finish reason.
 */
#include "net/statistics/log_records.h"

#include "foundation/error_category.h"

namespace vnet::statistics {

Event::~Event() = default;

EventP2PSwitch::EventP2PSwitch(int32_t direction) {
  if (direction == kRelayToP2P) {
    type = "r2p";
    version = "1.1";
  } else if (direction == kP2PToRelay) {
    type = "p2r";
    version = "1.1";
  }
}

std::string finishReasonFor(int32_t code) {
  const int32_t category = vutil::classifyErrorCode(code).category;
  switch (category) {
    case 0:
      return code >= 0 ? "USER_STOP" : "UNKNOW_ERROR";
    case vutil::kCategoryCloudPlatform:
    case vutil::kCategoryCloudBusiness:
      return "CLOUD_ERROR";
    case vutil::kCategoryDevice:
      return "DEV_ERROR";
    case 6001:
      return "NET_ERROR";
    default:
      break;
  }
  // 6001 has already returned "NET_ERROR" above; of the rest, 6005 gives "APP_ERROR" and 6011
  // falls through to "UNKNOW_ERROR".
  if (category == 6000 || (category >= 6002 && category <= 6010)) return "APP_ERROR";
  return "UNKNOW_ERROR";
}

}  // namespace vnet::statistics
