#include "net/p2p/upnp_manager.h"

#include "net/p2p/p2p_errors.h"

namespace vnet::p2p {

int32_t UPnPManager::SetName(const vnet::npm::P2PClientInfo& clientInfo) {
  if (clientInfo.terminalId.empty()) return kErrUPnPEmptyName;
  vutil::MutexLock lock(mutex_);
  name_ = clientInfo.terminalId;
  return 0;
}

int32_t UPnPManager::Stop() {
  vutil::MutexLock lock(mutex_);
  state_ = kStateBegin;
  return 0;
}

std::string UPnPManager::GetExternalIP() {
  vutil::MutexLock lock(mutex_);
  return state_ == kStateReady ? externalIp_ : std::string();
}

int64_t UPnPManager::AddPort(uint32_t /*internalPort*/, uint32_t /*externalPort*/) {
  // Only the worker makes a gateway ready, and nothing starts it, so the
  // mapping path is never reached here.
  return kErrUPnPNotReady;
}

int32_t UPnPManager::State() {
  vutil::MutexLock lock(mutex_);
  return state_;
}

std::string UPnPManager::Name() {
  vutil::MutexLock lock(mutex_);
  return name_;
}

}  // namespace vnet::p2p
