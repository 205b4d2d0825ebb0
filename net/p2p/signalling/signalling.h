// The documents the hole-punching and relay protocols exchange with the
// signalling service and the relay servers: the four signalling requests and
// the readers of their replies, the relay-service URL, the relay control
// commands and their POST, the pre-post-connect lifetime reader, and the two
// header sets of signalling and LAN requests.
//
// Documents are compact JSON, keys in ascending byte order. Texts taken from
// the variable blocks are percent-encoded (urlEncode) where a member says
// "encoded"; texts read from replies are decoded (urlDecode). A document
// holding a text that is not valid UTF-8 is refused with kErrBodyNotUtf8.
// Builders leave *out untouched on failure. Values that go into a request
// target (device and player ids) are percent-encoded, and one holding CR,
// LF or NUL is refused with kErrUnsafeRequestText before anything is built.
//
// Result codes: 0; kErrP2PMissingObject when a required input is null;
// kErrP2PReplyNotJson when a reply is not JSON, lacks a numeric
// "error_code", or the share information is not JSON; kErrP2PNoResponse
// when a required reply member is missing or mistyped; a non-zero
// "error_code" of a reply is returned unchanged, so callers can tell the
// cloud's own refusals from malformed answers.
//
// Thread safety: pure functions over the caller's records (the relay URL is
// stored in the caller's variables); the protocol's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/aio/http_client.h"
#include "net/p2p/p2p_json.h"
#include "net/p2p/p2p_protocol.h"

namespace vnet::p2p {

using vutil::kErrP2PRelayControlNotSent;
using vutil::kErrP2PReplyNotJson;

// What a punching protocol records about its punch for the statistics.
// Times are steady-clock ms, 0 until the moment happens. It is the pipe
// manager's punch record too: FillEventFields copies these members into
// the fields (and byte order) of the punch event.
struct P2PStunLogInfo : vnet::npm::P2PStunLogInfo {
  void FillEventFields() override;

  // flags
  static constexpr int32_t kFlagSamePublicIp = 1;    // both sides share one public IPv4
  static constexpr int32_t kFlagUPnPMapped = 2;      // a UPnP mapping replaced the WAN port
  static constexpr int32_t kFlagSecondSocket = 4;    // the socket on the fixed port is in use
  static constexpr int32_t kFlagPortsPredicted = 8;  // prediction, neighbour or sweep packets were sent

  int32_t appImpVersion = 0;
  int32_t devImpVersion = 0;
  int32_t peerNatType = 0;       // the device's NAT type as it signalled it
  int32_t ownPunchPackets = 0;   // packets this side announces (400 through, 100 drilling, less skipped ports)
  int32_t peerPunchPackets = 0;  // packets the device announces
  int32_t signalMark = 0;
  uint32_t stunServerIp = 0;   // IPv4, network byte order; 0 when the host is a name
  uint32_t punchedPeerIp = 0;  // IPv4, network byte order
  int32_t punchedPeerPort = 0;
  int32_t sendCount = 0;  // schedule passes
  int32_t flags = 0;
  int32_t punchWay = -1;  // see punchWay()
  int32_t appNatType = 14;
  int32_t devNatType = 14;
  int32_t role = -1;           // -1 while no role was chosen
  int32_t requestTimes = 0;    // the params' punch count
  int32_t droppedPackets = 0;  // datagrams refused: unsignalled source or trash
  int64_t punchStartTime = 0;
  int64_t punchSendStartTime = 0;
  int64_t punchEndTime = 0;
  int64_t stunStartTime = 0;
  int64_t wanAddressTime = 0;
  int64_t synReceivedTime = 0;
  int64_t punchSuccessTime = 0;
  std::string synPayload;  // a copy of the SYN sent
};

// A UDP descriptor the punch hands from one owner to the next (STUN client,
// punch socket, carrier). Closed when the last holder lets it go, so a
// failed or abandoned attempt never leaks it; moving leaves -1 behind.
class PunchSocketFd {
 public:
  PunchSocketFd() = default;
  ~PunchSocketFd();
  PunchSocketFd(PunchSocketFd&& other) noexcept : fd_(other.Release()) {}
  PunchSocketFd& operator=(PunchSocketFd&& other) noexcept;
  PunchSocketFd(const PunchSocketFd&) = delete;
  PunchSocketFd& operator=(const PunchSocketFd&) = delete;

  int Get() const { return fd_; }
  // Closes the descriptor held (if any) and holds fd.
  void Reset(int fd = -1);
  // Gives the descriptor up without closing it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// The punching protocols' variables (the members the signalling documents
// read and write; the protocols add their own).
struct StunProtocolVar : P2PProtocolVar {
  std::string sid;
  bool isReady = false;
  std::string localPrivateIp;
  int32_t localPrivatePort = 0;
  std::string localPublicIp;
  int32_t localPublicPort = 0;
  int32_t localNatType = 0;
  std::string peerPrivateIp;
  int32_t peerPrivatePort = 0;
  std::string peerPublicIp;
  int32_t peerPublicPort = 0;
  int32_t peerNatType = 0;
  P2PStunLogInfo punchLog;  // shared out through logInfoOf (it lives as long as the block)
  std::string synPayload;   // the version's SYN; its length is the packet length
  PunchSocketFd socketFd;   // the UDP socket between STUN, punch and carrier
  // Where the successful punch answer came from, per socket; port -1 until then.
  std::string baseOutputIp;
  int32_t baseOutputPort = -1;
  std::string fixedOutputIp;
  int32_t fixedOutputPort = -1;
};

// The block's punch record under the block's own ownership, as the pipe
// manager reads it; null without a block.
std::shared_ptr<P2PStunLogInfo> logInfoOf(const std::shared_ptr<StunProtocolVar>& var);

// The relay protocols' variables. token, cookie and sessionId are secrets
// of the account: never logged.
struct RelayProtocolVar : P2PProtocolVar {
  std::string token;
  std::string host;  // value of "Host"
  std::string playerId;
  std::string userAgent;  // "Client=" + clientDescription + "/" + version
  int32_t redirectTimes = 0;
  std::string sessionId;
  std::string cookie;
  std::string relayServiceUrl;  // built once per connection, then reused
  std::string clientId;
};

// The resolution name of a resolution code: 0 "VGA", 3 "THIRD", else "HD".
const char* resolutionName(int32_t resolution);

// {"method":"do","p2p":{"request_p2p":{...}}}; on success the punch log's
// application implementation version becomes 4.
int32_t buildRequestP2PBody(const P2PParams* params, const P2PServerInfo* serverInfo, StunProtocolVar* var,
                            std::string* out);
// {"method":"do","p2p":{"is_punch_ready":{"sid", ["punch_packet_num"]}}}.
int32_t buildIsPunchReadyRequest(const P2PParams* params, const StunProtocolVar* var, std::string* out);
// {"method":"do","p2p":{"is_p2p_ready":{"sid"}}}.
int32_t buildIsP2PReadyRequest(const StunProtocolVar* var, std::string* out);
// {"method":"do","relay":{"request_relay":{...}}}; localStreamPath is the
// device's LAN stream path, which the protocol builds from the params. Also
// builds the relay-service URL when the variables have none yet.
int32_t buildRequestRelayBody(const P2PParams* params, RelayProtocolVar* var, std::string_view localStreamPath,
                              std::string* out);

// var->relayServiceUrl, built from the params first when it is empty:
// "/relayservice?deviceid=" + id, then the stream type's parameters.
// kErrUnsafeRequestText when the device or player id holds CR, LF or NUL.
int32_t buildRelayServiceUrl(const P2PParams& params, RelayProtocolVar& var, std::string* url);

enum class RelayControl {
  kClosePostStream,
  kGetPrePostConnectLifetime,
  kHeartbeat,
  kKillClient,
  kKillDTPlayer,
  kUpdateLifetime,
};

// {"command":{...},"service":NAME}.
int32_t buildRelayControlBody(RelayControl control, const P2PParams& params, RelayProtocolVar& var, std::string* out);
// Clears the client's request headers, sets the relay-control set and POSTs
// body to "/relaycontrol?deviceid=" + encoded id. 0 when the client wrote
// the whole body; kErrUnsafeRequestText when a header value or the id holds
// CR, LF or NUL (nothing is sent); kErrP2PRelayControlNotSent otherwise.
// The answer arrives through the client's callbacks.
int32_t sendRelayControl(const RelayProtocolVar* var, const P2PParams* params, const std::string* body,
                         vnet::aio::HTTPClient* client);
// buildRelayControlBody, then sendRelayControl.
int32_t sendRelayControlCommand(RelayControl control, const P2PParams& params, RelayProtocolVar& var,
                                vnet::aio::HTTPClient* client);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The signalling header set, in the order it is set.
HeaderList signallingHeaders(const RelayProtocolVar& var, const P2PParams& params, const P2PClientInfo& clientInfo);
// Sets signallingHeaders on the client, in that order. Nothing without
// every input.
void setSignallingHeaders(const RelayProtocolVar* var, const P2PParams* params, const P2PClientInfo* clientInfo,
                          vnet::aio::HTTPClient* client);
// "Host" 127.0.0.1, "Connection" keep-alive, "X-Client-Model" and
// "X-Client-UUID"; nothing unless both are given.
void setLocalRequestHeaders(const P2PClientInfo* clientInfo, vnet::aio::HTTPClient* client);

// 0 when "error_code" is 0, its value when it is another int32;
// kErrP2PReplyNotJson when reply is discarded or the member is missing, not
// a number, or outside 32 bits.
int32_t readErrorCode(const Json& reply);
int32_t parseIsPunchReadyResponse(const P2PParams* params, const std::string* reply, StunProtocolVar* var);
// Members read before a missing or mistyped one stay written.
int32_t parseRequestP2PResponse(const std::string* reply, StunProtocolVar* var);
int32_t readPrePostConnectLifetime(const std::string* reply, int32_t* lifetime);

}  // namespace vnet::p2p
