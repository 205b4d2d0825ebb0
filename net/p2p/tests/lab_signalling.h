// The platform's answers of a punch through the NAT lab (tests/support/
// nat_lab_punch.h), made from the requests the client's protocol sent
// (both body styles: the keys of the request's style). The device learns
// the app's WAN address from the request (onAppAddress starts its punch),
// and the answer carries the device's address behind natB.
//
// Threads: the owner's thread calls AnswerPlatform; onAppAddress runs
// there.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "net/p2p/tests/punch_fixture.h"
#include "tests/support/nat_lab_punch.h"
#include "tests/support/relay_gateway_script.h"

namespace vnet::p2p::test {

class LabSignalling {
 public:
  // devicePort: the device's port in dev (its WAN port too: the cones keep
  // it); deviceType: the NAT type the answer reports for it.
  LabSignalling(zeltest::RelayGatewayScript& script, zeltest::PunchLab& lab, int devicePort, int32_t deviceType,
                std::function<void(const std::string& ip, int port)> onAppAddress)
      : script_(script),
        lab_(lab),
        devicePort_(devicePort),
        deviceType_(deviceType),
        onAppAddress_(std::move(onAppAddress)) {}

  // Answers every request sent since the last call.
  void AnswerPlatform() {
    const auto sent = script_.Sent();
    for (; answered_ < sent.size(); ++answered_) script_.Answer(AnswerOf(sent[answered_]));
  }
  const std::string& unexpected() const { return unexpected_; }

  // The platform's answer to the relay requests of a request with the
  // relay bit; without one they are unexpected.
  void SetRelayAnswer(std::string body) { relayAnswer_ = std::move(body); }

 private:
  std::string AnswerOf(const zeltest::RelayPlatformRequest& request) {
    using Json = nlohmann::json;
    if (!relayAnswer_.empty() && request.kind == "cloud" && request.path.rfind("/wexa/relay", 0) == 0) {
      return relayAnswer_;
    }
    const Json body = Json::parse(request.body, nullptr, false);
    const Json* p2p = body.is_object() && body.contains("p2p") ? &body["p2p"] : nullptr;
    const auto has = [&](const char* key) { return p2p != nullptr && p2p->is_object() && p2p->contains(key); };
    const bool snake = has("request_p2p") || has("is_p2p_ready") || has("is_punch_ready");
    Json result = {{"sid", kSyn}, {snake ? "is_ready" : "isReady", 1}};
    if (has("request_p2p") || has("requestP2P")) {
      const Json& asked = (*p2p)[snake ? "request_p2p" : "requestP2P"];
      onAppAddress_(asked.value(snake ? "pub_ip" : "pubIP", std::string()),
                    asked.value(snake ? "pub_port" : "pubPort", 0));
    }
    if (has("request_p2p") || has("requestP2P") || has("is_p2p_ready") || has("isP2pReady")) {
      result[snake ? "pub_ip" : "pubIP"] = lab_.NatBPublic();
      result[snake ? "pub_port" : "pubPort"] = devicePort_;
      result[snake ? "pri_ip" : "priIP"] = lab_.DevAddress();
      result[snake ? "pri_port" : "priPort"] = devicePort_;
      result[snake ? "nat_type" : "natType"] = deviceType_;
      result[snake ? "dev_imp_version" : "appImpVersion"] = 4;
    } else if (has("is_punch_ready") || has("isPunchReady")) {
      result[snake ? "punch_packet_num" : "punchPacketNum"] = 400;
    } else {
      unexpected_ += request.kind + " " + request.path + " " + request.body + "\n";
      return R"({"error_code":-1,"result":{}})";
    }
    return Json{{"error_code", 0}, {"result", result}}.dump();
  }

  zeltest::RelayGatewayScript& script_;
  zeltest::PunchLab& lab_;
  const int devicePort_;
  const int32_t deviceType_;
  std::function<void(const std::string&, int)> onAppAddress_;
  size_t answered_ = 0;
  std::string unexpected_;
  std::string relayAnswer_;
};

}  // namespace vnet::p2p::test
