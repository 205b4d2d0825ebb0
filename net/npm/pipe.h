// Pipe: one logical connection from the library to one device (or to the
// recorder through which a channel is reached), made of up to two P2P
// services in the P2P context. The pipe chooses which connection kinds to
// try, turns its services' reports into messages for the manager, keeps its
// connection for later requests, reconnects from idle and ends itself after
// its idle lifetime.
//
// The manager creates every pipe, binds it once (SetParams), drives its
// states and drains its queue; the kinds (pipe_kinds.h) differ only in the
// virtual operations they override.
//
// Threads: everything here runs on the "pipeManager" thread, the service
// callbacks included (the P2P context runs there), so nothing locks. The
// callbacks a pipe gives away hold only its weak reference.
//
// Time: every timer reads the steady clock of the one clock interface.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "net/npm/network_start_detect_args.h"
#include "net/npm/npm_dev_param.h"
#include "net/npm/npm_user_params.h"
#include "net/npm/p2p_context_interface.h"
#include "net/npm/p2p_records.h"

namespace vnet::npm {

// Dotted version texts compared numerically, one component at a time; a
// missing or non-numeric component counts as 0 ("1.10" is above "1.3",
// "1.2.5" above "1.2", "" equals "0"). Negative, zero or positive.
int compareVersions(std::string_view a, std::string_view b);

// The tryType bit of a P2P service kind (1..5), or 0.
int32_t kindBitOfService(int32_t serviceKind);

// One service report on its way from a pipe's callbacks to the manager.
struct PipeResultMsg {
  enum Type : int32_t { kResult = 0, kBroken = 1, kAdditional = 2 };
  int32_t type = kResult;
  P2PResultBack report;       // kResult
  std::function<void()> run;  // kBroken, kAdditional: the work the manager runs
};

class Pipe : public std::enable_shared_from_this<Pipe> {
 public:
  enum State : int32_t { kNew = 0, kConnecting = 1, kIdle = 2, kStopped = 3 };
  enum Notify : int32_t { kToldNothing = 0, kToldFailure = 1, kToldSuccess = 2, kFirstAttemptFailed = 3 };

  // OnServiceResult's "tell the requester" marker.
  static constexpr int32_t kNotifyMarker = 600301;
  // Process flags: idle and may expire; has just started a reconnect.
  static constexpr int32_t kFlagExpiry = 0x20;
  static constexpr int32_t kFlagReconnect = 0x10;
  static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
  static constexpr int64_t kLifeTimeMs = 120000;
  static constexpr int64_t kFirstReconnectMs = 2000;
  static constexpr int64_t kBackoffCapMs = 30000;
  static constexpr int32_t kDefaultRecvTimeoutMs = 10000;
  static constexpr int32_t kNatTypeUnknown = 14;

  Pipe(int32_t pipeId, int32_t iType, int slotCount);
  virtual ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  // ---- virtual operations, with the base behaviour ----
  virtual void Stop(int32_t kindMask);
  virtual void Close(int32_t kindMask);
  virtual void StopAll();
  virtual void ReconnectNow() {}
  virtual void SuspendReconnect() {}
  virtual void OnStopped() {}
  virtual void Connect() = 0;
  // kNotifyMarker when the requester is to hear of the report.
  virtual std::optional<int32_t> OnServiceResult(const PipeResultMsg& msg) = 0;
  virtual int32_t Process();
  virtual int64_t GetNextTimeout();
  virtual void SetParams(const NPMServerSettings& servers, const NPMDevParam& devParam, P2PContextInterface* context);
  virtual bool CanExpire(int /*inUse*/, int /*idle*/, int /*idleConnected*/) { return true; }
  virtual void DisableExpiry();
  virtual void SetNotifyResult(int32_t code);
  virtual void ApplyDevParam(const NPMDevParam& devParam);
  virtual void UpdateShareInfo(uint8_t shareKind, const std::string& shareInfo, const std::string& shareString);
  virtual void UpdateLifeTime() {}
  virtual void Reset();
  // The new service's id, or the context's error.
  virtual vutil::Result<int32_t> BuildConnection(int32_t kindBit);
  virtual void StopConnections(int32_t kindMask) = 0;
  virtual int SlotIndex(int32_t /*kindBit*/) { return 0; }
  virtual bool NeedsReconnect() { return false; }

  // ---- common operations ----
  // The common connect routine: the new service's id, or an error code.
  vutil::Result<int32_t> ConnectKind(int32_t kindBit);
  void SetState(int32_t state);
  // Clearing also drops the old requester's callbacks, so a released pipe
  // calls nobody.
  void SetInUse(bool inUse);
  void Touch();
  void CheckExpiry();
  int64_t NextReconnectInterval();
  bool MatchesDevice(const std::string& devId, const std::string& parentId) const;
  bool IsUsable() const { return !finished_ && !inUse_ && connectedKinds_ != 0; }
  bool IsIdle() const { return !finished_ && !inUse_; }
  bool IsConnected() const { return connectedKinds_ != 0; }
  std::shared_ptr<void> GetConnectionObject(int slot) const;
  std::shared_ptr<void> GetSecondConnectionObject(int slot) const;
  void UpdateRequestArgs(const NetworkStartDetectArgs& args);
  void UpdateUserParams(const PipeRequestCallbacks& callbacks);
  void UpdateRecvTimeout(int64_t ms);
  int32_t ProtocolVersionCode(int32_t kindBit) const;
  // Destroys every running service: a pipe that leaves the list keeps no
  // sockets or buffers.
  void DestroyServices();

  // The manager's view.
  int32_t pipeId() const { return pipeId_; }
  void SetPipeId(int32_t id) { pipeId_ = id; }
  int32_t iType() const { return iType_; }
  int32_t tryType() const { return tryType_; }
  int32_t state() const { return state_; }
  int32_t connectingKinds() const { return connectingKinds_; }
  int32_t connectedKinds() const { return connectedKinds_; }
  int32_t notifyState() const { return notifyState_; }
  bool finished() const { return finished_; }
  bool inUse() const { return inUse_; }
  bool localFlag() const { return localFlag_; }
  int64_t lastUsedUs() const { return lastUsedUs_; }
  int64_t idleSinceMs() const { return idleSinceMs_; }
  int64_t reconnectIntervalMs() const { return reconnectIntervalMs_; }
  bool expiryRunning() const { return expiryRunning_; }
  int64_t expiryStartMs() const { return expiryStartMs_; }
  int64_t lifeTimeMs() const { return lifeTimeMs_; }
  int32_t serviceId(int slot) const { return serviceIds_.at(static_cast<size_t>(slot)); }
  const P2PParams& params(int slot) const { return params_.at(static_cast<size_t>(slot)); }
  const NPMDeviceBlock& device() const { return device_; }
  const std::string& deviceKeyOf() const { return deviceKey(device_); }
  const NetworkStartDetectArgs& args() const { return args_; }
  const std::shared_ptr<P2PLogInfo>& logInfo() const { return logInfo_; }
  bool HasMessages() const { return !queue_.empty(); }
  std::optional<PipeResultMsg> TakeMessage();

 protected:
  // Fills a slot's parameters from the request copy.
  void FillParamsFromArgs(P2PParams& params) const;
  // How the three service callbacks reach the pipe.
  void OnP2PResult(int slot, const P2PResultBack& report);
  void OnP2PBroken(const P2PBrokenInfo& info);
  void OnP2PAdditional(const P2PAdditionalInfos& info);
  // The back-off step: 0 becomes 2000, anything below the cap doubles up
  // to it; logged. The new interval.
  int64_t AdvanceReconnectInterval(int64_t capMs);
  // The common part of Stop and Close.
  void StopKinds(int32_t kindMask);
  void StartExpiryAt(int64_t nowMs) {
    expiryStartMs_ = nowMs;
    expiryRunning_ = true;
  }
  void DestroySlot(int slot);
  std::shared_ptr<Pipe> Self() { return shared_from_this(); }

  int32_t pipeId_;
  const int32_t iType_;
  int32_t tryType_ = 0;
  int32_t state_ = kNew;
  int32_t connectingKinds_ = 0;
  int32_t connectedKinds_ = 0;
  int32_t notifyState_ = kToldNothing;
  bool finished_ = false;
  bool inUse_ = false;
  bool localFlag_ = false;  // the request's local flag, for the statistics
  int64_t lastUsedUs_ = 0;
  int64_t idleSinceMs_ = 0;
  int64_t reconnectIntervalMs_ = 0;
  // The steady clock starts anywhere, 0 included, so the running flag, not
  // a zero start, says whether the expiry clock runs.
  bool expiryRunning_ = false;
  int64_t expiryStartMs_ = 0;
  int64_t lifeTimeMs_ = kLifeTimeMs;
  int64_t ownTimeoutMs_ = 0;
  std::vector<int32_t> serviceIds_;
  std::vector<P2PParams> params_;
  std::vector<std::pair<std::shared_ptr<void>, std::shared_ptr<void>>> objects_;
  P2PContextInterface* context_ = nullptr;
  NPMDeviceBlock device_;
  std::deque<PipeResultMsg> queue_;
  NetworkStartDetectArgs args_;
  std::shared_ptr<P2PLogInfo> logInfo_;
};

}  // namespace vnet::npm
