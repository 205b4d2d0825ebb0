#include "net/p2p/nat/upnp_manager.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "foundation/log.h"
#include "foundation/thread_name.h"
#include "net/p2p/p2p_errors.h"
#include "platform/signals.h"

namespace vnet::p2p {

namespace {

constexpr const char* kTag = "UPnP";
constexpr size_t kOwnDescriptionMin = 31;  // "p2p-" and a terminal identifier

}  // namespace

UPnPManager::UPnPManager() : upnp_(std::make_unique<UPnP>()) {}

UPnPManager::~UPnPManager() { Stop(); }

int32_t UPnPManager::SetName(const vnet::npm::P2PClientInfo& clientInfo) {
  if (clientInfo.terminalId.empty()) return kErrUPnPEmptyName;
  std::lock_guard<std::mutex> lock(control_->mutex);
  name_ = clientInfo.terminalId;
  return 0;
}

std::string UPnPManager::Name() {
  std::lock_guard<std::mutex> lock(control_->mutex);
  return name_;
}

int32_t UPnPManager::State() {
  std::lock_guard<std::mutex> lock(control_->mutex);
  return state_;
}

std::string UPnPManager::GetExternalIP() {
  std::lock_guard<std::mutex> lock(control_->mutex);
  return state_ == kStateReady ? externalIp_ : std::string();
}

int32_t UPnPManager::Start() {
  std::lock_guard<std::mutex> threadLock(threadMutex_);
  {
    std::lock_guard<std::mutex> lock(control_->mutex);
    if (state_ != kStateBegin) return vutil::kErrUPnPNotIdle;
  }
  if (!upnp_) return vutil::kErrUPnPNoObject;
  if (worker_.joinable()) return 0;
  stopRequested_ = false;
  try {
    worker_ = std::thread(&UPnPManager::Run, this);
  } catch (const std::system_error&) {
    return vutil::kErrUPnPThread;
  }
  return 0;
}

int32_t UPnPManager::Stop() {
  std::lock_guard<std::mutex> threadLock(threadMutex_);
  if (worker_.joinable() && worker_.get_id() == std::this_thread::get_id()) return -EDEADLK;
  {
    std::lock_guard<std::mutex> lock(control_->mutex);
    stopRequested_ = true;
  }
  control_->cv.notify_all();
  if (worker_.joinable()) worker_.join();
  worker_ = std::thread();
  {
    vutil::MutexLock lock(operations_);
    for (const Mapping& mapping : mappings_) upnp_->DeletePortMapping(std::to_string(mapping.externalPort));
    mappings_.clear();
  }
  std::lock_guard<std::mutex> lock(control_->mutex);
  state_ = kStateBegin;
  return 0;
}

int32_t UPnPManager::Restart() {
  bool idle = false;
  {
    std::lock_guard<std::mutex> lock(control_->mutex);
    restartRequested_ = true;
    idle = IdleLocked();
  }
  if (!idle) {
    control_->cv.notify_all();
    return 0;
  }
  Stop();
  {
    std::lock_guard<std::mutex> lock(control_->mutex);
    restartRequested_ = false;
  }
  return Start();
}

bool UPnPManager::IdleLocked() const { return state_ == kStateReady || (state_ == kStateBegin && !keepRunning_); }

void UPnPManager::PauseUntil(std::unique_lock<std::mutex>& lock, int64_t deadlineMs) {
  while (!stopRequested_ && !restartRequested_ && vutil::clock().SteadyMs() < deadlineMs) {
    vutil::clock().WaitUntil(control_, lock, deadlineMs);
  }
}

void UPnPManager::Run() {
  vutil::threads::setThreadName("UPnPManager");
  // miniupnpc writes to the gateway without MSG_NOSIGNAL.
  vutil::platform::blockSigpipeOnThisThread();
  {
    std::lock_guard<std::mutex> lock(control_->mutex);
    failedRounds_ = 0;
    keepRunning_ = true;
    state_ = kStateBegin;
    restartRequested_ = false;
  }
  int64_t renewAtMs = 0;
  for (;;) {
    int32_t state = State();
    const int32_t next = Step(state);
    std::unique_lock<std::mutex> lock(control_->mutex);
    state_ = next;
    if (stopRequested_) return;
    if (restartRequested_) {
      state_ = kStateBegin;
      keepRunning_ = true;
      failedRounds_ = 0;
      restartRequested_ = false;
      continue;
    }
    if (state_ == kStateBegin && !keepRunning_) return;  // three rounds failed
    if (state_ != kStateReady) continue;
    // Ready: stay to renew the leases of the mappings made, at half-lease.
    if (renewAtMs == 0) renewAtMs = vutil::clock().SteadyMs() + UPnP::kLeaseSeconds * 1000 / 2;
    PauseUntil(lock, renewAtMs);
    if (stopRequested_ || restartRequested_) {
      renewAtMs = 0;
      continue;
    }
    lock.unlock();
    RenewMappings();
    renewAtMs = vutil::clock().SteadyMs() + UPnP::kLeaseSeconds * 1000 / 2;
  }
}

int32_t UPnPManager::Step(int32_t state) {
  switch (state) {
    case kStateBegin: {
      std::lock_guard<std::mutex> lock(control_->mutex);
      keepRunning_ = true;
      return kStateDiscover;
    }
    case kStateDiscover: {
      vutil::MutexLock lock(operations_);
      return upnp_->Discover() == 0 ? kStateExternalAddress : kStateFailedRound;
    }
    case kStateExternalAddress: {
      std::string address;
      {
        vutil::MutexLock lock(operations_);
        if (upnp_->GetExternalIPAddress() != 0) return kStateFailedRound;
        address = upnp_->externalIp();
      }
      std::lock_guard<std::mutex> lock(control_->mutex);
      externalIp_ = address;
      return kStateRemoveStale;
    }
    case kStateRemoveStale:
      return DeleteStaleMappings() == 0 ? kStateFinished : kStateFailedRound;
    case kStateFinished:
      return kStateReady;
    case kStateReady: {
      std::lock_guard<std::mutex> lock(control_->mutex);
      keepRunning_ = false;
      return kStateReady;
    }
    case kStateFailedRound: {
      std::unique_lock<std::mutex> lock(control_->mutex);
      ++failedRounds_;
      keepRunning_ = failedRounds_ < kMaxRounds;
      if (keepRunning_) PauseUntil(lock, vutil::clock().SteadyMs() + kRoundPauseMs);
      return kStateBegin;
    }
    default:
      return kStateBegin;
  }
}

int32_t UPnPManager::DeleteStaleMappings() {
  vutil::MutexLock lock(operations_);
  const std::string self = upnp_->lanAddress();
  for (const PortMappingEntry& entry : upnp_->ListPortMappings()) {
    const std::string description(entry.description, strnlen(entry.description, sizeof entry.description));
    const std::string client(entry.internalClient, strnlen(entry.internalClient, sizeof entry.internalClient));
    // Another host running this library describes its mappings the same
    // way; only the ones pointing at this host are ours to remove.
    if (description.rfind("p2p-", 0) != 0 || description.size() < kOwnDescriptionMin || client != self) continue;
    const std::string port(entry.externalPort, strnlen(entry.externalPort, sizeof entry.externalPort));
    if (upnp_->DeletePortMapping(port) != 0) return vutil::kErrUPnPStaleDelete;
  }
  return 0;
}

void UPnPManager::RenewMappings() {
  vutil::MutexLock lock(operations_);
  const std::string name = Name();
  for (const Mapping& mapping : mappings_) {
    if (upnp_->AddPortMapping(name, mapping.internalPort, static_cast<uint32_t>(mapping.externalPort), false) < 0) {
      vutil::logPrint(vutil::kLogWarning, kTag, "the lease of external port %lld could not be renewed",
                      static_cast<long long>(mapping.externalPort));
    }
  }
}

int64_t UPnPManager::AddPort(uint32_t internalPort, uint32_t externalPort) {
  vutil::MutexLock lock(operations_);
  std::string name;
  {
    std::lock_guard<std::mutex> control(control_->mutex);
    if (state_ != kStateReady) return kErrUPnPNotReady;
    name = name_;
  }
  if (internalPort > 65535 || externalPort > 65535) return vutil::kErrUPnPMappingFailed;
  int64_t mapped = upnp_->AddPortMapping(name, internalPort, externalPort, true);
  if (mapped < 0) mapped = upnp_->AddPortMapping(name, internalPort, externalPort, false);
  if (mapped < 0) {
    std::lock_guard<std::mutex> control(control_->mutex);
    state_ = kStateBegin;
    return vutil::kErrUPnPMappingFailed;
  }
  mappings_.push_back({mapped, internalPort});
  return mapped;
}

}  // namespace vnet::p2p
