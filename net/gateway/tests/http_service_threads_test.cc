// The HTTP service's connection rules against loopback: retries of a
// connection that cannot be opened (manual clock), a refused connection, and
// the keep-alive rule against the simulated platform.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "foundation/clock.h"
#include "foundation/result_codes.h"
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

}  // namespace
}  // namespace vnet::gateway
