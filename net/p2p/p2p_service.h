// P2PService: the driver of one connection of one kind for one pipe. It
// owns its protocol, walks the service states on top of the protocol's
// stages, enforces the connect time-out, pumps the send buffer into the
// protocol once connected, and reports to the pipe through the params'
// three callables: a result once (connected, or failed while connecting),
// a broken report when a connected service fails, additional infos.
//
// Threads: everything runs on the "pipeManager" thread. The two buffers are
// shared with other threads, one producer and one consumer each: the pipe's
// user fills the send buffer (its write signal, the manager's wake-up
// object, wakes the thread at once) and drains the receive buffer, which the
// connection's transport fills.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/semaphore.h"
#include "foundation/system_buffer.h"
#include "net/p2p/p2p_protocol.h"

namespace vnet::p2p {

using vnet::npm::P2PAdditionalInfos;
using vnet::npm::P2PBrokenInfo;
using vnet::npm::P2PResultBack;

enum P2PServiceState : int32_t {
  kStateIdle = 0,
  kStateToStop = 1,
  kStateError = 2,
  kStateConnected = 3,
  kStateConnecting = 4,
  kStateStunGetAddr = 5,
  kStateStunGetPeerAddr = 6,
  kStateStunPunch = 7,
  kStateRelayGetRelayServer = 8,
  kStateRelayNotifyPeer = 9,
  kStatePreRelayConnected = 10,
  kStateLocalGetPeerAddr = 11,
  kStateStunSendStreamHeader = 12,
  kStateMulticastConnect = 13,
  kStatePrivateConnect = 14,
};

const char* serviceStateName(int32_t state);

class P2PService {
 public:
  // Each of the two buffers.
  static constexpr int kBufferBytes = 385024;

  P2PService(int32_t kind, int32_t id, int32_t firstState);
  virtual ~P2PService();
  P2PService(const P2PService&) = delete;
  P2PService& operator=(const P2PService&) = delete;

  virtual std::optional<int32_t> Init(std::shared_ptr<P2PParams> params,
                                      std::shared_ptr<const P2PClientInfo> clientInfo,
                                      std::shared_ptr<const P2PServerInfo> serverInfo);
  // True when the service may be dropped at once; false keeps it stepping
  // until its step answers kStepExit. Nothing is reported after a stop.
  virtual bool Stop();
  virtual void Reuse(const std::function<void()>& reuse);
  // One step; kStepExit when the service has ended.
  virtual StepCode Process();
  virtual void UpdateLifeTime() {}
  virtual std::string GetPeerAddress() { return std::string(); }
  virtual int64_t GetConnectTimeout() = 0;
  virtual std::shared_ptr<P2PProtocol> GetProtocol() = 0;
  virtual int32_t GetFirstState() = 0;

  void UpdatePassword(const std::string& password);
  void UpdateServiceType(const std::string& serviceType);
  void UpdateShare(uint8_t sharer, const std::string& shareInfo, const std::string& shareString);
  void UpdateTimeout(int64_t readTimeoutMs);
  // The manager's wake-up object: the protocol queue's data signal and the
  // send buffer's write signal.
  void SetSemaphore(std::shared_ptr<vutil::threads::Semaphore> semaphore);
  int64_t GetNextTimeout();

  int32_t Id() const { return id_; }
  int32_t Kind() const { return kind_; }
  int32_t State() const { return state_; }
  const std::shared_ptr<P2PParams>& Params() const { return params_; }

 protected:
  virtual void OnError(int32_t code, bool afterConnected);
  virtual void OnConnected();
  virtual bool IsConnected() { return state_ == kStateConnected; }
  virtual bool IsConnecting() { return state_ > kStateConnected; }
  virtual int32_t GetConnectedState() { return kStateConnected; }
  virtual bool ReadyToSend() { return true; }
  virtual void ReportAdditionalInfos();

  void ChangeState(int32_t state);
  // Passes a step's code on: done moves to nextState (true); kStepRestart
  // schedules the first state; an error is reported.
  bool HandleStepResult(const StepCode& code, int32_t nextState);
  void ScheduleState(int32_t state);
  void PrepareReceiveBuffer(bool reset);
  // The connect time-out of the params, or the kind's default written into
  // them.
  int64_t ConnectTimeoutOr(int64_t kindDefault);
  void RenewStartTime();
  int32_t PipeId() const;
  bool HasSendBytes() const;

  std::shared_ptr<P2PParams> params_;
  std::shared_ptr<vutil::container::SystemBuffer> sendBuffer_;
  std::shared_ptr<vutil::container::SystemBuffer> receiveBuffer_;

 private:
  bool firstSendGate_ = true;
  const int32_t kind_;
  const int32_t id_;
  int32_t state_;
  int64_t startTimeMs_;
  std::shared_ptr<vutil::threads::Semaphore> semaphore_;
  int32_t pendingState_ = 0;
  int64_t pendingDelayMs_ = 0;
  int64_t pendingSinceMs_ = 0;
};

}  // namespace vnet::p2p
