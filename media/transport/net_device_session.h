// NetDeviceSession: one stream session slot of a business: its parameters,
// state, device session id and the linkers of the clients it serves.
//
// Slots are never removed from a business, so a session's index stays
// valid for the business's life. Threads: the media master thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/transport/session_info.h"
#include "media/transport/session_param.h"

namespace vmedia::transport {

enum SessionState : int32_t {
  kStateIdle = 0,
  kStateWaitingPipe = 1,
  kStateStartSent = 2,
  kStateRunning = 3,
  kStatePaused = 4,
  kStateStopSent = 5,
};

class NetDeviceSession {
 public:
  explicit NetDeviceSession(int32_t index) : index_(index) {}

  // Back to a fresh slot, keeping the index.
  void Reset();
  void SetParam(const SessionParam& param) {
    param_ = param;
    sending_ = param.sessionType == kSessionTalk || param.sessionType == kSessionUpload ||
               param.sessionType == kSessionAudioBroadcast;
  }

  int32_t index() const { return index_; }
  bool active() const { return active_; }
  void set_active(bool active) { active_ = active; }
  int32_t state() const { return state_; }
  void set_state(int32_t state) { state_ = state; }
  int32_t deviceSessionId() const { return deviceSessionId_; }
  void set_deviceSessionId(int32_t id) { deviceSessionId_ = id; }
  bool stopAfterStart() const { return stopAfterStart_; }
  void set_stopAfterStart(bool stop) { stopAfterStart_ = stop; }
  int32_t switchState() const { return switchState_; }
  void set_switchState(int32_t state) { switchState_ = state; }
  int64_t switchRetryAt() const { return switchRetryAt_; }
  // The next relay-to-P2P try, in steady-clock seconds; the session waits
  // for it in switch state 3.
  void SetSwitchRetry(int64_t atSeconds) {
    switchRetryAt_ = atSeconds;
    switchState_ = 3;
  }
  int32_t pendingPlays() const { return pendingPlays_; }
  void AddPendingPlay() { ++pendingPlays_; }
  SessionParam& param() { return param_; }
  const SessionParam& param() const { return param_; }

  void AddLinker(std::weak_ptr<SessionLinker> linker);
  // Drops the linker with that identifier (every linker for -1); false when
  // none was there.
  bool RemoveLinker(int64_t linkerId);
  int LinkerCount() const { return static_cast<int>(linkers_.size()); }
  // The linkers that still exist.
  std::vector<std::shared_ptr<SessionLinker>> Linkers() const;

  // Reports to the linker with the identifier, or to every linker for -1.
  void NotifyInfo(const std::shared_ptr<const SessionInfo>& info, int64_t linkerId) const;
  void NotifyFinish(int32_t code, int64_t linkerId) const;

  // False while a linker of a session that sends to the device still holds
  // bytes to send. Every master cycle asks every slot, so the common answer
  // is inline.
  bool IsIdle() const { return !active_ || !sending_ || LinkerBuffersEmpty(); }
  bool sending() const { return sending_; }

 private:
  bool LinkerBuffersEmpty() const;

  // The fields every master cycle reads come first, on one cache line.
  int32_t index_;
  bool active_ = false;
  bool sending_ = false;  // the session type sends media to the device
  int32_t state_ = kStateIdle;
  int32_t deviceSessionId_ = -1;
  bool stopAfterStart_ = false;
  int32_t switchState_ = 0;
  int64_t switchRetryAt_ = -1;
  int32_t pendingPlays_ = 0;
  SessionParam param_;
  std::vector<std::weak_ptr<SessionLinker>> linkers_;
  std::vector<int64_t> linkerIds_;
};

}  // namespace vmedia::transport
