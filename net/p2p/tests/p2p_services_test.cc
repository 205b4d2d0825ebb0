// The five service kinds driven by a context with fake protocols, on the
// manual clock: success paths, the connect time-out, restarts, breaks,
// stops and the send pump.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/semaphore.h"
#include "net/p2p/p2p_context.h"
#include "net/p2p/p2p_service.h"
#include "tests/support/fake_p2p_protocols.h"
#include "tests/support/test_support.h"

namespace vnet::p2p {
namespace {

using vnet::npm::P2PAdditionalInfos;
using vnet::npm::P2PBrokenInfo;
using vnet::npm::P2PResultBack;

// Steps real services by hand through a context whose protocols come from a fake factory. A test
// takes a script from the factory and queues answers in it, then connects, and each call of
// Process moves the services on by one pass. What the service tells its requester lands in a
// shared Reports record through the callbacks set in Params, while the script records what was
// asked of the protocol. Time moves only when a test advances the manual clock, so time-outs can
// be checked to the millisecond. Tests that loop over cases keep one context and clear the reports
// for each case.
struct Reports {
  std::vector<P2PResultBack> results;
  std::vector<P2PBrokenInfo> broken;
  std::vector<P2PAdditionalInfos> infos;
  // The order of report kinds: 'R' result, 'B' broken, 'A' additional infos.
  std::string order;
};

// The clock and its override are declared before the factory and the context, so they are still in
// place when the context is destroyed.
class ServicesTest : public ::testing::Test {
 protected:
  // Client info and user parameters are in the context before a test connects; the tests change
  // only the per-request parameters.
  void SetUp() override {
    factory_ = std::make_shared<zeltest::FakeProtocolFactory>();
    context_ = std::make_unique<P2PContext>(factory_);
    vnet::npm::P2PClientInfo client;
    client.terminalId = "terminal-1";
    client.appId = "app";
    client.hostVersion = "1.0";
    context_->SetClientInfo(client);
    vnet::npm::NPMUserParams user;
    user.token = "token";
    user.serviceKey = "service.zelAPICloud";
    context_->SetUserParams(user);
  }

  // The callbacks capture the fixture, so they may run only while it lives. Pre-connect, the
  // connect time-out and the read time-out are left at their defaults for the tests to change.
  P2PParams Params(int32_t kind, int32_t versionCode) {
    P2PParams params;
    params.serviceType = kind;
    params.versionCode = versionCode;
    params.pipeId = 7;
    params.relayMode = 1;
    params.onResult = [this](const P2PResultBack& r) {
      reports_.results.push_back(r);
      // One letter per report keeps the order across the three vectors, which the vectors alone
      // would lose: infos, result, infos reads "ARA".
      reports_.order += 'R';
    };
    params.onBroken = [this](const P2PBrokenInfo& b) {
      reports_.broken.push_back(b);
      reports_.order += 'B';
    };
    params.onAdditionalInfos = [this](const P2PAdditionalInfos& a) {
      reports_.infos.push_back(a);
      reports_.order += 'A';
    };
    return params;
  }

  // The service is registered, and stepped, by the next Process.
  int32_t Connect(const P2PParams& params) {
    // An empty return from Connect means the request was accepted; a value would be an error.
    int32_t id = -1;
    EXPECT_FALSE(context_->Connect(params, &id).has_value());
    // Relies on Connect making the protocol during the call: the newest entry is then the one for
    // this service.
    made_ = factory_->MadeSoFar().back().protocol;
    return id;
  }

  // Also finds a service that has moved to the stopping table. The pointer is empty before the
  // first Process and after the service has left.
  std::shared_ptr<P2PService> Service(int32_t id) { return context_->FindService(id); }

  // Weak, so that the fixture does not itself keep a protocol alive.
  std::weak_ptr<P2PProtocol> made_;

  vutil::ManualClock clock_;
  vutil::ScopedClockOverride override_{clock_};
  std::shared_ptr<zeltest::FakeProtocolFactory> factory_;
  std::unique_ptr<P2PContext> context_;
  Reports reports_;
};

// The table gives the state after each pass and the report string. A private service, for example,
// must end with "ARA": infos before the result, the result, then infos again.
TEST_F(ServicesTest, EachKindWalksItsSuccessPathToOneReportWithItsBuffers) {
  struct Case {
    const char* name;
    int32_t kind;
    int32_t versionCode;
    bool preConnect;
    // Service states after each Process once registered.
    std::vector<int32_t> states;
    // False for multicast, which gets a send buffer only.
    bool receiveBuffer;
    std::string order;  // the reports, in order
  };
  const Case cases[] = {
      {"relay", vnet::npm::kP2PKindRelay, 3, false, {kStateConnecting, kStateConnected}, true, "R"},
      {"pre-relay", vnet::npm::kP2PKindRelay, 3, true, {kStateConnecting, kStatePreRelayConnected}, true, "R"},
      // The three hole-punching steps finish within one pass.
      {"stun", vnet::npm::kP2PKindStun, 3, false, {kStateConnecting, kStateConnected}, true, "R"},
      {"lan", vnet::npm::kP2PKindLocal, 3, false, {kStateConnecting, kStateConnected}, true, "RA"},
      {"multicast", vnet::npm::kP2PKindMulticast, 1, false, {kStateConnecting, kStateConnected}, false, "RA"},
      {"private", vnet::npm::kP2PKindPrivate, 3, false, {kStateConnecting, kStateConnected}, true, "ARA"},
      {"private version 4", vnet::npm::kP2PKindPrivate, 4, false, {kStateConnecting, kStateConnected}, true, "ARA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the reset the second case would start from the first one's "R" and its old results.
    reports_ = Reports();
    auto script = factory_->Next();
    // Headers alone bring the relay no additional infos: its expected order stays "R".
    script->headers = {{"X-Relay", "1"}};
    script->channel = 5;
    script->rtspUrl = "rtsp://127.0.0.1/live";
    script->serverType = "media";
    // A pre-connected relay waits in its pre-relay step.
    script->Queue("preRelay", {kStepAgain, kStepAgain});
    P2PParams params = Params(c.kind, c.versionCode);
    params.preConnect = c.preConnect;
    const int32_t id = Connect(params);
    // Connect only queues the service, so it can't be found yet.
    EXPECT_FALSE(Service(id));
    std::shared_ptr<P2PService> service;
    for (int32_t state : c.states) {
      context_->Process();
      service = Service(id);
      ASSERT_TRUE(service);
      EXPECT_EQ(service->State(), state);
    }
    context_->Process();  // nothing more is reported
    EXPECT_EQ(reports_.order, c.order);
    // Asserted rather than expected, because the next lines index the vector.
    ASSERT_EQ(reports_.results.size(), 1u);
    const P2PResultBack& result = reports_.results[0];
    EXPECT_EQ(result.serviceId, id);
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_EQ(result.errorCode, 0);
    ASSERT_TRUE(result.sendBuffer);
    EXPECT_EQ(result.sendBuffer->Capacity(), P2PService::kBufferBytes);
    EXPECT_EQ(static_cast<bool>(result.receiveBuffer), c.receiveBuffer);
    EXPECT_TRUE(result.logInfo);
    if (c.kind == vnet::npm::kP2PKindPrivate) {
      ASSERT_EQ(reports_.infos.size(), 2u);
      // Below version code 4 the reply's channel, from 4 on its texts.
      const bool texts = c.versionCode >= 4;
      // Entry 1 is the one that follows the result. Version code 3 gives channel 5 and empty
      // texts; version code 4 gives channel -1, the URL and "media".
      EXPECT_EQ(reports_.infos[1].channel, texts ? -1 : 5);
      EXPECT_EQ(reports_.infos[1].text1, texts ? "rtsp://127.0.0.1/live" : "");
      EXPECT_EQ(reports_.infos[1].text2, texts ? "media" : "");
    }
  }
}

TEST_F(ServicesTest, StunRunsItsThreeFirstStepsInOnePass) {
  auto script = factory_->Next();
  const int32_t id = Connect(Params(vnet::npm::kP2PKindStun, 3));
  context_->Process();
  EXPECT_EQ(Service(id)->State(), kStateConnecting);
  // The whole list is compared, so a step that is missing, repeated or out of order fails.
  EXPECT_EQ(script->calls, (std::vector<std::string>{"getAddress", "getPeerAddress", "punch"}));
}

// For the relay, nothing may be reported at 9999 ms and the result must come at 10000 ms.
TEST_F(ServicesTest, StuckConnectEndsAtTheTimeOutWithTheMappedCodeAndLeavesInTheSamePass) {
  struct Case {
    const char* name;
    int32_t kind;
    int64_t timeoutMs;
  };
  const Case cases[] = {
      {"relay", vnet::npm::kP2PKindRelay, 10000},
      {"stun", vnet::npm::kP2PKindStun, 30000},
      {"lan", vnet::npm::kP2PKindLocal, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reports_ = Reports();
    auto script = factory_->Next();
    // The script translates the time-out code into an error code and a detail code, and the report
    // must carry both translated values.
    script->mapError[kErrP2PConnectTimeout] = {-600777, 42};
    // Four waiting answers for three passes, so the connect can't succeed by running out of
    // script.
    script->Queue("connecting", {kStepAgain, kStepAgain, kStepAgain, kStepAgain});
    P2PParams params = Params(c.kind, 3);
    params.connectTimeoutMs = 0;  // the kind's default
    const int32_t id = Connect(params);
    context_->Process();
    clock_.AdvanceMs(c.timeoutMs - 1);
    context_->Process();
    EXPECT_TRUE(reports_.results.empty());
    // The 0 passed in has been replaced by the kind's default in the service's own parameters.
    EXPECT_EQ(Service(id)->Params()->connectTimeoutMs, c.timeoutMs);
    // One millisecond is left of the time-out, and that is what the context asks to sleep.
    EXPECT_EQ(context_->GetNextTimeout(), 1);
    clock_.AdvanceMs(1);
    context_->Process();
    ASSERT_EQ(reports_.results.size(), 1u);
    EXPECT_EQ(reports_.results[0].errorCode, -600777);
    EXPECT_EQ(reports_.results[0].detailCode, 42);
    // A failed result carries no buffer to write into.
    EXPECT_FALSE(reports_.results[0].sendBuffer);
    // A timed-out service is gone in the pass that reports it, whereas one that breaks after
    // connecting stays listed in the error state.
    EXPECT_FALSE(Service(id));
  }
}

// The restart answer is given once; later visits to the connecting step get the script's default
// answer.
TEST_F(ServicesTest, RestartTakesEffectAtTheNextStepWithItsLine) {
  zeltest::LogCapture log;
  auto script = factory_->Next();
  script->Queue("connecting", {kStepRestart});
  const int32_t id = Connect(Params(vnet::npm::kP2PKindLocal, 3));
  context_->Process();  // 11 -> 4
  context_->Process();  // 4 answers restart: scheduled only
  EXPECT_EQ(Service(id)->State(), kStateConnecting);
  // The text must match the logged line letter for letter, so its spelling has to follow the
  // service's.
  EXPECT_EQ(log.Count("P2PServie change state from 4(Connecting) to 11(Local get peer addr)"), 0);
  // Zero means that the next pass is due at once: a scheduled restart doesn't wait for a timer.
  EXPECT_EQ(context_->GetNextTimeout(), 0);
  context_->Process();  // back at 11, whose step runs at once again
  EXPECT_EQ(log.Count("P2PServie change state from 4(Connecting) to 11(Local get peer addr)"), 1);
  // One connect for each visit to state 11, the second being the restart.
  EXPECT_EQ(script->CallCount("connect"), 2);
}

// Once success has been reported, an error must arrive through the broken callback and not as a
// second result.
TEST_F(ServicesTest, ErrorsAfterConnectingAreBrokenReports) {
  struct Case {
    const char* name;
    int32_t kind;
    bool preConnect;
  };
  const Case cases[] = {
      {"lan", vnet::npm::kP2PKindLocal, false},
      {"relay", vnet::npm::kP2PKindRelay, false},
      // Connected in pre-relay: the pre-relay step's error also breaks.
      {"pre-relay", vnet::npm::kP2PKindRelay, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reports_ = Reports();
    auto script = factory_->Next();
    // Both steps are scripted to fail; the kind and the pre-connect flag decide which one a case
    // reaches.
    script->Queue("connected", {-600555});
    script->Queue("preRelay", {-600555});
    P2PParams params = Params(c.kind, 3);
    params.preConnect = c.preConnect;
    const int32_t id = Connect(params);
    // Success comes in the second pass. The remaining passes reach the error and would also show a
    // break that was told twice.
    for (int i = 0; i < 4; ++i) context_->Process();
    EXPECT_EQ(reports_.order.substr(0, 1), "R");
    ASSERT_EQ(reports_.broken.size(), 1u);
    EXPECT_EQ(reports_.broken[0].errorCode, -600555);
    EXPECT_EQ(reports_.broken[0].serviceId, id);
    // The service stays registered in the error state until it is destroyed, so those of earlier
    // cases are still listed while later cases run.
    EXPECT_EQ(Service(id)->State(), kStateError);
  }
}

TEST_F(ServicesTest, RelayReportsEveryErrorAfterItsFirstReportAsBroken) {
  // Connected in pre-relay, sent back to the relay server, failing there:
  // a connecting error for the base, a break for the relay.
  auto script = factory_->Next();
  script->Queue("preRelay", {kStepRestart});
  // The first visit succeeds and the second, after the restart, fails.
  script->Queue("getRelayServer", {0, -600555});
  P2PParams params = Params(vnet::npm::kP2PKindRelay, 3);
  params.preConnect = true;
  const int32_t id = Connect(params);
  context_->Process();  // 8 -> 9 -> 4
  context_->Process();  // 4 -> 10, reported; restart scheduled
  ASSERT_EQ(reports_.order, "R");
  context_->Process();  // back at 8, which fails
  EXPECT_EQ(Service(id)->State(), kStateError);
  // Judged by state alone the failure would be a connecting error and read "RR"; the success
  // already reported makes it a break.
  EXPECT_EQ(reports_.order, "RB");
  ASSERT_EQ(reports_.broken.size(), 1u);
  EXPECT_EQ(reports_.broken[0].errorCode, -600555);
}

TEST_F(ServicesTest, StopInErrorReportsNothingAndGoesAtOnce) {
  auto script = factory_->Next();
  script->Queue("connecting", {-600444});
  // A stop would have to wait for its step here, so leaving at once shows that the error state
  // skips the stop.
  script->stopAtOnce = false;
  const int32_t id = Connect(Params(vnet::npm::kP2PKindLocal, 3));
  context_->Process();
  context_->Process();
  ASSERT_EQ(reports_.results.size(), 1u);
  EXPECT_EQ(reports_.results[0].errorCode, -600444);
  // The report names the state in which the step failed, not the error state entered afterwards.
  EXPECT_EQ(reports_.results[0].state, kStateConnecting);
  context_->DestroyService(id);
  context_->Process();
  EXPECT_FALSE(Service(id));
  EXPECT_EQ(context_->StoppingCount(), 0u);
  // The protocol is never asked to stop, because the service had already ended in error.
  EXPECT_EQ(script->CallCount("stop"), 0);
  EXPECT_EQ(reports_.results.size(), 1u);
}

TEST_F(ServicesTest, GracefulStopStaysInTheStoppingTableUntilItsStepEnds) {
  auto script = factory_->Next();
  script->stopAtOnce = false;
  // Two waiting answers and then the default one make three calls over three passes, the first in
  // the very pass that stops the service.
  script->Queue("stopping", {kStepAgain, kStepAgain});
  const int32_t id = Connect(Params(vnet::npm::kP2PKindLocal, 3));
  context_->Process();
  context_->Process();
  ASSERT_EQ(reports_.results.size(), 1u);
  context_->DestroyService(id);
  context_->Process();  // stopped, then stepped from the stopping table
  EXPECT_EQ(context_->ActiveCount(), 0u);
  EXPECT_EQ(context_->StoppingCount(), 1u);
  // Still found by its id although it is no longer counted as active.
  EXPECT_EQ(Service(id)->State(), kStateToStop);
  context_->Process();
  EXPECT_EQ(context_->StoppingCount(), 1u);
  context_->Process();  // the step answers done: exit
  EXPECT_EQ(context_->StoppingCount(), 0u);
  EXPECT_EQ(script->CallCount("stopping"), 3);
  EXPECT_EQ(reports_.order, "R");  // nothing reported after the stop
}

// A retryable error leaves the bytes for the next pass without a report; another error breaks the
// service. Neither removes bytes from the buffer.
TEST_F(ServicesTest, SendPumpKeepsBytesOnRetryableErrorsAndReportsOthers) {
  struct Case {
    const char* name;
    int32_t error;
    bool broken;
  };
  const Case cases[] = {
      {"buffer full", vutil::kErrBufferFull, false},
      {"lookup pending", vutil::kErrLookupPending, false},
      {"send failed", vutil::kErrSendFailed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reports_ = Reports();
    auto script = factory_->Next();
    // Only the first send fails; the following one takes the bytes.
    script->sendResults.push_back(vutil::Result<int32_t>::Error(c.error));
    const int32_t id = Connect(Params(vnet::npm::kP2PKindLocal, 3));
    context_->Process();
    context_->Process();
    ASSERT_EQ(reports_.results.size(), 1u);
    auto send = reports_.results[0].sendBuffer;
    ASSERT_FALSE(send->Write("abc", 3).has_value());
    // Bytes waiting in the buffer make the next pass due at once.
    EXPECT_EQ(context_->GetNextTimeout(), 0);
    context_->Process();
    EXPECT_EQ(reports_.broken.size(), c.broken ? 1u : 0u);
    // Size 3 is expected for the failed send too: bytes leave the buffer only when the protocol
    // has taken them.
    EXPECT_EQ(send->Size(), 3);  // nothing consumed
    if (!c.broken) {
      context_->Process();  // tried again, taken
      EXPECT_EQ(script->sent, "abc");
      EXPECT_EQ(send->Size(), 0);
    }
    // Ends this case's service before the next case connects on the same context.
    context_->DestroyService(id);
    context_->Process();
  }
}

// The first write opens the header gate. The third pass spends itself on the header and sends
// nothing, and the fourth sends "x".
TEST_F(ServicesTest, StunWithoutHeaderAtConnectSendsTheHeaderBeforeTheFirstBytes) {
  auto script = factory_->Next();
  const int32_t id = Connect(Params(vnet::npm::kP2PKindStun, 3));
  context_->Process();
  context_->Process();
  ASSERT_EQ(reports_.results.size(), 1u);
  ASSERT_FALSE(reports_.results[0].sendBuffer->Write("x", 1).has_value());
  context_->Process();  // the gate moves to the header state, whose step ends at once
  EXPECT_EQ(Service(id)->State(), kStateConnected);
  EXPECT_EQ(script->sent, "");
  context_->Process();
  EXPECT_EQ(script->sent, "x");
  // The header goes out once, not before each write.
  EXPECT_EQ(script->CallCount("streamHeader"), 1);
}

TEST_F(ServicesTest, ProtocolsThatStreamAtConnectGetTheirExtrasRightAfterSuccess) {
  struct Case {
    const char* name;
    int32_t kind;
    int32_t stateAfterSuccess;
    std::string order;
  };
  const Case cases[] = {
      // The stream header follows the success report at once.
      {"stun header at connect", vnet::npm::kP2PKindStun, kStateStunSendStreamHeader, "R"},
      // The relay's headers are reported with its success.
      {"relay streams at connect", vnet::npm::kP2PKindRelay, kStateConnected, "RA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reports_ = Reports();
    auto script = factory_->Next();
    // Both flags are set for both kinds, and the table tells what each kind makes of them.
    script->sendsHeaderAtConnect = true;
    script->streamsAtConnect = true;
    script->headers = {{"X-Session", "s"}};
    // One waiting answer holds the header step long enough for its state to be seen after the
    // success.
    script->Queue("streamHeader", {kStepAgain});
    P2PParams params = Params(c.kind, 3);
    params.readTimeoutMs = 4500;
    const int32_t id = Connect(params);
    context_->Process();
    context_->Process();
    EXPECT_EQ(Service(id)->State(), c.stateAfterSuccess);
    EXPECT_EQ(reports_.order, c.order);
    ASSERT_FALSE(script->readTimeouts.empty());
    // The read time-out from the request must be the last one handed to the protocol.
    EXPECT_EQ(script->readTimeouts.back(), 4500);
    // The first bytes go out without a gate step of their own.
    ASSERT_FALSE(reports_.results.at(0).sendBuffer->Write("z", 1).has_value());
    // Two passes leave room for the header step to finish and for the bytes to be sent.
    context_->Process();
    context_->Process();
    EXPECT_EQ(Service(id)->State(), kStateConnected);
    EXPECT_EQ(script->sent, "z");
  }
}

TEST_F(ServicesTest, PreRelayHandOverRenewsTheStartAndLeavesPreRelay) {
  auto script = factory_->Next();
  // These answers serve the second and third pass, so the fourth gets the default one, done, and
  // leaves the pre-relay state.
  script->Queue("preRelay", {kStepAgain, kStepAgain});
  P2PParams params = Params(vnet::npm::kP2PKindRelay, 3);
  params.preConnect = true;
  const int32_t id = Connect(params);
  context_->Process();
  context_->Process();
  ASSERT_EQ(Service(id)->State(), kStatePreRelayConnected);
  // Not under the connect time-out while pre-connected.
  clock_.AdvanceMs(60000);
  context_->Process();
  // 60 seconds is far beyond the relay's 10-second connect time-out, yet the one success stays the
  // only result.
  EXPECT_TRUE(reports_.results.size() == 1 && reports_.results[0].errorCode == 0);
  // The first bytes written by the requester start the hand-over.
  ASSERT_FALSE(reports_.results[0].sendBuffer->Write("go", 2).has_value());
  context_->Process();  // hand-over, then the pre-relay step answers done
  EXPECT_TRUE(script->leftPreRelay);
  EXPECT_EQ(Service(id)->State(), kStateConnected);
  // The hand-over pass sends nothing; the bytes wait in the buffer for the next pass.
  EXPECT_EQ(script->sent, "");
  context_->Process();
  EXPECT_EQ(script->sent, "go");
}

TEST_F(ServicesTest, ReuseWithoutACallableChangesNothing) {
  zeltest::LogCapture log;
  factory_->Next();
  const int32_t id = Connect(Params(vnet::npm::kP2PKindLocal, 3));
  context_->Process();
  context_->Process();
  auto send = reports_.results.at(0).sendBuffer;
  // Gives the buffer content, so that reuse is asked of a service with bytes still pending.
  ASSERT_FALSE(send->Write("ab", 2).has_value());
  context_->ReuseService(id, nullptr);
  context_->Process();
  // A null callable is refused with one log line, and the service must still accept the proper
  // reuse that follows.
  EXPECT_EQ(log.Count("reuse without a callable"), 1);
  int reused = 0;
  context_->ReuseService(id, [&] { ++reused; });
  context_->Process();
  EXPECT_EQ(reused, 1);
}

}  // namespace
}  // namespace vnet::p2p
