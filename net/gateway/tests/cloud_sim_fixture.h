// What the gateway service tests share: the simulated platform's cloud on
// loopback (started once per test program), a running gateway, a blocking
// reader of the platform's control endpoint, a recorder of completions, and
// the process's endpoints pointed at the platform for the gateway context.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/build_config.h"
#include "net/aio/host_info.h"
#include "net/aio/manager.h"
#include "net/gateway/service_gateway.h"
#include "net/gateway/tests/gateway_test_service.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_support.h"

namespace vnet::gateway::test {

// The keys the simulated platform's world holds for its API cloud.
inline constexpr char kSimAccessKey[] = "zelsim-api-access-key";
inline constexpr char kSimSecretKey[] = "zelsim-api-secret-key-do-not-ship";

// One completion as the caller saw it.
struct Outcome {
  uint32_t id = 0;
  Error error{};
  std::shared_ptr<Response> response;
  std::shared_ptr<std::string> body;
  std::string thread;

  int status() const {
    auto* http = dynamic_cast<HTTPResponse*>(response.get());
    return http != nullptr ? http->statusCode : -1;
  }
};

class Completions {
 public:
  CompletionHandler Handler() {
    return [this](uint32_t id, Error error, std::shared_ptr<Response> response, std::shared_ptr<std::string> body) {
      std::lock_guard<std::mutex> lock(mutex_);
      outcomes_.push_back(Outcome{id, error, std::move(response), std::move(body), currentThreadName()});
      ++perId_[id];
      cv_.notify_all();
    };
  }
  RequestDelegate Delegate() { return RequestDelegate(Handler()); }

  // Waits (real time) until count completions arrived.
  bool WaitFor(size_t count, int timeoutMs = 30000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return outcomes_.size() >= count; });
  }
  std::vector<Outcome> All() {
    std::lock_guard<std::mutex> lock(mutex_);
    return outcomes_;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return outcomes_.size();
  }
  // Ids completed more than once.
  size_t Repeated() {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& [id, times] : perId_) n += times > 1 ? 1 : 0;
    return n;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Outcome> outcomes_;
  std::map<uint32_t, int> perId_;
};

// A blocking plain-HTTP exchange with the platform's control endpoint.
inline nlohmann::json simControl(uint16_t port, const std::string& method, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return nlohmann::json();
  }
  const std::string request =
      method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + "Content-Length: 0\r\n\r\n";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[65536];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  const size_t bodyStart = answer.find("\r\n\r\n");
  if (bodyStart == std::string::npos) return nlohmann::json();
  return nlohmann::json::parse(answer.substr(bodyStart + 4), nullptr, false);
}

// The cloud of the simulated platform, for the whole test program.
class CloudSimTest : public ::testing::Test {
 protected:
  static constexpr const char* kHost = "https://localhost";

  static void SetUpTestSuite() {
    vnet::aio::createAioManagers();
    // The platform listens on IPv4 loopback only.
    vnet::aio::HostInfo::Instance().AddAddress("localhost", "127.0.0.1", 2);
    sim_ = new zeltest::SimProcess({"cloud"});
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
    // The runner threads are joined here, not left running into the
    // program's exit, where the managers they call are being destroyed.
    vnet::aio::destroyAioManagers();
  }
  void SetUp() override {
    ASSERT_TRUE(sim_->ready()) << sim_->error();
    ASSERT_TRUE(simControl(ControlPort(), "POST", "/__sim/reset").is_object());
    gateway_ = std::make_shared<ServiceGateway>();
    ASSERT_TRUE(gateway_->Start());
  }
  void TearDown() override {
    if (gateway_) gateway_->Stop();
  }

  static uint16_t Port(const char* endpoint) { return sim_->Port(endpoint); }
  static uint16_t ControlPort() { return sim_->Port("cloud-control"); }
  static nlohmann::json Requests() { return simControl(ControlPort(), "GET", "/__sim/requests")["requests"]; }
  static nlohmann::json Stats() { return simControl(ControlPort(), "GET", "/__sim/stats"); }
  // The value of a header as the platform received it ("" when absent).
  static std::string HeaderOf(const nlohmann::json& entry, const std::string& name) {
    for (const auto& pair : entry["headers"]) {
      if (pair[0].get<std::string>() == name) return pair[1].get<std::string>();
    }
    return std::string();
  }

  static zeltest::SimProcess* sim_;
  std::shared_ptr<ServiceGateway> gateway_;
};

inline zeltest::SimProcess* CloudSimTest::sim_ = nullptr;

// The simulated cloud with the process's cloud endpoints pointed at it, for
// tests of the gateway context and what runs on it: the context reads its
// endpoints once, at its first call, so they stay for the whole suite.
class CloudEndpointsSimTest : public CloudSimTest {
 protected:
  static void SetUpTestSuite() {
    CloudSimTest::SetUpTestSuite();
    if (!sim_->ready()) return;
    vutil::BuildConfig config = vutil::buildConfig();
    config.cloudApi = {"localhost", Port("cloud-api")};
    config.productCloud = {"localhost", Port("cloud-product")};
    config.deviceCloud = {"localhost", Port("cloud-basic")};
    config.productBasicCloud = {"localhost", Port("cloud-basic")};
    endpoints_ = new vutil::ScopedBuildConfigOverride(config);
  }
  static void TearDownTestSuite() {
    delete endpoints_;
    endpoints_ = nullptr;
    CloudSimTest::TearDownTestSuite();
  }

  static vutil::ScopedBuildConfigOverride* endpoints_;
};

inline vutil::ScopedBuildConfigOverride* CloudEndpointsSimTest::endpoints_ = nullptr;

}  // namespace vnet::gateway::test
