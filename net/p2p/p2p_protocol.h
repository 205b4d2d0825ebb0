// P2PProtocol: the base of every connection protocol a P2P service drives.
//
// It gives a protocol the three records of its connection (from Init), a
// stage machine with five common stages and a timed Wait, a message queue
// through which answers from other threads come back, the cloud requests it
// sends through the service gateway, its token mode and the error of a
// failed connection.
//
// Threads: everything runs on the "pipeManager" thread except PostMsg,
// DeliverResponse and the gateway completions, which may run on any thread;
// they touch only the (locked) queue and the atomic timer.
//
// Ownership: a protocol is always held by shared ownership (the generator
// makes it so); a gateway completion and a queued answer hold it weakly, so
// a protocol destroyed while a request is outstanding drops the answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "foundation/msg_queue.h"
#include "foundation/result.h"
#include "foundation/semaphore.h"
#include "foundation/system_buffer.h"
#include "net/gateway/request.h"
#include "net/npm/npm_user_params.h"
#include "net/npm/p2p_records.h"
#include "net/p2p/p2p_errors.h"

namespace vnet::p2p {

using vnet::npm::P2PClientInfo;
using vnet::npm::P2PHeaderMap;
using vnet::npm::P2PLogInfo;
using vnet::npm::P2PParams;
using vnet::npm::P2PServerInfo;

// A kind's variable block; the kinds derive their own.
struct P2PProtocolVar {
  virtual ~P2PProtocolVar() = default;

  std::string version;  // follows the kind word in KindName
  std::string clientDescription;
  int32_t configRoute = 0;  // device-configuration route: 0 LAN, 1 passthrough, 2 cache
  int32_t tokenMode = 0;    // 0 own, 1 sharer, 2 trustee
};

// An answer of the gateway, queued for the protocol.
struct P2PProtocolHttpMsg : vutil::container::CallbackMessage {
  int32_t errorCode = 0;                                  // the gateway's error
  std::shared_ptr<vnet::gateway::HTTPResponse> response;  // a copy; null when none came
  std::shared_ptr<std::string> body;
};

struct RelayProtocolMsg : P2PProtocolHttpMsg {
  std::shared_ptr<void> extra;  // set by the relay protocols
};

// The relay API path of a stream request type.
const char* getRelayApiPath(int32_t requestType);

class P2PProtocol : public std::enable_shared_from_this<P2PProtocol> {
 public:
  enum Stage : uint32_t {
    kStageIdle = 0,
    kStageFinish = 1,
    kStageError = 2,
    kStageWait = 3,
    kStageCustom = 4,
  };
  static constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();
  static constexpr int64_t kCloudRequestTimeoutMs = 30000;
  // The gateway request type of the P2P layer.
  static constexpr int32_t kGatewayRequestType = 2;

  P2PProtocol();
  virtual ~P2PProtocol();
  P2PProtocol(const P2PProtocol&) = delete;
  P2PProtocol& operator=(const P2PProtocol&) = delete;

  // Stores the records, prepares the token mode and the client description.
  virtual std::optional<int32_t> Init(std::shared_ptr<P2PParams> params,
                                      std::shared_ptr<const P2PClientInfo> clientInfo,
                                      std::shared_ptr<const P2PServerInfo> serverInfo);
  // True: nothing to close, the protocol may be dropped at once; false: the
  // service runs StepStopping until it ends.
  virtual bool Stop() { return true; }
  // Milliseconds until the protocol wants to run again.
  virtual int64_t GetNextTimeout();
  // Bytes sent (possibly fewer than length), or a negative code.
  virtual vutil::Result<int32_t> Send(const uint8_t* data, int32_t length) = 0;
  virtual void SetReadTimeout(int64_t ms) = 0;
  virtual void UpdateLifeTime() = 0;
  virtual void GetResponseHeaders(P2PHeaderMap& headers) = 0;
  virtual StepCode StepConnecting() = 0;
  virtual StepCode StepConnected() = 0;
  virtual StepCode StepStopping() = 0;
  // kErrP2PHttpStatus gives the kept HTTP status and its extra word; any
  // other code is passed through in *out (*outExtra untouched).
  virtual void MapError(int32_t code, int32_t* out, int32_t* outExtra);
  virtual void SetReceiveBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) = 0;
  virtual std::string KindName() = 0;
  virtual std::shared_ptr<P2PLogInfo> GetLogInfo() = 0;

  // Gives the queue its data signal: the pipe manager's wake-up object.
  void SetSemaphore(std::shared_ptr<vutil::threads::Semaphore> semaphore);
  // Any thread: queues a message and makes the protocol due now.
  bool PostMsg(std::shared_ptr<vutil::container::Message> message);

  void ResetStage(bool keepStage);
  // The stage, or the one Wait interrupted.
  uint32_t CurrentStage() const;
  // One pass of the stage machine: empty when finished, the error code in
  // Error, kStepAgain otherwise.
  StepCode Step(uint32_t firstStage);

  std::shared_ptr<P2PProtocolVar> GetVariables() const { return var_; }
  int32_t ErrorCode() const { return errorCode_; }
  int QueuedMessages() const { return queue_.Size(); }
  uint32_t Stage() const { return stage_; }
  const std::shared_ptr<P2PParams>& Params() const { return params_; }

  // Sends a cloud API request (path, JSON body) to the cloud service and
  // parks the protocol in Wait until the answer is back.
  std::optional<int32_t> SendCloudRequest(std::shared_ptr<std::string> body, const std::string& path);
  // A device-configuration request with the body.
  std::optional<int32_t> PostHttpMsg(std::shared_ptr<std::string> body);
  // Asks the business cloud for a relay server.
  std::optional<int32_t> RequestRelayServer(const std::string& host, int32_t port, std::shared_ptr<std::string> body,
                                            const std::string& shareId);

 protected:
  virtual void PrepareTrusteeToken();
  virtual void PrepareSharerToken();
  virtual void PrepareOwnToken();
  virtual std::optional<int32_t> OnGatewayError(const P2PProtocolHttpMsg& message);
  // Judges an answer: empty, 0 or a positive code (but kStepExit) accepts it
  // for OnHttpMessage; kStepExit ends its handling; kErrP2PHttpStatus keeps
  // the status and fails; any other negative code fails with it.
  virtual StepCode CheckHttpResponse(const vnet::gateway::HTTPResponse& response) = 0;
  virtual void OnHttpMessage(const P2PProtocolHttpMsg& message) = 0;
  virtual void FillClientDescription();
  virtual std::string StageName(uint32_t stage);

  void ChangeStage(uint32_t newStage);
  void WaitStage(uint32_t nextStage, int64_t durationMs, bool clearQueue);
  void ClearWait();
  // Sends a request to the named gateway service; the answer comes back
  // through the queue. Fails with kErrP2PMissingObject (and Error) when the
  // protocol is not under shared ownership or there is no gateway.
  std::optional<int32_t> SendToGateway(const std::string& serviceName, std::shared_ptr<vnet::gateway::Request> request);
  void DeliverResponse(std::shared_ptr<P2PProtocolHttpMsg> message);
  void SetVariables(std::shared_ptr<P2PProtocolVar> var) { var_ = std::move(var); }
  void SetErrorCode(int32_t code) { errorCode_ = code; }
  // The step timer: 0 due now, kNoDeadline nothing due until a message or
  // the pending wait (a stage that waits on another object's timer).
  void SetStepTimer(int64_t ms) { timer_.store(ms, std::memory_order_release); }
  const std::shared_ptr<vutil::threads::Semaphore>& WakeSemaphore() const { return semaphore_; }

  std::shared_ptr<const P2PClientInfo> clientInfo_;
  std::shared_ptr<const P2PServerInfo> serverInfo_;
  std::shared_ptr<P2PParams> params_;

 private:
  void HandleHttpMsg(const P2PProtocolHttpMsg& message);
  int32_t PipeId() const;

  vutil::container::MsgQueue queue_{0, true};
  std::shared_ptr<vutil::threads::Semaphore> semaphore_;
  int32_t errorCode_ = 0;
  int32_t httpStatus_ = 0;
  int32_t httpStatusExtra_ = 0;
  std::shared_ptr<P2PProtocolVar> var_;
  std::atomic<int64_t> timer_{0};
  uint32_t waitTarget_ = kStageFinish;
  bool clearOnExpiry_ = true;
  int64_t waitDuration_ = 0;
  int64_t waitStart_ = 0;
  uint32_t stage_ = kStageIdle;
  uint32_t savedStage_ = kStageIdle;
};

}  // namespace vnet::p2p
