// What a stop of the network layer tells the users of its transports.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/result_codes.h"
#include "net/aio/manager.h"
#include "net/aio/tcp_client.h"
#include "net/aio/tests/tcp_test_peers.h"

namespace vnet::aio {
namespace {

// Counts a client's errors and remembers the last one.
struct Errors {
  std::atomic<int> count{0};
  std::atomic<int> last{0};
  InstanceCallbacks Callbacks(std::promise<void>* connected = nullptr) {
    InstanceCallbacks callbacks;
    callbacks.onError = [this](int code) {
      last.store(code);
      count.fetch_add(1);
    };
    if (connected != nullptr) callbacks.onConnected = [connected] { connected->set_value(); };
    return callbacks;
  }
};

TEST(NetworkStopTest, EachTransportInUseHearsOfTheStopOnceAndAnUnusedOneNothing) {
  createAioManagers();
  test::KernelListener listener;
  auto open = TCPClient::Create();
  auto unused = TCPClient::Create();
  Errors openErrors;
  Errors unusedErrors;
  std::promise<void> connected;
  open->SetCallbacks(openErrors.Callbacks(&connected));
  unused->SetCallbacks(unusedErrors.Callbacks());
  ASSERT_EQ(open->Connect("127.0.0.1", listener.port()), vutil::kOk);
  ASSERT_EQ(connected.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  // Told before the stop returns, once.
  destroyAioManagers();
  EXPECT_EQ(openErrors.count.load(), 1);
  EXPECT_EQ(openErrors.last.load(), vutil::kErrPoolStopped);
  EXPECT_EQ(unusedErrors.count.load(), 0);

  // Neither is closed by it: both keep their registration, without a
  // runner, and a new start of the layer tells them nothing more.
  EXPECT_EQ(open->Connect("127.0.0.1", listener.port()), vutil::kErrRunnerNotFound);
  createAioManagers();
  EXPECT_EQ(unused->Connect("127.0.0.1", listener.port()), vutil::kErrRunnerNotFound);
  EXPECT_EQ(openErrors.count.load(), 1);
  EXPECT_EQ(unusedErrors.count.load(), 0);
}

// The stop meets connection attempts that end on the runner meanwhile
// (refused at once by a port nobody listens on): each failure there drops
// the attempt's connect timer, which the stop takes out of the loop. Under
// ThreadSanitizer this shows whether both touch the timer under the
// instance mutex.
TEST(NetworkStopTest, AStopDuringConnectionAttemptsTellsEachClientAtMostOnce) {
  int closedPort = 0;
  {
    test::KernelListener gone;
    closedPort = gone.port();
  }
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    createAioManagers();
    std::vector<std::shared_ptr<TCPClient>> clients;
    std::vector<std::unique_ptr<Errors>> errors;
    for (int i = 0; i < 64; ++i) {
      auto client = TCPClient::Create();
      errors.push_back(std::make_unique<Errors>());
      client->SetCallbacks(errors.back()->Callbacks());
      ASSERT_EQ(client->Connect("127.0.0.1", closedPort), vutil::kOk);
      clients.push_back(std::move(client));
    }
    destroyAioManagers();
    for (const auto& e : errors) EXPECT_LE(e->count.load(), 1);
    for (const auto& client : clients) client->Close();
  }
  createAioManagers();
}

}  // namespace
}  // namespace vnet::aio
