#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/build_config.h"
#include "foundation/result_codes.h"
#include "net/aio/host_info.h"
#include "net/aio/manager.h"
#include "net/aio/ssl_client.h"
#include "net/aio/ssl_manager.h"
#include "net/aio/tests/tcp_test_peers.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_support.h"

namespace vnet::aio {
namespace {

using test::Recorder;

class SslClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca_ = new zeltest::TestCa();
    createAioManagers();
    auto& cache = HostInfo::Instance();
    for (const char* host : {"api.zelsim.test", "san.zelsim.test", "evil.zelsim.test.attacker.test"}) {
      cache.AddAddress(host, "127.0.0.1", 2);
    }
  }
  static void TearDownTestSuite() {
    delete ca_;
    ca_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(ca_->ok());
    vutil::BuildConfig config;
    config.trustTable.push_back({"*.zelsim.test", {ca_->rootPem()}});
    trust_ = std::make_unique<vutil::ScopedBuildConfigOverride>(config);
  }

  // Connects to the server's port and waits for the outcome.
  std::shared_ptr<SSLClient> ConnectTo(const zeltest::OpensslServer& server, const std::string& host,
                                       Recorder& recorder, const std::string& commonName = "") {
    auto client = SSLClient::Create();
    client->SetCallbacks(recorder.Callbacks());
    int rc = client->ConnectWithCommonName(host, server.port(), commonName);
    if (rc != vutil::kOk) {
      std::lock_guard<std::mutex> lock(recorder.mutex);
      recorder.errors.push_back(rc);
      return client;
    }
    zeltest::waitFor([&] { return recorder.connected.load() || !recorder.Errors().empty(); });
    return client;
  }

  static zeltest::TestCa* ca_;
  std::unique_ptr<vutil::ScopedBuildConfigOverride> trust_;
};

zeltest::TestCa* SslClientTest::ca_ = nullptr;

TEST_F(SslClientTest, ConnectsToOpensslServerAndReportsAnUncleanEnd) {
  zeltest::OpensslServer server(ca_->good());
  ASSERT_TRUE(server.started());
  Recorder recorder;
  auto client = ConnectTo(server, "api.zelsim.test", recorder);
  ASSERT_TRUE(recorder.connected) << ::testing::PrintToString(recorder.Errors());
  EXPECT_EQ(client->TlsState(), kTlsEstablished);
  // One line through the server, so that it has read everything we sent and
  // its end goes out as a plain close, not a reset. The pause keeps the line
  // clear of the handshake (see the next test).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(client->Send("ping\n", 5).value(), 5);
  ASSERT_TRUE(zeltest::waitFor([&] { return recorder.Data() == "gnip\n"; })) << recorder.Data();

  // A peer that goes away without close_notify is a broken stream, not a
  // clean end.
  server.Kill();
  ASSERT_TRUE(recorder.WaitError());
  EXPECT_EQ(recorder.Errors(), std::vector<int>{vutil::kErrConnectionBroken});
  EXPECT_EQ(client->Send("x", 1).error(), vutil::kErrNotConnected);
}

// Bytes queued during the handshake go out the moment it ends, and the next
// Send follows at once from this thread, while the peer's TLS 1.3 session
// tickets (two, by default) are being read on the runner thread: the
// connection must live through that crossing, every time. The crossing is a
// matter of timing, so a few rounds give it its chances.
TEST_F(SslClientTest, KeepsBytesSentDuringTheHandshakeInOrder) {
  zeltest::TlsEchoServer server(ca_->good());
  ASSERT_TRUE(server.started());
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE(round);
    Recorder recorder;
    auto client = SSLClient::Create();
    client->SetCallbacks(recorder.Callbacks());
    ASSERT_EQ(client->Connect("https://api.zelsim.test", server.port()), vutil::kOk);
    // Sent during the connect: kept, and written before later bytes.
    ASSERT_EQ(client->Send("first\n", 6).value(), 6);
    ASSERT_TRUE(zeltest::waitFor([&] { return recorder.connected.load(); }))
        << ::testing::PrintToString(recorder.Errors());
    EXPECT_EQ(client->TlsState(), kTlsEstablished);
    ASSERT_EQ(client->Send("second\n", 7).value(), 7);
    ASSERT_TRUE(zeltest::waitFor([&] { return recorder.Data() == "first\nsecond\n" || !recorder.Errors().empty(); }));
    ASSERT_EQ(recorder.Data(), "first\nsecond\n") << ::testing::PrintToString(recorder.Errors());
    ASSERT_TRUE(recorder.Errors().empty()) << ::testing::PrintToString(recorder.Errors());
    client->Close();
  }
}

TEST_F(SslClientTest, AcceptsLeafWithSubjectAltNameOnly) {
  zeltest::OpensslServer server(ca_->sanOnly());
  ASSERT_TRUE(server.started());
  Recorder recorder;
  auto client = ConnectTo(server, "san.zelsim.test", recorder);
  EXPECT_TRUE(recorder.connected) << ::testing::PrintToString(recorder.Errors());
  EXPECT_TRUE(recorder.Errors().empty());
}

TEST_F(SslClientTest, RefusesCertificatesThatDoNotProveTheHost) {
  struct Case {
    const char* what;
    const zeltest::TestLeaf& leaf;
  };
  const Case cases[] = {
      {"wrong host name", ca_->wrongName()},
      {"name that only contains the trusted domain", ca_->contained()},
      {"leaf of an untrusted root", ca_->wrongRoot()},
  };
  for (const auto& c : cases) {
    zeltest::OpensslServer server(c.leaf);
    ASSERT_TRUE(server.started()) << c.what;
    Recorder recorder;
    auto client = ConnectTo(server, "api.zelsim.test", recorder);
    EXPECT_FALSE(recorder.connected) << c.what;
    EXPECT_EQ(recorder.Errors(), std::vector<int>{vutil::kErrTlsHandshake}) << c.what;
  }
}

TEST_F(SslClientTest, TheRefusalSaysWhichNameCheckFailed) {
  struct Case {
    const char* stem;
    const char* commonName;
    std::vector<std::string> altNames;
    const char* failedCheck;
    const char* otherCheck;
  };
  // With alternative names the common name is not looked at, even when it
  // would match: the line must not blame it.
  const Case cases[] = {
      {"alt-wrong",
       "api.zelsim.test",
       {"other.zelsim.test"},
       "subject alternative name check failed: other.zelsim.test",
       "common name"},
      {"cn-wrong", "other.zelsim.test", {}, "common name check failed: other.zelsim.test", "subject alternative name"},
  };
  for (const auto& c : cases) {
    zeltest::TestLeaf leaf;
    ASSERT_TRUE(ca_->Issue(c.stem, c.commonName, c.altNames, false, &leaf)) << c.stem;
    zeltest::OpensslServer server(leaf);
    ASSERT_TRUE(server.started()) << c.stem;
    zeltest::LogCapture log;
    Recorder recorder;
    auto client = ConnectTo(server, "api.zelsim.test", recorder);
    EXPECT_EQ(recorder.Errors(), std::vector<int>{vutil::kErrTlsHandshake}) << c.stem;
    EXPECT_EQ(log.Count(c.failedCheck), 1) << c.stem;
    EXPECT_EQ(log.Count(c.otherCheck), 0) << c.stem;
  }
}

TEST_F(SslClientTest, PatternsChooseByLabelSuffixAndIpLiteralsNeedACommonName) {
  zeltest::OpensslServer server(ca_->contained());
  ASSERT_TRUE(server.started());
  {
    // Its own name merely contains ".zelsim.test": no trust pattern covers it.
    Recorder recorder;
    auto client = ConnectTo(server, "evil.zelsim.test.attacker.test", recorder);
    EXPECT_EQ(recorder.Errors(), std::vector<int>{vutil::kErrTransportSetup});
  }
  zeltest::OpensslServer good(ca_->good());
  ASSERT_TRUE(good.started());
  {
    Recorder recorder;
    auto client = ConnectTo(good, "127.0.0.1", recorder);
    EXPECT_EQ(recorder.Errors(), std::vector<int>{vutil::kErrTransportSetup});
  }
  {
    // The pattern as common name chooses the context; the certificate must
    // carry a name under it.
    Recorder recorder;
    auto client = ConnectTo(good, "127.0.0.1", recorder, "*.ZELSIM.test");
    EXPECT_TRUE(recorder.connected) << ::testing::PrintToString(recorder.Errors());
  }
  {
    Recorder recorder;
    auto client = ConnectTo(server, "127.0.0.1", recorder, "*.zelsim.test");
    EXPECT_EQ(recorder.Errors(), std::vector<int>{vutil::kErrTlsHandshake});
  }
}

TEST(SslManagerTest, MatchesPatternsByLabelSuffix) {
  struct Case {
    const char* pattern;
    const char* host;
    bool matches;
  } cases[] = {
      {"*.zelsim.test", "api.zelsim.test", true},
      {"*.zelsim.test", "a.b.ZELSIM.test", true},
      {"*.zelsim.test", "zelsim.test", false},
      {"*.zelsim.test", "xzelsim.test", false},
      {"*.zelsim.test", "api.zelsim.test.evil.test", false},
      {"*zelsim.test", "zelsim.test", true},
      {"*zelsim.test", "api.zelsim.test", true},
      {"*zelsim.test", "evilzelsim.test", false},
      {"localhost", "localhost", true},
      {"localhost", "a.localhost", false},
      {"*", "anything", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sslPatternMatches(c.pattern, c.host), c.matches) << c.pattern << " " << c.host;

  zeltest::TestCa ca;
  ASSERT_TRUE(ca.ok());
  SSLManager manager({});
  EXPECT_TRUE(manager.AddContext("*.zelsim.test", {ca.rootPem()}));
  EXPECT_FALSE(manager.AddContext("*.api.zelsim.test", {ca.rootPem()}));  // already covered
  EXPECT_FALSE(manager.AddContext("*", {ca.rootPem()}));
  EXPECT_FALSE(manager.AddContext("localhost", {}));
  EXPECT_TRUE(manager.AddContext("localhost", {"not a certificate", ca.rootPem()}));
  EXPECT_EQ(manager.ContextCount(), 2u);
  EXPECT_EQ(manager.FindContext("localhost", ""), manager.FindContext("127.0.0.1", "LOCALHOST"));
  EXPECT_EQ(manager.FindContext("127.0.0.1", ""), nullptr);
}

TEST(BuildConfigTest, DefaultTrustsOnlyTheSimulatedPlatform) {
  const auto config = vutil::builtInBuildConfig();
  ASSERT_FALSE(config.trustTable.empty());
  for (const auto& entry : config.trustTable) {
    EXPECT_TRUE(entry.pattern == "*.zelsim.test" || entry.pattern == "localhost") << entry.pattern;
    ASSERT_FALSE(entry.rootPems.empty());
    EXPECT_EQ(entry.rootPems.front().rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
  }
  const uint64_t before = vutil::buildConfigGeneration();
  {
    vutil::ScopedBuildConfigOverride empty{vutil::BuildConfig{}};
    EXPECT_TRUE(vutil::buildConfig().trustTable.empty());
    EXPECT_EQ(SSLManager::Instance()->ContextCount(), 0u);
  }
  EXPECT_NE(vutil::buildConfigGeneration(), before);
  EXPECT_EQ(vutil::buildConfig().trustTable.size(), config.trustTable.size());
}

}  // namespace
}  // namespace vnet::aio
