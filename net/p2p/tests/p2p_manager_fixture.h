// A real NetworkPipeManager running the real P2P context with fake
// protocols, and a way to connect a service on its "pipeManager" thread.
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "net/npm/network_pipe_manager.h"
#include "net/p2p/p2p_context.h"
#include "tests/support/fake_p2p_protocols.h"

namespace vnet::p2p::test {

class ManagerWithFakes {
 public:
  ManagerWithFakes() {
    auto context = std::make_unique<zeltest::TaskingP2PContext>(factory);
    context_ = context.get();
    vnet::npm::NetworkPipeManager::Parts parts;
    parts.p2pContext = std::move(context);
    manager = std::make_unique<vnet::npm::NetworkPipeManager>(std::move(parts));
  }
  ~ManagerWithFakes() {
    if (manager) {
      manager->Stop();
      manager->Join();
    }
  }

  bool Start() { return manager->Start() == 0; }

  // The context; call it only from a task.
  P2PContext& Context() { return context_->Inner(); }

  // Runs task on the manager thread.
  void Run(std::function<void()> task) { context_->Run(std::move(task)); }

  // Sets the server information and connects one service on the manager
  // thread; its first result arrives in the returned future.
  std::future<vnet::npm::P2PResultBack> Connect(vnet::npm::NPMUserParams user, P2PParams params) {
    auto result = std::make_shared<std::promise<vnet::npm::P2PResultBack>>();
    auto future = result->get_future();
    auto delivered = std::make_shared<std::atomic<bool>>(false);
    params.onResult = [result, delivered](const vnet::npm::P2PResultBack& r) {
      if (!delivered->exchange(true)) result->set_value(r);
    };
    Run([this, user = std::move(user), params = std::move(params)] {
      context_->Inner().SetUserParams(user);
      int32_t id = -1;
      context_->Inner().Connect(params, &id);
      serviceId.store(id);
    });
    return future;
  }

  std::shared_ptr<zeltest::FakeProtocolFactory> factory = std::make_shared<zeltest::FakeProtocolFactory>();
  std::unique_ptr<vnet::npm::NetworkPipeManager> manager;
  std::atomic<int32_t> serviceId{-1};

 private:
  zeltest::TaskingP2PContext* context_ = nullptr;
};

inline P2PParams relayParams() {
  P2PParams params;
  params.serviceType = vnet::npm::kP2PKindRelay;
  params.versionCode = 3;
  params.relayMode = 1;
  params.pipeId = 3;
  return params;
}

inline vnet::npm::NPMUserParams userParams(std::shared_ptr<vnet::gateway::ServiceGateway> gateway = nullptr) {
  vnet::npm::NPMUserParams user;
  user.token = "token";
  user.serviceKey = "service.zelAPICloud";
  user.gateway = std::move(gateway);
  return user;
}

}  // namespace vnet::p2p::test
