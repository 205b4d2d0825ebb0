// The detector's locking: answers from stund arrive on runner threads and
// are worked on the detector's thread while an owner on another thread
// starts and stops detections, and a callback stops the detector itself.
// Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "net/aio/manager.h"
#include "net/p2p/stun/nat_detector.h"
#include "tests/support/stun_peers.h"

namespace vnet::p2p {
namespace {

using zeltest::StunServer;

class NatDetectorThreads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vnet::aio::createAioManagers(); }
};

TEST_F(NatDetectorThreads, CallbackMayStopTheDetector) {
  StunServer server(StunServer::kStund);
  ASSERT_TRUE(server.started());
  auto detector = makeNatDetector(1);
  ASSERT_EQ(detector->SetServer("127.0.0.1", server.port()), 0);
  std::mutex mutex;
  std::condition_variable done;
  int32_t got = -1;
  ASSERT_EQ(detector->Start([&](int32_t error, int32_t type) {
    detector->Stop(true);
    std::lock_guard<std::mutex> lock(mutex);
    got = error == 0 ? type : error;
    done.notify_all();
  }),
            0);
  std::unique_lock<std::mutex> lock(mutex);
  ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(5), [&] { return got != -1; }));
  // Loopback: the host owns its mapping and stund answers test II.
  EXPECT_EQ(got, kNatOpenInternet);
}

TEST_F(NatDetectorThreads, StopFromAnotherThreadWhileAnswersArrive) {
  StunServer server(StunServer::kStund);
  ASSERT_TRUE(server.started());
  auto detector = makeNatDetector(1);
  ASSERT_EQ(detector->SetServer("127.0.0.1", server.port()), 0);
  std::atomic<int> results{0};
  std::atomic<int> wrong{0};
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(detector->Start([&](int32_t error, int32_t type) {
      if (error != 0 || type != kNatOpenInternet) ++wrong;
      ++results;
    }),
              0);
    // Stopped at once, after the first answers, or after the result.
    std::thread stopper([&, round] {
      std::this_thread::sleep_for(std::chrono::milliseconds(round % 4 == 0 ? 0 : 5 * (round % 4)));
      detector->Stop(round % 2 == 0);
    });
    stopper.join();
  }
  EXPECT_EQ(wrong.load(), 0);
  // Two to their end, the clients kept between them: the second must not
  // send test I to where the first one's test I2 went.
  for (int run = 0; run < 2; ++run) {
    std::atomic<int32_t> last{-1};
    ASSERT_EQ(detector->Start([&](int32_t error, int32_t type) { last = error == 0 ? type : error; }), 0);
    for (int i = 0; i < 500 && last.load() == -1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(last.load(), kNatOpenInternet) << "run " << run;
    detector->Stop(false);
  }
  detector->Stop(true);
}

}  // namespace
}  // namespace vnet::p2p
