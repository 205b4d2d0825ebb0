// The request of the business cloud that the relay protocols send to ask
// for a relay server: an HTTPRequest that names the business service and
// method it calls, and whose token is a trustee's or a sharer's.
#pragma once

#include <cstdint>
#include <string>

#include "net/gateway/request.h"

namespace vnet::p2p {

class BizCloudRequest : public vnet::gateway::HTTPRequest {
 public:
  int32_t kind = 0;
  std::string serviceName;
  std::string methodName;
  bool trustee = false;
  std::string shareId;  // set when the connection uses a share
};

}  // namespace vnet::p2p
