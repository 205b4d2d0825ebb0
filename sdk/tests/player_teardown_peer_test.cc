// Plays ended the ways integrators end them, seen by a C program on the
// public header alone (tests/player_teardown_client.c) that plays the
// world's first camera live through the simulated relay. Each case runs in
// a process of its own, so that its thread and memory counts and a leak at
// its exit (the sanitized build checks for them) belong to that case.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "sdk/tests/sim_client.h"
#include "tests/support/private_loopback.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_support.h"

namespace {

class PlayerTeardownTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The built-in endpoint is the platform's fixed port; a loopback of our
    // own keeps anything else on the machine off it.
    zeltest::enterPrivateLoopback();
    setenv("ZELSIM_CLOUD_API_PORT", "18443", 1);
    sim_ = new zeltest::SimProcess({"cloud", "relay", "device-session"});
    unsetenv("ZELSIM_CLOUD_API_PORT");
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }

  // Runs one case of the program; its output, with a failure when it did
  // not exit 0 after every check held.
  static std::string RunCase(const std::string& name) {
    EXPECT_TRUE(sim_->ready()) << sim_->error();
    zeltest::ScopedTempDir folder;
    // The program judges the growth of its resident set. The C library
    // makes allocator arenas as more threads run at once, up to eight per
    // core, each keeping a few pages of what lived in it: two keep the
    // figure about what the library holds. A sanitizer's allocator keeps
    // what it frees, so there the figure is only printed; threads and
    // leaks are judged all the same.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string memory =
        std::string(ZEL_SDK_SANITIZE).empty()
            ? std::string("MALLOC_ARENA_MAX=2 ")
            : "ZELTEST_SKIP_RSS=1 ASAN_OPTIONS=" +
                  zeltest::shellQuoted(std::string(asan != nullptr ? asan : "") + ":quarantine_size_mb=8") + " ";
    return vsdk::test::runSimClient(memory, zeltest::shellQuoted(ZEL_SDK_PLAYER_TEARDOWN_CLIENT) + " " + name + " " +
                                                zeltest::shellQuoted(folder.path().string()));
  }

  static zeltest::SimProcess* sim_;
};

zeltest::SimProcess* PlayerTeardownTest::sim_ = nullptr;

// Destroying an instance ends its plays with one report each and leaves
// nothing of them: threads and memory stay at the first cycle's level.
TEST_F(PlayerTeardownTest, DestroyingAnInstanceEndsItsLivePlays) { RunCase("instance-cycles"); }

// Destroying a handle stops its running play and frees it.
TEST_F(PlayerTeardownTest, DestroyingAPlayingHandleEndsItsPlay) { RunCase("player-cycles"); }

// Handles that are not live, a second stop, a destroy and a stop from
// inside a callback: each answers as the header says.
TEST_F(PlayerTeardownTest, BadInputGetsItsDocumentedAnswer) { RunCase("bad-input"); }

TEST_F(PlayerTeardownTest, ARecordingStoppedOnceReportsOnceWithItsFile) { RunCase("record-once"); }

TEST_F(PlayerTeardownTest, NoCallbackOfAPlayRunsAfterItsStopReturned) { RunCase("stop-fence"); }

}  // namespace
