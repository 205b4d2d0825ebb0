#include "net/aio/manager.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/log.h"
#include "foundation/net_address.h"
#include "foundation/result_codes.h"
#include "platform/socket_error.h"

namespace vnet::aio {

namespace {

constexpr const char* kTag = "AIO";

// The live managers in construction order, and the builders createAioManagers
// runs. Never destroyed, so managers destroyed at exit can still leave it.
struct ManagerList {
  vutil::Mutex mutex;
  std::vector<Manager*> managers ZEL_GUARDED_BY(mutex);
  std::vector<void (*)()> builders ZEL_GUARDED_BY(mutex);
};

ManagerList& managerList() {
  static ManagerList* list = new ManagerList();
  return *list;
}

}  // namespace

Manager::Manager() {
  RunnerPool::Instance();
  auto& list = managerList();
  vutil::MutexLock lock(list.mutex);
  list.managers.push_back(this);
}

Manager::~Manager() {
  {
    auto& list = managerList();
    vutil::MutexLock lock(list.mutex);
    list.managers.erase(std::remove(list.managers.begin(), list.managers.end(), this), list.managers.end());
  }
  std::unordered_map<const Instance*, std::shared_ptr<InstanceContext>> contexts;
  {
    vutil::MutexLock lock(mutex_);
    contexts.swap(contexts_);
  }
  // The contexts go here, outside the registry mutex.
}

void Manager::Register(const std::shared_ptr<Instance>& instance, const std::shared_ptr<InstanceContext>& context,
                       const RunnerSpec& runnerSpec) {
  if (!context || !instance) {
    vutil::logPrint(vutil::kLogError, kTag, "spContext is nullptr!");
    return;
  }
  {
    vutil::MutexLock lock(mutex_);
    auto [it, added] = contexts_.emplace(instance.get(), context);
    if (!added) return;
    context->instance = instance;
    context->instanceKey = instance.get();
    context->runnerKind = runnerSpec.kind;
    uint64_t index = RunnerPool::Instance().Assign(runnerSpec);
    context->runnerIndex.store(static_cast<int32_t>(static_cast<int64_t>(index)));
  }
  // Runners the placement retired are joined without any lock held.
  RunnerPool::Instance().JoinRetired();
}

int Manager::Unregister(const Instance* instance) {
  // Declared before the lock, so that the context, when this was its last
  // reference, is destroyed after the registry mutex is released.
  std::shared_ptr<InstanceContext> context;
  vutil::MutexLock lock(mutex_);
  auto it = contexts_.find(instance);
  if (it == contexts_.end()) return vutil::kOk;
  context = std::move(it->second);
  contexts_.erase(it);
  context->state.store(ContextState::kReleased);
  auto runner = RunnerPool::Instance().GetRunner(context->runnerKind, context->runnerIndex.load());
  if (runner.ok()) runner.value()->ReleaseInstance();
  // No runner may count the context again.
  context->runnerIndex.store(kRunnerGoneIndex);
  return vutil::kOk;
}

std::shared_ptr<InstanceContext> Manager::FindContext(const Instance* instance) {
  vutil::MutexLock lock(mutex_);
  auto it = contexts_.find(instance);
  return it == contexts_.end() ? nullptr : it->second;
}

void Manager::StopAll() {
  std::vector<std::shared_ptr<InstanceContext>> contexts;
  {
    vutil::MutexLock lock(mutex_);
    contexts.reserve(contexts_.size());
    for (auto& [key, context] : contexts_) contexts.push_back(context);
  }
  // Outside the mutex: a blocking stop waits for callbacks that may be
  // waiting for the registry themselves.
  for (auto& context : contexts) {
    context->Stop(true);
    auto instance = context->LockInstance();
    if (!instance) {
      context->Release();
      context->runnerIndex.store(kRunnerGoneIndex);
      continue;
    }
    bool inUse = false;
    {
      // A user operation (a Send from another thread) may be working on the
      // same events.
      RecursiveMutexLock lock(instance->Mutex());
      context->Release();
      context->runnerIndex.store(kRunnerGoneIndex);
      const ContextState state = context->state.load();
      inUse = state >= ContextState::kLookup && state <= ContextState::kOpen;
      if (inUse) context->state.store(ContextState::kFailed);
    }
    // A transport that was looking up, connecting or open has lost its
    // connection with its runner: its user hears of it once, or would wait
    // for it forever. It stays registered for its user to close.
    if (inUse) instance->ReportError(vutil::kErrPoolStopped, false);
  }
}

size_t Manager::ContextCount() const {
  vutil::MutexLock lock(mutex_);
  return contexts_.size();
}

int Manager::JudgeError(int socketError, int defaultCode) {
  vutil::logPrint(vutil::kLogWarning, kTag, "judge error: %d\n", socketError);
  switch (socketError) {
    case vutil::platform::kSocketErrorNetworkDown:
    case vutil::platform::kSocketErrorNetworkUnreachable:
    case vutil::platform::kSocketErrorConnectionAborted:
      return vutil::kErrNetworkDown;
    case vutil::platform::kSocketErrorConnectionReset:
      return vutil::kErrConnectionClosed;
    default:
      return defaultCode;
  }
}

int Manager::MakeSockAddr(int family, const std::string& ip, int port, sockaddr_storage* address, socklen_t* length) {
  if (address == nullptr || length == nullptr) return vutil::kErrAddressFamily;
  const uint16_t netPort = htons(static_cast<uint16_t>(port));
  if (family == vutil::kAddressFamilyIPv4) {
    auto* in = reinterpret_cast<sockaddr_in*>(address);
    in->sin_family = AF_INET;
    in->sin_port = netPort;
    if (ip.empty()) {
      in->sin_addr.s_addr = htonl(INADDR_ANY);
    } else {
      inet_pton(AF_INET, ip.c_str(), &in->sin_addr);
    }
    *length = sizeof(sockaddr_in);
    return vutil::kOk;
  }
  if (family == vutil::kAddressFamilyIPv6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(address);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = netPort;
    if (ip.empty()) {
      in6->sin6_addr = in6addr_any;
    } else {
      inet_pton(AF_INET6, ip.c_str(), &in6->sin6_addr);
    }
    *length = sizeof(sockaddr_in6);
    return vutil::kOk;
  }
  vutil::logPrint(vutil::kLogError, kTag, "pContext->family invliad, [%d]\n", family);
  return vutil::kErrAddressFamily;
}

void createAioManagers() {
  RunnerPool::Instance().Restart();
  std::vector<void (*)()> builders;
  {
    auto& list = managerList();
    vutil::MutexLock lock(list.mutex);
    builders = list.builders;
  }
  for (auto build : builders) build();
}

void destroyAioManagers() {
  // The runners are asked to quit first, so no new work starts on them; the
  // managers then stop their contexts (each under its instance mutex, which a
  // runner callback takes too) while the loops still exist, and only then are
  // the loops joined and their bases let go. Joining first and freeing the
  // contexts' events afterwards left a base's last work to run on a stopped
  // loop, which crashed the restart of the network layer.
  RunnerPool::Instance().StopAll();
  std::vector<Manager*> managers;
  {
    auto& list = managerList();
    vutil::MutexLock lock(list.mutex);
    managers = list.managers;
  }
  for (Manager* manager : managers) manager->StopAll();
  RunnerPool::Instance().Clear();
}

void addAioManagerBuilder(void (*build)()) {
  if (build == nullptr) return;
  auto& list = managerList();
  vutil::MutexLock lock(list.mutex);
  if (std::find(list.builders.begin(), list.builders.end(), build) == list.builders.end()) {
    list.builders.push_back(build);
  }
}

}  // namespace vnet::aio
