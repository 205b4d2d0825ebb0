// Moves between relay and P2P through the real service and businesses, on
// the pipe-manager fake with a recording framing and a manual clock: the
// test plays the media master thread and the device (it answers the start
// requests and hands the businesses stream bytes as the framing would).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/result_codes.h"
#include "foundation/system_buffer.h"
#include "media/transport/http_handler.h"
#include "media/transport/net_device_business.h"
#include "media/transport/net_device_service.h"
#include "media/transport/stream_data_handlers.h"
#include "media/transport/stream_request_fields.h"
#include "media/transport/switch_config.h"
#include "media/transport/tests/transport_doubles.h"
#include "net/npm/p2p_records.h"
#include "tests/support/fake_pipe_manager.h"
#include "tests/support/test_support.h"

namespace vmedia::transport {
namespace {

using test::makeParam;
using vnet::npm::kKindRelay;
using vnet::npm::kKindStunPunch;
using vutil::container::SystemBuffer;

std::shared_ptr<SystemBuffer> ring(int size) {
  auto buffer = std::make_shared<SystemBuffer>();
  buffer->Allocate(size);
  return buffer;
}

// The break a P2P pipe reports when its stream timed out.
vnet::npm::PipeBrokenInfo p2pTimedOut(int32_t pipeId, int32_t code = vutil::kErrTimedOut) {
  vnet::npm::PipeBrokenInfo info;
  info.pipeId = pipeId;
  info.iRet = code;
  info.kind = kKindStunPunch;
  return info;
}

// A client with a large buffer, and the key it was last given.
struct Client : test::LinkerClient {
  Client() : LinkerClient(1 << 20) {}
  SessionKey key() const {
    const auto ids = All<SessionIDInfo>();
    return ids.empty() ? SessionKey{} : ids.back().key;
  }
  std::vector<P2PSwitchInfo> switches() const { return All<P2PSwitchInfo>(); }
  std::vector<SessionP2PInfo> reports() const { return All<SessionP2PInfo>(); }
};

class BusinessSwitchingTest : public ::testing::Test {
 protected:
  // A command-based live view over relay that tries P2P every
  // interval × base^n seconds.
  SessionParam RelayParam(int32_t interval = 10, int32_t base = 2, const std::string& version = "1.5") {
    auto param = makeParam("devA", kSessionPreview, version, kKindRelay, {1});
    param.r2pSwitchConfig = std::make_shared<R2PSwitchConfig>();
    param.r2pSwitchConfig->Set(interval, base);
    return param;
  }
  void Start(const SessionParam& param, Client& client) {
    ASSERT_TRUE(service_.PostStartSession(param, client.linker, true).ok());
  }
  std::shared_ptr<NetDeviceBusiness> Business(size_t at) {
    return at < service_.businesses().size() ? service_.businesses()[at] : nullptr;
  }
  // The pipe's result, with rings and a connection log, lands on the next
  // step.
  void Build(int32_t pipeId, int32_t kind, int32_t code = 0) {
    auto result = code == 0 ? test::builtPipeWithRings(kind) : test::builtPipe(kind);
    result.iRet = code;
    if (code == 0) {
      auto log = std::make_shared<vnet::npm::P2PLogInfo>();
      log->startTimeMs = vutil::steadyClockMs() + 1;
      result.additional = log;
    }
    fake_.FireResult(pipeId, result);
    fake_.Flush();
    service_.Step();
  }
  void Answer(const std::shared_ptr<NetDeviceBusiness>& business, int seq, const std::string& params) {
    business->OnCommandData(-1, R"({"type":"response","seq":)" + std::to_string(seq) + R"(,"params":)" + params + "}");
  }
  int Deliver(const std::shared_ptr<NetDeviceBusiness>& business, int32_t sessionId, const std::string& bytes) {
    auto taken = business->OnSessionData(sessionId, reinterpret_cast<const uint8_t*>(bytes.data()),
                                         static_cast<int32_t>(bytes.size()), kParserReserve);
    return taken.ok() ? taken.value() : taken.error();
  }
  // Pipe requests that asked for P2P only.
  std::vector<zeltest::FakePipeManager::Call> P2PTries() {
    std::vector<zeltest::FakePipeManager::Call> tries;
    for (const auto& call : fake_.CallsOf("Request")) {
      if (call.value == kKindStunPunch) tries.push_back(call);
    }
    return tries;
  }
  // Runs the clock forward in 100 ms steps, stepping the service (or only
  // one business), until a P2P try goes out (at most limitMs): the steady
  // time it went out at, or -1.
  int64_t UntilNextTry(int64_t limitMs, const std::shared_ptr<NetDeviceBusiness>& only = nullptr) {
    const size_t before = P2PTries().size();
    for (int64_t waited = 0; waited <= limitMs; waited += 100) {
      clock_.AdvanceMs(100);
      if (only) {
        only->Step();
      } else {
        service_.Step();
      }
      if (P2PTries().size() > before) return vutil::steadyClockMs();
    }
    return -1;
  }
  // A relay live view that is running with device session 17.
  std::shared_ptr<NetDeviceBusiness> RunningOnRelay(Client& client, const SessionParam& param) {
    Start(param, client);
    auto relay = Business(0);
    Build(relay->pipeId(), kKindRelay);
    Answer(relay, 0, R"({"error_code":0,"session_id":"17"})");
    return relay;
  }
  // From a running relay view to a P2P pipe built by the first try: the
  // service moved the session, the copy's start is out.
  int32_t MoveToP2P(const std::shared_ptr<NetDeviceBusiness>& relay) {
    EXPECT_GT(UntilNextTry(11000), 0);
    const int32_t p2pPipe = P2PTries().back().pipeId;
    Build(p2pPipe, kKindStunPunch);  // the relay business asks for the move, the service makes it
    EXPECT_EQ(service_.businesses().size(), 2u);
    EXPECT_EQ(relay->SessionAt(0)->switchState(), 1);
    return p2pPipe;
  }

  vutil::ManualClock clock_;
  vutil::ScopedClockOverride override_{clock_};
  zeltest::FakePipeManager fake_;
  std::shared_ptr<test::FramingLog> framing_ = std::make_shared<test::FramingLog>();
  NetDeviceService service_{&fake_, test::recordingFraming(framing_)};
};

// The tries come interval × base^n seconds after the previous one (the
// first after the relay pipe's adoption); a request at service level 4, or
// settings below 1, never tries.
TEST_F(BusinessSwitchingTest, P2PTriesComeAtIntervalTimesBaseToTheN) {
  Client client;
  const auto param = RelayParam(10, 2);
  auto relay = RunningOnRelay(client, param);
  int64_t previous = vutil::steadyClockMs();
  for (int64_t wait : {10000, 20000, 40000}) {
    const int64_t at = UntilNextTry(wait + 1000);
    ASSERT_GT(at, 0) << wait;
    EXPECT_GT(at - previous, wait);
    EXPECT_LE(at - previous, wait + 100);
    previous = at;
  }
  EXPECT_EQ(relay->SessionAt(0)->r2pTrySwitchCount(), 3);
  EXPECT_TRUE(client.finishes.empty());
  param.r2pSwitchConfig->Set(0, 0);  // the player turns the tries off while the session runs

  struct Case {
    const char* what;
    int32_t serviceLevel;
    int32_t interval;
    int32_t base;
  };
  for (const Case& c : {Case{"service level 4", 4, 10, 2}, Case{"interval 0", -1, 0, 2}, Case{"base 0", -1, 10, 0}}) {
    Client other;
    auto otherParam = RelayParam(c.interval, c.base);
    fields::key(*otherParam.args) = c.what;
    otherParam.devParam->device.devID = c.what;
    fields::serviceLevel(*otherParam.args) = c.serviceLevel;
    const size_t tries = P2PTries().size();
    Start(otherParam, other);
    auto business = service_.businesses().back();
    Build(business->pipeId(), kKindRelay);
    Answer(business, 0, R"({"error_code":0,"session_id":"18"})");
    EXPECT_EQ(UntilNextTry(100000, business), -1) << c.what;
    EXPECT_EQ(P2PTries().size(), tries) << c.what;
  }
}

// The whole move of a command-based live view: the P2P result makes the
// relay business ask for the move, the copy starts on a new P2P business
// that took the pipe over, its bytes wait until enough arrived, then the
// client reads the P2P stream under its new key and the relay business
// ends and closes its pipe. Nothing the client was given is lost or
// repeated.
TEST_F(BusinessSwitchingTest, RelayViewMovesToP2PWithoutLosingBytes) {
  Client client;
  auto relay = RunningOnRelay(client, RelayParam());
  const int32_t relayPipe = relay->pipeId();
  EXPECT_EQ(Deliver(relay, 17, "relay-1|"), 8);
  const int32_t p2pPipe = MoveToP2P(relay);
  auto p2p = Business(1);
  ASSERT_TRUE(p2p);
  EXPECT_EQ(p2p->connectType(), kKindStunPunch);
  EXPECT_EQ(p2p->pipeId(), p2pPipe);
  EXPECT_EQ(fake_.CallsOf("UpdateUserParams").size(), 1u);
  ASSERT_EQ(fake_.CallsOf("UpdateUsing").size(), 1u);
  EXPECT_EQ(fake_.CallsOf("UpdateUsing")[0].value, 1);
  auto copy = p2p->SessionAt(0);
  EXPECT_EQ(copy->switchState(), 2);
  EXPECT_EQ(copy->state(), kStateStartSent);
  EXPECT_EQ(copy->startRequestTime(), relay->p2pBuiltAt());
  EXPECT_EQ(client.key().businessId, relay->businessId());  // the client still addresses the relay side
  EXPECT_NE(framing_->commands.back().find(R"("preview")"), std::string::npos);

  Answer(p2p, 0, R"({"error_code":0,"session_id":"21"})");
  EXPECT_EQ(copy->state(), kStateRunning);
  // The relay stream goes on; the copy's bytes wait in the framing.
  EXPECT_EQ(Deliver(relay, 17, "relay-2|"), 8);
  EXPECT_EQ(Deliver(p2p, 21, "p2p-1|"), -4);
  p2p->OnEnoughData();
  EXPECT_EQ(copy->switchState(), 0);
  EXPECT_EQ(relay->SessionAt(0)->switchState(), 4);
  EXPECT_EQ(client.key().businessId, p2p->businessId());
  EXPECT_EQ(client.Count(kInfoSessionIdChanged), 1);
  ASSERT_EQ(client.switches().size(), 1u);
  EXPECT_EQ(client.switches()[0].direction, 1);
  EXPECT_EQ(client.switches()[0].stopReason, 0);
  EXPECT_GE(client.switches()[0].endTime, client.switches()[0].startTime);
  EXPECT_EQ(Deliver(relay, 17, "late relay bytes"), 16);  // taken and dropped
  EXPECT_EQ(Deliver(p2p, 21, "p2p-1|"), 6);
  EXPECT_EQ(client.Bytes(), "relay-1|relay-2|p2p-1|");

  service_.Step();  // the relay business ends: its pipe is closed, the client hears of the end of the move
  ASSERT_EQ(service_.businesses().size(), 1u);
  EXPECT_EQ(service_.businesses()[0], p2p);
  ASSERT_EQ(fake_.CallsOf("ClosePipe").size(), 1u);
  EXPECT_EQ(fake_.CallsOf("ClosePipe")[0].pipeId, relayPipe);
  EXPECT_EQ(client.Count(kInfoConnectStatus), 1);
  EXPECT_TRUE(client.finishes.empty());
}

// While the copy starts, the client's stop and seek reach both sides.
TEST_F(BusinessSwitchingTest, StopAndSeekOfAMovingSessionReachItsCopy) {
  Client client;
  auto relay = RunningOnRelay(client, RelayParam());
  MoveToP2P(relay);
  auto p2p = Business(1);
  Answer(p2p, 0, R"({"error_code":0,"session_id":"21"})");
  const size_t sent = framing_->commands.size();
  PlayOptions seek;
  seek.startTime = 5000;
  relay->ChangePlayOption(0, client.linker->id, seek);
  ASSERT_EQ(framing_->commands.size(), sent + 2);  // one play request per side
  EXPECT_NE(framing_->commands[sent].find(R"("play")"), std::string::npos);
  EXPECT_GE(p2p->SessionAt(0)->waitCmdSeq(), 0);  // the copy drops bytes until its answer

  relay->StopSession(0, client.linker->id, 0);
  EXPECT_EQ(relay->SessionAt(0)->switchState(), 0);
  EXPECT_FALSE(p2p->SessionAt(0)->HasPartner());
  EXPECT_NE(framing_->commands.back().find(R"("stop")"), std::string::npos);
  EXPECT_EQ(client.finishes, std::vector<int32_t>{0});  // once, from the session the client knows
}

// A failed copy start leaves the relay stream running and asks for the
// move again 5 s later; all sessions paused when the P2P pipe arrives: no
// move, the pipe is released.
TEST_F(BusinessSwitchingTest, AFailedCopyRetriesAfterFiveSecondsAndPausedSessionsStay) {
  Client client;
  auto relay = RunningOnRelay(client, RelayParam());
  MoveToP2P(relay);
  auto p2p = Business(1);
  Answer(p2p, 0, R"({"error_code":-52410})");
  auto session = relay->SessionAt(0);
  EXPECT_EQ(session->switchState(), 3);
  const int64_t retryAt = session->switchRetryAt();
  EXPECT_EQ(retryAt, vutil::steadyClockMs() / 1000 + 5);
  // The failure is reported on the copy's side, which its client never hears.
  ASSERT_EQ(client.switches().size(), 0u);
  EXPECT_TRUE(client.finishes.empty());
  EXPECT_EQ(Deliver(relay, 17, "still relay"), 11);
  EXPECT_EQ(client.Bytes(), "still relay");

  clock_.AdvanceMs(4000);
  EXPECT_EQ(relay->Step(), 0);
  clock_.AdvanceMs(1000);
  EXPECT_EQ(relay->Step(), 1);  // the service is asked again
  EXPECT_EQ(session->switchRetryAt(), retryAt + 5);

  // Paused: the next P2P pipe is not taken.
  Client paused;
  auto param = RelayParam();
  fields::key(*param.args) = "devP";
  param.devParam->device.devID = "devP";
  Start(param, paused);
  auto business = service_.businesses().back();
  Build(business->pipeId(), kKindRelay);
  Answer(business, 0, R"({"error_code":0,"session_id":"30"})");
  business->Pause(0, paused.linker->id);
  const size_t businesses = service_.businesses().size();
  const size_t tries = P2PTries().size();
  ASSERT_GT(UntilNextTry(11000, business), 0);
  ASSERT_EQ(P2PTries().size(), tries + 1);
  const size_t released = fake_.CallsOf("UpdateUsing").size();
  fake_.FireResult(P2PTries().back().pipeId, test::builtPipeWithRings(kKindStunPunch, 4096));
  fake_.Flush();
  EXPECT_EQ(business->Step(), 0);
  ASSERT_EQ(fake_.CallsOf("UpdateUsing").size(), released + 1);
  EXPECT_EQ(fake_.CallsOf("UpdateUsing").back().value, 0);
  EXPECT_EQ(service_.businesses().size(), businesses);
  EXPECT_EQ(business->SessionAt(0)->switchState(), 0);
}

// A background P2P try that fails leaves the relay stream alone, for the
// HTTP device as for the command-based one.
TEST_F(BusinessSwitchingTest, AFailedP2PTryLeavesTheRelayStreamRunning) {
  for (const char* version : {"1.5", "0.9"}) {
    SCOPED_TRACE(version);
    Client client;
    auto param = RelayParam(10, 2, version);
    fields::key(*param.args) = version;
    param.devParam->device.devID = version;
    Start(param, client);
    auto relay = service_.businesses().back();
    Build(relay->pipeId(), kKindRelay);
    if (relay->versionCode() != 1) Answer(relay, 0, R"({"error_code":0,"session_id":"17"})");
    const size_t closed = fake_.CallsOf("ClosePipe").size();
    const size_t requests = fake_.CallsOf("Request").size();
    ASSERT_GT(UntilNextTry(11000, relay), 0);
    for (int32_t code : {int32_t{vutil::kErrP2PConnectTimeout}, int32_t{-20002}, int32_t{-600301}}) {
      Build(P2PTries().back().pipeId, kKindStunPunch, code);
    }
    EXPECT_EQ(relay->connectType(), kKindRelay);
    EXPECT_EQ(relay->exitCode(), 0);
    EXPECT_EQ(fake_.CallsOf("ClosePipe").size(), closed);
    EXPECT_EQ(fake_.CallsOf("Request").size(), requests + 1);  // only the try itself
    EXPECT_TRUE(client.finishes.empty());
    const int32_t id = relay->versionCode() == 1 ? 2147483646 : 17;
    EXPECT_EQ(Deliver(relay, id, "on"), 2);
  }
}

// A P2P break with -600103 moves the command-based session to a new relay
// business: the client gets its new key, the P2P report closes with the
// move (kind 5), the end of the move (kind 9) and, once the relay pipe is
// adopted, the move's result (kind 6); the device hears the stop of the
// P2P session.
TEST_F(BusinessSwitchingTest, AP2PBreakMovesTheSessionsToANewRelayBusiness) {
  Client client;
  auto param = makeParam("devA", kSessionPreview, "1.5", kKindStunPunch, {1});
  Start(param, client);
  auto p2p = Business(0);
  Build(p2p->pipeId(), kKindStunPunch);
  Answer(p2p, 0, R"({"error_code":0,"session_id":"17"})");
  const size_t sent = framing_->commands.size();

  fake_.FireBroken(p2p->pipeId(), p2pTimedOut(p2p->pipeId()));
  fake_.Flush();
  service_.Step();
  ASSERT_EQ(service_.businesses().size(), 2u);
  auto relay = Business(1);
  EXPECT_EQ(relay->tryType(), kKindRelay);
  EXPECT_EQ(relay->switchReport().kind, 2);
  EXPECT_EQ(fake_.CallsOf("Request").back().value, kKindRelay);
  EXPECT_EQ(client.key().businessId, relay->businessId());
  EXPECT_EQ(client.Count(kInfoSessionIdChanged), 1);
  ASSERT_EQ(client.reports().size(), 1u);
  EXPECT_EQ(client.reports()[0].connectionKind, kKindStunPunch);
  EXPECT_EQ(client.reports()[0].stopReason, 3);
  EXPECT_EQ(client.Count(kInfoConnectStatus), 1);
  ASSERT_EQ(framing_->commands.size(), sent + 1);
  EXPECT_NE(framing_->commands.back().find(R"("stop")"), std::string::npos);
  EXPECT_TRUE(client.finishes.empty());

  Build(relay->pipeId(), kKindRelay);
  ASSERT_EQ(client.switches().size(), 1u);
  EXPECT_EQ(client.switches()[0].direction, 2);
  EXPECT_EQ(client.switches()[0].stopReason, 0);
  EXPECT_EQ(relay->switchReport().kind, 0);
  Answer(relay, 0, R"({"error_code":0,"session_id":"19"})");
  EXPECT_EQ(relay->SessionAt(0)->state(), kStateRunning);
  EXPECT_EQ(Deliver(relay, 19, "relay"), 5);
  EXPECT_EQ(client.Bytes(), "relay");
  EXPECT_TRUE(client.finishes.empty());
}

// Which breaks of a running P2P view move it to relay: a stream that
// stopped while datagrams still came, and a path that went silent
// altogether (dropped on the way); a lost connection is rebuilt as asked.
TEST_F(BusinessSwitchingTest, AStalledP2PStreamMovesToRelayAndALostOneIsRebuilt) {
  // A device of each case's own, so no case's business serves another.
  const struct {
    const char* device;
    int32_t code;
    bool moves;
  } cases[] = {{"devA", vutil::kErrTimedOut, true},
               {"devB", vutil::kErrPeerSilent, true},
               {"devC", vutil::kErrConnectionLost, false}};
  std::vector<std::unique_ptr<Client>> clients;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    clients.push_back(std::make_unique<Client>());
    Client& client = *clients.back();
    Start(makeParam(c.device, kSessionPreview, "1.5", kKindStunPunch, {1}), client);
    auto p2p = Business(service_.businesses().size() - 1);
    Build(p2p->pipeId(), kKindStunPunch);
    Answer(p2p, 0, R"({"error_code":0,"session_id":"17"})");
    fake_.FireBroken(p2p->pipeId(), p2pTimedOut(p2p->pipeId(), c.code));
    fake_.Flush();
    service_.Step();
    if (c.moves) {
      EXPECT_EQ(p2p->finishReason(), vutil::kErrMovedToRelay);
      EXPECT_EQ(fake_.CallsOf("Request").back().value, kKindRelay);
      EXPECT_NE(client.key().businessId, p2p->businessId());
    } else {
      EXPECT_NE(p2p->finishReason(), vutil::kErrMovedToRelay);
      EXPECT_EQ(fake_.CallsOf("Request").back().value, kKindStunPunch);
    }
  }
}

// A session whose start the device had not answered when the P2P pipe
// broke moves too; the P2P business, left with nothing on a dead pipe,
// ends and closes it.
TEST_F(BusinessSwitchingTest, ABreakBeforeTheStartAnswerMovesAndEndsTheP2PBusiness) {
  Client client;
  Start(makeParam("devA", kSessionPreview, "1.5", kKindStunPunch, {1}), client);
  auto p2p = Business(0);
  const int32_t p2pPipe = p2p->pipeId();
  Build(p2pPipe, kKindStunPunch);
  ASSERT_EQ(p2p->SessionAt(0)->state(), kStateStartSent);
  fake_.FireBroken(p2pPipe, p2pTimedOut(p2pPipe));
  fake_.Flush();
  service_.Step();  // the move
  EXPECT_FALSE(p2p->HasActiveSession());
  service_.Step();  // the P2P business ends
  ASSERT_EQ(service_.businesses().size(), 1u);
  EXPECT_NE(service_.businesses()[0], p2p);
  EXPECT_EQ(client.key().businessId, service_.businesses()[0]->businessId());
  ASSERT_EQ(fake_.CallsOf("ClosePipe").size(), 1u);
  EXPECT_EQ(fake_.CallsOf("ClosePipe")[0].pipeId, p2pPipe);
  EXPECT_TRUE(client.finishes.empty());
}

// An HTTP device moves inside its business: the P2P pipe becomes a second
// connection that holds its bytes back until 40960 are buffered; then the
// framings swap, the relay pipe is stopped and the client reads on, after
// the stream marker, from the P2P connection.
TEST_F(BusinessSwitchingTest, AnHttpDeviceSwitchesOverItsSecondConnection) {
  const auto param = RelayParam(10, 2, "0.9");
  auto business = std::make_shared<NetDeviceBusiness>(&fake_, param, 7, makeStreamDataHandler);
  Client client;
  ASSERT_EQ(business->StartSession(param, client.linker, -1, nullptr, 0), 0);
  auto write = [&](const std::shared_ptr<SystemBuffer>& to, const std::string& bytes) {
    ASSERT_FALSE(to->Write(bytes.data(), static_cast<int>(bytes.size())));
    business->Step();
  };
  auto relay = test::builtPipe(kKindRelay);
  auto relayRecv = ring(65536);
  relay.connection = relayRecv;
  relay.companion = ring(4096);
  fake_.FireResult(business->pipeId(), relay);
  fake_.Flush();
  business->Step();
  const int32_t relayPipe = business->pipeId();
  write(relayRecv, "relay-1|");

  ASSERT_GT(UntilNextTry(11000, business), 0);
  const int32_t p2pPipe = P2PTries().back().pipeId;
  auto p2p = test::builtPipe(kKindStunPunch);
  auto p2pRecv = ring(131072);
  p2p.connection = p2pRecv;
  p2p.companion = ring(4096);
  fake_.FireResult(p2pPipe, p2p);
  fake_.Flush();
  business->Step();
  EXPECT_EQ(business->connectType(), kKindRelay);
  const std::string held(40959, 'p');
  write(p2pRecv, held);
  write(relayRecv, "relay-2|");
  EXPECT_EQ(client.Bytes(), "relay-1|relay-2|");  // one byte short of enough: the P2P bytes wait
  EXPECT_TRUE(fake_.CallsOf("StopPipe").empty());

  write(p2pRecv, "q");
  EXPECT_EQ(business->connectType(), kKindStunPunch);
  EXPECT_EQ(business->pipeId(), p2pPipe);
  ASSERT_EQ(fake_.CallsOf("StopPipe").size(), 1u);
  EXPECT_EQ(fake_.CallsOf("StopPipe")[0].pipeId, relayPipe);
  EXPECT_EQ(fake_.CallsOf("StopPipe")[0].value, kKindRelay);
  EXPECT_EQ(client.switches().size(), 1u);
  write(relayRecv, "late relay");
  const std::string bytes = client.Bytes();
  ASSERT_EQ(bytes.size(), 16u + kStatusBlockSize + held.size() + 1);
  EXPECT_EQ(bytes.substr(0, 16), "relay-1|relay-2|");
  EXPECT_EQ(static_cast<uint8_t>(bytes[16]), 0x47);  // the marker's two null packets
  EXPECT_EQ(bytes.substr(16 + kStatusBlockSize), held + "q");
  EXPECT_TRUE(client.finishes.empty());
}

// A command-based view that asked for relay and P2P at once and got the
// P2P result first: the pipe goes to a P2P business for a move while the
// relay result is awaited. The relay result then reaches the business that
// holds the pipe, which drops that part; once the copy has enough data the
// client reads P2P and the relay business ends without closing the pipe
// the P2P stream runs on.
TEST_F(BusinessSwitchingTest, AnEarlyP2PResultIsMovedWhileRelayIsAwaited) {
  Client client;
  Start(makeParam("devA", kSessionPreview, "1.5", kKindRelay | kKindStunPunch, {1}), client);
  auto relay = Business(0);
  const int32_t pipe = relay->pipeId();
  Build(pipe, kKindStunPunch);
  ASSERT_EQ(service_.businesses().size(), 2u);
  auto p2p = Business(1);
  EXPECT_EQ(relay->connectType(), 0);
  EXPECT_EQ(relay->SessionAt(0)->switchState(), 1);
  EXPECT_EQ(p2p->connectType(), kKindStunPunch);
  EXPECT_EQ(p2p->pipeId(), pipe);
  auto copy = p2p->SessionAt(0);
  EXPECT_EQ(copy->switchState(), 2);
  EXPECT_EQ(copy->state(), kStateStartSent);
  EXPECT_EQ(client.key().businessId, relay->businessId());
  const size_t sent = framing_->commands.size();

  Build(pipe, kKindRelay);  // the relay part of the pipe answers late
  EXPECT_EQ(relay->connectType(), 0);
  EXPECT_EQ(p2p->connectType(), kKindStunPunch);
  ASSERT_EQ(fake_.CallsOf("StopPipe").size(), 1u);
  EXPECT_EQ(fake_.CallsOf("StopPipe")[0].pipeId, pipe);
  EXPECT_EQ(fake_.CallsOf("StopPipe")[0].value, kKindRelay);
  EXPECT_EQ(framing_->commands.size(), sent);  // no start on the relay side

  Answer(p2p, 0, R"({"error_code":0,"session_id":"21"})");
  EXPECT_EQ(Deliver(p2p, 21, "p2p-1|"), -4);
  p2p->OnEnoughData();
  EXPECT_EQ(relay->SessionAt(0)->switchState(), 4);
  EXPECT_EQ(client.key().businessId, p2p->businessId());
  EXPECT_EQ(Deliver(p2p, 21, "p2p-1|"), 6);
  service_.Step();
  ASSERT_EQ(service_.businesses().size(), 1u);
  EXPECT_EQ(service_.businesses()[0], p2p);
  EXPECT_TRUE(fake_.CallsOf("ClosePipe").empty());
  EXPECT_EQ(fake_.CallsOf("StopPipe").back().value, kKindRelay);
  EXPECT_EQ(client.Bytes(), "p2p-1|");
  EXPECT_TRUE(client.finishes.empty());
}

// While the relay result is awaited after an early move: a relay failure
// leaves the copy streaming; a P2P break or a failed copy start gives the
// session back to the relay business, which, left without a pipe of its
// own, asks for a relay one and plays on.
TEST_F(BusinessSwitchingTest, AnEarlyMoveSurvivesARelayFailureAndFallsBackWithoutP2P) {
  enum class Event { kRelayFails, kP2PBreaks, kCopyFails };
  for (const Event event : {Event::kRelayFails, Event::kP2PBreaks, Event::kCopyFails}) {
    SCOPED_TRACE(static_cast<int>(event));
    zeltest::FakePipeManager fake;
    NetDeviceService service{&fake, test::recordingFraming(framing_)};
    Client client;
    ASSERT_TRUE(service
                    .PostStartSession(makeParam("devA", kSessionPreview, "1.5", kKindRelay | kKindStunPunch, {1}),
                                      client.linker, true)
                    .ok());
    auto relay = service.businesses()[0];
    const int32_t pipe = relay->pipeId();
    auto fire = [&](int32_t id, int32_t kind, int32_t code) {
      auto result = code == 0 ? test::builtPipeWithRings(kind) : test::builtPipe(kind);
      result.iRet = code;
      fake.FireResult(id, result);
      fake.Flush();
      service.Step();
    };
    fire(pipe, kKindStunPunch, 0);
    ASSERT_EQ(service.businesses().size(), 2u);
    auto p2p = service.businesses()[1];
    if (event == Event::kRelayFails) {
      Answer(p2p, 0, R"({"error_code":0,"session_id":"21"})");
      fire(pipe, kKindRelay, vutil::kErrP2PConnectTimeout);
      service.Step();
      EXPECT_EQ(p2p->SessionAt(0)->state(), kStateRunning);
      EXPECT_EQ(relay->SessionAt(0)->switchState(), 1);
      EXPECT_EQ(fake.CallsOf("Request").size(), 1u);
      p2p->OnEnoughData();
      EXPECT_EQ(Deliver(p2p, 21, "p2p|"), 4);
      EXPECT_EQ(client.Bytes(), "p2p|");
      EXPECT_TRUE(client.finishes.empty());
      continue;
    }
    if (event == Event::kP2PBreaks) {
      Answer(p2p, 0, R"({"error_code":0,"session_id":"21"})");
      fake.FireBroken(pipe, p2pTimedOut(pipe));
      fake.Flush();
    } else {
      Answer(p2p, 0, R"({"error_code":-52410})");
      EXPECT_EQ(relay->SessionAt(0)->switchState(), 3);
    }
    service.Step();  // the P2P business gives the session back
    service.Step();  // the relay business finds its pipe gone and asks anew
    if (event == Event::kP2PBreaks) {
      // The P2P business, left with nothing on a dead pipe, ends and closes it.
      EXPECT_EQ(service.businesses().size(), 1u);
      ASSERT_EQ(fake.CallsOf("ClosePipe").size(), 1u);
      EXPECT_EQ(fake.CallsOf("ClosePipe")[0].pipeId, pipe);
    }
    EXPECT_EQ(service.businesses()[0], relay);
    ASSERT_EQ(fake.CallsOf("Request").size(), 2u);
    EXPECT_EQ(fake.CallsOf("Request")[1].value, kKindRelay);
    EXPECT_EQ(relay->SessionAt(0)->switchState(), 0);
    const int32_t again = relay->pipeId();
    EXPECT_NE(again, pipe);
    fire(again, kKindRelay, 0);
    EXPECT_EQ(relay->connectType(), kKindRelay);
    Answer(relay, 0, R"({"error_code":0,"session_id":"19"})");
    EXPECT_EQ(relay->SessionAt(0)->state(), kStateRunning);
    EXPECT_EQ(Deliver(relay, 19, "relay|"), 6);
    EXPECT_EQ(client.Bytes(), "relay|");
    EXPECT_TRUE(client.finishes.empty());
  }
}

}  // namespace
}  // namespace vmedia::transport
