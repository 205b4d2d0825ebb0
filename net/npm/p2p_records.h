// The records the pipes and the P2P layer exchange: what a pipe asks a P2P
// service for (P2PParams), the server side every protocol is given
// (P2PServerInfo), and the three reports a service makes to its pipe.
//
// They sit here, beside P2PClientInfo, because the pipes (this folder) fill
// and read them and the P2P layer (net/p2p, above) implements them; neither
// includes the other's code.
//
// Threads: a service calls the three callables of its P2PParams on the
// "pipeManager" thread, each with a record valid only during the call. The
// two buffers of a P2PResultBack are then shared with the requester: one
// producer and one consumer each (foundation/system_buffer.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/system_buffer.h"
#include "net/statistics/log_records.h"

namespace vnet::gateway {
class ServiceGateway;
}

namespace vnet::npm {

// The connection kinds as the P2P services number them.
enum P2PServiceKind : int32_t {
  kP2PKindRelay = 1,
  kP2PKindStun = 2,
  kP2PKindLocal = 3,
  kP2PKindMulticast = 4,
  kP2PKindPrivate = 5,
};

using P2PHeaderMap = std::unordered_map<std::string, std::string>;

// What a protocol records about its connection for the pipe statistics; the
// protocol kinds extend it.
struct P2PLogInfo {
  virtual ~P2PLogInfo() = default;

  int64_t startTimeMs = 0;  // steady clock
  int64_t endTimeMs = 0;
  int32_t errorCode = 0;
  int32_t currentStage = 0;
};

// What a hole-punching protocol records about its punch: the statistics'
// punch record itself, which the pipe manager hands over whole into the
// device's punch event.
struct P2PStunLogInfo : P2PLogInfo, vnet::statistics::PunchRecord {
  // Called on the pipe-manager thread right before the event is built: a
  // protocol family that keeps its punch under names of its own copies the
  // values into these fields here.
  virtual void FillEventFields() {}
};

struct P2PResultBack {
  int32_t serviceId = -1;
  int32_t kind = 0;        // P2PServiceKind
  int32_t errorCode = 0;   // 0 connected, else the mapped negative code
  int32_t detailCode = 0;  // the mapping's second code; 0 when none
  int32_t state = 0;       // the service state when the record was made
  // Set on success (no receive buffer for multicast), else empty.
  std::shared_ptr<vutil::container::SystemBuffer> receiveBuffer;
  std::shared_ptr<vutil::container::SystemBuffer> sendBuffer;
  std::shared_ptr<P2PLogInfo> logInfo;
};

struct P2PBrokenInfo {
  int32_t serviceId = -1;
  int32_t kind = 0;
  int32_t errorCode = 0;
  int32_t detailCode = 0;
};

struct P2PAdditionalInfos {
  int32_t serviceId = -1;
  int32_t kind = 0;
  P2PHeaderMap headers;  // of the protocol's HTTP connection
  std::string text1;     // private server (version code 4): "rtspUrl"
  std::string text2;     // private server (version code 4): "serverType"
  int32_t channel = -1;  // private server (version code below 4): "channel"
};

// One per P2P context, made from the user parameters.
struct P2PServerInfo {
  std::string token;
  std::string cloudServiceName;
  // Both empty in this system: requests to them end with the gateway's
  // unknown-service code.
  std::string deviceConfigServiceName;
  std::string bizServiceName;
  std::shared_ptr<vnet::gateway::ServiceGateway> gateway;
  std::string privateServerAddress;
  std::string stunServerHost;   // empty: the default
  int32_t stunServerPort = -1;  // -1: the default
};

// One per service; the service and its protocol share one copy, so the
// context's updates reach both. Password and tokens never reach a log line.
struct P2PParams {
  int32_t versionCode = 2;
  int32_t serviceType = 0;  // P2PServiceKind
  uint32_t pipeId = static_cast<uint32_t>(-1);
  bool punchCooperation = false;
  bool sendRequestTimes = false;
  bool undifferentiatedRole = false;
  bool punchPacketCount = false;
  // The origin roles may wait for the device's punch go-ahead and then send
  // at high TTL (the "origin but passthrough" strategy).
  bool punchPassthrough = false;
  int32_t requestTimes = 1;
  uint8_t shareKind = 0;
  bool trustee = false;
  bool preConnect = false;  // the pre-relay flag
  int32_t relayMode = 2;
  int32_t resolution = 0;
  int32_t streamType = 0;  // 0 live, 1 SD-card playback, 2 talk, 3 download
  int32_t downloadKind = 0;
  uint8_t privacyAuth = 0;
  std::vector<int32_t> channels;
  std::string username;
  std::string password;
  std::string serviceTypeHeader;  // "X-Service-Type"
  std::string localCredential;
  std::string relayHttpAddress;
  std::string relayHttpsAddress;  // the relay's TLS address, host[:port]
  std::string relayServerAddress;
  std::string relayIp;
  std::string shareInfo;
  std::string shareString;
  std::string deviceConfigKey;
  std::string deviceId;  // the device's identifier text (its "devInfoId")
  // The device's number on a private installation; positive ones name the
  // device to the installation's API in place of deviceId.
  int64_t deviceNumber = 0;
  std::string parentDeviceId;
  int32_t readTimeoutMs = 10000;
  int64_t connectTimeoutMs = 0;  // not positive: the kind's default
  int32_t localNatType = 0;      // hole punching only
  // Relay inputs of the request (the relay protocols read them; platform is
  // relayMode).
  std::string requestUrl;  // VMS platform: the URL whose path asks for the relay
  bool nvrSelf = false;
  bool hasChannel = false;
  // A -52212 was retried once; stays set for the life of the service.
  bool requestRetried = false;
  int32_t localStreamPort = 0;  // the device's own stream service
  std::string multipartBoundary = "--client-stream-boundary--";
  std::string deviceType;
  std::string hwType;
  std::string hwVersion;
  // LAN and multicast inputs of the request (the LAN protocols build their
  // stream path from the stream ones; times in ms, -1 when absent).
  int32_t mediaType = 0;
  int32_t audioMode = -1;  // 1 asks the device for voice activity detection
  bool excludeEventTypes = false;
  int32_t eventTypes = 0;  // a bit set
  int64_t startTime = -1;
  int64_t endTime = -1;
  std::string clientId;
  std::string fileId;
  std::string scale;
  std::string lanAddress;  // the device's address on the LAN
  int32_t lanPort = 0;
  std::string multicastAddress;  // the group
  int32_t multicastPort = 0;
  std::string multicastLocalAddress;  // the interface to send from; empty: any

  std::function<void(const P2PResultBack&)> onResult;
  std::function<void(const P2PBrokenInfo&)> onBroken;
  std::function<void(const P2PAdditionalInfos&)> onAdditionalInfos;
};

}  // namespace vnet::npm
