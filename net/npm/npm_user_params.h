// The manager's configuration records: the user parameters with their
// per-device server settings, and the nine-text client record.
//
// The SDK builds both at instance creation and hands them to
// NetworkPipeManager::SetClientInfo / SetUserParams, which take copies.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace vnet::gateway {
class ServiceGateway;
}

namespace vnet::npm {

// Servers of one device. The entry under kDefaultServerSettingsKey serves
// every device without an entry of its own.
struct NPMServerSettings {
  std::string server1;
  std::string httpRelayAddress;
  std::string text3;
  std::string httpsRelayAddress;
  std::string text5;

  friend bool operator==(const NPMServerSettings&, const NPMServerSettings&) = default;
};

inline constexpr const char* kDefaultServerSettingsKey = "defaultid";

struct NPMUserParams {
  std::string token;
  std::string serviceKey;  // the gateway service relay servers are asked through
  std::string deviceConfigServiceName;
  std::string bizServiceName;
  std::shared_ptr<vnet::gateway::ServiceGateway> gateway;
  std::string privateServerAddress;
  std::string stunServerHost;
  int32_t stunServerPort = -1;                              // -1: unset
  std::map<std::string, NPMServerSettings> serverSettings;  // by devID
};

// The client record the P2P protocols send in their headers.
struct P2PClientInfo {
  std::string terminalId;   // "X-Client-UUID", "X-TermID"
  std::string appId;        // first word of the client description
  std::string osType;       // "X-Client-Model"
  std::string hostVersion;  // "X-AppVer"
  std::string appType;      // "X-AppType"
  std::string osPlatform;   // "X-Ospf": OS type, a blank, OS version
  std::string netType;      // "X-NetType"
  std::string locale;       // "X-Locale"
  std::string model;        // "X-Model": the OS name

  friend bool operator==(const P2PClientInfo&, const P2PClientInfo&) = default;
};

// What the manager holds until an instance hands over its own record: a
// terminal identifier of the wall clock in microseconds followed by a random
// number from 0 to 63 (decimal, no separator), then "Surveillance",
// "Veltrix", "1.0.0" and five empty texts.
P2PClientInfo provisionalClientInfo();

}  // namespace vnet::npm
