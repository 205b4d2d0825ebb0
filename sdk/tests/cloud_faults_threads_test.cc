// What a caller of the C interface sees when the cloud misbehaves: the
// simulated platform, over loopback TLS, never answers, breaks off in the
// middle of its answer, or refuses a request signed with the wrong key.
// Each request still completes exactly once, with the failure's code and no
// data. The whole program runs on a manual clock, installed before any of
// the library's threads starts, so the 30-second request time-out is met by
// moving the clock rather than by waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "foundation/clock.h"
#include "foundation/result_codes.h"
#include "net/gateway/request.h"
#include "sdk/include/ZELCloudSDK.h"
#include "sdk/tests/callback_recorder.h"
#include "sdk/tests/sdk_sim.h"
#include "tests/support/test_support.h"

namespace vsdk {
namespace {

using test::CallbackRecorder;
using vnet::gateway::test::simControl;

constexpr char kRootRegions[] = "/wexa/open/resource/v1/getPagedRootRegions";
// The platform's "login required / no permission" failure, which it gives
// for a signature that does not verify.
constexpr int32_t kPlatformAuthFailed = -20001;

vutil::ManualClock& programClock() {
  static vutil::ManualClock clock;
  return clock;
}

// Left installed until the program ends: the library's threads outlive the
// tests and must never see the clock change under them.
class ManualClockEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static auto* installed = new vutil::ScopedClockOverride(programClock());
    (void)installed;
  }
};
[[maybe_unused]] ::testing::Environment* const kClockEnvironment =
    ::testing::AddGlobalTestEnvironment(new ManualClockEnvironment);

class CloudFaultsTest : public test::SdkSimTest {
 protected:
  void TearDown() override {
    SetFault(nullptr);
    SetKeys(vnet::gateway::test::kSimSecretKey);
    test::SdkSimTest::TearDown();
  }

  static void SetFault(const char* mode) {
    std::string target = std::string("/__sim/fault?path=") + kRootRegions;
    if (mode != nullptr) target += std::string("&mode=") + mode;
    ASSERT_EQ(simControl(ControlPort(), "POST", target)["error_code"], 0);
  }

  // True once the platform has logged a request of the path.
  static bool Received() {
    for (const auto& entry : Requests()) {
      if (entry["target"] == kRootRegions) return true;
    }
    return false;
  }
};

TEST_F(CloudFaultsTest, EachFaultCompletesOnceWithItsCodeAndNoData) {
  struct Case {
    const char* name;
    const char* mode;  // the platform's fault, or none
    bool wrongKey;
    bool timesOut;  // ends only when the request's time-out passes
    int32_t code;
  };
  const Case cases[] = {
      {"never answers", "silent", false, true, vutil::kErrTimedOut},
      // The platform closes without ending its TLS session: a broken
      // connection, not a clean end of the answer.
      {"closes mid-answer", "cut", false, false, vutil::kErrConnectionBroken},
      {"wrong signature", nullptr, true, false, kPlatformAuthFailed},
  };
  vutil::ManualClock& clock = programClock();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(simControl(ControlPort(), "POST", "/__sim/reset").is_object());
    SetFault(c.mode);
    SetKeys(c.wrongKey ? "not-the-secret-key" : vnet::gateway::test::kSimSecretKey);

    CallbackRecorder recorder;
    ASSERT_GT(ZELSDKGetPagedRootRegions(nullptr, recorder.Callback(), 0, 10, 1), 0);
    if (c.timesOut) {
      // Sent, and the gateway asleep until the time-out is due.
      ASSERT_TRUE(zeltest::waitFor([] { return Received(); }));
      ASSERT_TRUE(zeltest::waitFor([&] { return clock.WaiterCount() > 0; }));
      clock.AdvanceMs(vnet::gateway::ZELCloudRequest::kTimeoutMs - 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // room for an early completion to show
      EXPECT_EQ(recorder.calls(), 0) << "completed before its time-out";
      clock.AdvanceMs(1);
    }
    ASSERT_TRUE(recorder.WaitOnce()) << recorder.calls() << " completions";
    EXPECT_EQ(recorder.code(), c.code) << vutil::resultCodeName(recorder.code());
    EXPECT_TRUE(recorder.dataNull());
    EXPECT_EQ(recorder.thread(), "ServiceGateway");
    // The platform saw the request once: a fault is not retried behind the caller.
    size_t sent = 0;
    for (const auto& entry : Requests()) sent += entry["target"] == kRootRegions ? 1 : 0;
    EXPECT_EQ(sent, 1u);
  }

  // The same request, unharmed, still succeeds afterwards.
  SetFault(nullptr);
  SetKeys(vnet::gateway::test::kSimSecretKey);
  CallbackRecorder healthy;
  ZELSDKGetPagedRootRegions(nullptr, healthy.Callback(), 0, 10, 1);
  ASSERT_TRUE(healthy.WaitOnce());
  EXPECT_EQ(healthy.code(), 0);
}

}  // namespace
}  // namespace vsdk
