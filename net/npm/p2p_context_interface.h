// What the pipe manager needs of the P2P context it embeds and of its NAT
// detector, as interfaces, so that the manager stands on its own until the
// P2P layer supplies the real ones (and tests supply their own).
//
// Threads: SetCondMutex and the first SetClientInfo run while the manager is
// constructed; every later call runs on the "pipeManager" thread, except
// StopThread, which the manager's destructor calls.
//
// Results: an empty optional is success, else a negative result code.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/semaphore.h"
#include "net/npm/npm_user_params.h"
#include "net/npm/p2p_records.h"

namespace vnet::npm {

class P2PContextInterface {
 public:
  // The longest sleep a context asks for: one hour.
  static constexpr int64_t kMaxNextTimeoutMs = 3600000;

  virtual ~P2PContextInterface() = default;

  // The manager's wake-up object, to be posted by every queue the context
  // fills, and whether those queues lock.
  virtual std::optional<int32_t> SetCondMutex(std::shared_ptr<vutil::threads::Semaphore> semaphore,
                                              bool queueLocking) = 0;
  virtual std::optional<int32_t> SetClientInfo(const P2PClientInfo& clientInfo) = 0;
  virtual void SetUserParams(const NPMUserParams& params) = 0;

  // A new service of params.serviceType; its id is written to *serviceId
  // once drawn, also when a later step fails. Reports reach the pipe through
  // the params' callables.
  virtual std::optional<int32_t> Connect(const P2PParams& params, int32_t* serviceId) = 0;
  // Each of these only queues its change for the context's next step; an
  // id that names no service is ignored then.
  virtual void DestroyService(int32_t serviceId) = 0;
  virtual void ReuseService(int32_t serviceId, std::function<void()> reuse) = 0;
  virtual void UpdatePassword(int32_t serviceId, const std::string& password) = 0;
  virtual void UpdateTimeout(int32_t serviceId, int64_t readTimeoutMs) = 0;
  virtual void UpdateLifeTime(int32_t serviceId) = 0;
  virtual void UpdateServiceType(int32_t serviceId, const std::string& serviceType) = 0;
  virtual void UpdateShare(int32_t serviceId, uint8_t sharer, const std::string& shareInfo,
                           const std::string& shareString) = 0;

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
// nothing to process, asks for the longest sleep and makes no service.
class InertP2PContext : public P2PContextInterface {
 public:
  std::optional<int32_t> SetCondMutex(std::shared_ptr<vutil::threads::Semaphore> /*semaphore*/,
                                      bool /*queueLocking*/) override {
    return std::nullopt;
  }
  std::optional<int32_t> SetClientInfo(const P2PClientInfo& /*clientInfo*/) override { return std::nullopt; }
  void SetUserParams(const NPMUserParams& /*params*/) override {}
  std::optional<int32_t> Connect(const P2PParams& params, int32_t* serviceId) override;
  void DestroyService(int32_t /*serviceId*/) override {}
  void ReuseService(int32_t /*serviceId*/, std::function<void()> /*reuse*/) override {}
  void UpdatePassword(int32_t /*serviceId*/, const std::string& /*password*/) override {}
  void UpdateTimeout(int32_t /*serviceId*/, int64_t /*readTimeoutMs*/) override {}
  void UpdateLifeTime(int32_t /*serviceId*/) override {}
  void UpdateServiceType(int32_t /*serviceId*/, const std::string& /*serviceType*/) override {}
  void UpdateShare(int32_t /*serviceId*/, uint8_t /*sharer*/, const std::string& /*shareInfo*/,
                   const std::string& /*shareString*/) override {}
  void Process() override {}
  int64_t GetNextTimeout() override { return kMaxNextTimeoutMs; }
  void StopThread() override {}
};

// No detection is ever started, so the server is only remembered by nobody.
class InertNatDetector : public NatDetectorInterface {
 public:
  void SetServer(const std::string& /*host*/, int32_t /*port*/) override {}
};

// The context and detector the process-wide manager is built with: the
// context from the installed factory, else an InertP2PContext. The P2P
// layer's owner (the SDK) installs the factory before the manager's first
// use; installing it later changes nothing for a manager already built.
using P2PContextFactory = std::function<std::unique_ptr<P2PContextInterface>()>;
void setDefaultP2PContextFactory(P2PContextFactory factory);
std::unique_ptr<P2PContextInterface> makeDefaultP2PContext();
// The detector is installed the same way, beside the context, so that the
// user parameters' STUN server reaches the P2P layer's detector.
using NatDetectorFactory = std::function<std::unique_ptr<NatDetectorInterface>()>;
void setDefaultNatDetectorFactory(NatDetectorFactory factory);
std::unique_ptr<NatDetectorInterface> makeDefaultNatDetector();

}  // namespace vnet::npm
