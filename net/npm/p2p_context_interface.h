// What the pipe manager needs of the P2P context it embeds and of its NAT
// detector, as interfaces, so that the manager stands on its own until the
// P2P layer supplies the real ones (and tests supply their own).
//
// Threads: SetCondMutex and the first SetClientInfo run while the manager is
// constructed; every later call runs on the "pipeManager" thread, except
// StopThread, which the manager's destructor calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/semaphore.h"
#include "net/npm/npm_user_params.h"

namespace vnet::npm {

class P2PContextInterface {
 public:
  // The longest sleep a context asks for: one hour.
  static constexpr int64_t kMaxNextTimeoutMs = 3600000;

  virtual ~P2PContextInterface() = default;

  // The manager's wake-up object, to be posted by every queue the context
  // fills, and whether those queues lock.
  virtual void SetCondMutex(std::shared_ptr<vutil::threads::Semaphore> semaphore, bool queueLocking) = 0;
  virtual void SetClientInfo(const P2PClientInfo& clientInfo) = 0;
  virtual void SetUserParams(const NPMUserParams& params) = 0;
  // One step of every service: called once per manager pass.
  virtual void Process() = 0;
  // Milliseconds until the context needs its next step; 0: now.
  virtual int64_t GetNextTimeout() = 0;
  virtual void StopThread() = 0;
};

class NatDetectorInterface {
 public:
  virtual ~NatDetectorInterface() = default;
  virtual void SetServer(const std::string& host, int32_t port) = 0;
};

// The context the manager runs until the P2P layer provides its own: it has
// nothing to process and asks for the longest sleep.
class InertP2PContext : public P2PContextInterface {
 public:
  void SetCondMutex(std::shared_ptr<vutil::threads::Semaphore> /*semaphore*/, bool /*queueLocking*/) override {}
  void SetClientInfo(const P2PClientInfo& /*clientInfo*/) override {}
  void SetUserParams(const NPMUserParams& /*params*/) override {}
  void Process() override {}
  int64_t GetNextTimeout() override { return kMaxNextTimeoutMs; }
  void StopThread() override {}
};

// No detection is ever started, so the server is only remembered by nobody.
class InertNatDetector : public NatDetectorInterface {
 public:
  void SetServer(const std::string& /*host*/, int32_t /*port*/) override {}
};

// The context and detector the process-wide manager is built with.
std::unique_ptr<P2PContextInterface> makeDefaultP2PContext();
std::unique_ptr<NatDetectorInterface> makeDefaultNatDetector();

}  // namespace vnet::npm
