// Cloud requests of a protocol through the real gateway to the simulated
// cloud, with the real pipe manager and context: the answer comes back on
// "pipeManager", is dropped when the protocol is gone, and a request to a
// service name nobody bears ends the connection with the gateway's code.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "foundation/result_codes.h"
#include "net/gateway/tests/cloud_sim_fixture.h"
#include "net/gateway/zel_cloud_service.h"
#include "net/p2p/tests/p2p_manager_fixture.h"
#include "tests/support/test_support.h"

namespace vnet::p2p {
namespace {

// Sends a request from inside a protocol's step and follows what comes back through the gateway to
// the "pipeManager" thread. The fixture registers and configures the cloud service first and
// starts the manager last. Each test scripts the next protocol the factory makes, connects, then
// waits with a time limit before it checks. The manager thread runs meanwhile, so checks on shared
// state come after a wait or under the script's lock.
constexpr const char* kServiceKey = "service.zelAPICloud";
constexpr const char* kBody = R"({"deviceId":"dev-1"})";

class CloudRequestTest : public vnet::gateway::test::CloudSimTest {
 protected:
  void SetUp() override {
    CloudSimTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this check
    // the set-up would go on without a working cloud.
    if (HasFatalFailure()) return;
    // The key has the same text as the serviceKey that test::userParams puts into the connect;
    // change both together.
    gateway_->RegisterService(kServiceKey, vnet::gateway::makeZELCloudService(kHost, Port("cloud-api")));
    auto credentials = std::make_shared<vnet::gateway::ZELAPICloudMsg>();
    credentials->AK = vnet::gateway::test::kSimAccessKey;
    credentials->SK = vnet::gateway::test::kSimSecretKey;
    credentials->terminalId = "terminal-p2p";
    credentials->authMode = 2;
    gateway_->PostServiceConfig(kServiceKey, credentials);
    ASSERT_TRUE(harness_.Start());
  }

  // The relay's first step sends the request once, then answers as the
  // protocol's stage says.
  enum class Target { kCloud, kDeviceConfig, kRelayServer };

  // The hook outlives this call, so it captures the target by value.
  static zeltest::FakeProtocolScript::Hook SendOnce(Target target) {
    return [target](zeltest::FakeProtocolAccess& access) -> vnet::p2p::StepCode {
      // The hook can run for several steps while the answer is under way. Without this guard each
      // of them would send again, and the tests that expect exactly one request at the cloud would
      // fail.
      if (access.calls == 1) {
        switch (target) {
          case Target::kCloud:
            access.CloudRequest(kBody, getRelayApiPath(0));
            break;
          case Target::kDeviceConfig:
            access.DeviceRequest(kBody);
            break;
          case Target::kRelayServer:
            access.RelayServerRequest(kBody);
            break;
        }
        return kStepAgain;
      }
      return access.lastStep;
    };
  }

  size_t RequestsTo(const std::string& path) {
    size_t n = 0;
    // The whole target is compared, so a request with a query string after the path would not
    // count.
    for (const auto& entry : Requests()) n += entry["target"] == path ? 1 : 0;
    return n;
  }

  // A member of the derived fixture is destroyed before those of its base, so the manager thread
  // is stopped and joined while the inherited members still exist.
  test::ManagerWithFakes harness_;
};

TEST_F(CloudRequestTest, TheAnswerReachesTheProtocolOnThePipeManagerThread) {
  auto script = harness_.factory->Next();
  script->SetHook("getRelayServer", SendOnce(Target::kCloud));
  auto connected = harness_.Connect(test::userParams(gateway_), test::relayParams());
  // A bounded wait comes before get(), which would otherwise block for good if no result arrived.
  ASSERT_EQ(connected.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(connected.get().errorCode, 0);
  std::lock_guard<std::mutex> lock(script->mutex);
  ASSERT_EQ(script->answers.size(), 1u);
  EXPECT_NE(script->answers[0].find("\"standIn\":true"), std::string::npos) << script->answers[0];
  EXPECT_EQ(script->answerThreads[0], "pipeManager");
  EXPECT_EQ(RequestsTo(getRelayApiPath(0)), 1u);
}

TEST_F(CloudRequestTest, AProtocolDestroyedWhileWaitingDropsItsAnswer) {
  zeltest::LogCapture log;
  // The 700 ms delay leaves time to destroy the service between the cloud receiving the request
  // and answering it.
  ASSERT_TRUE(vnet::gateway::test::simControl(ControlPort(), "POST",
                                              std::string("/__sim/delay?path=") + getRelayApiPath(0) + "&ms=700")
                  .is_object());
  auto script = harness_.factory->Next();
  script->SetHook("getRelayServer", SendOnce(Target::kCloud));
  auto connected = harness_.Connect(test::userParams(gateway_), test::relayParams());
  // Once the cloud holds the request, the pipe gives the service up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (RequestsTo(getRelayApiPath(0)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(RequestsTo(getRelayApiPath(0)), 1u);
  // The id is set by now: the connect task stores it on the manager thread, and the protocol's
  // first step, which sends the request, runs there only after that task.
  const int32_t id = harness_.serviceId.load();
  std::promise<void> posted;
  // The context may be touched only from a manager task; the promise tells this thread that the
  // destroy message has been posted.
  harness_.Run([&, id] {
    harness_.Context().DestroyService(id);
    posted.set_value();
  });
  ASSERT_EQ(posted.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto made = harness_.factory->MadeSoFar();
  ASSERT_EQ(made.size(), 1u);
  // The destroy message is handled in the next pass.
  const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The factory's record does not own the protocol, so it expires once the last real owner lets
  // go.
  while (!made[0].protocol.expired() && std::chrono::steady_clock::now() < gone) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(made[0].protocol.expired());
  const auto dropped = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (log.Count("came after its protocol was gone; dropped") == 0 && std::chrono::steady_clock::now() < dropped) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(log.Count("came after its protocol was gone; dropped"), 1);
  // The promise lives in the service's onResult callable. When the last copy goes unanswered, the
  // future reports a broken promise, which is the exception expected below.
  std::lock_guard<std::mutex> lock(script->mutex);
  EXPECT_TRUE(script->answers.empty());
  // Nothing was reported: the service went with its callables unanswered.
  EXPECT_THROW(connected.get(), std::future_error);
}

TEST_F(CloudRequestTest, RequestsToTheEmptyServiceNamesEndWithTheGatewaysCode) {
  // Neither the device-configuration nor the business service has a name
  // in this system.
  struct Case {
    const char* name;
    Target target;
    int32_t relayMode;
  };
  const Case cases[] = {
      {"device configuration", Target::kDeviceConfig, 1},
      {"device configuration, cloud platform form", Target::kDeviceConfig, 0},
      {"relay server", Target::kRelayServer, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One manager serves all three cases, so each needs a fresh script for the protocol it is
    // about to make.
    auto script = harness_.factory->Next();
    script->SetHook("getRelayServer", SendOnce(c.target));
    P2PParams params = test::relayParams();
    params.relayMode = c.relayMode;
    auto connected = harness_.Connect(test::userParams(gateway_), params);
    ASSERT_EQ(connected.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const vnet::npm::P2PResultBack result = connected.get();
    EXPECT_EQ(result.errorCode, vutil::kErrServiceNotFound);
    EXPECT_EQ(result.state, kStateRelayGetRelayServer);
    EXPECT_FALSE(result.sendBuffer);
  }
}

}  // namespace
}  // namespace vnet::p2p
