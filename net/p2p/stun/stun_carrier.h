// StunVer1Protocol: the UDT carrier after a hole punch, the base of the
// punch versions 1.0 and 1.1. Each punch path that gets through (the base
// socket, or the second socket of the fixed-port modes) puts an HTTP client
// over UDT on its punched descriptor and connects it, in rendezvous mode,
// to the peer that answered the punch; the first path to connect becomes
// the pipe's carrier and the other client is dropped. When the version
// asks for it, the stream is then opened with an HTTP stream request
// (stage 109) and, after a 401, its Digest-authorised repetition (stage
// 110); the versions supply both requests.
//
// In fixed-port mode both paths send from one descriptor. The first answer
// on either ends the punch of both, and a carrier starts on each path over
// that one socket: the answering path's owns the descriptor, the other's
// joins its UDT multiplexer (a duplicate descriptor of its own), aimed at
// the other path's peer. Whichever connects first is the carrier; the
// other is closed, which leaves the shared socket to the winner. An error
// of either client before that fails the protocol, as on separate sockets.
//
// Threads: every operation runs on the "pipeManager" thread. The carriers'
// callbacks run on runner threads and only post messages holding the
// protocol and their client weakly; an event of a client the protocol has
// dropped changes nothing.
//
// Ownership: the protocol owns both clients; a client owns the descriptor
// it was given.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/system_buffer.h"
#include "net/p2p/signalling/p2p_http_client.h"
#include "net/p2p/stun/stun_protocol.h"

namespace vnet::p2p {

using vutil::kErrP2PUnexpectedAnswer;

class StunVer1Protocol : public StunProtocol {
 public:
  static constexpr int64_t kRetryMs = 500;

  ~StunVer1Protocol() override;

  // The bytes raw on the carrier; kErrP2PMissingObject without one.
  vutil::Result<int32_t> Send(const uint8_t* data, int32_t length) override;
  void SetReadTimeout(int64_t ms) override;
  void GetResponseHeaders(P2PHeaderMap& headers) override;
  // The carrier is up once the punch phase has finished.
  StepCode StepConnecting() override { return std::nullopt; }
  // A carrier error after the connection is returned (the pipe is broken).
  StepCode StepConnected() override { return StepCarrierErrors(); }
  StepCode StepStopping() override { return std::nullopt; }
  void SetReceiveBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) override;
  // Stages 109 and 110: none once the stream answer is 200, kStepAgain
  // while waiting, a negative code on failure.
  StepCode StepSendStreamHeader() override;
  std::string StageName(uint32_t stage) override;

  std::shared_ptr<P2PHTTPClient> StreamClient() const { return streamClient_; }
  // The client is one of this protocol's (a dropped one's events are stale).
  bool SharesPunchedSocket() const override { return true; }
  bool IsCurrentTransport(const void* client) const {
    return client != nullptr && (client == streamClient_.get() || client == fixedPathClient_.get());
  }
  std::shared_ptr<P2PHTTPClient> FixedPathClient() const { return fixedPathClient_; }

 protected:
  explicit StunVer1Protocol(std::shared_ptr<StunProtocolVar> var) : StunProtocol(std::move(var)) {}

  // Starts the carrier of the path that punched through: the base's
  // result, 0 once a carrier started, or the start's failure (Error).
  int32_t OnPunchPacket(const PunchRecvMsg& message) override;
  // The punch base first; then the stream status in stages 109 and 110,
  // kErrP2PUnexpectedAnswer elsewhere.
  StepCode CheckHttpResponse(const vnet::gateway::HTTPResponse& response) override;

  // The version's stream requests: the send's count, or a negative code
  // (kErrP2PMissingObject without carrier).
  virtual int32_t SendStreamRequest() = 0;
  virtual int32_t SendStreamAuthRequest() = 0;
  // 200 opens the stream, 401 asks once for the Digest answer, a second
  // 401 is kErrP2PStreamAuthRefused, any other status kErrP2PHttpStatus.
  StepCode OnStreamStatus(const vnet::gateway::HTTPResponse& response);

  // Makes and connects the client of one path on the punched descriptor
  // (its peer: the source of the punch answer on that path). 0 when a
  // client runs (also when one ran already), else the failure.
  int32_t StartCarrier(bool basePath);
  // The other path's client on a duplicate of the punched socket, joined
  // to the first client's multiplexer; a failure drops it alone.
  void StartSharedCarrier(bool basePath, PunchSocketFd shared);
  // The path's client is connected: it becomes the carrier.
  void OnPathConnected(bool basePath);
  // The client made for a path; tests give their own transport.
  virtual std::shared_ptr<P2PHTTPClient> MakeCarrierClient();
  // The stream path of the params, for both versions' requests.
  std::string StreamPath() const;

  std::shared_ptr<P2PHTTPClient> streamClient_;
  std::shared_ptr<P2PHTTPClient> fixedPathClient_;
  std::shared_ptr<vutil::container::SystemBuffer> receiveBuffer_;

 private:
  std::shared_ptr<P2PHTTPClient> MakeConfiguredClient();
  int32_t ConnectPath(const std::shared_ptr<P2PHTTPClient>& client, bool basePath);
  int32_t ConnectShared(const std::shared_ptr<P2PHTTPClient>& client, bool basePath, PunchSocketFd shared);
  void InstallCallbacks(const std::shared_ptr<P2PHTTPClient>& client, bool basePath);
  void DropClient(std::shared_ptr<P2PHTTPClient>& client);
  int32_t PipeNumber() const;
  // Runs a stream request of stage (109 or 110) with the retry on a full
  // buffer.
  void SendInStage(uint32_t stage, int32_t sent, const char* failText, const char* retryText);

  bool headerRunning_ = false;
};

}  // namespace vnet::p2p
