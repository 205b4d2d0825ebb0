// Instances destroyed under load, seen by a C program on the public header
// alone (tests/teardown_client.c) that talks to the simulated platform at
// the library's built-in endpoint. The program counts every callback of
// every request; each phase runs in a process of its own, so that a leak at
// its exit (the sanitized build checks for them) belongs to that phase.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "foundation/result_codes.h"
#include "sdk/tests/sim_client.h"
#include "tests/support/private_loopback.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_support.h"

namespace {

class TeardownTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The built-in endpoint is the platform's fixed port; a loopback of our
    // own keeps anything else on the machine off it.
    zeltest::enterPrivateLoopback();
    setenv("ZELSIM_CLOUD_API_PORT", "18443", 1);
    sim_ = new zeltest::SimProcess({"cloud"});
    unsetenv("ZELSIM_CLOUD_API_PORT");
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }

  // Runs the client's phase; its output, with a failure when it did not
  // exit 0 after every check held.
  static std::string RunPhase(const std::string& phase) {
    EXPECT_TRUE(sim_->ready()) << sim_->error();
    EXPECT_EQ(sim_->Port("cloud-api"), 18443);
    return vsdk::test::runSimClient(
        "", zeltest::shellQuoted(ZEL_SDK_TEARDOWN_CLIENT) + " " + phase + " " + std::to_string(vutil::kErrPoolStopped));
  }

  static zeltest::SimProcess* sim_;
};

zeltest::SimProcess* TeardownTest::sim_ = nullptr;

TEST_F(TeardownTest, AThousandConcurrentRequestsAreEachAnsweredOnce) { RunPhase("load"); }

TEST_F(TeardownTest, DestroyingTheLastInstanceCallsBackEveryRequestInFlightOnce) { RunPhase("destroy"); }

TEST_F(TeardownTest, AfterThreeLoadedCyclesAFreshInstanceWorks) { RunPhase("cycles"); }

}  // namespace
