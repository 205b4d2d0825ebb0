// The whole pipe-manager road to a relay: a real NetworkPipeManager running
// the real P2P context, configured with the platform gateway and the relay's
// addresses, so a request made through PipeManager::Request becomes a relay
// pipe, its relay service and protocol, and ends with a PipeResult whose
// receive buffer the relay fills. Shared by the peer test and the benchmark.
//
// Threads: the manager runs its own "pipeManager" thread; the result and
// broken callbacks hand their records to the waiting caller under a lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/build_config.h"
#include "foundation/semaphore.h"
#include "foundation/system_buffer.h"
#include "net/npm/network_pipe_manager.h"
#include "net/p2p/p2p_context.h"
#include "tests/support/relay_gateway_script.h"

namespace vnet::p2p::test {

// The process's configuration with rootPem trusted for pattern too; an
// entry the table already has for the pattern keeps its roots.
inline vutil::BuildConfig configTrusting(const std::string& pattern, const std::string& rootPem) {
  vutil::BuildConfig config = vutil::buildConfig();
  for (auto& entry : config.trustTable) {
    if (entry.pattern != pattern) continue;
    entry.rootPems.push_back(rootPem);
    return config;
  }
  config.trustTable.push_back({pattern, {rootPem}});
  return config;
}

// What one request through the road looked like.
struct RoadOutcome {
  bool answered = false;
  vnet::npm::PipeResult result;
  std::shared_ptr<vutil::container::SystemBuffer> buffer;      // the pipe's receive buffer
  std::shared_ptr<vutil::container::SystemBuffer> sendBuffer;  // what the pipe sends from
};

// Where the road's STUN pipes learn their WAN address, and this side's NAT
// type as a detection found it beforehand (the manager takes it as given).
struct RoadStun {
  std::string host;  // numeric: the road then names no host at all
  int32_t port = -1;
  int32_t natType = vnet::npm::NetworkPipeManager::kNatTypeUndetected;
};

class RelayPipeRoad {
 public:
  // relayAddress: the relay's HTTPS address the device's server settings
  // give; gatewayServices: the gateway and its three service keys;
  // privateServer: the private installation's address (private pipes need
  // one).
  RelayPipeRoad(const std::string& relayAddress, std::shared_ptr<vnet::gateway::ServiceGateway> gateway,
                const std::string& cloudKey, const std::string& deviceKey, const std::string& relayMasterKey,
                const std::string& privateServer = std::string(), const RoadStun& stun = RoadStun()) {
    vnet::npm::NetworkPipeManager::Parts parts;
    parts.natType = stun.natType;
    parts.p2pContext = std::make_unique<P2PContext>();
    manager_ = std::make_unique<vnet::npm::NetworkPipeManager>(std::move(parts));
    vnet::npm::P2PClientInfo client;
    client.terminalId = "uuid";
    client.appId = "Surveillance";
    client.osType = "Linux";
    client.hostVersion = "2.1.0";
    manager_->SetClientInfo(client);
    vnet::npm::NPMUserParams user;
    user.token = "user-token";
    user.serviceKey = cloudKey;
    user.deviceConfigServiceName = deviceKey;
    user.bizServiceName = relayMasterKey;
    user.gateway = std::move(gateway);
    user.privateServerAddress = privateServer;
    user.stunServerHost = stun.host;
    user.stunServerPort = stun.port;
    vnet::npm::NPMServerSettings servers;
    servers.httpRelayAddress = "relay.zelsim.test:8080";
    servers.httpsRelayAddress = relayAddress;
    servers.text5 = "relaymaster.zelsim.test";
    // A punch's LAN probe connects towards the relay master; where names
    // do not resolve (the NAT lab) it goes to the STUN host instead.
    if (!stun.host.empty()) servers.text5 = stun.host;
    user.serverSettings[vnet::npm::kDefaultServerSettingsKey] = servers;
    manager_->SetUserParams(user, false);
    started_ = manager_->Start() == 0;
  }
  ~RelayPipeRoad() {
    manager_->Stop();
    manager_->Join();
  }
  RelayPipeRoad(const RelayPipeRoad&) = delete;
  RelayPipeRoad& operator=(const RelayPipeRoad&) = delete;

  bool started() const { return started_; }
  vnet::npm::PipeManager& manager() { return *manager_; }

  // A relay-only request for a device of the relay version on a platform
  // (the device parameters' relayMode).
  static std::shared_ptr<vnet::npm::NPMDevParam> RelayDevice(const std::string& relayVersion, int32_t platform) {
    auto dev = std::make_shared<vnet::npm::NPMDevParam>();
    dev->tryType = vnet::npm::kKindRelay;
    dev->skipStun = 1;
    dev->relayMode = platform;
    dev->device.devID = "dev-1";
    dev->device.relayVersion = relayVersion;
    dev->device.relayServerVersion = "1.0";
    dev->device.deviceText3 = "IPC";
    dev->device.deviceModel = "ZC-100";
    dev->device.deviceText5 = "H1";
    return dev;
  }
  static std::shared_ptr<vnet::npm::NetworkStartDetectArgs> PreviewArgs() {
    auto args = std::make_shared<vnet::npm::NetworkStartDetectArgs>();
    args->deviceId = "dev-1";
    args->requestType = 0;
    args->localStreamPort = 554;
    args->requestUrl = "https://vms.zelsim.test/vms/open/webServer/v1/requestRelayUrl?dev=1";
    return args;
  }

  // Posts the request; its outcome arrives in Wait.
  vutil::Result<int32_t> Request(std::shared_ptr<vnet::npm::NetworkStartDetectArgs> args,
                                 std::shared_ptr<vnet::npm::NPMDevParam> dev) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      outcome_ = RoadOutcome{};
    }
    args->callbacks.onResult = [this](const vnet::npm::PipeResult& result) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (outcome_.answered) return;
      outcome_.answered = true;
      outcome_.result = result;
      outcome_.buffer = std::static_pointer_cast<vutil::container::SystemBuffer>(result.connection);
      outcome_.sendBuffer = std::static_pointer_cast<vutil::container::SystemBuffer>(result.companion);
      if (outcome_.buffer) outcome_.buffer->SetWriteSignal(written_);
      changed_.notify_all();
    };
    return manager_->Request(std::move(args), std::move(dev));
  }

  // The request's PipeResult, or nothing within timeoutMs of real time.
  std::optional<RoadOutcome> WaitResult(int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return outcome_.answered; })) {
      return std::nullopt;
    }
    return outcome_;
  }

  // Waits until the pipe's receive buffer holds at least one byte.
  static bool WaitFirstByte(const RoadOutcome& outcome, int timeoutMs = 10000) {
    if (!outcome.buffer) return false;
    auto signal = outcome.buffer->WriteSignal();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (outcome.buffer->Size() == 0) {
      if (std::chrono::steady_clock::now() >= end) return false;
      if (signal) {
        signal->WaitFor(50, [&] { return outcome.buffer->Size() == 0; });
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return true;
  }

 private:
  std::unique_ptr<vnet::npm::NetworkPipeManager> manager_;
  bool started_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  RoadOutcome outcome_;
  std::shared_ptr<vutil::threads::Semaphore> written_ = std::make_shared<vutil::threads::Semaphore>();
};

}  // namespace vnet::p2p::test
