// Records of one relay connection shared by the signalling suites.
#pragma once

#include <cstdint>

#include "net/p2p/signalling/signalling.h"

namespace vnet::p2p::test {

inline RelayProtocolVar relayVar() {
  RelayProtocolVar var;
  var.version = "1.3";
  var.token = "tok+en";
  var.host = "relay.zelsim.test";
  var.playerId = "p42";
  var.userAgent = "Client=app/1.3";
  var.redirectTimes = 2;
  var.cookie = "c=1";
  var.clientId = "cid7";
  return var;
}

inline P2PParams relayParams(int32_t versionCode) {
  P2PParams params;
  params.versionCode = versionCode;
  params.deviceId = "DEV01";
  params.streamType = 0;
  params.resolution = 3;
  params.relayServerAddress = "https://relay.zelsim.test";
  params.relayHttpAddress = "relay.zelsim.test:8080";
  return params;
}

inline P2PClientInfo clientInfo() {
  P2PClientInfo info;
  info.terminalId = "T-UUID";
  info.appId = "app";
  info.osType = "Windows";
  info.hostVersion = "9.8";
  info.appType = "ZELCloudSDK_Windows";
  info.osPlatform = "Windows 6.1";
  info.netType = "wifi";
  info.locale = "zh-CN";
  info.model = "Debian";
  return info;
}

}  // namespace vnet::p2p::test
