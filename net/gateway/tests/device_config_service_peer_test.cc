// The device-configuration service's local routes against real peers on
// loopback: the simulated device (tests/sim/sim_device.py) over HTTP and
// over CoAP in clear and enciphered, and libcoap's coap-server-notls.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "foundation/aes.h"
#include "foundation/result_codes.h"
#include "net/aio/manager.h"
#include "net/gateway/device_config_request.h"
#include "net/gateway/device_config_service.h"
#include "net/gateway/service_gateway.h"
#include "net/gateway/tests/completion_recorder.h"
#include "tests/support/child_process.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_support.h"

namespace vnet::gateway {
namespace {

using nlohmann::json;
using test::CompletionRecorder;

// The space and the slash must arrive as %20 and lower-case %2f, which the expected path in the
// HTTP test spells out.
constexpr char kToken[] = "tok en/1";  // percent-encoded on the way

// The key bytes count up from 0 to 15. The iv bytes count down in steps of 0x10, from 0xF0 at i =
// 0 to 0x00 at i = 15, so the subtraction never goes below zero. Key, iv, mode and padding must
// match the device's, or the enciphered cases get no readable answer.
std::shared_ptr<vutil::AesParam> deviceCipher() {  // the device's default
  auto p = std::make_shared<vutil::AesParam>();
  for (int i = 0; i < 16; ++i) {
    p->key[i] = static_cast<uint8_t>(i);
    p->iv[i] = static_cast<uint8_t>(0xF0 - 0x10 * i);
  }
  p->mode = vutil::kAesModeCbc;
  p->padding = vutil::kAesPkcs7;
  return p;
}

std::shared_ptr<std::string> text(const std::string& s) { return std::make_shared<std::string>(s); }

// One simulated device process serves the whole suite, while each test gets its own gateway,
// service and recorder. Completions counted in one test therefore cannot come from another.
class DeviceRoutesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vnet::aio::createAioManagers();
    sim_ = new zeltest::SimProcess({"device", std::string("--token=") + kToken});
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(sim_->ready()) << sim_->error();
    gateway_ = std::make_shared<ServiceGateway>();
    gateway_->RegisterService(DeviceConfigService::kServiceKey, DeviceConfigService::Create());
    ASSERT_TRUE(gateway_->Start());
  }
  void TearDown() override { gateway_->Stop(); }

  // Builds a request to a simulator endpoint on loopback, whose port is looked up by name. The
  // service queues by deviceId: tests that pass the same id share a queue, and tests that pass
  // different ids keep their requests independent.
  static std::shared_ptr<ZELDeviceConfigRequest> Local(const std::string& deviceId, int32_t protocol,
                                                       const std::string& endpoint) {
    auto r = std::make_shared<ZELDeviceConfigRequest>();
    r->deviceId = deviceId;
    r->localProtocol = protocol;
    r->deviceHost = "127.0.0.1";
    r->port = sim_->Port(endpoint);
    return r;
  }
  // The returned id is the one the recorder stores with the completion, so tests pair cases and
  // results by id and not by arrival order.
  uint32_t Send(std::shared_ptr<Request> request) {
    return gateway_->SendRequest(DeviceConfigService::kServiceKey, std::move(request), done_.Handler());
  }

  // The device's log entry of the request it numbered seq.
  static json Logged(int64_t seq) {
    json found;
    // The log line comes through the device's output, apart from its network answer, and may
    // arrive later than that answer. Hence the polling for up to 5 seconds; when no entry turns up
    // the result is null, which callers can test for.
    zeltest::waitFor(
        [&] {
          for (const auto& line : sim_->OutputLines()) {
            if (line.rfind("device-request ", 0) != 0) continue;
            // 15 is the length of the prefix "device-request " with its trailing space; the rest
            // of the line is JSON.
            auto entry = json::parse(line.substr(15));
            if (entry["seq"] == seq) found = entry;
          }
          return !found.is_null();
        },
        5000);
    return found;
  }
  static std::string Header(const json& entry, const std::string& name) {
    for (const auto& h : entry["headers"]) {
      if (h[0] == name) return h[1];
    }
    return "<none>";
  }
  // Parsing does not throw here: malformed text gives a discarded value and a missing body gives
  // null. Both fail the is_object() checks in the tests.
  static json AnswerOf(const test::Completion& c) { return c.body ? json::parse(*c.body, nullptr, false) : json(); }

  static zeltest::SimProcess* sim_;
  // Declared before gateway_, so it is destroyed after it: the handler holds a plain pointer to
  // the recorder.
  CompletionRecorder done_;
  std::shared_ptr<ServiceGateway> gateway_;
};

zeltest::SimProcess* DeviceRoutesTest::sim_ = nullptr;

TEST_F(DeviceRoutesTest, HttpRoutePostsToTheDeviceAndReturnsItsAnswer) {
  struct Case {
    const char* what;
    std::string token;
    HeaderMap headers;
    std::shared_ptr<std::string> body;
    std::string path;       // as the device saw it
    std::string userAgent;  // as the device saw it
    int status;
  } cases[] = {
      {"token and body",
       kToken,
       {{"Connection", "keep-alive"}},
       text("{\"method\":\"get\"}"),
       "/stok=tok%20en%2f1/ds",
       "VELTRIX_APP",
       200},
      {"no token, no body, own agent", "", {{"User-Agent", "cam-tool/2"}}, nullptr, "/", "cam-tool/2", 200},
      {"empty agent is replaced",
       kToken,
       {{"User-Agent", ""}},
       text("[1]"),
       "/stok=tok%20en%2f1/ds",
       "VELTRIX_APP",
       200},
      // The status is the caller's to judge: the request itself succeeded.
      {"wrong token", "nope", {}, text("{}"), "/stok=nope/ds", "VELTRIX_APP", 401},
  };
  // ids runs parallel to cases. All requests go out before the first wait, and as they share one
  // device id they also pass through that device's queue.
  std::vector<uint32_t> ids;
  for (const auto& c : cases) {
    auto r = Local("cam-http", DeviceGenericConfigRequest::kLocalHttp, "device-http");
    r->deviceToken = c.token;
    r->headers = c.headers;
    r->body = c.body;
    ids.push_back(Send(r));
  }
  ASSERT_TRUE(done_.WaitCount(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    const test::Completion done = done_.Of(ids[i]);
    EXPECT_EQ(done_.Count(ids[i]), 1u);
    EXPECT_EQ(done.thread, "ServiceGateway");
    ASSERT_EQ(done.error.code, 0);
    // The HTTP route hands over a response object with status and headers; the CoAP test below
    // expects none.
    auto response = std::dynamic_pointer_cast<HTTPResponse>(done.response);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->statusCode, c.status);
    EXPECT_EQ(response->GetHeader("X-Sim-Device"), "1");
    const json answer = AnswerOf(done);
    ASSERT_TRUE(answer.is_object());
    // The device echoes the parsed request in its answer, with null standing for no body.
    EXPECT_EQ(answer["request"], c.body ? json::parse(*c.body) : json());

    // The sequence number in the answer picks out this request's log entry, since the log holds
    // the other cases' requests as well.
    const json seen = Logged(answer["seq"].get<int64_t>());
    ASSERT_FALSE(seen.is_null());
    EXPECT_EQ(seen["method"], "POST");
    EXPECT_EQ(seen["path"], c.path);
    // The log keeps the body as raw text, so the expected value is wrapped and not parsed: for
    // "[1]" the log holds the string "[1]", while the echo above holds an array.
    EXPECT_EQ(seen["body"], c.body ? json(*c.body) : json());
    EXPECT_EQ(Header(seen, "User-Agent"), c.userAgent);
    // The first case asks for keep-alive, and the device must still see close.
    EXPECT_EQ(Header(seen, "Connection"), "close");
    EXPECT_EQ(Header(seen, "Content-Type"), "application/json; charset=UTF-8");
    // Without a body the header is left out altogether, not sent as 0. The body {"method":"get"}
    // gives 16.
    EXPECT_EQ(Header(seen, "Content-Length"), c.body ? std::to_string(c.body->size()) : "<none>");
  }
}

TEST_F(DeviceRoutesTest, CoapRouteInClearAndEnciphered) {
  struct Case {
    const char* what;
    std::string endpoint;
    std::shared_ptr<vutil::AesParam> cipher;
    std::shared_ptr<std::string> body;
    int64_t timeoutMs;
    int32_t code;
    bool answered;  // the body is the device's JSON answer
  } cases[] = {
      {"clear", "device-coap", nullptr, text("{\"clear\":1}"), 5000, 0, true},
      {"clear without body", "device-coap", nullptr, nullptr, 5000, 0, true},
      {"enciphered", "device-coap-aes", deviceCipher(), text("{\"aes\":[1,2]}"), 5000, 0, true},
      // Its answers are CoAP errors with a payload: failure, payload kept.
      {"device error code", "device-coap-aes", deviceCipher(), text("{\"sim\":{\"code\":\"4.04\"}}"), 5000,
       vutil::kErrCoapErrorAnswer, true},
      // The device cannot read clear text where it expects cipher text.
      {"cipher missing", "device-coap-aes", nullptr, text("{}"), 800, vutil::kErrTimedOut, false},
  };
  std::vector<uint32_t> ids;
  for (const auto& c : cases) {
    // Each case gets its own device id, so no case waits in another's queue while the last one
    // runs into its timeout.
    auto r = Local(std::string("cam-coap-") + c.what, DeviceGenericConfigRequest::kLocalCoap, c.endpoint);
    r->cipher = c.cipher;
    r->body = c.body;
    r->timeoutMs = c.timeoutMs;
    ids.push_back(Send(r));
  }
  ASSERT_TRUE(done_.WaitCount(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    const test::Completion done = done_.Of(ids[i]);
    EXPECT_EQ(done_.Count(ids[i]), 1u);
    EXPECT_EQ(done.thread, "ServiceGateway");
    // The whole Error is compared, not just its code, so the classification must match too. Code 0
    // stands for the successful cases.
    EXPECT_EQ(done.error, vutil::classifyErrorCode(c.code));
    EXPECT_EQ(done.response, nullptr);
    // A timed-out request has no payload, so there is nothing left to parse for it.
    if (!c.answered) {
      EXPECT_EQ(done.body, nullptr);
      continue;
    }
    const json answer = AnswerOf(done);
    ASSERT_TRUE(answer.is_object());
    // The proto field tells which of the two endpoints answered. With the echo below it shows that
    // the body was readable at the device and the answer readable here, also in the 4.04 case.
    EXPECT_EQ(answer["proto"], c.cipher ? "coap-aes" : "coap");
    EXPECT_EQ(answer["request"], c.body ? json::parse(*c.body) : json());
  }
}

TEST_F(DeviceRoutesTest, CoapServerAnswerIsAFailureWithItsPayload) {
  int port = 0;
  const auto server = zeltest::startCoapServer(&port);
  ASSERT_NE(server, nullptr) << "coap-server-notls did not bind a loopback port";

  // No deviceId is set, so the request is keyed by its host, which is enough for the local route.
  auto r = std::make_shared<ZELDeviceConfigRequest>();
  r->deviceHost = "127.0.0.1";
  r->port = port;
  r->localProtocol = DeviceGenericConfigRequest::kLocalCoap;
  r->body = text("{\"method\":\"get\"}");
  const uint32_t id = Send(r);
  ASSERT_TRUE(done_.WaitFor(id));
  const test::Completion done = done_.Of(id);
  EXPECT_EQ(done.error, vutil::classifyErrorCode(vutil::kErrCoapErrorAnswer));
  EXPECT_EQ(done.thread, "ServiceGateway");
  ASSERT_NE(done.body, nullptr);
  // This server's payload is plain text and not JSON, so it is compared as it stands.
  EXPECT_EQ(*done.body, "Method Not Allowed");
  ::kill(server->pid(), SIGTERM);  // it does not watch its standard input
}

TEST_F(DeviceRoutesTest, HttpFailuresCompleteWithTheClientsCode) {
  struct Case {
    const char* what;
    std::string script;
    int port;  // 0: the device's
    int64_t timeoutMs;
    int32_t code;
  } cases[] = {
      {"device closes without answer", "close", 0, 5000, vutil::kErrConnectionClosed},
      {"device never answers", "silent", 0, 600, vutil::kErrTimedOut},
      {"port out of range", "", 70000, 5000, vutil::kErrInvalidAddress},
  };
  std::vector<uint32_t> ids;
  for (const auto& c : cases) {
    auto r = Local(std::string("cam-fail-") + c.what, DeviceGenericConfigRequest::kLocalHttp, "device-http");
    // 70000 lies above 65535, the highest port number, so this case must fail on the address and
    // never reach the device. The other cases keep the port that Local looked up.
    if (c.port) r->port = c.port;
    r->timeoutMs = c.timeoutMs;
    // The body tells the simulator how to misbehave: the script "close" gives
    // {"sim":{"fail":"close"}}.
    r->body = text(json{{"sim", {{"fail", c.script}}}}.dump());
    ids.push_back(Send(r));
  }
  ASSERT_TRUE(done_.WaitCount(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(done_.Count(ids[i]), 1u);
    EXPECT_EQ(done_.Of(ids[i]).error, vutil::classifyErrorCode(cases[i].code));
    EXPECT_EQ(done_.Of(ids[i]).thread, "ServiceGateway");
  }
}

TEST_F(DeviceRoutesTest, OneDeviceSeesAtMostTwoRequestsAndFailuresDoNotStrandTheQueue) {
  // Four slow requests and two that fail at dispatch, all for one device.
  auto slow = [](int64_t n) {
    auto r = Local("cam-queue", DeviceGenericConfigRequest::kLocalHttp, "device-http");
    r->body = text(json{{"n", n}, {"sim", {{"delayMs", 300}}}}.dump());
    return r;
  };
  // Both slots are taken by the first two slow requests, so the broken ones wait and the last two
  // slow ones wait behind them. If a failure at dispatch did not let the next request start, the
  // last two would never complete and the wait for six would time out. The 300 ms delay makes the
  // exchanges overlap.
  std::vector<uint32_t> good = {Send(slow(1)), Send(slow(2))};
  auto broken = Local("cam-queue", DeviceGenericConfigRequest::kLocalHttp, "device-http");
  broken->port = 70000;
  // The same object is sent twice and gets two ids, each of which must complete on its own.
  const std::vector<uint32_t> bad = {Send(broken), Send(broken)};
  good.push_back(Send(slow(3)));
  good.push_back(Send(slow(4)));
  ASSERT_TRUE(done_.WaitCount(6));

  std::vector<int64_t> open;
  for (uint32_t id : good) {
    const test::Completion done = done_.Of(id);
    ASSERT_EQ(done.error.code, 0) << id;
    const json seen = Logged(AnswerOf(done)["seq"].get<int64_t>());
    // The open value is the device's own count of requests it was handling. The maximum must be
    // exactly 2: a 1 would mean that the requests ran one after another.
    open.push_back(seen["open"].get<int64_t>());
  }
  for (uint32_t id : bad) EXPECT_EQ(done_.Of(id).error.code, vutil::kErrInvalidAddress);
  for (uint32_t id : good) EXPECT_EQ(done_.Count(id), 1u);
  // Two at once reach the device, never three.
  EXPECT_EQ(*std::max_element(open.begin(), open.end()), 2);
}

}  // namespace
}  // namespace vnet::gateway
