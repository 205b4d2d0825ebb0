// UPnPManager: the P2P context's port-mapping manager. Once started, its
// worker thread finds the LAN's Internet gateway through UPnP, learns the
// external IPv4 address and removes this host's stale mappings (made by an
// earlier run: described "p2p-" plus a terminal identifier and pointing at
// this host), in at most three rounds a second apart. The hole-punching
// protocols then ask it for the external address and for UDP mappings.
// Nothing in the SDK starts the worker: the state stays kStateBegin, the
// external address is empty, and every mapping request is answered with
// kErrUPnPNotReady, unless a caller (a test) starts it.
//
// Mappings carry a lease of UPnP::kLeaseSeconds; while the manager is ready
// its worker renews them at half the lease, and Stop deletes them, so no
// hole through the gateway outlives the program by more than one lease.
//
// Threads: SetName, Start, Stop, Restart, GetExternalIP and State on the
// "pipeManager" thread; AddPort on a hole-punching protocol's own thread.
// The operations lock serialises AddPort with the worker's gateway work;
// the control lock guards the state and the restart request, and no
// operations work is done under it. miniupnpc's sockets are made by the
// thread that calls it: the worker (which inherits Start's caller's
// network namespace) and AddPort's and Stop's callers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "foundation/mutex.h"
#include "foundation/result_codes.h"
#include "foundation/thread_annotations.h"
#include "net/npm/npm_user_params.h"
#include "net/p2p/nat/upnp.h"

namespace vnet::p2p {

class UPnPManager {
 public:
  static constexpr int32_t kStateBegin = -1;
  static constexpr int32_t kStateReady = 0;
  static constexpr int32_t kStateDiscover = 1;
  static constexpr int32_t kStateExternalAddress = 2;
  static constexpr int32_t kStateRemoveStale = 3;
  static constexpr int32_t kStateFinished = 4;
  static constexpr int32_t kStateFailedRound = 5;
  static constexpr int kMaxRounds = 3;
  static constexpr int64_t kRoundPauseMs = 1000;

  UPnPManager();
  ~UPnPManager();
  UPnPManager(const UPnPManager&) = delete;
  UPnPManager& operator=(const UPnPManager&) = delete;

  // The mapping descriptions' name: the client's terminal identifier.
  // 0, or kErrUPnPEmptyName when it is empty.
  int32_t SetName(const vnet::npm::P2PClientInfo& clientInfo);
  // Starts the worker: 0; kErrUPnPNotIdle unless the state is kStateBegin;
  // kErrUPnPNoObject without a UPnP object; kErrUPnPThread when the thread
  // cannot be made. A worker that ended by itself is not started again:
  // that is Restart's work.
  int32_t Start();
  // Ends and joins the worker, deletes the mappings made, state
  // kStateBegin: 0; -EDEADLK on the worker thread itself.
  int32_t Stop();
  // A running worker starts over from discovery; an idle one is stopped
  // and started again.
  int32_t Restart();
  // The gateway's external IPv4 address once ready, else "".
  std::string GetExternalIP();
  // The external port mapped to internalPort (externalPort when free, else
  // the gateway's choice), or kErrUPnPNotReady, or kErrUPnPMappingFailed
  // for a port above 65535 (nothing sent) or when the gateway refused
  // both forms (the state then drops to kStateBegin).
  int64_t AddPort(uint32_t internalPort, uint32_t externalPort);
  int32_t State();
  std::string Name();

 private:
  struct Mapping {
    int64_t externalPort;
    uint32_t internalPort;
  };

  void Run();
  int32_t Step(int32_t state);
  int32_t DeleteStaleMappings() ZEL_EXCLUDES(operations_);
  void RenewMappings() ZEL_EXCLUDES(operations_);
  bool IdleLocked() const;
  // Waits on the control lock until stop or restart is asked or deadlineMs
  // passes (steady clock).
  void PauseUntil(std::unique_lock<std::mutex>& lock, int64_t deadlineMs);

  vutil::Mutex operations_;
  const std::unique_ptr<UPnP> upnp_ ZEL_PT_GUARDED_BY(operations_);
  std::vector<Mapping> mappings_ ZEL_GUARDED_BY(operations_);

  // The control lock is the wait core's mutex, so that the worker's pauses
  // wait on it under the library clock. It guards everything below.
  const std::shared_ptr<vutil::threads::WaitCore> control_ = std::make_shared<vutil::threads::WaitCore>();
  int32_t state_ = kStateBegin;
  int32_t failedRounds_ = 0;
  bool keepRunning_ = false;
  bool restartRequested_ = false;
  std::string name_;
  std::string externalIp_;

  std::atomic<bool> stopRequested_{false};
  // Start, Stop and Restart run on one thread; the worker never touches it.
  std::mutex threadMutex_;
  std::thread worker_;
};

}  // namespace vnet::p2p
