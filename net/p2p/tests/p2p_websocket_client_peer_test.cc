// The WebSocket handshake over TLS against a python3-websockets server and
// a raw TLS server that answers with wrong, missing or re-cased accepts.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/build_config.h"
#include "foundation/result_codes.h"
#include "net/aio/host_info.h"
#include "net/aio/manager.h"
#include "net/aio/tests/http_test_recorder.h"
#include "net/p2p/signalling/p2p_websocket_client.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_support.h"

namespace vnet::p2p {
namespace {

using vnet::aio::test::HttpRecorder;

// Connects a real WebSocket client to local peer servers and checks which answers count as an
// upgrade. The certificate authority and the peer process are made once for the suite, while the
// trust override and the recorder belong to one test. Open configures and connects a client,
// SendRequest then starts the handshake, and the recorder collects connection, data and errors for
// the test to wait on. A test that opens several clients must replace the recorder before each
// Open, because the callbacks are bound to the one in place at that time.
class WebSocketTest : public ::testing::Test {
 public:
  // A leaf for the relay's name.
  static zeltest::TestLeaf wsLeaf() {
    zeltest::TestLeaf leaf;
    ca_->Issue("ws", "ws.zelsim.test", {"ws.zelsim.test"}, false, &leaf);
    return leaf;
  }

 protected:
  // The order matters: the leaf needs the authority, and the peer process needs the leaf's
  // certificate and key paths.
  static void SetUpTestSuite() {
    vnet::aio::createAioManagers();
    // Maps the name to loopback, so the client connects by the name in the certificate without a
    // DNS lookup.
    vnet::aio::HostInfo::Instance().AddAddress("ws.zelsim.test", "127.0.0.1", 2);
    ca_ = new zeltest::TestCa();
    // Leaves the peers null; SetUp then fails each test on its assertions instead of using them.
    if (!ca_->ok()) return;
    const zeltest::TestLeaf leaf = wsLeaf();
    peers_ = new zeltest::SimProcess({"signalling-ws", "--cert=" + leaf.certPath, "--key=" + leaf.keyPath});
  }
  static void TearDownTestSuite() {
    // Deleting null is harmless, so this also serves a suite whose peers were never started.
    delete peers_;
    delete ca_;
    peers_ = nullptr;
    ca_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(ca_->ok());
    ASSERT_NE(peers_, nullptr);
    ASSERT_TRUE(peers_->ready()) << peers_->error();
    vutil::BuildConfig config;
    // Trusts the test authority for names under zelsim.test, and only while this fixture holds the
    // override.
    config.trustTable.push_back({"*.zelsim.test", {ca_->rootPem()}});
    trust_ = std::make_unique<vutil::ScopedBuildConfigOverride>(config);
  }

  // A client as the relay sets it up: "stream" runners of 200, "rtsp-rtp",
  // no read time-out, incremental delivery.
  std::shared_ptr<P2PWebSocketClient> Open(uint16_t port) {
    auto client = makeP2PWebSocketClient(vnet::aio::makeStreamRunnerSpec());
    client->SetProtocol("rtsp-rtp");
    client->SetVersion("13");
    client->SetDeliveryMode(vnet::aio::HttpDeliveryMode::kIncremental);
    client->SetCallbacks(HttpRecorder::CallbacksFor(recorder_), false);
    client->SetReadTimeout(-1);
    EXPECT_EQ(client->Connect("ws.zelsim.test", port), 0);
    // Ends on an error as well as on success, so a refused connection fails at once in the
    // caller's checks instead of waiting out the time limit.
    EXPECT_TRUE(zeltest::waitFor([&] { return recorder_->connected.load() || !recorder_->Errors().empty(); }));
    return client;
  }

  // Static because the suite's set-up runs before a fixture object exists.
  static zeltest::TestCa* ca_;
  static zeltest::SimProcess* peers_;
  std::unique_ptr<vutil::ScopedBuildConfigOverride> trust_;
  std::shared_ptr<HttpRecorder> recorder_ = std::make_shared<HttpRecorder>();
};

zeltest::TestCa* WebSocketTest::ca_ = nullptr;
zeltest::SimProcess* WebSocketTest::peers_ = nullptr;

TEST_F(WebSocketTest, TheWebSocketServerUpgrades) {
  auto client = Open(peers_->Port("signalling-ws"));
  ASSERT_TRUE(recorder_->connected.load());
  // Being connected isn't enough: the upgrade counts only after the server's answer to the
  // request.
  EXPECT_FALSE(client->Upgraded());
  ASSERT_GT(client->SendRequest("GET", "/relay", nullptr, 0), 0);
  ASSERT_TRUE(zeltest::waitFor([&] { return client->Upgraded() || !recorder_->Errors().empty(); }));
  EXPECT_TRUE(recorder_->Errors().empty());
  EXPECT_EQ(client->GetStatusCode().statusCode, 101);
  EXPECT_EQ(client->GetResponseHeader("Sec-WebSocket-Protocol"), "rtsp-rtp");
  EXPECT_EQ(client->CheckStatus(), vutil::kOk);
  // The server's first frame (text "hello") comes through as raw bytes.
  ASSERT_TRUE(zeltest::waitFor([&] { return recorder_->Joined().find("hello") != std::string::npos; }));
  EXPECT_EQ(client->Reset(), vutil::kOk);
  // Reset takes the client back to the state before the handshake.
  EXPECT_FALSE(client->Upgraded());
}

// A wrong accept value is reported as an error, while a missing one or a plain 200 only leaves the
// client without an upgrade.
TEST_F(WebSocketTest, RawAnswersByPath) {
  struct Case {
    const char* path;
    bool upgraded;
    int check;  // CheckStatus once the head is in
    bool reportedAsError;
  };
  const std::vector<Case> cases = {
      {"/good", true, vutil::kOk, false},
      {"/name-case", true, vutil::kOk, false},                    // header names compare without case
      {"/value-case", false, vutil::kErrResponseRejected, true},  // the value is exact
      {"/wrong-accept", false, vutil::kErrResponseRejected, true},
      {"/no-accept", false, vutil::kErrNoNetworkRunner, false},
      {"/status-200", false, vutil::kErrNoNetworkRunner, false},
  };
  for (const Case& c : cases) {
    recorder_ = std::make_shared<HttpRecorder>();
    auto client = Open(peers_->Port("signalling-ws-raw"));
    ASSERT_GT(client->SendRequest("GET", c.path, nullptr, 0), 0) << c.path;
    // The status is 0 until the response head has been read, so this waits for accepted and
    // refused answers alike.
    ASSERT_TRUE(zeltest::waitFor([&] { return client->GetStatusCode().statusCode != 0; })) << c.path;
    if (c.reportedAsError) {
      ASSERT_TRUE(recorder_->WaitError()) << c.path;
      EXPECT_EQ(recorder_->Errors().front(), vutil::kErrResponseRejected) << c.path;
    }
    EXPECT_EQ(client->CheckStatus(), c.check) << c.path;
    EXPECT_EQ(client->Upgraded(), c.upgraded) << c.path;
    // The raw server echoes the request headers it saw, even in answers the client refuses.
    EXPECT_EQ(client->GetResponseHeader("X-Seen-Version"), "13") << c.path;
    EXPECT_EQ(client->GetResponseHeader("X-Seen-Protocol"), "rtsp-rtp") << c.path;
    if (std::string(c.path) == "/good") {
      ASSERT_TRUE(zeltest::waitFor([&] { return recorder_->Joined().find("RAW-STREAM") != std::string::npos; }));
    }
  }
}

TEST_F(WebSocketTest, PresetVersionIsKeptAndKeysDiffer) {
  std::set<std::string> keys;
  for (int i = 0; i < 2; ++i) {
    recorder_ = std::make_shared<HttpRecorder>();
    auto client = Open(peers_->Port("signalling-ws-raw"));
    // Set after Open has chosen version 13; the explicit header wins, so the server sees "8".
    client->SetRequestHeader("Sec-WebSocket-Version", "8");
    client->SetProtocol("");
    ASSERT_GT(client->SendRequest("GET", "/good", nullptr, 0), 0);
    ASSERT_TRUE(zeltest::waitFor([&] { return client->Upgraded(); }));
    EXPECT_EQ(client->GetResponseHeader("X-Seen-Version"), "8");
    EXPECT_EQ(client->GetResponseHeader("X-Seen-Protocol"), "-") << "an empty protocol is not sent";
    // Base64 turns a 16-byte key into 24 characters, padding included.
    EXPECT_EQ(client->Key().size(), 24u);
    keys.insert(client->Key());
  }
  // A set drops duplicates, so two entries mean that each handshake made its own key.
  EXPECT_EQ(keys.size(), 2u);
}

// The accept value is the Base64 of a SHA-1 digest over the key and a fixed GUID: 20 bytes give 28
// characters.
TEST(WebSocketAccept, RfcExample) {
  // RFC 6455 section 1.3.
  EXPECT_EQ(webSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  // This test has no fixture and may run alone, so it creates the managers itself.
  vnet::aio::createAioManagers();
  auto client = makeP2PWebSocketClient(vnet::aio::makeSignalRunnerSpec());
  EXPECT_EQ(client->CheckStatus(), vutil::kErrNoNetworkRunner) << "no answer yet";
}

}  // namespace
}  // namespace vnet::p2p
