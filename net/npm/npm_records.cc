#include <openssl/rand.h>

#include <string>

#include "foundation/clock.h"
#include "net/npm/npm_dev_param.h"
#include "net/npm/npm_msg.h"
#include "net/npm/npm_user_params.h"

namespace vnet::npm {

const std::string& deviceKey(const NPMDeviceBlock& device) {
  if (!device.parentID.empty() && device.parentID != "0") return device.parentID;
  return device.devID;
}

P2PClientInfo provisionalClientInfo() {
  // The random part only keeps two processes started in the same
  // microsecond apart; it is drawn from the CSPRNG all the same.
  unsigned char byte = 0;
  if (RAND_bytes(&byte, 1) != 1) byte = 0;
  P2PClientInfo info;
  info.terminalId = std::to_string(vutil::clock().SystemTicks100ns() / 10) + std::to_string(byte % 64);
  info.appId = "Surveillance";
  info.osType = "Veltrix";
  info.hostVersion = "1.0.0";
  return info;
}

const char* npmMsgTypeName(int32_t type) {
  static const char* const kNames[] = {
      "NPMMsgType::Request",
      "NPMMsgType::Stop",
      "NPMMsgType::NetworkChanged",
      "NPMMsgType::Close",
      "NPMMsgType::Notify",
      "NPMMsgType::ReusePipe",
      "NPMMsgType::UpdateStunAvailable",
      "NPMMsgType::UpdateUsing",
      "NPMMsgType::UpdateUserParams",
      "NPMMsgType::UpdateRecvTimeout",
      "NPMMsgType::UpdateShareInfoParam",
      "NPMMsgType::BackgroundChanged",
      "NPMMsgType::UpdateLifeTime",
  };
  if (type < 0 || type >= static_cast<int32_t>(sizeof kNames / sizeof kNames[0])) return "NPMMsgType::Unknown";
  return kNames[type];
}

}  // namespace vnet::npm
