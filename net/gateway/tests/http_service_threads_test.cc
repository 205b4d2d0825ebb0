// The HTTP service's connection rules against loopback: retries of a
// connection that cannot be opened (manual clock), a refused connection, the
// keep-alive rule against the simulated platform, the request time-out
// leaving answered exchanges alone (manual clock), and what a stop of the
// network layer does to exchanges in flight and to kept connections.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "foundation/clock.h"
#include "foundation/result_codes.h"
#include "net/aio/manager.h"
#include "net/gateway/http_service.h"
#include "net/gateway/tests/cloud_sim_fixture.h"

namespace vnet::gateway {
namespace {

using test::CloudSimTest;
using test::Completions;

constexpr const char* kKey = "service.http";

// A loopback port nobody listens on.
uint16_t closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// An unsigned passthrough the product cloud accepts, with the headers the
// platform checks.
std::shared_ptr<HTTPRequest> passthroughRequest(const std::string& connection, uint16_t port) {
  auto request = std::make_shared<HTTPRequest>();
  request->method = "POST";
  request->path = "/wexa/devConfig/v1/passthrough";
  request->body = std::make_shared<std::string>(R"({"devId":"simdev0001","param":{}})");
  request->SetDefaultHeaders();
  request->SetHeader("Connection", connection);
  request->SetHeader("Referer", "https://localhost:" + std::to_string(port));
  return request;
}

// A loopback port that completes connections but never answers: accepts the
// first one and reads what it is sent.
class SilentPeer {
 public:
  SilentPeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 8);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentPeer() {
    if (peer_ >= 0) ::close(peer_);
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  // Accepts one connection and waits for the first bytes of a request.
  bool ReceiveRequest() {
    peer_ = ::accept(fd_, nullptr, nullptr);
    char buffer[256];
    return peer_ >= 0 && ::recv(peer_, buffer, sizeof buffer, 0) > 0;
  }

 private:
  int fd_ = -1;
  int peer_ = -1;
  uint16_t port_ = 0;
};

// Holds the gateway thread inside the dispatch of one request until let go,
// so that requests sent meanwhile are dispatched in the same pass, before any
// service's next tick.
class GatewayHold {
 public:
  explicit GatewayHold(ServiceGateway& gateway) {
    // The gateway thread keeps its own share of both: it may still be
    // leaving the hold when this object is gone.
    auto entered = std::make_shared<std::promise<void>>();
    std::future<void> inside = entered->get_future();
    std::shared_future<void> released = release_.get_future().share();
    auto service = std::make_shared<test::RecordingService>();
    service->onRequest = [entered, released](const GatewayRequestEntry&) {
      entered->set_value();
      released.wait();
    };
    gateway.RegisterService("service.hold", service);
    gateway.SendRequest("service.hold", std::make_shared<Request>(), [](auto&&...) {});
    inside.wait();
  }
  void Release() { release_.set_value(); }

 private:
  std::promise<void> release_;
};

class HTTPServiceTest : public CloudSimTest {};

TEST_F(HTTPServiceTest, AConnectionThatCannotOpenIsTriedFourTimesOneSecondApart) {
  // The clock must be in place before the gateway thread reads it.
  gateway_->Stop();
  vutil::ManualClock clock;
  vutil::ScopedClockOverride override(clock);
  auto gateway = std::make_shared<ServiceGateway>();
  ASSERT_TRUE(gateway->Start());
  gateway->RegisterService(kKey, makeHTTPService(kHost, 443));

  zeltest::LogCapture logs;
  Completions done;
  auto request = std::make_shared<HTTPRequest>();
  request->port = 70000;  // refused by the transport before any socket exists
  gateway->SendRequest(kKey, request, done.Handler());
  for (int attempt = 1; attempt <= 4; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_TRUE(zeltest::waitFor([&] { return request->attempts.load() == attempt; }));
    ASSERT_TRUE(zeltest::waitFor([&] { return clock.WaiterCount() > 0; }));
    if (attempt == 4) break;
    // Not a moment early: 999 ms later nothing has been tried again.
    clock.AdvanceMs(999);
    ASSERT_TRUE(zeltest::waitFor([&] { return clock.WaiterCount() > 0; }));
    EXPECT_EQ(request->attempts.load(), attempt);
    EXPECT_EQ(done.Count(), 0u);
    clock.AdvanceMs(1);
  }
  ASSERT_TRUE(done.WaitFor(1));
  const auto outcome = done.All()[0];
  EXPECT_EQ(outcome.error.code, vutil::kErrInvalidAddress);
  EXPECT_EQ(outcome.thread, "ServiceGateway");
  EXPECT_FALSE(outcome.response);
  EXPECT_EQ(logs.Count("init error:-600127"), 4);
  EXPECT_EQ(done.Repeated(), 0u);
  gateway->Stop();
}

TEST_F(HTTPServiceTest, AnAnsweredRequestsTimeOutLeavesItsKeptConnectionAlone) {
  gateway_->Stop();
  vutil::ManualClock clock;
  vutil::ScopedClockOverride override(clock);
  auto gateway = std::make_shared<ServiceGateway>();
  ASSERT_TRUE(gateway->Start());
  const uint16_t port = Port("cloud-product");
  gateway->RegisterService(kKey, makeHTTPService(kHost, port));
  Completions done;
  // Two answered requests on one kept connection, the second under a new
  // lease of the same context; then both time-outs pass.
  for (size_t i = 1; i <= 2; ++i) {
    gateway->SendRequest(kKey, passthroughRequest("keep-alive", port), done.Handler());
    ASSERT_TRUE(done.WaitFor(i));
  }
  clock.AdvanceMs(HTTPRequest().timeoutMs);
  // The gateway ticks before it sends this one: a time-out that still held
  // on to an answered exchange would close the connection first.
  gateway->SendRequest(kKey, passthroughRequest("keep-alive", port), done.Handler());
  ASSERT_TRUE(done.WaitFor(3));
  for (const auto& outcome : done.All()) EXPECT_EQ(outcome.error.code, 0);
  EXPECT_EQ(done.Repeated(), 0u);
  EXPECT_EQ(Stats()["handshakes"]["cloud-product"], 1);
  gateway->Stop();
}

TEST_F(HTTPServiceTest, ARefusedConnectionCompletesAtItsFirstFailure) {
  gateway_->RegisterService(kKey, makeHTTPService(kHost, closedPort()));
  Completions done;
  auto request = std::make_shared<HTTPRequest>();
  gateway_->SendRequest(kKey, request, done.Handler());
  ASSERT_TRUE(done.WaitFor(1));
  const auto outcome = done.All()[0];
  EXPECT_EQ(outcome.error.code, vutil::kErrConnectFailed);
  EXPECT_EQ(outcome.thread, "ServiceGateway");
  EXPECT_EQ(request->attempts.load(), 0);
}

TEST_F(HTTPServiceTest, OnlyKeepAliveOnBothSidesKeepsTheConnection) {
  struct Case {
    const char* connection;
    int handshakes;
  };
  for (const Case c : {Case{"keep-alive", 1}, Case{"close", 3}}) {
    SCOPED_TRACE(c.connection);
    ASSERT_TRUE(test::simControl(ControlPort(), "POST", "/__sim/reset").is_object());
    const std::string key = std::string(kKey) + "." + c.connection;
    gateway_->RegisterService(key, makeHTTPService(kHost, Port("cloud-product")));
    Completions done;
    for (size_t i = 1; i <= 3; ++i) {
      gateway_->SendRequest(key, passthroughRequest(c.connection, Port("cloud-product")), done.Handler());
      ASSERT_TRUE(done.WaitFor(i));
      EXPECT_EQ(done.All().back().error.code, 0);
    }
    EXPECT_EQ(Stats()["handshakes"]["cloud-product"], c.handshakes);
    EXPECT_EQ(Requests().size(), 3u);
  }
}

TEST_F(HTTPServiceTest, ARequestGoesToItsOwnEndpointWhenItNamesOne) {
  // The service's own endpoint refuses; the request names the platform.
  gateway_->RegisterService(kKey, makeHTTPService(kHost, closedPort()));
  Completions done;
  auto request = passthroughRequest("keep-alive", Port("cloud-product"));
  request->host = kHost;
  request->port = Port("cloud-product");
  gateway_->SendRequest(kKey, request, done.Handler());
  ASSERT_TRUE(done.WaitFor(1));
  EXPECT_EQ(done.All()[0].error.code, 0);
  EXPECT_EQ(done.All()[0].status(), 200);
}

TEST_F(HTTPServiceTest, AnExchangeInFlightWhenTheNetworkStopsEndsOnceWithPoolStopped) {
  SilentPeer peer;
  gateway_->RegisterService(kKey, makeHTTPService("127.0.0.1", peer.port()));
  Completions done;
  auto request = std::make_shared<HTTPRequest>();
  request->timeoutMs = 600000;  // no time-out can end it first
  gateway_->SendRequest(kKey, request, done.Handler());
  ASSERT_TRUE(peer.ReceiveRequest());

  vnet::aio::destroyAioManagers();
  vnet::aio::createAioManagers();
  ASSERT_TRUE(done.WaitFor(1, 5000));
  EXPECT_EQ(done.All()[0].error.code, vutil::kErrPoolStopped);
  EXPECT_EQ(done.All()[0].thread, "ServiceGateway");

  // The layer started again carries new work, and nothing of the stopped
  // exchange is left to answer twice: the next completion is the new one's,
  // when its peer goes.
  {
    SilentPeer next;
    auto later = std::make_shared<HTTPRequest>();
    later->host = "127.0.0.1";
    later->port = next.port();
    gateway_->SendRequest(kKey, later, done.Handler());
    ASSERT_TRUE(next.ReceiveRequest());
    EXPECT_EQ(done.Count(), 1u);
  }
  ASSERT_TRUE(done.WaitFor(2));
  EXPECT_EQ(done.All()[1].error.code, vutil::kErrConnectionClosed);
  EXPECT_EQ(done.Repeated(), 0u);
}

TEST_F(HTTPServiceTest, KeptConnectionsThatDiedUnheardCostTheNextRequestsNothing) {
  constexpr size_t kKept = HTTPService::kMaxResends + 2;  // more dead ones than resends
  gateway_->RegisterService(kKey, makeHTTPService(kHost, Port("cloud-product")));
  Completions before;
  {
    // Dispatched in one pass, so each opens a connection of its own.
    GatewayHold hold(*gateway_);
    for (size_t i = 0; i < kKept; ++i) {
      gateway_->SendRequest(kKey, passthroughRequest("keep-alive", Port("cloud-product")), before.Handler());
    }
    hold.Release();
  }
  ASSERT_TRUE(before.WaitFor(kKept));
  ASSERT_EQ(Stats()["handshakes"]["cloud-product"], static_cast<int>(kKept));

  // The layer stops and starts again while the gateway is busy: the news of
  // the dead connections waits for the service's next tick, and the
  // requests sent now are dispatched before it.
  GatewayHold hold(*gateway_);
  vnet::aio::destroyAioManagers();
  vnet::aio::createAioManagers();
  Completions after;
  for (size_t i = 0; i < kKept; ++i) {
    gateway_->SendRequest(kKey, passthroughRequest("keep-alive", Port("cloud-product")), after.Handler());
  }
  hold.Release();
  ASSERT_TRUE(after.WaitFor(kKept));
  for (const auto& outcome : after.All()) EXPECT_EQ(outcome.error.code, 0);
  EXPECT_EQ(after.Repeated(), 0u);
}

}  // namespace
}  // namespace vnet::gateway
