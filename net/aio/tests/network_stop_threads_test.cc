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

namespace vnet::aio {
namespace {

// A loopback listener whose connections are completed by the kernel.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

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
  Listener listener;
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

}  // namespace
}  // namespace vnet::aio
