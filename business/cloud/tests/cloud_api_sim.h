// The cloud operations against the simulated platform: its cloud on
// loopback (one per test program), the process's gateway context pointed at
// it with the platform's keys, the world as the platform holds it, and a
// waiter for one completion's code.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>

#include "business/cloud/cloud_request.h"
#include "net/gateway/gateway_context.h"
#include "net/gateway/tests/cloud_sim_fixture.h"
#include "tests/support/fake_cloud.h"

namespace vbusiness::bizZELDevePlat::test {

using vnet::gateway::test::kSimAccessKey;
using vnet::gateway::test::kSimSecretKey;

class CloudApiSimTest : public vnet::gateway::test::CloudEndpointsSimTest {
 protected:
  void SetUp() override {
    CloudEndpointsSimTest::SetUp();
    SetKeys(kSimSecretKey);
  }

  static void SetKeys(const std::string& secretKey) {
    vnet::gateway::setAKSK({kSimAccessKey, secretKey, "6b1d2c3e-4f50-4a61-9b72-8c93d4e5f607", "", 2});
  }

  // Every request the platform received since the last reset: each was
  // signed right and canonical, else it would carry a refusal.
  static void ExpectAllAccepted(size_t count) {
    const auto log = Requests();
    ASSERT_EQ(log.size(), count);
    for (const auto& entry : log) {
      EXPECT_TRUE(entry["refused"].is_null()) << entry["target"] << ": " << entry["refused"];
      EXPECT_EQ(entry["status"], 200) << entry["target"];
      EXPECT_EQ(entry["method"], "POST");
    }
  }

  static nlohmann::json World() { return vnet::gateway::test::simControl(ControlPort(), "GET", "/__sim/world"); }

  // The world's record of the device with this id (null when none).
  static nlohmann::json DeviceRecord(const std::string& deviceId) {
    const nlohmann::json world = World();
    for (const auto& device : world["devices"]) {
      if (device["deviceId"] == deviceId) return device;
    }
    return nullptr;
  }
};

// The code of one completion of any signature.
class CodeWaiter {
 public:
  auto Completion() {
    return [this](int32_t code, auto&&...) {
      code_ = code;
      done_.Mark();
    };
  }
  // The code, or 1 when no completion came.
  int32_t Wait() { return done_.Wait() ? code_.load() : 1; }

 private:
  zeltest::Completed done_;
  std::atomic<int32_t> code_{1};
};

}  // namespace vbusiness::bizZELDevePlat::test
