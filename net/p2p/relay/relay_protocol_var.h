// The records every relay protocol version works on: the variable block of
// versions 1.x (RelayVer1ProtocolVar) and 2.0 (RelayVer2ProtocolVar), the
// statistics record, and the relay inputs that the pipe request does not
// carry in P2PParams (RelayStreamParams).
//
// Names of the shared signalling block (RelayProtocolVar, signalling.h) as
// the relay uses them: host is the relay address (host ":" port) every
// request goes to, playerId this protocol's own client identifier,
// clientId the relay's "X-Client-Id", userAgent the client description,
// redirectTimes the redirects followed, relayServiceUrl the relay URL.
//
// token, cookie, sessionId and the device password are secrets: never
// logged. Threads: the "pipeManager" thread that steps the protocol.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/npm/p2p_records.h"
#include "net/p2p/signalling/signalling.h"

namespace vnet::p2p {

struct P2PRelayLogInfo : vnet::npm::P2PLogInfo {
  P2PRelayLogInfo() { currentStage = -1; }
};

// The relay inputs a protocol works on: by default taken from P2PParams
// (streamParamsFrom), which the pipe fills from the request; a test may
// give its own. platform is the params' relayMode: 0 cloud relay
// interface, 1 VMS web server, 2 device service.
struct RelayStreamParams {
  std::string relayHttpsAddress;  // the relay's TLS address, host[:port]
  std::string requestUrl;         // VMS: the URL whose path asks for the relay
  bool requestRetried = false;    // a -52212 was retried once on this pipe
  bool nvrSelf = false;
  bool hasChannel = false;
  int32_t localStreamPort = 0;
  std::string localStreamPath;  // the device's own stream path
  std::string multipartBoundary = "--client-stream-boundary--";
  std::string deviceType;
  std::string hwType;
  std::string hwVersion;
};

// The relay inputs as the pipe request carried them. The device's local
// stream path is not part of the request: it stays empty.
RelayStreamParams streamParamsFrom(const P2PParams& params);

struct RelayVer1ProtocolVar : RelayProtocolVar {
  std::string clientSystem;  // the base's client description
  int32_t initialised = 0;
  bool preRelayUsed = false;
  std::string shareId;
  std::shared_ptr<P2PRelayLogInfo> logInfo = std::make_shared<P2PRelayLogInfo>();
  bool ready = false;
  bool updateLifetimeDue = false;
  int32_t retryCount = 0;
  // The relay host the platform named; a redirect may only stay within it
  // or its parent domain.
  std::string platformRelayHost;
  // Lifetime polls of a pre-relay pipe that failed in a row.
  int32_t lifetimeFailures = 0;
  // The next heartbeat retry delay after a failure (0: none pending).
  int64_t heartbeatBackoffMs = 0;
};

struct RelayVer2ProtocolVar : RelayVer1ProtocolVar {
  bool requestRelay = true;
};

}  // namespace vnet::p2p
