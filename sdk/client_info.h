// The client description an instance builds at creation: the ten texts of
// SDKClientInfo, the terminal identifier in GUID form, and the records made
// from it for the pipe manager.
//
// Pure functions over their inputs, except makeTerminalId (the CSPRNG) and
// buildClientInfo (which reads the system); any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "net/gateway/gateway_context.h"
#include "net/npm/npm_user_params.h"
#include "platform/os_info.h"

namespace vsdk {

// Texts that travel on the wire as the platform knows them.
inline constexpr char kOsType[] = "Windows";
inline constexpr char kPlatformCode[] = "WIN";
inline constexpr char kAppName[] = "ZEL Cloud SDK Windows";
inline constexpr char kAppId[] = "ZELCloudSDK_Windows";
inline constexpr char kUnknownOsVersion[] = "Unknow Version";
inline constexpr char kUnknownOsBuild[] = "Unknow Build";
inline constexpr char kUnknownHostVersion[] = "Unknow Soft Version";
inline constexpr const char* kCloudServiceKey = vnet::gateway::kServiceZelAPICloud;

struct SDKClientInfo {
  std::string osType = kOsType;
  std::string platform = kPlatformCode;
  std::string osName;
  std::string osVersion;
  std::string osBuild;
  std::string appName = kAppName;
  std::string hostVersion;
  std::string fixedOne = "1";
  std::string terminalId;
  std::string appId = kAppId;
};

// A new identifier of 16 random bytes (version-4 and variant bits set) as
// upper-case "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"; "" when the random
// source fails.
std::string makeTerminalId();
// The same text for given bytes.
std::string formatGuid(const unsigned char bytes[16]);

// The description from the given system facts and terminal identifier.
SDKClientInfo makeClientInfo(const std::string& osName, const std::optional<vutil::platform::OsVersion>& version,
                             const std::string& terminalId);
// makeClientInfo from this machine and a new terminal identifier. A Linux
// executable carries no version resource, so hostVersion is the fallback
// text.
SDKClientInfo buildClientInfo();

// The nine texts the pipe manager and the P2P protocols send.
vnet::npm::P2PClientInfo toP2PClientInfo(const SDKClientInfo& info);
// The pipe manager's settings: the cloud service key and the gateway,
// nothing else.
vnet::npm::NPMUserParams makeUserParams(std::shared_ptr<vnet::gateway::ServiceGateway> gateway);

}  // namespace vsdk
