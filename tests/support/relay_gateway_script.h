// A scripted far side for the relay protocols' platform requests: a
// gateway service that records every request it is handed (the path or the
// relay-master host, the body, what kind of request it was) and answers each
// with the next scripted answer: an HTTP status with a body, or a gateway
// error. Registered under the three service keys of a P2PServerInfo, it
// stands for the cloud relay interface, the VMS web server, the device
// passthrough and the relay master at once.
//
// Answers are completed on the gateway thread as the real services do, so
// they reach the protocol through its queue. A request with no scripted
// answer left is held until the test scripts one (Answer).
//
// Header-only; the suites that use it link the gateway.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/error_category.h"
#include "net/gateway/device_config_request.h"
#include "net/gateway/service.h"
#include "net/gateway/service_gateway.h"

namespace zeltest {

struct RelayPlatformRequest {
  std::string kind;  // "cloud", "device" or "relay-server"
  std::string path;  // cloud requests
  std::string host;  // relay-server requests
  int32_t port = 0;
  std::string body;
  int32_t route = -1;  // device requests: the route they take
  std::string key;     // device requests: the queue key the service uses
};

struct RelayPlatformAnswer {
  int32_t status = 200;
  std::string body;
  int32_t gatewayError = 0;  // non-zero: the gateway fails the request
};

class RelayGatewayScript : public vnet::gateway::Service {
 public:
  int64_t NextTimeout() override { return 3600; }

  void SendRequest(vnet::gateway::GatewayRequestEntry entry) override {
    RelayPlatformRequest sent;
    auto http = std::dynamic_pointer_cast<vnet::gateway::HTTPRequest>(entry.request);
    if (http) {
      sent.path = http->path;
      sent.host = http->host;
      sent.port = http->port;
      if (http->body) sent.body = *http->body;
    }
    if (std::dynamic_pointer_cast<vnet::gateway::ZELCloudRequest>(entry.request)) {
      sent.kind = "cloud";
    } else if (auto device = std::dynamic_pointer_cast<vnet::gateway::DeviceGenericConfigRequest>(entry.request)) {
      sent.kind = "device";
      sent.route = device->route;
      sent.key = device->GetKey();
    } else {
      sent.kind = "relay-server";
    }
    std::optional<RelayPlatformAnswer> answer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sent_.push_back(sent);
      if (answers_.empty()) {
        held_.push_back(std::move(entry));
        return;
      }
      answer = answers_.front();
      answers_.pop_front();
    }
    Complete(entry, *answer);
  }

  // Queues the answer of the next request (or answers the oldest held one).
  void Answer(RelayPlatformAnswer answer) {
    std::optional<vnet::gateway::GatewayRequestEntry> held;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (held_.empty()) {
        answers_.push_back(std::move(answer));
        return;
      }
      held = std::move(held_.front());
      held_.erase(held_.begin());
    }
    Complete(*held, answer);
  }
  void Answer(const std::string& body) { Answer(RelayPlatformAnswer{200, body, 0}); }

  std::vector<RelayPlatformRequest> Sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  size_t SentCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_.size();
  }

 private:
  void Complete(const vnet::gateway::GatewayRequestEntry& entry, const RelayPlatformAnswer& answer) {
    if (answer.gatewayError != 0) {
      CompleteOnGateway(entry.delegate, entry.id, vutil::classifyErrorCode(answer.gatewayError), nullptr, nullptr);
      return;
    }
    auto response =
        std::make_shared<vnet::gateway::HTTPResponse>(std::make_pair(answer.status, 0), vnet::gateway::HeaderMap{});
    CompleteOnGateway(entry.delegate, entry.id, vutil::classifyErrorCode(0), response,
                      std::make_shared<std::string>(answer.body));
  }

  std::mutex mutex_;
  std::vector<RelayPlatformRequest> sent_;
  std::deque<RelayPlatformAnswer> answers_;
  std::vector<vnet::gateway::GatewayRequestEntry> held_;
};

// A started gateway with the script under the three keys of serverInfo.
class RelayGateway {
 public:
  RelayGateway()
      : gateway_(std::make_shared<vnet::gateway::ServiceGateway>()), script_(std::make_shared<RelayGatewayScript>()) {
    gateway_->Start();
    for (const char* key : {kCloudKey, kDeviceKey, kRelayMasterKey}) gateway_->RegisterService(key, script_);
  }
  ~RelayGateway() { gateway_->Stop(); }

  // The server information a protocol needs to reach the script.
  std::shared_ptr<vnet::npm::P2PServerInfo> ServerInfo(const std::string& token) const {
    auto info = std::make_shared<vnet::npm::P2PServerInfo>();
    info->token = token;
    info->cloudServiceName = kCloudKey;
    info->deviceConfigServiceName = kDeviceKey;
    info->bizServiceName = kRelayMasterKey;
    info->gateway = gateway_;
    return info;
  }
  RelayGatewayScript& script() { return *script_; }

  static constexpr const char* kCloudKey = "service.relayTestCloud";
  static constexpr const char* kDeviceKey = "service.relayTestDevice";
  static constexpr const char* kRelayMasterKey = "service.relayTestMaster";

 private:
  std::shared_ptr<vnet::gateway::ServiceGateway> gateway_;
  std::shared_ptr<RelayGatewayScript> script_;
};

}  // namespace zeltest
