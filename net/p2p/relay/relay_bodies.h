// The relay's documents: the platform request and readiness bodies of the
// three platforms and of each relay version, the relay-server request of
// version 2.0, the passthrough command, and the readers of their answers.
//
// Builders write compact JSON with sorted keys into *out and answer 0, or a
// negative code with *out untouched: the protocol then has no text to send.
// A document holding text that is not valid UTF-8 is refused with
// kErrBodyNotUtf8. Readers take a body (null: kErrP2PMissingObject), answer
// 0 or a code, and keep what they wrote before a missing or mistyped key
// (kErrP2PNoResponse). A non-zero "error_code" is returned unchanged;
// a body that is not JSON or lacks a numeric "error_code" gives
// kErrP2PReplyNotJson.
//
// Thread safety: pure functions over the caller's records.
#pragma once

#include <cstdint>
#include <string>

#include "net/p2p/relay/relay_protocol_var.h"

namespace vnet::p2p {

// Platform codes with a meaning of their own to the negotiation.
inline constexpr int32_t kPlatformRelayPreparing = -80703;
inline constexpr int32_t kPlatformRetryOnce = -52212;

// Rewrites address as host ":" port with the normalising rule of
// parseHostPort and the given default port. False (address untouched) for
// a host longer than a DNS name.
bool normaliseRelayAddress(std::string* address, int32_t defaultPort);
// Host and port of a relay address; false for an empty or too long host.
bool splitRelayAddress(const std::string& address, int32_t defaultPort, std::string* host, int32_t* port);
// A redirect target is followed only to the host the platform gave, or a
// host under that host's parent domain; an IP literal only when it is the
// one the platform gave.
bool redirectHostAllowed(const std::string& target, const std::string& platformHost);

// Platform 0: the request of the cloud relay interface.
int32_t buildCloudRequestBody(const P2PParams& params, const RelayStreamParams& relay, const RelayVer1ProtocolVar& var,
                              const P2PClientInfo& clientInfo, std::string* out);
// {"sessionId"}.
int32_t buildCloudReadyBody(const RelayVer1ProtocolVar& var, std::string* out);
// {"sessionId","token"}.
int32_t buildVmsReadyBody(const RelayVer1ProtocolVar& var, std::string* out);
// Platform 0 answers; -80703 is returned (the relay is not ready yet).
// A ready answer whose "url" is no http(s) URL gives kErrP2PNoResponse.
int32_t readCloudAnswer(const std::string* body, bool readiness, RelayVer1ProtocolVar* var);
// Platform 1 answers; "clientUUID" goes into *clientUuid (this protocol's
// copy of the client information). kErrP2PRelayVersionMismatch when the
// relay is of another version.
int32_t readVmsAnswer(const std::string* body, RelayVer1ProtocolVar* var, std::string* clientUuid);

// Version 1.1: the relay daemon command line inside the request. Any value
// holding a quote, a control character or a newline is refused with
// kErrP2PReplyNotJson: the device runs the line.
int32_t buildRelayDaemonCommand(const P2PParams& params, const RelayStreamParams& relay, RelayVer1ProtocolVar& var,
                                const std::string& accessToken, std::string* out);
int32_t buildRelay11RequestBody(const P2PParams& params, const RelayStreamParams& relay, RelayVer1ProtocolVar& var,
                                const std::string& accessToken, std::string* out);
int32_t buildRelay12RequestBody(const P2PParams& params, const RelayStreamParams& relay, RelayVer1ProtocolVar& var,
                                std::string* out);
// Versions 1.3 and 2.0: the signalling "request_relay" body.
int32_t buildRelay13RequestBody(const P2PParams& params, const RelayStreamParams& relay, RelayVer1ProtocolVar& var,
                                std::string* out);
// Version codes 1 and 2 ("isRelayPrepared"), 3 ("is_relay_prepared");
// version 2.0 has none (kErrP2PMissingObject).
int32_t buildRelayReadyBody(int32_t versionCode, const RelayVer1ProtocolVar& var, std::string* out);
// Versions 1.1 to 1.3: the request and readiness answers of platform 2.
int32_t readRequestRelayAnswer(int32_t versionCode, const std::string* body, RelayVer1ProtocolVar* var);
// Version 2.0: "result" is the session text.
int32_t readRelay20RequestAnswer(const std::string* body, RelayVer1ProtocolVar* var);

// Version 2.0, platform 2: the relay-master request.
int32_t buildRelayServerBody(const P2PParams& params, const RelayStreamParams& relay, const RelayVer1ProtocolVar& var,
                             const P2PClientInfo& clientInfo, bool preRelayPending, std::string* out);
// Writes requestRelay, cookie, the relay address (into relay.relayHttpsAddress
// and var.host) and params.relayIp; *dropStreamClient tells whether the
// address changed.
int32_t readRelayServerAnswer(const std::string* body, P2PParams* params, RelayStreamParams* relay,
                              RelayVer2ProtocolVar* var, bool* dropStreamClient);

// {"command":{"X-Client-Id"},"payload":JSON,"service":"passthrough"}:
// kErrP2PReplyNotJson for bytes that are not JSON.
int32_t buildPassthroughCommand(const char* data, int32_t length, const RelayProtocolVar& var, std::string* out);

}  // namespace vnet::p2p
