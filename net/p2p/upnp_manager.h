// UPnPManager: the P2P context's port-mapping manager. Its worker (which
// would find the LAN's Internet gateway, learn the external address and
// remove stale mappings) is never started in this system, so the manager
// stays in its initial state: no external address, and every mapping
// request is answered with kErrUPnPNotReady.
//
// Threads: SetName, Stop, GetExternalIP and State run on the
// "pipeManager" thread; AddPort runs on a hole-punching protocol's own
// thread.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/mutex.h"
#include "foundation/thread_annotations.h"
#include "net/npm/npm_user_params.h"

namespace vnet::p2p {

class UPnPManager {
 public:
  static constexpr int32_t kStateBegin = -1;
  static constexpr int32_t kStateReady = 0;

  UPnPManager() = default;
  UPnPManager(const UPnPManager&) = delete;
  UPnPManager& operator=(const UPnPManager&) = delete;

  // The mapping descriptions' name: the client's terminal identifier.
  // 0, or kErrUPnPEmptyName when it is empty.
  int32_t SetName(const vnet::npm::P2PClientInfo& clientInfo) ZEL_EXCLUDES(mutex_);
  int32_t Stop() ZEL_EXCLUDES(mutex_);
  // The gateway's external IPv4 address once ready, else "".
  std::string GetExternalIP() ZEL_EXCLUDES(mutex_);
  // The external port mapped to internalPort, or a negative code.
  int64_t AddPort(uint32_t internalPort, uint32_t externalPort) ZEL_EXCLUDES(mutex_);
  int32_t State() ZEL_EXCLUDES(mutex_);
  std::string Name() ZEL_EXCLUDES(mutex_);

 private:
  vutil::Mutex mutex_;
  int32_t state_ ZEL_GUARDED_BY(mutex_) = kStateBegin;
  std::string name_ ZEL_GUARDED_BY(mutex_);
  std::string externalIp_ ZEL_GUARDED_BY(mutex_);
};

}  // namespace vnet::p2p
