// Relay controls and signalling headers on the wire, seen by the simulated
// device's request log: what arrives, and that hostile values from a reply
// never leave the client.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/result_codes.h"
#include "net/aio/manager.h"
#include "net/aio/tests/http_test_recorder.h"
#include "net/p2p/signalling/p2p_http_client.h"
#include "net/p2p/signalling/signalling.h"
#include "net/p2p/tests/signalling_fixture.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_support.h"

namespace vnet::p2p {
namespace {

using vnet::aio::test::HttpRecorder;

class RelayControlTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vnet::aio::createAioManagers();
    sim_ = new zeltest::SimProcess({"device"});
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(sim_->ready()) << sim_->error();
    client_ = makeP2PHTTPClient(vnet::aio::kTransportTcp, vnet::aio::makeSignalRunnerSpec());
    client_->keepConnection = true;
    client_->SetCallbacks(HttpRecorder::CallbacksFor(recorder_), false);
    ASSERT_EQ(client_->Connect("127.0.0.1", sim_->Port("device-http")), 0);
    ASSERT_TRUE(zeltest::waitFor([&] { return recorder_->connected.load(); }));
    var_ = test::relayVar();
    params_ = test::relayParams(4);
    params_.deviceId = "DEV 01&x";
  }

  // The device's logged requests so far.
  std::vector<Json> Requests() {
    std::vector<Json> out;
    for (const std::string& line : sim_->OutputLines()) {
      if (line.rfind("device-request ", 0) == 0) out.push_back(parseJson(line.substr(15)));
    }
    return out;
  }

  static zeltest::SimProcess* sim_;
  std::shared_ptr<HttpRecorder> recorder_ = std::make_shared<HttpRecorder>();
  std::shared_ptr<P2PHTTPClient> client_;
  RelayProtocolVar var_;
  P2PParams params_;
};

zeltest::SimProcess* RelayControlTest::sim_ = nullptr;

TEST_F(RelayControlTest, HeartbeatArrivesWithItsHeaders) {
  const size_t before = Requests().size();
  ASSERT_EQ(sendRelayControlCommand(RelayControl::kHeartbeat, params_, var_, client_.get()), vutil::kOk);
  ASSERT_TRUE(zeltest::waitFor([&] { return Requests().size() > before; }));
  const Json request = Requests().back();
  EXPECT_EQ(request["method"], "POST");
  EXPECT_EQ(request["path"], "/relaycontrol?deviceid=DEV%2001%26x");
  EXPECT_EQ(request["body"], R"({"command":{"X-Client-Id":"cid7"},"service":"heartbeat"})");
  std::map<std::string, std::string> headers;
  for (const auto& header : request["headers"]) headers[header[0]] = header[1];
  EXPECT_EQ(headers["User-Agent"], "Client=app/1.3");
  EXPECT_EQ(headers["Accept"], "*/*");
  EXPECT_EQ(headers["Host"], "relay.zelsim.test");
  EXPECT_EQ(headers["Content-Type"], "application/json; charset=utf-8");
  EXPECT_EQ(headers["X-Token"], "tok+en");
  EXPECT_EQ(headers["Cookie"], "c=1");
  EXPECT_EQ(headers["Content-Length"], "56");
}

TEST_F(RelayControlTest, HostileValuesAreRefusedUnsent) {
  const size_t before = Requests().size();
  // Values a relay or cloud reply could have planted.
  RelayProtocolVar hostile = var_;
  hostile.cookie = "c=1\r\nX-Injected: 1";
  EXPECT_EQ(sendRelayControlCommand(RelayControl::kHeartbeat, params_, hostile, client_.get()),
            vutil::kErrUnsafeRequestText);
  hostile = var_;
  hostile.token = std::string("t\0k", 3);
  EXPECT_EQ(sendRelayControlCommand(RelayControl::kKillClient, params_, hostile, client_.get()),
            vutil::kErrUnsafeRequestText);
  P2PParams badId = params_;
  badId.deviceId = "DEV\r\nHost: evil";
  EXPECT_EQ(sendRelayControlCommand(RelayControl::kHeartbeat, badId, var_, client_.get()),
            vutil::kErrUnsafeRequestText);

  // The signalling set with a hostile session id: the request is refused.
  P2PClientInfo info;
  info.terminalId = "T";
  hostile = var_;
  hostile.sessionId = "s\nX-Injected: 1";
  client_->ClearRequestHeaders();
  setSignallingHeaders(&hostile, &params_, &info, client_.get());
  client_->SetRequestHeader("Content-Length", "0");
  EXPECT_EQ(client_->SendRequest("GET", "/", nullptr, 0), vutil::kErrUnsafeRequestText);

  std::string body;
  EXPECT_EQ(sendRelayControl(&var_, &params_, nullptr, client_.get()), vutil::kErrP2PMissingObject);
  // Let anything that did go out reach the log before counting.
  ASSERT_EQ(sendRelayControlCommand(RelayControl::kUpdateLifetime, params_, var_, client_.get()), vutil::kOk);
  ASSERT_TRUE(zeltest::waitFor([&] { return Requests().size() > before; }));
  EXPECT_EQ(Requests().size(), before + 1);
  EXPECT_EQ(Requests().back()["body"], R"({"command":{"X-Client-Id":"cid7"},"service":"updateLifetime"})");
}

TEST_F(RelayControlTest, ANotConnectedClientIsNotWrittenWhole) {
  auto closed = makeP2PHTTPClient(vnet::aio::kTransportTcp, vnet::aio::makeSignalRunnerSpec());
  EXPECT_EQ(sendRelayControlCommand(RelayControl::kHeartbeat, params_, var_, closed.get()), kErrP2PRelayControlNotSent);
}

}  // namespace
}  // namespace vnet::p2p
