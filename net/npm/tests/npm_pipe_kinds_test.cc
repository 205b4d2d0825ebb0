// The pipes on their own, driven as the manager drives them, against a P2P
// context that records what it is asked: version codes, timing on the
// manual clock (expiry, back-off, pre-relay lifetime, wake-up times), the
// pipe list at capacity 2 and the version-1 STUN pipe.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "net/npm/npm_errors.h"
#include "net/npm/pipe_kinds.h"
#include "net/npm/pipe_list.h"
#include "tests/support/test_support.h"

namespace vnet::npm {
namespace {

// Exercises pipe objects without their manager, playing the manager's part through a fake context
// and two helpers. Start takes a pipe through its connect step; Report then sends an outcome
// through the slot's own onResult callback, takes back the message this queues and hands it to
// OnServiceResult. The context gives out service ids and keeps a record of calls, so a test can
// check both the pipe's state and what the pipe asked for. Timing depends on the manual clock,
// which the tests advance by hand. Start has to precede Report, because Report looks up the
// service id that connecting gave to the slot.
class RecordingContext : public P2PContextInterface {
 public:
  std::optional<int32_t> SetCondMutex(std::shared_ptr<vutil::threads::Semaphore>, bool) override {
    return std::nullopt;
  }
  std::optional<int32_t> SetClientInfo(const P2PClientInfo&) override { return std::nullopt; }
  void SetUserParams(const NPMUserParams&) override {}
  std::optional<int32_t> Connect(const P2PParams& params, int32_t* serviceId) override {
    // Stores a copy, so the parameters of an earlier attempt can still be checked after the pipe
    // has changed its own for a later one.
    built.push_back(params);
    *serviceId = nextId++;
    // No error means the attempt has begun, not that it succeeded. The fake reports no result by
    // itself, so a pipe stays connecting until the test calls Report.
    return std::nullopt;
  }
  void DestroyService(int32_t id) override { destroyed.push_back(id); }
  void ReuseService(int32_t id, std::function<void()> reuse) override {
    reused.push_back(id);
    // The completion is kept instead of run, which lets a test look at the pipe between the
    // request and its completion. A later reuse request replaces the one kept here.
    reuseDone = std::move(reuse);
  }
  void UpdatePassword(int32_t, const std::string&) override { ++passwordUpdates; }
  void UpdateTimeout(int32_t, int64_t) override {}
  void UpdateLifeTime(int32_t id) override { lifeTimes.push_back(id); }
  void UpdateServiceType(int32_t, const std::string&) override {}
  void UpdateShare(int32_t, uint8_t, const std::string&, const std::string&) override { ++shareUpdates; }
  void Process() override {}
  int64_t GetNextTimeout() override { return kMaxNextTimeoutMs; }
  void StopThread() override {}

  // Googletest builds a new fixture, and so a new context, for each test. The first service a test
  // connects therefore has id 1, which the expiry test relies on.
  int32_t nextId = 1;
  std::vector<P2PParams> built;
  std::vector<int32_t> destroyed;
  std::vector<int32_t> reused;
  std::function<void()> reuseDone;
  int passwordUpdates = 0;
  int shareUpdates = 0;
  std::vector<int32_t> lifeTimes;
};

// The try type is a sum of kind bits: the tests pass 1 for relay, 2 for STUN, 3 for both and 4 for
// local pipes. The default STUN, relay and local versions all give protocol code 3 in the version
// table below.
NPMDevParam devParam(int32_t tryType, const std::string& devId = "dev-a", const std::string& parentId = "") {
  NPMDevParam dev;
  dev.tryType = tryType;
  dev.device.devID = devId;
  dev.device.parentID = parentId;
  dev.device.stunVersion = "1.1";
  dev.device.relayVersion = "1.3";
  dev.device.localVersion = "1.0";
  return dev;
}

class PipeKindsTest : public ::testing::Test {
 protected:
  template <typename Kind>
  std::shared_ptr<Kind> Make(int32_t id, const NPMDevParam& dev, int32_t natType = 5) {
    auto pipe = std::make_shared<Kind>(id);
    pipe->SetParams(NPMServerSettings{}, dev, &context_);
    // The compile-time test keeps the SetNatType call out of the other instantiations, so those
    // pipe kinds need no such method.
    if constexpr (std::is_same_v<Kind, Ver1StunPipe>) pipe->SetNatType(natType);
    return pipe;
  }
  // What the manager's pass does for a new pipe: connect, then connecting.
  static void Start(Pipe& pipe) {
    pipe.Connect();
    pipe.SetState(Pipe::kConnecting);
    // If Connect started nothing, as happens with an unknown NAT type, no report will come to end
    // the connecting state, so the pipe goes idle here.
    if (pipe.connectingKinds() == 0) pipe.SetState(Pipe::kIdle);
  }
  // The latest service of the slot reports code; the pass hands the queued
  // report to the pipe, as the manager's pass does.
  static std::optional<int32_t> Report(Pipe& pipe, int slot, int32_t kind, int32_t code) {
    P2PResultBack report;
    // The id is read at the time of the report, so after a reconnect it names the current service
    // and not the earlier one.
    report.serviceId = pipe.serviceId(slot);
    report.kind = kind;
    report.errorCode = code;
    // A success carries both stream buffers; a failure leaves them unset.
    if (code == 0) {
      report.receiveBuffer = std::make_shared<vutil::container::SystemBuffer>();
      report.sendBuffer = std::make_shared<vutil::container::SystemBuffer>();
    }
    pipe.params(slot).onResult(report);
    auto msg = pipe.TakeMessage();
    // An empty return therefore has two sources: no message was queued, or OnServiceResult gave no
    // marker.
    if (!msg) return std::nullopt;
    auto marker = pipe.OnServiceResult(*msg);
    // Tested after the result is handled, because handling may start another kind. When a
    // version-0 punch fails, the relay is already connecting at this point and the pipe must not
    // be marked idle.
    if (pipe.connectingKinds() == 0) pipe.SetState(Pipe::kIdle);
    return marker;
  }
  std::shared_ptr<Ver1StunPipe> ConnectedStun(int32_t id, const std::string& devId) {
    auto pipe = Make<Ver1StunPipe>(id, devParam(2, devId));
    Start(*pipe);
    Report(*pipe, 0, kP2PKindStun, 0);
    // EXPECT is used because googletest's ASSERT macros return without a value and so cannot
    // appear in a function that returns a pipe.
    EXPECT_EQ(pipe->connectedKinds(), kKindStunPunch);
    return pipe;
  }

  vutil::ManualClock clock_;
  // Declared after the clock it refers to. Members are destroyed in reverse order, so the override
  // ends while the clock still exists.
  vutil::ScopedClockOverride clockOverride_{clock_};
  // Pipes receive a plain pointer to this context. The tests keep their pipes in local variables,
  // which are gone before the fixture is destroyed.
  RecordingContext context_;
};

// Versions compare numerically, one dotted component at a time; a missing
// or non-numeric component counts as 0.
TEST_F(PipeKindsTest, ProtocolVersionCodesCompareVersionsNumerically) {
  struct Case {
    int32_t kindBit;
    const char* version;
    int32_t code;
  };
  // In these rows the relay code steps up at 1.2, 1.3 and 2.0. Relay "1.10" gives 3 because ten is
  // more than three; compared as text it would sort below "1.2" and give 1. The bit 64 yields code
  // 0.
  const Case cases[] = {
      {kKindRelay, "", 1},
      {kKindRelay, "1.1", 1},
      {kKindRelay, "1.2", 2},
      {kKindRelay, "1.2.5", 2},
      {kKindRelay, "1.3", 3},
      {kKindRelay, "1.10", 3},
      {kKindRelay, "2.0", 4},
      {kKindRelay, "x.y", 1},
      {kKindStunPunch, "1.0", 2},
      {kKindStunPunch, "1.1", 3},
      {kKindStunPunch, "1.10", 3},
      {kKindStunPunch, "2.0", 4},
      {kKindLan, "0.9", 2},
      {kKindLan, "1.0", 3},
      {kKindLan, "2.0", 4},
      {kKindMulticast, "", 1},
      {kKindPrivateServer, "1.0", 3},
      {kKindPrivateServer, "2.1", 4},
      {64, "1.0", 0},
  };
  for (const Case& c : cases) {
    NPMDevParam dev = devParam(31);
    // All three fields get the case's version, so the result does not depend on which of them a
    // given kind reads.
    dev.device.relayVersion = dev.device.stunVersion = dev.device.localVersion = c.version;
    auto pipe = Make<Ver0Pipe>(1, dev);
    EXPECT_EQ(pipe->ProtocolVersionCode(c.kindBit), c.code) << c.kindBit << " " << c.version;
  }
  EXPECT_GT(compareVersions("1.2.5", "1.2"), 0);
  EXPECT_EQ(compareVersions("1.0", "1"), 0);
  EXPECT_LT(compareVersions("1.3", "1.10"), 0);
}

TEST_F(PipeKindsTest, IdleExpiryAtLifetimeWithTheRemainingTimeAsWakeUp) {
  auto pipe = Make<LocalPipe>(3, devParam(4));
  Start(*pipe);
  Report(*pipe, 0, kP2PKindLocal, 0);
  ASSERT_EQ(pipe->state(), Pipe::kIdle);
  // Process just returns the flag; the pipe ends in CheckExpiry, which the caller has to run.
  EXPECT_EQ(pipe->Process(), Pipe::kFlagExpiry);
  pipe->CheckExpiry();  // starts the clock
  clock_.AdvanceMs(50000);
  // The idle lifetime is 120000 ms, so 50000 ms after the clock started 70000 remain.
  EXPECT_EQ(pipe->GetNextTimeout(), 70000);
  // Brings the total to 119999 ms, one short of the lifetime, to pin the exact boundary.
  clock_.AdvanceMs(69999);
  pipe->CheckExpiry();
  EXPECT_FALSE(pipe->finished());
  EXPECT_EQ(pipe->GetNextTimeout(), 1);
  clock_.AdvanceMs(1);
  EXPECT_EQ(pipe->GetNextTimeout(), 0);
  pipe->CheckExpiry();
  EXPECT_TRUE(pipe->finished());
  EXPECT_EQ(pipe->state(), Pipe::kStopped);
  EXPECT_EQ(context_.destroyed, std::vector<int32_t>{1});
}

TEST_F(PipeKindsTest, InUseNeverExpiresAndAQueuedReportWakesAtOnce) {
  auto pipe = Make<LocalPipe>(3, devParam(4));
  Start(*pipe);
  EXPECT_EQ(pipe->GetNextTimeout(), Pipe::kNever);  // connecting, nothing queued
  P2PAdditionalInfos info;
  pipe->params(0).onAdditionalInfos(info);
  EXPECT_EQ(pipe->GetNextTimeout(), 0);
  // Removes the additional-infos message first, so that the message Report takes next is the
  // result it queues itself.
  pipe->TakeMessage();
  Report(*pipe, 0, kP2PKindLocal, 0);
  pipe->SetInUse(true);
  // The same idle, connected pipe would return the expiry flag here if it were not in use.
  EXPECT_EQ(pipe->Process(), 0);
  EXPECT_EQ(pipe->GetNextTimeout(), Pipe::kNever);
}

// A report that reaches a connected pipe in use (the relay's response
// headers, a break its requester handles) is due only while it is queued:
// once the pass has run it the pipe asks for nothing, so the manager's
// thread sleeps instead of passing again at once for as long as the pipe
// lives.
TEST_F(PipeKindsTest, AReportToAConnectedPipeInUseIsDueOnlyWhileQueued) {
  struct Case {
    const char* name;
    std::function<void(Pipe&)> report;
  };
  const std::vector<Case> cases = {
      {"additional infos", [](Pipe& pipe) { pipe.params(0).onAdditionalInfos(P2PAdditionalInfos{}); }},
      {"broken",
       [](Pipe& pipe) {
         pipe.params(0).onBroken(P2PBrokenInfo{pipe.serviceId(0), kP2PKindLocal, -1, 0});
       }},
  };
  for (const Case& c : cases) {
    auto pipe = Make<LocalPipe>(3, devParam(4));
    Start(*pipe);
    Report(*pipe, 0, kP2PKindLocal, 0);
    ASSERT_EQ(pipe->state(), Pipe::kIdle) << c.name;
    int told = 0;
    PipeRequestCallbacks callbacks;
    // Both callbacks raise one counter, so a count of 1 shows that the report reached the
    // requester once, whichever kind it was.
    callbacks.onBroken = [&](const PipeBrokenInfo&) { ++told; };
    callbacks.onAdditionalInfos = [&](const PipeAdditionalInfos&) { ++told; };
    pipe->SetInUse(true);
    pipe->UpdateUserParams(callbacks);
    // Fixes the quiet state before the report, so the wake-up time of 0 that follows can come from
    // nothing but the queued message.
    ASSERT_EQ(pipe->Process(), 0) << c.name;
    ASSERT_EQ(pipe->GetNextTimeout(), Pipe::kNever) << c.name;

    c.report(*pipe);
    EXPECT_EQ(pipe->GetNextTimeout(), 0) << c.name;
    auto msg = pipe->TakeMessage();
    ASSERT_TRUE(msg && msg->run) << c.name;
    msg->run();
    EXPECT_EQ(told, 1) << c.name;
    EXPECT_EQ(pipe->state(), Pipe::kIdle) << c.name;  // the requester handles the break
    EXPECT_EQ(pipe->Process(), 0) << c.name;
    // Back to no wake-up at all, although the pipe is still connected and in use and, in the
    // second case, has been told of a break.
    EXPECT_EQ(pipe->GetNextTimeout(), Pipe::kNever) << c.name;
  }
}

TEST_F(PipeKindsTest, BackOffDoublesToThirtySecondsAndVersionZeroCapsAtFive) {
  auto stun = Make<Ver1StunPipe>(1, devParam(2));
  std::vector<int64_t> steps;
  for (int i = 0; i < 6; ++i) steps.push_back(stun->NextReconnectInterval());
  // The fifth doubling would give 32000, which the cap brings down to 30000.
  EXPECT_EQ(steps, (std::vector<int64_t>{2000, 4000, 8000, 16000, 30000, 30000}));

  // A version-0 pipe on its relay whose punch never connects: each retry
  // of the punch is due the interval after it fell idle.
  auto ver0 = Make<Ver0Pipe>(2, devParam(3));
  Start(*ver0);
  // Slot 0 holds the punch and slot 1 the relay. The punch must fail first, since its failure is
  // what starts the relay.
  Report(*ver0, 0, kP2PKindStun, -600555);
  Report(*ver0, 1, kP2PKindRelay, 0);
  ASSERT_EQ(ver0->connectedKinds(), kKindRelay);
  std::vector<int64_t> intervals;
  for (int i = 0; i < 4; ++i) {
    // A retry that falls due leaves the pipe stopped, so each round puts it back to idle, from
    // which the next interval is measured.
    ver0->SetState(Pipe::kIdle);
    const int64_t due = ver0->reconnectIntervalMs();
    EXPECT_EQ(ver0->GetNextTimeout(), due);
    // With a due time of 0 there is no earlier millisecond to test, and Process must act at once.
    if (due > 0) {
      clock_.AdvanceMs(due - 1);
      ver0->Process();
      EXPECT_EQ(ver0->state(), Pipe::kIdle) << "not due yet";
      clock_.AdvanceMs(1);
    }
    ver0->Process();
    EXPECT_EQ(ver0->state(), Pipe::kStopped);
    EXPECT_FALSE(ver0->finished());  // the relay stays up
    // By the time a retry is due, the punch slot has a connect timeout of 20000 ms for its next
    // attempt.
    EXPECT_EQ(ver0->params(0).connectTimeoutMs, 20000);
    intervals.push_back(ver0->reconnectIntervalMs());
  }
  // The third step would double 4000 to 8000, but version 0 stops at 5000.
  EXPECT_EQ(intervals, (std::vector<int64_t>{2000, 4000, 5000, 5000}));
}

TEST_F(PipeKindsTest, PreRelayLivesSeventySecondsFromCreation) {
  auto early = Make<PreRelayPipe>(1, devParam(1));
  // Both pipes are created at the same instant, so the differing outcomes below come from when
  // Stop is called.
  auto late = Make<PreRelayPipe>(2, devParam(1));
  clock_.AdvanceMs(60000);
  early->Stop(kKindRelay);
  EXPECT_FALSE(early->finished());
  EXPECT_EQ(early->state(), Pipe::kStopped);  // the manager reconnects it
  early->DisableExpiry();                     // never stops its clock
  EXPECT_TRUE(early->expiryRunning());
  // The total is now 70001 ms, just past the lifetime, so the same Stop that left the first pipe
  // open to reconnect finishes this one.
  clock_.AdvanceMs(10001);
  late->Stop(kKindRelay);
  EXPECT_TRUE(late->finished());
}

TEST_F(PipeKindsTest, PreRelayStopsItselfOnARefusalUnlessInUse) {
  auto idle = Make<PreRelayPipe>(1, devParam(1));
  Start(*idle);
  // With no requester waiting there is nobody to notify, so the refusal finishes the pipe and no
  // marker comes back.
  EXPECT_FALSE(Report(*idle, 0, kP2PKindRelay, kPlatformOffline).has_value());
  EXPECT_TRUE(idle->finished());
  auto used = Make<PreRelayPipe>(2, devParam(1));
  used->SetInUse(true);
  Start(*used);
  // The same refusal on a pipe in use returns the marker and leaves the pipe unfinished.
  EXPECT_EQ(Report(*used, 0, kP2PKindRelay, kPlatformOffline), Pipe::kNotifyMarker);
  EXPECT_FALSE(used->finished());
}

TEST_F(PipeKindsTest, VersionZeroPunchesFirstFallsBackAndPrefersThePunch) {
  auto pipe = Make<Ver0Pipe>(1, devParam(3));
  Start(*pipe);
  EXPECT_EQ(pipe->connectingKinds(), kKindStunPunch);
  EXPECT_EQ(Report(*pipe, 0, kP2PKindStun, -600555), Pipe::kNotifyMarker);
  EXPECT_EQ(pipe->connectingKinds(), kKindRelay);  // the relay follows at once
  EXPECT_EQ(Report(*pipe, 1, kP2PKindRelay, 0), Pipe::kNotifyMarker);
  EXPECT_EQ(pipe->connectedKinds(), kKindRelay);

  auto both = Make<Ver0Pipe>(2, devParam(3));
  Start(*both);
  EXPECT_EQ(Report(*both, 0, kP2PKindStun, -600555), Pipe::kNotifyMarker);
  EXPECT_EQ(Report(*both, 1, kP2PKindRelay, -600555), Pipe::kNotifyMarker);
  // The pipe finishes once both kinds have failed, with neither one connected or still connecting.
  EXPECT_TRUE(both->finished());
}

TEST_F(PipeKindsTest, ListEvictsTheLeastRecentlyUsedButNeverAUsableSibling) {
  PipeList list(2);
  // Filled with placeholder text so that the emptiness check below proves Append clears its output
  // when it evicts nothing.
  std::string devId = "x";
  std::string parentId = "y";
  auto a1 = ConnectedStun(1, "dev-a");
  auto a2 = ConnectedStun(2, "dev-a");
  a1->Touch();
  // The gap of 5 ms makes the first pipe the least recently used one.
  clock_.AdvanceMs(5);
  a2->Touch();
  ASSERT_FALSE(list.Append(a1, &devId, &parentId));
  ASSERT_FALSE(list.Append(a2, &devId, &parentId));
  EXPECT_TRUE(devId.empty());

  zeltest::LogCapture logs;
  // The list is full and both of its pipes are usable ones of this same device, so neither may
  // make room and the append fails.
  EXPECT_EQ(list.Append(ConnectedStun(3, "dev-a"), &devId, &parentId), kErrPipeOperation);
  EXPECT_EQ(logs.Count("All reused pipes are using, append failed!"), 1);
  EXPECT_EQ(list.size(), 2u);

  // Counted after the refused append, so anything destroyed along with that temporary pipe stays
  // out of the comparison.
  const size_t destroyedBefore = context_.destroyed.size();
  // Read before the eviction, which resets the slot's id to -1.
  const int32_t a1Service = a1->serviceId(0);
  // A different device may evict. The outputs then name the device whose pipe was removed, not the
  // one being added.
  EXPECT_FALSE(list.Append(ConnectedStun(4, "dev-b"), &devId, &parentId));
  EXPECT_EQ(devId, "dev-a");
  EXPECT_EQ(list.FindById(1), nullptr);  // the older of the two
  EXPECT_NE(list.FindById(2), nullptr);
  // The evicted pipe's service went with it.
  ASSERT_EQ(context_.destroyed.size(), destroyedBefore + 1);
  EXPECT_EQ(context_.destroyed.back(), a1Service);
  EXPECT_EQ(a1->serviceId(0), -1);

  // Pipes of negative kind never count and never fail.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(list.Append(Make<LocalPipe>(10 + i, devParam(4)), &devId, &parentId));
  EXPECT_EQ(list.reusableCount(), 2);
  // The reusable pipes 2 and 4 sit at indexes 0 and 1, so index 2 is the first local pipe, and
  // removing it must leave the reusable count alone.
  list.RemoveAt(2);  // a LocalPipe
  EXPECT_EQ(list.reusableCount(), 2);
  list.RemoveAt(0);  // a STUN pipe
  EXPECT_EQ(list.reusableCount(), 1);
  EXPECT_EQ(list.Append(nullptr, &devId, &parentId), kErrMissingPipeRecord);
}

TEST_F(PipeKindsTest, ListSearchesMatchByDeviceKey) {
  PipeList list(10);
  std::string devId;
  std::string parentId;
  auto idle = Make<Ver1StunPipe>(1, devParam(2, "cam", "0"));  // "0": no parent
  auto usable = ConnectedStun(2, "cam");
  auto inUse = ConnectedStun(3, "cam");
  inUse->SetInUse(true);
  auto other = Make<Ver1StunPipe>(4, devParam(2, "ch-1", "nvr"));
  // The insertion order matters: the index lists checked below refer to idle as 0, usable as 1,
  // inUse as 2 and other as 3.
  for (const auto& pipe : std::vector<std::shared_ptr<Pipe>>{idle, usable, inUse, other}) {
    ASSERT_FALSE(list.Append(pipe, &devId, &parentId));
  }
  EXPECT_EQ(list.FindReusable("cam", "", 1, false), usable);     // a later usable beats an earlier idle one
  EXPECT_EQ(list.FindReusable("cam", "0", 1, true), idle);       // any: the first
  // The pipe was made for "ch-1", but the key is the parent "nvr" when there is one, so a request
  // for "ch-9" finds it.
  EXPECT_EQ(list.FindReusable("ch-9", "nvr", 1, false), other);  // channels share the recorder's pipes
  // Device and flag would match here; the third argument alone rules the pipes out.
  EXPECT_EQ(list.FindReusable("cam", "", -3, true), nullptr);
  usable->SetInUse(true);
  EXPECT_EQ(list.FindReusable("cam", "", 1, false), idle);  // no usable one: the first idle
  const auto classes = list.ClassifyForDevice("cam", "", 1);
  EXPECT_EQ(classes.inUse, (std::vector<size_t>{1, 2}));
  // Empty although two pipes are connected: both are in use by now, and that class takes them
  // first.
  EXPECT_TRUE(classes.connectedByStun.empty());
  EXPECT_EQ(classes.rest, (std::vector<size_t>{0}));
}

TEST_F(PipeKindsTest, StunCanExpireTruthTable) {
  struct Case {
    int inUse, idle, idleConnected;
    bool connected;
    bool expected;
  };
  // These rows fit one rule. With two pipes none expires. With three, a connected pipe may go if
  // another idle connected one remains, and an unconnected pipe may go if another pipe not in use
  // remains. For 1/1/1 the connected pipe is the last free connection and stays, while the
  // unconnected one can go; for 2/1/0 the unconnected pipe is the last free one and stays.
  const Case cases[] = {
      {0, 1, 2, true, true},   {0, 1, 2, false, true},                           // three idle, two connected
      {0, 1, 1, true, false},  {0, 1, 1, false, false}, {0, 0, 2, true, false},  // two pipes
      {1, 0, 2, true, true},   {1, 1, 1, false, true},  {1, 1, 1, true, false},
      {2, 1, 0, false, false}, {0, 3, 0, false, true},
  };
  auto connected = ConnectedStun(1, "cam");
  auto unconnected = Make<Ver1StunPipe>(2, devParam(2, "cam"));
  for (const Case& c : cases) {
    Ver1StunPipe& pipe = c.connected ? *connected : *unconnected;
    EXPECT_EQ(pipe.CanExpire(c.inUse, c.idle, c.idleConnected), c.expected)
        << c.inUse << "/" << c.idle << "/" << c.idleConnected << (c.connected ? " connected" : "");
  }
  // A local pipe ignores the counts and may expire even when they are all zero.
  EXPECT_TRUE(Make<LocalPipe>(3, devParam(4))->CanExpire(0, 0, 0));
}

TEST_F(PipeKindsTest, StunStopKeepsTheConnectionUntilTheServiceHasReusedIt) {
  auto pipe = ConnectedStun(1, "cam");
  pipe->SetInUse(true);
  // Gives the pipe a notify state to lose, so the check for kToldNothing after the completion
  // shows a real reset.
  pipe->SetNotifyResult(0);
  pipe->Stop(kKindAll);
  EXPECT_EQ(pipe->connectedKinds(), kKindStunPunch);
  EXPECT_FALSE(pipe->finished());
  EXPECT_TRUE(pipe->inUse());
  ASSERT_EQ(context_.reused, std::vector<int32_t>{pipe->serviceId(0)});
  // Running the stored completion is what releases the pipe; until then it still counts as in use.
  context_.reuseDone();
  EXPECT_FALSE(pipe->inUse());
  EXPECT_EQ(pipe->notifyState(), Pipe::kToldNothing);
  // The completion holds only a weak reference.
  auto gone = ConnectedStun(2, "cam");
  gone->Stop(kKindAll);
  // Drops the last strong reference. The completion run next must find the pipe gone and do
  // nothing, since touching it would be a use after free.
  gone.reset();
  context_.reuseDone();

  NPMDevParam once = devParam(2, "cam");
  // With reuse off, closing finishes the pipe. The pipe further down keeps the default setting,
  // and closing leaves it unfinished.
  once.reusable = 0;
  auto oneShot = Make<Ver1StunPipe>(3, once);
  oneShot->Close(kKindStunPunch);
  EXPECT_TRUE(oneShot->finished());
  auto reusable = ConnectedStun(4, "cam");
  reusable->Close(kKindStunPunch);
  EXPECT_FALSE(reusable->finished());
  zeltest::LogCapture logs;
  reusable->OnStopped();
  EXPECT_EQ(logs.Count("Stun Pipe[4] has been closed"), 1);
  // Back in the new state, the pipe can be started again under the same id.
  EXPECT_EQ(reusable->state(), Pipe::kNew);
}

TEST_F(PipeKindsTest, StunRefusalCodesFinishOtherFailuresRetryWithTheAttemptNumber) {
  // Any of these five codes ends the pipe for good, with no marker even though the attempt was its
  // first.
  for (int32_t code :
       {kPlatformBoundElsewhere, kPlatformUnbound, kPlatformOffline, kPlatformWentOffline, kPlatformRefusedNoText}) {
    auto pipe = Make<Ver1StunPipe>(1, devParam(2));
    Start(*pipe);
    EXPECT_FALSE(Report(*pipe, 0, kP2PKindStun, code).has_value()) << code;
    EXPECT_TRUE(pipe->finished()) << code;
  }
  // Other failures leave it idle and unconnected, to reconnect by back-off.
  context_.built.clear();
  // One pipe serves all three rounds, because the attempt number and the timeout choice build up
  // inside it.
  auto pipe = Make<Ver1StunPipe>(2, devParam(2));
  for (int attempt = 0; attempt < 3; ++attempt) {
    Start(*pipe);
    ASSERT_EQ(pipe->connectingKinds(), kKindStunPunch);
    EXPECT_FALSE(Report(*pipe, 0, kP2PKindStun, -600555).has_value());
    EXPECT_FALSE(pipe->finished());
    EXPECT_EQ(pipe->state(), Pipe::kIdle);
    // The clock never moves in this loop, so a flag in each round shows that the retry is due
    // immediately.
    EXPECT_NE(pipe->Process() & Pipe::kFlagReconnect, 0);  // interval 0: at once
    pipe->OnStopped();
  }
  // Asserted, not expected, because the checks below index into the vector.
  ASSERT_EQ(context_.built.size(), 3u);
  // What the devices see as "request_times" lags one build behind.
  EXPECT_EQ(context_.built[0].requestTimes, 1);
  EXPECT_EQ(context_.built[1].requestTimes, 1);
  EXPECT_EQ(context_.built[2].requestTimes, 2);
  EXPECT_EQ(context_.built[0].connectTimeoutMs, Ver1StunPipe::kFirstTransportTimeoutMs);
  // The first build uses the first-attempt timeout; the rebuild switches to the reconnect one.
  EXPECT_EQ(context_.built[1].connectTimeoutMs, Ver1StunPipe::kReconnectTransportTimeoutMs);
}

TEST_F(PipeKindsTest, UnknownNatTypeSuspendsReconnectsUntilReconnectNow) {
  zeltest::LogCapture logs;
  auto pipe = Make<Ver1StunPipe>(7, devParam(2), Pipe::kNatTypeUnknown);
  Start(*pipe);
  EXPECT_EQ(pipe->connectingKinds(), 0);
  EXPECT_TRUE(context_.built.empty());
  EXPECT_EQ(logs.Count("Pipe[7] not get NAT type"), 1);
  // The largest int64 stands for "no retry". Adding it to a positive time would overflow, so the
  // wake-up below must come out as kNever instead of a computed time.
  EXPECT_EQ(pipe->reconnectIntervalMs(), std::numeric_limits<int64_t>::max());
  // A full day passes, to show that the suspension does not wear off with time.
  clock_.AdvanceMs(86400000);
  EXPECT_EQ(pipe->Process() & Pipe::kFlagReconnect, 0);
  EXPECT_EQ(pipe->GetNextTimeout(), Pipe::kNever);
  pipe->ReconnectNow();
  EXPECT_EQ(pipe->reconnectIntervalMs(), 0);
  EXPECT_NE(pipe->Process() & Pipe::kFlagReconnect, 0);
}

TEST_F(PipeKindsTest, StunTypesDecideWhichRequestsMayUseThePipe) {
  auto pipe = Make<Ver1StunPipe>(1, devParam(2));
  zeltest::LogCapture logs;
  // A pipe starts with no allowed types, so even type 0 is refused, and the refusal is logged.
  EXPECT_FALSE(pipe->IsTypeAllowed(0));
  EXPECT_EQ(logs.Count("Pipe[1] current type 0 does not support stun"), 1);
  pipe->InitTypes({0, 1});
  pipe->UpdateStunTypes({2}, true);
  // The flag selects adding or removing: {0, 1} gains 2, then loses 1, which leaves {0, 2}.
  pipe->UpdateStunTypes({1}, false);
  EXPECT_EQ(pipe->stunTypes(), (std::set<int32_t>{0, 2}));
  EXPECT_TRUE(pipe->IsTypeAllowed(2));
  EXPECT_FALSE(pipe->IsTypeAllowed(1));
}

TEST_F(PipeKindsTest, SpareCopiesTheBindingButNoStateOrCallbacks) {
  auto source = ConnectedStun(1, "cam");
  source->InitTypes({3});
  NetworkStartDetectArgs args;
  bool called = false;
  args.callbacks.onResult = [&](const PipeResult&) { called = true; };
  source->UpdateRequestArgs(args);
  // The source is connected, in use and holds a callback, so the absence of all three in the spare
  // cannot be due to an empty source.
  source->SetInUse(true);
  Ver1StunPipe spare(9, *source);
  EXPECT_EQ(spare.tryType(), source->tryType());
  EXPECT_EQ(spare.stunTypes(), source->stunTypes());
  EXPECT_EQ(spare.device().devID, "cam");
  EXPECT_EQ(spare.connectedKinds(), 0);
  EXPECT_FALSE(spare.inUse());
  // A service id of -1 marks a slot without a service. The spare must not share the source's id,
  // or both would act on one service.
  EXPECT_EQ(spare.serviceId(0), -1);
  EXPECT_FALSE(spare.params(0).onResult);
  EXPECT_FALSE(spare.args().callbacks.onResult);
  EXPECT_FALSE(called);
}

TEST_F(PipeKindsTest, ReleasingAPipeLeavesNoCallbackOfTheOldRequester) {
  auto pipe = Make<LocalPipe>(1, devParam(4));
  NetworkStartDetectArgs args;
  args.callbacks.onResult = [](const PipeResult&) {};
  args.callbacks.onBroken = [](const PipeBrokenInfo&) {};
  // Differs from the default on purpose, so that the 10000 seen after the release proves the whole
  // callback record was reset, not just its functions.
  args.callbacks.recvTimeoutMs = 99;
  pipe->UpdateRequestArgs(args);
  pipe->SetInUse(true);
  // Leaving use is what drops the requester's callbacks, so a late report cannot call into a
  // requester that has already let go.
  pipe->SetInUse(false);
  EXPECT_FALSE(pipe->args().callbacks.onResult);
  EXPECT_FALSE(pipe->args().callbacks.onBroken);
  EXPECT_EQ(pipe->args().callbacks.recvTimeoutMs, 10000);
}

}  // namespace
}  // namespace vnet::npm
