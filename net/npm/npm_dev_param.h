// NPMDevParam: the device's side of a pipe request.
//
// The media players fill it from the device's capabilities and protocol
// versions; the manager and every pipe keep their own copies (held by
// shared ownership), so a requester may change or drop its record after
// the request. The manager itself reads only tryType, skipStun, reusable,
// relayMode and the identifiers and versions of the device block; the other
// fields are carried to the P2P parameters as they are.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vnet::npm {

// The part of the device parameters every pipe copies as one unit.
struct NPMDeviceBlock {
  std::array<uint8_t, 4> flags{};  // carried to the P2P parameters
  int32_t number = 0;
  uint8_t flag = 0;
  std::string devID;     // the device identifier
  std::string parentID;  // the recorder through which the device is reached; "" or "0": none
  std::string deviceText3;
  std::string deviceModel;  // also in the manager's failure log line
  std::string deviceText5;
  std::string firmwareVersion;
  std::string statisticsDeviceId;  // the identifier statistics report
  std::string deviceText8;         // also in the manager's failure log line
  std::string stunVersion;         // "1.1", "1.3", "2.0", ...
  std::string relayVersion;
  std::string localVersion;        // LAN and private-server protocol version
  std::string relayServerVersion;  // selects the relay server pair
};

struct NPMDevParam {
  uint8_t shareKind = 0;
  uint8_t shareFlag = 0;
  uint8_t skipStun = 0;  // never take the version-1 STUN road
  uint8_t flag3 = 0;
  uint8_t localFlag = 0;
  uint8_t flag5 = 0;
  uint8_t reusable = 1;   // a STUN pipe keeps its connection for reuse
  int32_t relayMode = 2;  // 1: a version-1 relay pipe with servers from the cloud
  uint8_t modeFlag = 0;
  int32_t tryType = 0;  // ConnectionKindBit values the device allows; at least one is needed
  std::string shareText1;
  std::string shareText2;
  std::string credential1;
  std::string credential2;
  std::string credential3;
  NPMDeviceBlock device;
  std::vector<std::array<uint8_t, 16>> channelEntries;
};

// Pipes, requests and statistics of one device are matched by this key: the
// parent identifier when it names a parent (neither empty nor "0"), else
// the device identifier.
const std::string& deviceKey(const NPMDeviceBlock& device);

}  // namespace vnet::npm
