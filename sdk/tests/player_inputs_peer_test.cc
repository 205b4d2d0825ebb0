// Playbacks as an integrator's C program gets them (tests/
// player_inputs_client.c, on the installed header alone), on the simulated
// world's road under Xvfb: the inputs integrators get wrong, each with the
// result the header gives it, and the pace of play time at each speed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/result_codes.h"
#include "sdk/include/ZELCloudSDK.h"
#include "sdk/tests/installed_client.h"
#include "sdk/tests/sim_client.h"
#include "tests/support/private_loopback.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb_server.h"

namespace {

// The value the program printed after "key ", or "".
std::string printedValue(const std::string& output, const std::string& key) {
  const size_t at = output.find("\n" + key + " ");
  if (at == std::string::npos) return std::string();
  const size_t from = at + key.size() + 2;
  return output.substr(from, output.find('\n', from) - from);
}

class PlayerInputsPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const bool sanitized = !std::string(ZEL_SDK_SANITIZE).empty();
    client_ = vsdk::test::installAndBuildClient(
        temp_.path().string(), "player_inputs_client.c",
        std::string("$(pkg-config --cflags --libs x11) -lm") + vsdk::test::drawingClientFlags());
    ASSERT_FALSE(client_.empty());
    zeltest::enterPrivateLoopback();
    xvfb_ = std::make_unique<zeltest::XvfbServer>(1280, 720, 10000, zeltest::XvfbServer::kOwnNetwork);
    ASSERT_TRUE(xvfb_->started());
    setenv("ZELSIM_CLOUD_API_PORT", "18443", 1);
    sim_ = std::make_unique<zeltest::SimProcess>(std::vector<std::string>{"cloud", "relay", "device-session"});
    unsetenv("ZELSIM_CLOUD_API_PORT");
    ASSERT_TRUE(sim_->ready()) << sim_->error();
    if (sanitized) {
      environment_ = "LSAN_OPTIONS=suppressions=" +
                     zeltest::shellQuoted(std::string(ZEL_SDK_SOURCE_DIR) + "/../tests/support/mesa_lsan.supp") +
                     ":print_suppressions=0 ";
    }
  }

  // Runs the program's phase on the world's first device and the day of
  // its recordings; gives what it printed, with a failure unless it exited
  // 0 after every check held.
  std::string Run(const std::string& phase) {
    return "\n" +
           vsdk::test::runSimClient(environment_ + "DISPLAY=" + xvfb_->display() + " ",
                                    zeltest::shellQuoted(client_) + " SIMQR000000000001 1.3 1.0 20240305 " + phase);
  }

  std::vector<std::string> DeviceLines(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& line : sim_->OutputLines()) {
      if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
  }

  std::unique_ptr<zeltest::XvfbServer> xvfb_;
  zeltest::ScopedTempDir temp_;
  std::string client_;
  std::unique_ptr<zeltest::SimProcess> sim_;
  std::string environment_;
};

std::string ended(int state, int reason, int code) {
  return "(" + std::to_string(state) + ", " + std::to_string(reason) + ", " + std::to_string(code) + ")";
}

// The table of bad inputs (the program checks each result): a window id
// the display has none for ends the start with its own code and the
// process lives on; refused speeds never reach the device; a seek past the
// end of the played range ends the play with a code of its own, which a
// normal end does not give.
TEST_F(PlayerInputsPeerTest, BadInputsGiveTheirDocumentedResults) {
  const std::string output = Run("inputs");
  EXPECT_EQ(printedValue(output, "not a window: end"),
            ended(ZELSDK_PLAY_STATE_FAILED, ZELSDK_FINISH_REASON_OTHER, ZELSDK_ERR_WINDOW_UNUSABLE));
  EXPECT_EQ(printedValue(output, "seek past the end: end"),
            ended(ZELSDK_PLAY_STATE_FAILED, ZELSDK_FINISH_REASON_OTHER, ZELSDK_ERR_SEEK_BEYOND_END));
  EXPECT_EQ(printedValue(output, "near the end: end"), ended(ZELSDK_PLAY_STATE_FINISHED, ZELSDK_FINISH_REASON_NONE, 1));
  for (const std::string& line : DeviceLines("device-session speed"))
    ADD_FAILURE() << "a refused speed went out: " << line;
}

// Play time from the first picture on, and its pace at each speed the
// device offers and two it does not list.
TEST_F(PlayerInputsPeerTest, PlayTimeFlowsAtTheSetSpeed) { Run("rate"); }

}  // namespace
