// StunProtocol: the base of every hole-punching protocol version. It learns
// this side's public (WAN) address through a STUN binding on the very socket
// it will punch with, its private (LAN) address from that socket (or, when
// the socket is bound to the any-address, from a TCP connection towards the
// relay server), maps the port through UPnP when the gateway allows it,
// exchanges addresses with the device through signalling requests, picks a
// punching role from the two NAT types and punches. A success leaves a
// connected UDP descriptor and the peer's address in the variable block,
// where the version takes them over to run its carrier (UDT or QUIC).
//
// The service drives three phases, each answering a step code
// (p2p_errors.h): StepGetAddress (stages 103-105, 111, 112), then
// StepGetPeerAddress (106, 107), then StepPunch (101, 102, 113-116). The
// version supplies the signalling bodies, the SYN payload (synPayload of the
// block) and everything after the punch.
//
// Punch datagrams count only when they come from the peer's signalled WAN
// IPv4 (any port, so prediction and symmetric NATs still work) or its
// signalled LAN IPv4; everything else is dropped and counted, and the counts
// are logged when the punch ends.
//
// Threads: every operation runs on the "pipeManager" thread. The punch
// sockets' callbacks (runner threads) and the UPnP mapping (a detached
// thread of its own) only post messages into the protocol's queue; they
// hold the protocol weakly, so a protocol destroyed meanwhile is never
// touched.
//
// Ownership: the protocol owns its punch sockets, its prediction sockets and
// the LAN probe; the variable block owns socketFd. The UPnP manager is the
// P2P context's and outlives every protocol.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "net/aio/tcp_client.h"
#include "net/aio/udp_client.h"
#include "net/p2p/p2p_protocol.h"
#include "net/p2p/signalling/signalling.h"
#include "net/p2p/stun/punch_packet.h"
#include "net/p2p/stun/punch_ports.h"

namespace vnet::p2p {

class StunClient;
class UPnPManager;

// The UPnP mapping as the punch uses it. ExternalIp runs on the protocol's
// thread; AddPort on the mapping's own detached thread, which holds the
// mapper by shared ownership, so a mapper must stay usable after its
// protocol is gone. The default one speaks through the context's manager.
class PunchPortMapper {
 public:
  virtual ~PunchPortMapper() = default;
  // The gateway's external IPv4, "" when none is known.
  virtual std::string ExternalIp() = 0;
  // The external port mapped, or a negative code.
  virtual int64_t AddPort(uint32_t internalPort, uint32_t externalPort) = 0;
};

// Step codes of the punch (positive; they stay in this layer): the punch
// succeeded on the base socket or on the second (fixed-port) socket.
inline constexpr int32_t kPunchedOnBase = 600205;
inline constexpr int32_t kPunchedOnFixed = 600204;

// A version's answer to the punch's result r: r itself while the punch goes
// on or has failed, 0 for anything else that is not a success, and for a
// success startCarrier(true on the base path)'s result.
template <typename StartCarrier>
int32_t startCarrierOnPunch(int32_t r, StartCarrier startCarrier) {
  if (r <= 0 || r == kStepAgain) return r;
  if (r != kPunchedOnBase && r != kPunchedOnFixed) return 0;
  return startCarrier(r == kPunchedOnBase);
}

// One datagram (or a transport error) of a punch socket, queued for the
// protocol's thread.
struct PunchRecvMsg : vutil::container::CallbackMessage {
  int32_t errorCode = 0;  // 0 for data
  std::string payload;
  std::string sourceIp;
  int32_t sourcePort = -1;
  std::shared_ptr<vnet::aio::UDPClient> client;  // the socket that received it
};

// What the punch knows about one of its two sockets.
struct PunchContext {
  std::shared_ptr<vnet::aio::UDPClient> client;
  bool firstSendDone = false;  // the probing-TTL first send is done
  bool synReceived = false;
  bool succeeded = false;  // punched: nothing more is sent on it
  int32_t sendCount = 0;
  std::string name;
  // Where this socket answers: the source of the last datagram it got.
  std::string peerIp;
  int32_t peerPort = -1;
};

class StunProtocol : public P2PProtocol {
 public:
  enum PunchStage : uint32_t {
    kStagePunchPrepare = 101,
    kStagePunchSend = 102,
    kStageStunPrepare = 103,
    kStageGetWanAddress = 104,
    kStageGetLanAddressUdp = 105,
    kStageRequestPeerAddress = 106,
    kStageIsReadyPeerAddress = 107,
    kStagePunchConnecting = 108,  // the versions' stages after the punch
    kStageGetStream = 109,
    kStageGetStreamAuth = 110,
    kStageUPnP = 111,
    kStageGetLanAddressTcp = 112,
    kStagePunchLowTtl = 113,
    kStagePunchPassthrough = 114,
    kStagePunchHighTtl = 115,
    kStagePunchAck = 116,
  };
  static constexpr int64_t kPunchPassMs = 1000;     // between schedule passes and readiness requests
  static constexpr int64_t kUPnPWaitMs = 2000;      // longest wait for a UPnP mapping
  static constexpr int64_t kLanProbeRetryMs = 500;  // a LAN probe that could not start
  static constexpr int32_t kMaxPredicting = 5;      // protocols predicting at once, process-wide
  static constexpr int32_t kThroughPunchPackets = 400;
  static constexpr int32_t kDrillingPunchPackets = 100;
  static constexpr int32_t kFixedPortBit = 2;    // portMode: the peer keeps its port
  static constexpr int32_t kKeepOwnPortBit = 1;  // portMode: our LAN port is our WAN port

  // A plain StunProtocolVar as the block.
  StunProtocol();
  // The version's own block (a StunProtocolVar or a subclass of it).
  explicit StunProtocol(std::shared_ptr<StunProtocolVar> var);
  ~StunProtocol() override;

  // ---- the service's phases ----
  virtual StepCode StepGetAddress();
  virtual StepCode StepGetPeerAddress();
  virtual StepCode StepPunch();
  virtual StepCode StepSendStreamHeader() = 0;
  // Whether the service sends the stream header right after the connection.
  virtual bool SendsHeaderAtConnect() { return false; }
  // "ip:port" of the punched peer (the base or second output address).
  virtual std::string GetPeerAddress();

  // ---- P2PProtocol ----
  // The base value, bounded by the STUN client's own while one exists.
  int64_t GetNextTimeout() override;
  void UpdateLifeTime() override {}
  // The service's time-out (kErrP2PConnectTimeout) while exchanging peer
  // addresses gives kErrP2PPeerAddressTimeout, while waiting for the
  // device's punch go-ahead kErrP2PPunchReadyTimeout; the result is also
  // kept as the protocol's error. Else the base mapping.
  void MapError(int32_t code, int32_t* out, int32_t* outExtra) override;
  // "Stun" followed by the block's version.
  std::string KindName() override;
  std::shared_ptr<P2PLogInfo> GetLogInfo() override;

  // A copy of the block's client description, empty without a block.
  std::string GetClientText() const;
  void SetUPnPManager(UPnPManager* manager);
  UPnPManager* GetUPnPManager() const { return upnp_; }
  // Tests: another mapper in place of the manager's.
  void SetPortMapper(std::shared_ptr<PunchPortMapper> mapper) { mapper_ = std::move(mapper); }

  // The role the table chose (3 until a cooperative punch decided).
  int32_t Role() const { return role_; }
  int32_t PortMode() const { return portMode_; }
  bool Predicting() const { return predicting_; }
  size_t PredictionSocketCount() const { return predictionClients_.size(); }
  int32_t UPnPExternalPort() const { return upnpExternalPort_; }
  int32_t LanProbeError() const { return lanProbeError_; }
  const PunchContext& BaseContext() const { return baseContext_; }
  const PunchContext& FixedContext() const { return fixedContext_; }

  // Protocols counted as predicting, process-wide (pipe-manager thread).
  static int32_t PredictingCount();

  // Tests: the sweep's random ports.
  void SetPortRandom(PunchPortRandom random) { portRandom_ = std::move(random); }

 protected:
  // ---- the version's signalling (the body text, empty on failure; the
  // readers answer empty or an error code and set isReady). Every version
  // overrides all six; without them no body can be built, so the phase
  // fails with kErrP2PReplyNotJson and a reader refuses the answer. ----
  virtual std::string BuildRequestP2P() { return {}; }
  virtual StepCode ReadRequestP2PAnswer(const std::string& body);
  virtual std::string BuildIsP2PReady() { return {}; }
  virtual StepCode ReadIsP2PReadyAnswer(const std::string& body);
  virtual std::string BuildIsPunchReady() { return {}; }
  virtual StepCode ReadIsPunchReadyAnswer(const std::string& body);

  // One received punch datagram (or error): 0 ignored, kStepAgain go on,
  // kPunchedOnBase / kPunchedOnFixed punched, negative failure. Versions
  // extend it and act on the two successes.
  virtual int32_t OnPunchPacket(const PunchRecvMsg& message);

  StepCode CheckHttpResponse(const vnet::gateway::HTTPResponse& response) override;
  void OnHttpMessage(const P2PProtocolHttpMsg& message) override;
  std::string StageName(uint32_t stage) override;

  // The block, or null when the protocol has none of this kind.
  std::shared_ptr<StunProtocolVar> StunVar() const;

  // The carriers' connected step: a carrier error queued since the
  // connection is returned (the pipe is broken), else nothing.
  StepCode StepCarrierErrors() {
    const StepCode r = Step(0);
    if (r && *r < 0) return r;
    return std::nullopt;
  }
  // Whether, with both paths on one socket (portMode 2), the version runs a
  // carrier on each path at the first answer and keeps the first to
  // connect: the punch then tells the paths' datagrams apart by source and
  // keeps the other path's peer (OtherPathPeer).
  virtual bool SharesPunchedSocket() const { return false; }
  // After a punch on a shared socket: where the path that did not answer
  // first aims (the last source heard on it, else its target).
  std::pair<std::string, int32_t> OtherPathPeer() const { return otherPathPeer_; }
  // Hands the punched descriptor over (the block then holds -1); the
  // versions call it when they open their carrier on it.
  PunchSocketFd TakePunchedSocket();
  // Detaches a shared descriptor, closes both punch sockets and releases
  // the prediction sockets. The versions call it once their carrier runs.
  void CloseSockets();
  // Leaves the predicting count and closes every prediction socket.
  void ReleasePunchSockets();
  // A transport error of a punch socket: fails the punch with code.
  void OnError(int32_t code);
  // Sends the is-punch-ready body as a device-configuration passthrough.
  StepCode SendPassthrough(std::shared_ptr<std::string> body);

  // The punch's steps, one per stage (slot order is the versions' concern
  // only through OnPunchPacket).
  int32_t InitPunchContexts();
  int32_t SendOrigin(bool ackMode, PunchContext& context, const std::string& ip, int32_t port);
  // The low pass leaves with a TTL that opens our own NAT and dies before
  // the peer's; the high pass with the usual TTL. Spread, the low pass also
  // sends from the prediction sockets' local ports and the high pass sweeps
  // the peer's ports around port instead.
  enum class TtlPass { kLow, kHigh };
  int32_t SendTtlPass(TtlPass pass, PunchContext& context, const std::string& ip, int32_t port, bool spread);
  int32_t SendAck(PunchContext& context);

 private:
  enum SocketKind : int32_t { kBaseSocket = 0, kFixedSocket = 1, kPredictionSocket = 2 };

  StepCode PhaseResult() const;
  // One phase: the stage machine from firstStage, then the stage's work.
  StepCode RunPhase(uint32_t firstStage, void (StunProtocol::*stages)());
  void StepLocalStages();
  void StepPeerStages();
  void StepPunchStages();
  void RunStunPrepare(StunProtocolVar& var);
  void RunGetWanAddress(StunProtocolVar& var);
  void RunGetLanAddressUdp(StunProtocolVar& var);
  void StartLanProbe();
  void OnLanProbeDone(const std::shared_ptr<vnet::aio::TCPClient>& client, int32_t code);
  void StartUPnP(StunProtocolVar& var);
  void OnUPnPResult(uint64_t request, int64_t result);
  void DecideRole(StunProtocolVar& var);
  void DecidePrediction();
  void Fail(int32_t code);
  void OnPunchMessage(const PunchRecvMsg& message);
  int32_t OnPunchSuccess(PunchContext& context, const PunchRecvMsg& message, StunProtocolVar& var);
  void InstallPunchCallbacks(const std::shared_ptr<vnet::aio::UDPClient>& client);
  bool IsContext(const PunchContext& context) const;
  // The block when context can send, else null (logged as the origin
  // send's or the others' failure).
  std::shared_ptr<StunProtocolVar> SendingVar(const PunchContext& context, bool origin);
  // Two copies to the peer's LAN address from the base socket, unless the
  // target is that address already.
  void SendToPeerLan(PunchContext& context, const StunProtocolVar& var, const std::string& target,
                     const std::string& packet);
  // Where the second socket aims: the peer WAN address (portMode 1) or the
  // fixed peer address (2, 3).
  std::pair<std::string, int32_t> FixedTarget(const StunProtocolVar& var) const;
  int32_t SendTo(vnet::aio::UDPClient& client, const std::string& ip, int32_t port, const std::string& packet);
  // The low pass's TTL, one hop beyond our side's measured distance; the
  // usual TTL is learnt from this socket while none is known.
  int32_t LowTtlFor(vnet::aio::UDPClient& client);
  // The spread of a low pass: one datagram from each planned local port,
  // through the prediction socket kept for it or a new one.
  void SendFromPredictionPorts(const PortPlan& plan, const std::string& ip, int32_t port, int32_t ttl,
                               const std::string& syn, bool firstPass, P2PStunLogInfo& log, int32_t* known);
  // The spread of a high pass: one datagram to each planned peer port.
  void SendToSweptPorts(PunchContext& context, const std::string& ip, const PortPlan& plan, const std::string& syn,
                        bool firstPass, P2PStunLogInfo& log);
  void ClosePunchContexts();
  void LogDropped();
  int32_t Pid() const;

  std::shared_ptr<StunClient> stunClient_;
  PunchContext baseContext_;
  PunchContext fixedContext_;
  std::string fixedPeerIp_;
  int32_t fixedPeerPort_ = -1;
  int32_t portMode_ = 0;
  std::shared_ptr<vnet::aio::TCPClient> lanProbeClient_;
  int32_t lanProbeError_ = 0;
  int32_t passthroughReady_ = 0;
  bool predicting_ = false;
  int32_t role_ = kRoleOrigin;
  std::unordered_map<int32_t, std::shared_ptr<vnet::aio::UDPClient>> predictionClients_;
  UPnPManager* upnp_ = nullptr;
  std::shared_ptr<PunchPortMapper> mapper_;
  int32_t upnpExternalPort_ = -1;
  uint64_t upnpRequest_ = 0;  // the mapping in flight; a result of another is stale
  bool upnpPending_ = false;
  bool baseReplaced_ = false;  // a prediction socket won and became the base socket
  std::pair<std::string, int32_t> otherPathPeer_{std::string(), -1};
  std::string ack_;
  PunchDatagramJudge judge_{"", "", ""};
  PunchPortRandom portRandom_;
};

}  // namespace vnet::p2p
