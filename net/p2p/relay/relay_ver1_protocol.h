// RelayVer1Protocol: one relay connection of versions 1.1 to 1.3 (and the
// base of version 2). It asks the platform to place the device's stream on
// a relay (stages 302, 303), opens the stream on the relay over TLS (304),
// keeps a pre-connected relay alive until the stream is ordered (307, 308),
// sends heartbeats and lifetime updates while connected (305) and the stop
// command when the pipe closes (306).
//
// The concrete versions supply the platform-2 bodies and readers and the
// stream request. Platform requests go through the gateway (P2PProtocol);
// the two relay clients (stream and heartbeat) report only through queued
// messages, so every decision runs on the "pipeManager" thread.
//
// Threads: as P2PProtocol; the client callbacks run on runner threads and
// only post messages holding weak references to this protocol and to the
// client, so an event of a client or protocol that is gone is dropped.
//
// TLS: both clients verify the relay's certificate against the configured
// trust store for the host of the relay address, which is also sent as SNI.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/gateway/request.h"
#include "net/p2p/p2p_protocol_kinds.h"
#include "net/p2p/relay/relay_protocol_var.h"
#include "net/p2p/signalling/p2p_http_client.h"

namespace vnet::p2p {

class RelayVer1Protocol : public RelayProtocol {
 public:
  enum RelayStage : uint32_t {
    kStageGetRelayServer = 301,
    kStageRequestRelay = 302,
    kStageIsRelayReady = 303,
    kStageStream = 304,
    kStageHeartbeat = 305,
    kStageDisconnect = 306,
    kStagePreLifetime = 307,
    kStagePreRelayConnect = 308,
  };
  static constexpr int64_t kReadyPollMs = 1000;
  static constexpr int64_t kStreamRetryMs = 1000;
  static constexpr int64_t kReconnectMs = 500;
  static constexpr int64_t kHeartbeatMs = 25000;
  static constexpr int64_t kLifetimeThrottleMs = 10000;
  static constexpr int64_t kLifetimeRetryMs = 1000;
  static constexpr int64_t kHeartbeatBackoffFirstMs = 1000;
  static constexpr int64_t kHeartbeatBackoffMaxMs = 25000;
  static constexpr int32_t kMaxStreamRetries = 5;
  static constexpr int32_t kMaxRedirects = 5;
  static constexpr int32_t kMaxLifetimeFailures = 5;
  // As large as the pipe's receive buffer, so the first bytes always fit.
  static constexpr int kStagingBytes = 385024;

  ~RelayVer1Protocol() override;

  std::optional<int32_t> Init(std::shared_ptr<P2PParams> params, std::shared_ptr<const P2PClientInfo> clientInfo,
                              std::shared_ptr<const P2PServerInfo> serverInfo) override;
  // True when no relay client is open, so no stop command is due.
  bool Stop() override { return !HasOpenClient(); }
  vutil::Result<int32_t> Send(const uint8_t* data, int32_t length) override;
  void SetReadTimeout(int64_t ms) override;
  void UpdateLifeTime() override;
  void GetResponseHeaders(P2PHeaderMap& headers) override;
  StepCode StepConnecting() override;
  StepCode StepConnected() override;
  StepCode StepStopping() override;
  void MapError(int32_t code, int32_t* out, int32_t* outExtra) override;
  void SetReceiveBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) override;
  std::string KindName() override { return "Relay" + var_->version; }
  std::shared_ptr<P2PLogInfo> GetLogInfo() override { return var_->logInfo; }

  StepCode StepGetRelayServer() override;
  StepCode StepNotifyPeer() override;
  StepCode StepPreRelay() override;
  bool IsLifetimeRequestPending() override { return lifetimeRequestPending_; }
  void DeferStreamOrder() override { streamOrderArrived_ = true; }
  // The stream is ordered: with connectNow on a pending pre-relay the
  // pre-connected client is used at once (stage 308).
  void LeavePreRelay(bool connectNow) override;
  bool StreamsAtConnect() override { return false; }
  bool IsPreRelay() override;

  // The relay inputs; set before Init to override them. Without it, Init
  // takes them from P2PParams, as the pipe filled them from the request.
  void SetStreamParams(std::shared_ptr<RelayStreamParams> relay) {
    relay_ = std::move(relay);
    streamParamsGiven_ = true;
  }
  const std::shared_ptr<RelayStreamParams>& StreamParams() const { return relay_; }
  RelayVer1ProtocolVar& Var() { return *var_; }
  // This protocol's copy of the client information (a VMS answer may
  // change its UUID without touching the shared record).
  const P2PClientInfo& ClientInfo() const { return clientCopy_; }
  bool DropStreamClientPending() const { return dropStreamClient_; }
  std::shared_ptr<P2PHTTPClient> StreamClient() const { return streamClient_; }
  std::shared_ptr<P2PHTTPClient> HeartbeatClient() const { return heartbeatClient_; }
  std::string StageName(uint32_t stage) override;

 protected:
  explicit RelayVer1Protocol(std::shared_ptr<RelayVer1ProtocolVar> var);

  void PrepareTrusteeToken() override;
  void PrepareSharerToken() override;
  void PrepareOwnToken() override;
  void FillClientDescription() override;
  std::optional<int32_t> OnGatewayError(const P2PProtocolHttpMsg& message) override;
  // Every answer is judged with its client in OnHttpMessage.
  StepCode CheckHttpResponse(const vnet::gateway::HTTPResponse&) override { return std::nullopt; }
  void OnHttpMessage(const P2PProtocolHttpMsg& message) override;

  // Version hooks.
  virtual std::shared_ptr<P2PHTTPClient> CreateStreamClient();
  virtual int32_t BuildRequestRelayBody(std::string* out) = 0;
  virtual int32_t ReadRequestRelayAnswer(const std::string* body) = 0;
  virtual int32_t BuildRelayReadyBody(std::string* out) = 0;
  virtual int32_t ReadRelayReadyAnswer(const std::string* body) { return ReadRequestRelayAnswer(body); }
  // kErrP2PMissingObject without stream client; kErrP2PRelayControlNotSent
  // when the client refused the request.
  virtual int32_t SendStreamRequest() = 0;
  virtual StepCode OnStreamResponse(const vnet::gateway::HTTPResponse& response);
  virtual StepCode StartPreRelayStream();
  // Answers of the stages the versions add (version 2: 301); false: not
  // handled here.
  virtual bool OnExtraStageAnswer(const P2PProtocolHttpMsg&) { return false; }

  // The stage changes of the relay code: they note whether the protocol is
  // left waiting, so that an event of a dropped client can put it back.
  void EnterStage(uint32_t stage);
  void WaitThen(uint32_t stage, int64_t durationMs, bool clearQueue);
  StepCode StepFrom(uint32_t firstStage);

  // The platform negotiation of stages 302 and 303.
  StepCode StepNegotiation();
  int32_t ConnectClient(const std::shared_ptr<P2PHTTPClient>& client, bool wantConnected);
  void InstallClientCallbacks(const std::shared_ptr<P2PHTTPClient>& client, bool wantConnected, bool rawMode);
  void OnRelayStream(const vnet::gateway::HTTPResponse& response);
  void RestartRelay();
  void DropStreamClient();
  // Fails the protocol with an unexpected status, kept for the report.
  void FailWithStatus(int32_t status);
  void FailWith(int32_t code);
  int32_t SetSignallingHeadersOn(vnet::aio::HTTPClient& client);

  std::shared_ptr<RelayVer1ProtocolVar> var_;
  std::shared_ptr<RelayStreamParams> relay_ = std::make_shared<RelayStreamParams>();
  P2PClientInfo clientCopy_;
  std::shared_ptr<P2PHTTPClient> streamClient_;
  std::shared_ptr<P2PHTTPClient> heartbeatClient_;
  std::shared_ptr<vutil::container::SystemBuffer> receiveBuffer_;
  // The stream's first bytes while the pipe has no buffer yet.
  std::shared_ptr<vutil::container::SystemBuffer> staging_;
  bool dropStreamClient_ = true;
  bool lifetimeRequestPending_ = false;
  bool streamOrderArrived_ = false;
  int64_t lastLifetimeUpdate_ = 0;
  bool lifetimeUpdatedOnce_ = false;
  int32_t httpStatus_ = 0;
  int32_t httpStatusExtra_ = 0;
  bool idleInWait_ = false;
  bool streamParamsGiven_ = false;
  // The stop's command has left: only then can an answer be the stop's.
  bool stopCommandSent_ = false;

 private:
  bool HasOpenClient() const;
  // True (and back to Wait) for an event of a client no longer in use.
  bool FromDroppedClient(const P2PProtocolHttpMsg& message);
  // True when an answer read while stopping answers the stop's command.
  bool IsStopAnswer(const P2PProtocolHttpMsg& message) const;
  int32_t OpenStream();
  void OnClientConnected(const std::shared_ptr<void>& client);
  void OnNegotiationAnswer(const P2PProtocolHttpMsg& message);
  void OnStreamAnswer(const P2PProtocolHttpMsg& message);
  void OnHeartbeatAnswer(const vnet::gateway::HTTPResponse& response);
  void OnLifetimeAnswer(const P2PProtocolHttpMsg& message);
  void RetryHeartbeatLater();
  int32_t SendControl(RelayControl control, const std::shared_ptr<P2PHTTPClient>& client);
  int32_t PipeNumber() const;
};

}  // namespace vnet::p2p
