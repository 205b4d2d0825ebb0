// The seven pipe kinds. Each differs from the base (pipe.h) only in the
// operations it overrides:
//
//   iType -5 PrivatePipe, -4 MulticastPipe, -3 LocalPipe, -1 Ver1RelayPipe:
//     one connection of one kind; they end with it or after 120 s idle.
//   iType  2 PreRelayPipe: a relay opened before anyone asks; it lives at
//     most 70 s from its creation and reconnects after 2 s without one.
//   iType -2 Ver0Pipe: for devices of old protocol versions, a hole punch
//     first and a relay second; it keeps the better one and retries the
//     punch from idle (back-off capped at 5 s).
//   iType  1 Ver1StunPipe: a reusable hole punch; a stop keeps the
//     connection for the next request, failures reconnect with a back-off
//     of 2 s to 30 s, and the platform's refusals end it.
//
// Threads: the "pipeManager" thread only, like the base.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "net/npm/pipe.h"

namespace vnet::npm {

// A pipe of one connection kind (the bit given to the constructor).
class SingleKindPipe : public Pipe {
 public:
  void Connect() override;
  std::optional<int32_t> OnServiceResult(const PipeResultMsg& msg) override;
  void StopConnections(int32_t kindMask) override;

 protected:
  SingleKindPipe(int32_t pipeId, int32_t iType, int32_t kindBit, const char* connectLog);
  const int32_t kindBit_;
  const char* const connectLog_;
};

class LocalPipe : public SingleKindPipe {
 public:
  explicit LocalPipe(int32_t pipeId) : SingleKindPipe(pipeId, -3, kKindLan, "Pipe[%d] connect local\n") {}
};

class MulticastPipe : public SingleKindPipe {
 public:
  explicit MulticastPipe(int32_t pipeId) : SingleKindPipe(pipeId, -4, kKindMulticast, "Pipe[%d] connect multicast\n") {}
};

class PrivatePipe : public SingleKindPipe {
 public:
  explicit PrivatePipe(int32_t pipeId) : SingleKindPipe(pipeId, -5, kKindPrivateServer, "Pipe[%d] connect Private\n") {}
};

class Ver1RelayPipe : public SingleKindPipe {
 public:
  explicit Ver1RelayPipe(int32_t pipeId) : Ver1RelayPipe(pipeId, -1) {}
  void UpdateLifeTime() override;

 protected:
  Ver1RelayPipe(int32_t pipeId, int32_t iType)
      : SingleKindPipe(pipeId, iType, kKindRelay, "Pipe[%d] Connect Version1.1 relay\n") {}
};

class PreRelayPipe : public Ver1RelayPipe {
 public:
  static constexpr int64_t kPreRelayLifeTimeMs = 70000;
  static constexpr int64_t kPreRelayReconnectMs = 2000;

  explicit PreRelayPipe(int32_t pipeId);
  void Stop(int32_t kindMask) override;
  void Close(int32_t kindMask) override { Stop(kindMask); }
  void ReconnectNow() override;
  void OnStopped() override;
  std::optional<int32_t> OnServiceResult(const PipeResultMsg& msg) override;
  int32_t Process() override;
  int64_t GetNextTimeout() override;
  // The expiry clock runs from creation and is never stopped.
  void DisableExpiry() override {}
  bool NeedsReconnect() override { return !finished_ && connectedKinds_ == 0; }
};

class Ver0Pipe : public Pipe {
 public:
  static constexpr int64_t kVer0BackoffCapMs = 5000;

  explicit Ver0Pipe(int32_t pipeId);
  void ReconnectNow() override { reconnectIntervalMs_ = 0; }
  void OnStopped() override;
  void Connect() override;
  std::optional<int32_t> OnServiceResult(const PipeResultMsg& msg) override;
  int32_t Process() override;
  int64_t GetNextTimeout() override;
  void SetNotifyResult(int32_t code) override;
  void UpdateLifeTime() override;
  void StopConnections(int32_t kindMask) override;
  // Slot 0 punches, slot 1 relays.
  int SlotIndex(int32_t kindBit) override { return kindBit & 1; }
  bool NeedsReconnect() override {
    return !finished_ && (tryType_ & kKindStunPunch) != 0 && connectedKinds_ != kKindStunPunch;
  }
};

class Ver1StunPipe : public Pipe {
 public:
  static constexpr int64_t kFirstTransportTimeoutMs = 5000;
  static constexpr int64_t kReconnectTransportTimeoutMs = 20000;

  explicit Ver1StunPipe(int32_t pipeId);
  // The spare: the source's kinds, parameters (without callbacks), context,
  // device, request, request types and reuse flag; nothing of its state.
  Ver1StunPipe(int32_t pipeId, const Ver1StunPipe& source);

  void Stop(int32_t kindMask) override;
  void Close(int32_t kindMask) override;
  void StopAll() override;
  void ReconnectNow() override;
  void SuspendReconnect() override { reconnectIntervalMs_ = kNever; }
  void OnStopped() override;
  void Connect() override;
  std::optional<int32_t> OnServiceResult(const PipeResultMsg& msg) override;
  int32_t Process() override;
  int64_t GetNextTimeout() override;
  void SetParams(const NPMServerSettings& servers, const NPMDevParam& devParam, P2PContextInterface* context) override;
  bool CanExpire(int inUse, int idle, int idleConnected) override;
  void ApplyDevParam(const NPMDevParam& devParam) override;
  void UpdateShareInfo(uint8_t shareKind, const std::string& shareInfo, const std::string& shareString) override;
  void Reset() override;
  vutil::Result<int32_t> BuildConnection(int32_t kindBit) override;
  void StopConnections(int32_t kindMask) override;
  bool NeedsReconnect() override { return !finished_ && connectedKinds_ != kKindStunPunch; }

  bool IsTypeAllowed(int32_t requestType) const;
  void UpdateStunTypes(const std::set<int32_t>& types, bool add);
  void InitTypes(const std::set<int32_t>& types) { stunTypes_.insert(types.begin(), types.end()); }
  const std::set<int32_t>& stunTypes() const { return stunTypes_; }
  void SetNatType(int32_t natType) { params_[0].localNatType = natType; }
  bool reusable() const { return reusable_; }
  int32_t attemptCount() const { return attemptCount_; }

 private:
  int32_t attemptCount_ = 1;
  bool reusable_ = true;
  std::set<int32_t> stunTypes_;
};

// A new pipe of the kind, or null for a number that names none.
std::shared_ptr<Pipe> makePipe(int32_t iType, int32_t pipeId);

}  // namespace vnet::npm
