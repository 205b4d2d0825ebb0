#include "sdk/client_info.h"

#include <openssl/rand.h>

#include <cstdio>

namespace vsdk {

std::string formatGuid(const unsigned char b[16]) {
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

std::string makeTerminalId() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return "";
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  return formatGuid(bytes);
}

SDKClientInfo makeClientInfo(const std::string& osName, const std::optional<vutil::platform::OsVersion>& version,
                             const std::string& terminalId) {
  SDKClientInfo info;
  info.osName = osName;
  if (version) {
    char text[64];
    std::snprintf(text, sizeof text, "%u.%u", version->major, version->minor);
    info.osVersion = text;
    std::snprintf(text, sizeof text, "%u", version->build);
    info.osBuild = text;
  } else {
    info.osVersion = kUnknownOsVersion;
    info.osBuild = kUnknownOsBuild;
  }
  info.hostVersion = kUnknownHostVersion;
  info.terminalId = terminalId;
  return info;
}

SDKClientInfo buildClientInfo() {
  return makeClientInfo(vutil::platform::osName(), vutil::platform::osVersion(), makeTerminalId());
}

vnet::npm::P2PClientInfo toP2PClientInfo(const SDKClientInfo& info) {
  vnet::npm::P2PClientInfo p2p;
  p2p.terminalId = info.terminalId;
  p2p.appId = info.appId;
  p2p.osType = info.osType;
  p2p.hostVersion = info.hostVersion;
  p2p.appType = info.appId;
  p2p.osPlatform = info.osType + " " + info.osVersion;
  p2p.netType = "Unknown";
  p2p.locale = "zh-CN";
  p2p.model = info.osName;
  return p2p;
}

vnet::npm::NPMUserParams makeUserParams(std::shared_ptr<vnet::gateway::ServiceGateway> gateway) {
  vnet::npm::NPMUserParams params;
  params.serviceKey = kCloudServiceKey;
  params.gateway = std::move(gateway);
  return params;
}

}  // namespace vsdk
