// Relay pipes of every version against the simulated relay over TLS on
// loopback, driven through the relay service on the manual clock, with the
// platform scripted in process: the road to "Connected" with the exact
// stream requests, the media in the receive buffer, the stream statuses
// (404 retries and restart, redirects within and outside the relay domain,
// 410 and the time-out after it, 200 on a WebSocket stream), heartbeats and
// lifetime updates, pre-relay lifetime polls and the stop commands.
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
#include "net/p2p/p2p_service_kinds.h"
#include "net/p2p/tests/relay_fixture.h"
#include "tests/support/relay_sim_script.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_ca.h"

namespace vnet::p2p {
namespace {

using test::RelayRig;
using zeltest::RelayRequestLine;

class RelayPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peer_ = new test::RelaySimPeer();
    sim_ = peer_->sim.get();
    ca_ = &peer_->ca;
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
    sim_ = nullptr;
    ca_ = nullptr;
  }

  void SetUp() override {
    ASSERT_EQ(peer_->Problem(), "");
    trust_ = peer_->Trust();
    ASSERT_TRUE(zeltest::postRelayScript(sim_->Port("relay-control"), "{}", "/reset"));
    seenBefore_ = zeltest::relayRequests(*sim_).size();
  }

  std::string RelayAddress(const char* host = "relay.zelsim.test") const {
    return std::string(host) + ":" + std::to_string(sim_->Port("relay"));
  }
  std::string AltAddress() const { return "relay2.zelsim.test:" + std::to_string(sim_->Port("relay-alt")); }
  std::string ReadyAnswer(const std::string& address) const {
    return R"({"error_code":0,"result":{"cookie":"cookie-1","url":"https://)" + address +
           R"(/relayservice?deviceid=dev-1&type=video&resolution=VGA"}})";
  }
  void Script(const std::string& json) { ASSERT_TRUE(zeltest::postRelayScript(sim_->Port("relay-control"), json)); }

  // Requests the relay logged during this test.
  std::vector<RelayRequestLine> Seen() const {
    auto all = zeltest::relayRequests(*sim_);
    return std::vector<RelayRequestLine>(all.begin() + static_cast<long>(std::min(seenBefore_, all.size())), all.end());
  }
  size_t SeenCount(const std::string& command) const {
    size_t n = 0;
    for (const auto& line : Seen()) n += line.Command() == command ? 1 : 0;
    return n;
  }
  size_t StreamRequests() const { return SeenCount(""); }

  // A relay service over the rig's protocol, reporting into result_.
  void StartService(RelayRig& rig) {
    rig.params->connectTimeoutMs = 3600000;  // only the tests' own clock moves
    rig.params->onResult = [this](const P2PResultBack& result) { results_.push_back(result); };
    rig.params->onBroken = [this](const P2PBrokenInfo& info) { broken_.push_back(info); };
    ASSERT_TRUE(rig.Make());
    service_ = std::make_shared<P2PRelayService>(1, rig.protocol);
    service_->Init(rig.params, rig.client, rig.gateway.ServerInfo(test::kAccessToken));
    rig.params = service_->Params();
  }
  // Runs the service until pred holds (real time bounds it); time moves
  // only when the test advances the clock.
  bool Pump(const std::function<bool()>& pred, int timeoutMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      service_->Process();
      if (pred()) return true;
      if (drain_ && !results_.empty() && results_[0].receiveBuffer) {
        // The pipe's user reads what the relay streams.
        auto& buffer = results_[0].receiveBuffer;
        buffer->Consume(buffer->ContiguousSize(0));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
  }
  bool PumpState(int32_t state) {
    return Pump([&] { return service_->State() == state; });
  }
  // Platform 0, ready at the first answer, to the given relay address.
  void NegotiateTo(RelayRig& rig, const std::string& address) { rig.gateway.script().Answer(ReadyAnswer(address)); }

  static test::RelaySimPeer* peer_;
  static zeltest::TestCa* ca_;
  static zeltest::SimProcess* sim_;
  std::unique_ptr<vutil::ScopedBuildConfigOverride> trust_;
  size_t seenBefore_ = 0;
  bool drain_ = true;
  std::shared_ptr<P2PRelayService> service_;
  std::vector<P2PResultBack> results_;
  std::vector<P2PBrokenInfo> broken_;
};

test::RelaySimPeer* RelayPeerTest::peer_ = nullptr;
zeltest::TestCa* RelayPeerTest::ca_ = nullptr;
zeltest::SimProcess* RelayPeerTest::sim_ = nullptr;

TEST_F(RelayPeerTest, EveryVersionReachesConnectedWithItsStreamRequest) {
  struct Case {
    int32_t versionCode;
    const char* method;
    const char* userAgent;
    const char* contentType;  // null: none
    bool upgrade;
  };
  const Case cases[] = {
      {1, "GET", "Surveillance 2.1.0", nullptr, false},
      {2, "GET", "Surveillance 2.1.0", nullptr, false},
      {3, "POST", "Client=Surveillance 2.1.0/1.3", "multipart/mixed;boundary=--client-stream-boundary--", false},
      {4, "GET", "Client=Surveillance 2.1.0/2.0", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.versionCode);
    seenBefore_ = zeltest::relayRequests(*sim_).size();
    results_.clear();
    RelayRig rig(c.versionCode, 0);
    StartService(rig);
    NegotiateTo(rig, RelayAddress());
    ASSERT_TRUE(PumpState(kStateConnected));
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(results_[0].errorCode, 0);
    ASSERT_TRUE(results_[0].receiveBuffer);
    // The media reach the pipe's receive buffer, from their first byte.
    drain_ = false;
    ASSERT_TRUE(Pump([&] { return results_[0].receiveBuffer->Size() > 0; }));
    std::string head(static_cast<size_t>(std::min(12, results_[0].receiveBuffer->ContiguousSize(0))), '\0');
    head.assign(reinterpret_cast<const char*>(results_[0].receiveBuffer->ReadPointer(0)), head.size());
    EXPECT_EQ(head, "RELAY-FIRST-");
    drain_ = true;

    // The simulator's log lines arrive on their own pipe.
    ASSERT_TRUE(Pump([&] { return StreamRequests() >= 1; }));
    const auto seen = Seen();
    const RelayRequestLine& stream = seen[0];
    EXPECT_EQ(stream.method, c.method);
    EXPECT_EQ(stream.path.rfind("/relayservice?deviceid=dev-1", 0) == 0 ||
                  stream.path.find("/relayservice?deviceid=dev-1") != std::string::npos,
              true)
        << stream.path;
    EXPECT_EQ(stream.Header("User-Agent"), c.userAgent);
    EXPECT_EQ(stream.Header("X-Token"), test::kAccessToken);
    EXPECT_EQ(stream.Header("Cookie"), "cookie-1");
    EXPECT_EQ(stream.Header("X-Client-UUID"), "uuid");
    EXPECT_EQ(stream.Header("X-Redirect-Times"), "0");
    EXPECT_EQ(stream.Header("Host"), RelayAddress());
    EXPECT_EQ(stream.Header("Content-Type"), c.contentType ? c.contentType : "");
    EXPECT_EQ(stream.Header("Upgrade") == "websocket", c.upgrade);
    if (c.upgrade) {
      EXPECT_EQ(stream.Header("Sec-WebSocket-Protocol"), "rtsp-rtp");
      EXPECT_EQ(stream.Header("Sec-WebSocket-Version"), "13");
    }
    EXPECT_EQ(rig.protocol->Var().clientId, "relay-client-1");

    // The first heartbeat goes out at once on its own connection.
    ASSERT_TRUE(Pump([&] { return SeenCount("heartbeat") == 1; }));
    service_->Stop();
    ASSERT_TRUE(Pump([&] { return SeenCount("killclient") == 1; }));
    const auto after = Seen();
    EXPECT_EQ(after.back().body, R"({"command":{"X-Client-Id":"relay-client-1"},"service":"killclient"})");
    EXPECT_EQ(after.back().Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(after.back().path, "/relaycontrol?deviceid=dev-1");
  }
}

TEST_F(RelayPeerTest, FourNotFoundRetryASecondApartThenTheRelayStartsOver) {
  RelayRig rig(2, 0);
  StartService(rig);
  Script(R"({"stream":[{"status":404},{"status":404},{"status":404},{"status":404},{"status":404}]})");
  NegotiateTo(rig, RelayAddress());
  for (size_t n = 1; n <= 4; ++n) {
    ASSERT_TRUE(Pump([&] { return StreamRequests() == n && rig.protocol->GetNextTimeout() == 1000; })) << n;
    rig.clock.AdvanceMs(999);
    service_->Process();
    EXPECT_EQ(StreamRequests(), n);
    rig.clock.AdvanceMs(1);
  }
  // The fifth 404 restarts from the negotiation, which asks the platform again.
  ASSERT_TRUE(Pump([&] { return rig.gateway.script().SentCount() == 2; }));
  NegotiateTo(rig, RelayAddress());
  ASSERT_TRUE(PumpState(kStateConnected));
  EXPECT_TRUE(Pump([&] { return StreamRequests() == 6u; }));
}

TEST_F(RelayPeerTest, RedirectsStayInTheRelayDomainAndAreCapped) {
  // Within the domain: the new host (127.0.0.2) with the new cookie and count.
  {
    RelayRig rig(2, 0);
    StartService(rig);
    Script(R"({"stream":[{"status":301,"headers":{"X-Domain":")" + AltAddress() +
           R"(","X-Redirect-Cookie":"cookie-2"}}]})");
    NegotiateTo(rig, RelayAddress());
    ASSERT_TRUE(PumpState(kStateConnected));
    ASSERT_TRUE(Pump([&] { return StreamRequests() >= 2; }));
    const auto seen = Seen();
    EXPECT_EQ(seen[1].listener, "relay-alt");
    EXPECT_EQ(seen[1].Header("Cookie"), "cookie-2");
    EXPECT_EQ(seen[1].Header("X-Redirect-Times"), "1");
    EXPECT_EQ(seen[1].Header("Host"), AltAddress());
    // The control commands follow the redirect too.
    ASSERT_TRUE(Pump([&] { return SeenCount("heartbeat") == 1; }));
    EXPECT_EQ(Seen().back().listener, "relay-alt");
    service_->Stop();
    ASSERT_TRUE(Pump([&] { return SeenCount("killclient") == 1; }));
  }
  struct Case {
    const char* name;
    int redirects;
    std::string target;
  };
  const Case cases[] = {
      {"a foreign host", 1, "elsewhere.other.test:" + std::to_string(sim_->Port("relay-alt"))},
      {"a sixth redirect", 6, AltAddress()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seenBefore_ = zeltest::relayRequests(*sim_).size();
    results_.clear();
    ASSERT_TRUE(zeltest::postRelayScript(sim_->Port("relay-control"), "{}", "/reset"));
    RelayRig rig(2, 0);
    StartService(rig);
    std::string answers;
    for (int i = 0; i < c.redirects; ++i) {
      answers += std::string(i ? "," : "") + R"({"status":301,"headers":{"X-Domain":")" + c.target +
                 R"(","X-Redirect-Cookie":"c"}})";
    }
    Script(R"({"stream":[)" + answers + "]}");
    NegotiateTo(rig, RelayAddress());
    ASSERT_TRUE(Pump([&] { return !results_.empty(); }));
    EXPECT_EQ(results_[0].errorCode, 301);
    // Nothing was asked of the refused host; the log lines may still be on
    // their way.
    EXPECT_TRUE(Pump([&] { return StreamRequests() == static_cast<size_t>(c.redirects); }));
    EXPECT_FALSE(Pump([&] { return StreamRequests() > static_cast<size_t>(c.redirects); }, 200));
  }
}

TEST_F(RelayPeerTest, GoneThenATimeOutIsReportedAsGone) {
  RelayRig rig(3, 0);
  StartService(rig);
  rig.params->connectTimeoutMs = 10000;
  Script(R"({"stream":[{"status":410}]})");
  NegotiateTo(rig, RelayAddress());
  ASSERT_TRUE(Pump([&] { return rig.gateway.script().SentCount() == 2; }));  // started over
  rig.clock.AdvanceMs(10000);
  ASSERT_TRUE(Pump([&] { return !results_.empty(); }));
  EXPECT_EQ(results_[0].errorCode, vutil::kErrP2PRelayGone);
}

TEST_F(RelayPeerTest, AWebSocketStreamAnswered200Fails) {
  RelayRig rig(4, 0);
  StartService(rig);
  Script(R"({"stream":[{"status":200}]})");
  NegotiateTo(rig, RelayAddress());
  ASSERT_TRUE(Pump([&] { return !results_.empty(); }));
  EXPECT_EQ(results_[0].errorCode, 200);
}

TEST_F(RelayPeerTest, ARelayControlAnswerWhileTheStreamIsAwaitedIsIgnored) {
  RelayRig rig(2, 0);
  StartService(rig);
  Script(R"({"stream":[{"status":200,"keep":true,"headers":{"X-Request-Type":"relaycontrol;heartbeat"}}]})");
  NegotiateTo(rig, RelayAddress());
  ASSERT_TRUE(Pump([&] { return StreamRequests() == 1; }));
  EXPECT_FALSE(Pump([&] { return service_->State() == kStateConnected || !results_.empty(); }, 500));
  EXPECT_EQ(rig.protocol->CurrentStage(), RelayVer1Protocol::kStageStream);
}

TEST_F(RelayPeerTest, HeartbeatsLifetimeUpdatesAndBackOff) {
  RelayRig rig(2, 0);
  StartService(rig);
  NegotiateTo(rig, RelayAddress());
  ASSERT_TRUE(PumpState(kStateConnected));
  ASSERT_TRUE(Pump([&] { return SeenCount("heartbeat") == 1; }));
  auto answered = [&](int32_t status) {
    auto client = rig.protocol->HeartbeatClient();
    return client && client->GetStatusCode().statusCode == status && rig.protocol->QueuedMessages() == 0 &&
           rig.protocol->Stage() == P2PProtocol::kStageWait;
  };
  ASSERT_TRUE(Pump([&] { return answered(200); }));
  rig.clock.AdvanceMs(24999);
  service_->Process();
  EXPECT_EQ(SeenCount("heartbeat"), 1u);
  rig.clock.AdvanceMs(1);
  ASSERT_TRUE(Pump([&] { return SeenCount("heartbeat") == 2; }));

  // Two updates 3 s apart send one "updateLifetime"; one 12 s later another.
  ASSERT_TRUE(Pump([&] { return answered(200); }));
  service_->UpdateLifeTime();
  ASSERT_TRUE(Pump([&] { return SeenCount("updateLifetime") == 1; }));
  rig.clock.AdvanceMs(3000);
  service_->UpdateLifeTime();
  EXPECT_FALSE(Pump([&] { return SeenCount("updateLifetime") == 2; }, 300));
  ASSERT_TRUE(Pump([&] { return answered(200); }));
  rig.clock.AdvanceMs(9000);
  service_->UpdateLifeTime();
  ASSERT_TRUE(Pump([&] { return SeenCount("updateLifetime") == 2; }));
  ASSERT_TRUE(Pump([&] { return answered(200); }));

  // Refused heartbeats back off: 1 s, then 2 s; a 200 resets the delay.
  const size_t before = SeenCount("heartbeat");
  Script(R"({"control":[{"status":500},{"status":500},{"status":200}]})");
  rig.clock.AdvanceMs(25000);
  ASSERT_TRUE(Pump([&] { return answered(500) && rig.protocol->GetNextTimeout() == 1000; }));
  // The relay's log line reaches us through its output pipe, which can lag
  // behind the answer it sent over TLS.
  EXPECT_TRUE(Pump([&] { return SeenCount("heartbeat") == before + 1; }));
  rig.clock.AdvanceMs(1000);
  ASSERT_TRUE(Pump(
      [&] { return SeenCount("heartbeat") == before + 2 && answered(500) && rig.protocol->GetNextTimeout() == 2000; }));
  rig.clock.AdvanceMs(1999);
  EXPECT_FALSE(Pump([&] { return SeenCount("heartbeat") == before + 3; }, 300));
  rig.clock.AdvanceMs(1);
  ASSERT_TRUE(Pump([&] { return SeenCount("heartbeat") == before + 3 && answered(200); }));
  EXPECT_EQ(rig.protocol->Var().heartbeatBackoffMs, 0);

  // A heartbeat 404: the relay forgot the client; the pipe breaks.
  Script(R"({"control":[{"status":404}]})");
  rig.clock.AdvanceMs(25000);
  ASSERT_TRUE(Pump([&] { return !broken_.empty(); }));
  EXPECT_EQ(broken_[0].errorCode, 404);
}

TEST_F(RelayPeerTest, PreRelayPollsItsLifetimeAndStreamsOnTheOrder) {
  struct Case {
    const char* name;
    int32_t versionCode;
    bool orderDuringRequest;
  };
  const Case cases[] = {
      {"1.3, order between requests", 3, false},
      {"1.3, order during a request", 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seenBefore_ = zeltest::relayRequests(*sim_).size();
    results_.clear();
    RelayRig rig(c.versionCode, 0);
    rig.params->preConnect = true;
    StartService(rig);
    NegotiateTo(rig, RelayAddress());
    ASSERT_TRUE(PumpState(kStatePreRelayConnected));
    ASSERT_TRUE(Pump([&] {
      return SeenCount("getPrePostConnectLifetime") == 1 && rig.protocol->GetNextTimeout() > 0 &&
             !rig.protocol->IsLifetimeRequestPending();
    }));
    // The body said 30: the next poll 30 s later.
    rig.clock.AdvanceMs(29999);
    service_->Process();
    EXPECT_EQ(SeenCount("getPrePostConnectLifetime"), 1u);
    rig.clock.AdvanceMs(1);
    if (c.orderDuringRequest) {
      service_->Process();  // the request goes out
      ASSERT_TRUE(rig.protocol->IsLifetimeRequestPending());
      rig.protocol->DeferStreamOrder();
    } else {
      ASSERT_TRUE(Pump(
          [&] { return SeenCount("getPrePostConnectLifetime") == 2 && !rig.protocol->IsLifetimeRequestPending(); }));
      rig.protocol->LeavePreRelay(true);
    }
    ASSERT_TRUE(PumpState(kStateConnected));
    ASSERT_TRUE(Pump([&] { return StreamRequests() >= 1; }));
    const auto seen = Seen();
    // One stream request, after the lifetime polls, with the pre-relay mark.
    ASSERT_EQ(StreamRequests(), 1u);
    size_t stream = seen.size();
    size_t firstPoll = seen.size();
    for (size_t i = 0; i < seen.size(); ++i) {
      if (seen[i].Command().empty()) stream = i;
      if (seen[i].Command() == "getPrePostConnectLifetime" && firstPoll == seen.size()) firstPoll = i;
    }
    ASSERT_LT(stream, seen.size());
    EXPECT_EQ(seen[stream].Header("X-PrePostStream-FirstPreview"), "true");
    EXPECT_LT(firstPoll, stream);
    service_->Stop();
  }
}

TEST_F(RelayPeerTest, APreRelayWhoseLifetimePollsKeepFailingBreaks) {
  RelayRig rig(3, 0);
  rig.params->preConnect = true;
  StartService(rig);
  Script(R"({"control":[{"status":500},{"status":500},{"status":500},{"status":500},{"status":500}]})");
  NegotiateTo(rig, RelayAddress());
  ASSERT_TRUE(PumpState(kStatePreRelayConnected));
  for (size_t n = 1; n < 5; ++n) {
    ASSERT_TRUE(Pump([&] {
      return SeenCount("getPrePostConnectLifetime") == n && rig.protocol->GetNextTimeout() == 1000;
    })) << n;
    EXPECT_TRUE(broken_.empty());
    rig.clock.AdvanceMs(1000);
  }
  // The fifth failure in a row: a dead pre-connected relay is not kept as
  // a connected pipe.
  ASSERT_TRUE(Pump([&] { return !broken_.empty(); }));
  EXPECT_EQ(broken_[0].errorCode, 500);
  EXPECT_TRUE(Pump([&] { return SeenCount("getPrePostConnectLifetime") == 5u; }));
}

TEST_F(RelayPeerTest, StopCommandsOfTalkAndPreRelay) {
  {
    RelayRig rig(2, 0);
    rig.params->streamType = 2;
    StartService(rig);
    NegotiateTo(rig, RelayAddress());
    ASSERT_TRUE(PumpState(kStateConnected));
    // The heartbeat answered: the stop's command is then the one request
    // on that connection.
    ASSERT_TRUE(Pump([&] { return SeenCount("heartbeat") == 1 && rig.protocol->Stage() == P2PProtocol::kStageWait; }));
    service_->Stop();
    ASSERT_TRUE(Pump([&] { return SeenCount("killDTplayer") == 1; }));
    EXPECT_NE(Seen().back().body.find("DTplayerid"), std::string::npos);
  }
  {
    // The stop comes while the relay still holds the heartbeat's answer,
    // which is then waiting when the stop first runs: it is not the stop's
    // answer, and the stop's command still leaves.
    seenBefore_ = zeltest::relayRequests(*sim_).size();
    RelayRig rig(2, 0);
    rig.params->streamType = 2;
    Script(R"({"control":[{"status":200,"delay_ms":300}]})");
    StartService(rig);
    NegotiateTo(rig, RelayAddress());
    ASSERT_TRUE(PumpState(kStateConnected));
    ASSERT_TRUE(Pump([&] { return SeenCount("heartbeat") == 1; }));
    service_->Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_TRUE(Pump([&] { return SeenCount("killDTplayer") == 1; }));
  }
  RelayRig rig(3, 0);
  rig.params->preConnect = true;
  StartService(rig);
  NegotiateTo(rig, RelayAddress());
  ASSERT_TRUE(PumpState(kStatePreRelayConnected));
  ASSERT_TRUE(Pump([&] { return SeenCount("getPrePostConnectLifetime") == 1; }));
  EXPECT_FALSE(service_->Stop());
  ASSERT_TRUE(Pump([&] { return SeenCount("closePostStream") == 1; }));
  EXPECT_NE(Seen().back().body.find("relayRequestUrl"), std::string::npos);
}

TEST_F(RelayPeerTest, ARelayWhoseCertificateNamesAnotherHostIsRefused) {
  zeltest::SimProcess other({"relay", "--cert=" + ca_->wrongName().certPath, "--key=" + ca_->wrongName().keyPath});
  ASSERT_TRUE(other.ready()) << other.error();
  RelayRig rig(2, 0);
  StartService(rig);
  rig.params->connectTimeoutMs = 10000;
  NegotiateTo(rig, "relay.zelsim.test:" + std::to_string(other.Port("relay")));
  // The connection never stands: the stream client fails and is retried,
  // and nothing is ever asked of that relay.
  EXPECT_FALSE(Pump([&] { return service_->State() == kStateConnected; }, 1500));
  EXPECT_TRUE(zeltest::relayRequests(other).empty());
  rig.clock.AdvanceMs(10000);
  ASSERT_TRUE(Pump([&] { return !results_.empty(); }));
  EXPECT_NE(results_[0].errorCode, 0);
}

}  // namespace
}  // namespace vnet::p2p
