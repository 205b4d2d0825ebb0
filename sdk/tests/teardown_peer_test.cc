// Instances destroyed under load, seen by a C program on the public header
// alone (tests/teardown_client.c) that talks to the simulated platform at
// the library's built-in endpoint. The program counts every callback of
// every request; each phase runs in a process of its own, so that a leak at
// its exit (the sanitized build checks for them) belongs to that phase.
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "foundation/result_codes.h"
#include "tests/support/private_loopback.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_support.h"

namespace {

using nlohmann::json;

using zeltest::shellQuoted;

using zeltest::runCommand;

// What the program printed itself (and the sanitizers' reports), without the
// library's log lines: each starts with its date stamp and ends with a line
// of its own that resets the colour.
std::string withoutLogLines(const std::string& output) {
  static const std::regex stamp("^[0-9]{4}-[0-9]{2}-[0-9]{2} ");
  std::istringstream lines(output);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    if (line == "\x1b[0m" || std::regex_search(line, stamp)) continue;
    kept += line + "\n";
  }
  return kept;
}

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
    std::ifstream worldFile(std::string(ZEL_SDK_SOURCE_DIR) + "/../tests/sim/world.json");
    const json keys = json::parse(worldFile)["credentials"]["api"];
    std::string everything;
    const int status =
        runCommand("ZELSIM_ACCESS_KEY=" + shellQuoted(keys["accessKey"].get<std::string>()) +
                " ZELSIM_SECRET_KEY=" + shellQuoted(keys["secretKey"].get<std::string>()) + " " +
                shellQuoted(ZEL_SDK_TEARDOWN_CLIENT) + " " + phase + " " + std::to_string(vutil::kErrPoolStopped),
            &everything);
    const std::string output = withoutLogLines(everything);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("ALL OK"), std::string::npos);
    if (status == 0) std::fputs(output.c_str(), stdout);
    return output;
  }

  static zeltest::SimProcess* sim_;
};

zeltest::SimProcess* TeardownTest::sim_ = nullptr;

TEST_F(TeardownTest, AThousandConcurrentRequestsAreEachAnsweredOnce) { RunPhase("load"); }

TEST_F(TeardownTest, DestroyingTheLastInstanceCallsBackEveryRequestInFlightOnce) { RunPhase("destroy"); }

TEST_F(TeardownTest, AfterThreeLoadedCyclesAFreshInstanceWorks) { RunPhase("cycles"); }

}  // namespace
