// The per-pipe passes: service results told to the requester, setup
// failures, deletion notices, and the per-pass limits. A real manager and
// P2P context with fake protocols; test pipes where a pipe must be staged.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "net/npm/npm_errors.h"
#include "net/npm/pipe_kinds.h"
#include "net/p2p/p2p_errors.h"
#include "net/p2p/tests/pipes_fixture.h"

namespace vnet::npm::testing {
namespace {

// A LAN pipe whose test can fill its queue with reports.
class FloodPipe : public LocalPipe {
 public:
  using LocalPipe::LocalPipe;
  void Flood(int n) {
    for (int i = 0; i < n; ++i) OnP2PAdditional(P2PAdditionalInfos{});
  }
};

class PipePassesTest : public PipesTest {};

// Lists a pipe the test made and hands it to the requester, on the manager
// thread; then runs more there.
void adopt(PipeWorld& world, const std::shared_ptr<Pipe>& pipe, const NPMDevParam& dev, Requester& requester,
           const std::function<void()>& more = nullptr) {
  NetworkStartDetectArgs args;
  args.callbacks = requester.Callbacks();
  world.OnManager([&] {
    ASSERT_TRUE(world.manager->AdoptPipeOnManagerThread(pipe, dev));
    pipe->UpdateRequestArgs(args);
    pipe->SetInUse(true);
    if (more) more();
  });
}

TEST_F(PipePassesTest, LocalSuccessIsSourceFourAndThenRecordedAsTold) {
  Requester requester;
  PipeWorld world;
  world.Start();
  const int32_t id = world.Request(PipeWorld::Dev(4, "", ""), requester);
  ASSERT_TRUE(requester.WaitCount(1));
  EXPECT_EQ(requester.Seen()[0], (Told{false, id, 0, 4, false, true, ""}));
  EXPECT_EQ(world.OnManager([&] { return world.Pipes().FindById(id)->notifyState(); }), Pipe::kToldSuccess);
}

TEST_F(PipePassesTest, UnusedStunPipeConnectsAndTellsNobody) {
  Requester requester;
  PipeWorld world(5);
  world.Start();
  world.Request(PipeWorld::Dev(2, "1.1", "1.3"), requester);
  ASSERT_TRUE(zeltest::waitFor([&] {
    return world.OnManager([&] { return world.Pipes().size() == 1 && world.Pipes().at(0)->connectedKinds() == 2; });
  }));
  world.Settle();
  ASSERT_EQ(requester.Seen().size(), 1u);  // only the -600308 of the request
  EXPECT_EQ(requester.Seen()[0].code, kErrRelayVersionUnsupported);
  EXPECT_EQ(world.OnManager([&] { return world.Pipes().at(0)->notifyState(); }), Pipe::kToldNothing);
}

TEST_F(PipePassesTest, PreRelayReportCarriesItsFlag) {
  Requester requester;
  PipeWorld world;
  world.Start();
  auto pipe = std::make_shared<PreRelayPipe>(77);
  adopt(world, pipe, *PipeWorld::Dev(1, "", "1.3", 1), requester);
  ASSERT_TRUE(requester.WaitCount(1));
  EXPECT_EQ(requester.Seen()[0], (Told{false, 77, 0, 1, true, true, ""}));
}

// The LAN protocol cannot be made, so the connect fails and the pipe starts
// nothing: -600306 in the same pass, once; nothing follows its deletion.
TEST_F(PipePassesTest, SetupFailureIsToldOnceAndItsDeletionTellsNothing) {
  Requester requester;
  PipeWorld world;
  world.factory->Refuse(kP2PKindLocal, 3);
  zeltest::LogCapture logs;
  world.Start();
  const int32_t id = world.Request(PipeWorld::Dev(4, "", ""), requester);
  ASSERT_TRUE(requester.WaitCount(1));
  EXPECT_EQ(requester.Seen()[0], (Told{false, id, kErrNoPipe, 0, false, false, ""}));
  EXPECT_EQ(world.npmLines->Count("setup failed, pipe id:" + std::to_string(id) + ", type:-3, try type:4"), 1);
  EXPECT_EQ(world.Kinds(), std::vector<int32_t>{-3});
  world.StopManager();  // stops and deletes every pipe, callbacks intact
  EXPECT_EQ(requester.Seen().size(), 1u);
  EXPECT_EQ(logs.Count("has been deleted"), 1);
}

TEST_F(PipePassesTest, DeletionAfterSuccessIsBrokenElseAResult) {
  Requester connected;
  Requester waiting;
  PipeWorld world;
  world.Start();
  const int32_t first = world.Request(PipeWorld::Dev(4, "", "", 2, "dev-a"), connected);
  ASSERT_TRUE(connected.WaitCount(1));
  // The second device's LAN connect never ends (the clock does not move).
  world.factory->Next()->SetHook(
      "connect", [](zeltest::FakeProtocolAccess&) { return vnet::p2p::StepCode(vnet::p2p::kStepAgain); });
  const int32_t second = world.Request(PipeWorld::Dev(4, "", "", 2, "dev-b"), waiting);
  world.Settle();
  ASSERT_EQ(waiting.Seen().size(), 0u);
  auto made = world.factory->MadeSoFar();
  ASSERT_EQ(made.size(), 2u);
  world.StopManager();
  EXPECT_EQ(connected.Seen(), (std::vector<Told>{{false, first, 0, 4, false, true, ""},
                                                 {true, first, kErrPipeEndedUnreported, 0, false, false, ""}}));
  EXPECT_EQ(waiting.Seen(), (std::vector<Told>{{false, second, kErrPipeEndedUnreported, 0, false, false, ""}}));
  // Both fake protocols were told to stop when their pipes went.
  for (const auto& m : made) EXPECT_EQ(m.script->CallCount("stop"), 1);
}

TEST_F(PipePassesTest, BrokenConnectionInUseReachesOnBrokenAndKeepsThePipe) {
  Requester requester;
  PipeWorld world;
  world.factory->Next()->Queue("connected", {-600555});
  world.Start();
  const int32_t id = world.Request(PipeWorld::Dev(4, "", ""), requester);
  ASSERT_TRUE(requester.WaitCount(2));
  const auto seen = requester.Seen();
  EXPECT_FALSE(seen[0].broken);
  EXPECT_TRUE(seen[1].broken);
  EXPECT_EQ(seen[1].pipeId, id);
  EXPECT_EQ(seen[1].source, 4);
  EXPECT_EQ(world.Kinds(), std::vector<int32_t>{-3});
}

TEST_F(PipePassesTest, TwoAdjacentFinishedPipesGoInOnePass) {
  PipeWorld world;
  Requester a(&world.Context().passes);
  Requester b(&world.Context().passes);
  world.Start();
  const int32_t idA = world.Request(PipeWorld::Dev(4, "", "", 2, "dev-a"), a);
  const int32_t idB = world.Request(PipeWorld::Dev(4, "", "", 2, "dev-b"), b);
  ASSERT_TRUE(a.WaitCount(1));
  ASSERT_TRUE(b.WaitCount(1));
  world.OnManager([&] {
    ASSERT_EQ(world.Pipes().size(), 2u);
    world.Pipes().at(0)->StopAll();
    world.Pipes().at(1)->StopAll();
  });
  ASSERT_TRUE(a.WaitCount(2));
  ASSERT_TRUE(b.WaitCount(2));
  EXPECT_EQ(a.Seen()[1], (Told{true, idA, kErrPipeEndedUnreported, 0, false, false, ""}));
  EXPECT_EQ(b.Seen()[1], (Told{true, idB, kErrPipeEndedUnreported, 0, false, false, ""}));
  EXPECT_EQ(a.Seen()[1].pass, b.Seen()[1].pass);
  EXPECT_TRUE(world.Kinds().empty());
  world.StopManager();  // before the requesters go
}

TEST_F(PipePassesTest, AtMostTwentyReportsPerPipePerPass) {
  PipeWorld world;
  Requester requester(&world.Context().passes);
  world.Start();
  auto pipe = std::make_shared<FloodPipe>(5);
  adopt(world, pipe, *PipeWorld::Dev(4, "", ""), requester, [&] { pipe->Flood(25); });
  ASSERT_TRUE(requester.WaitAdditional(25));
  const auto passes = requester.AdditionalPasses();
  ASSERT_EQ(passes.size(), 25u);
  const int firstPass = passes.front();
  for (size_t i = 0; i < 25; ++i) EXPECT_EQ(passes[i], firstPass + (i < 20 ? 0 : 1)) << i;
  world.StopManager();  // before the requester goes
}

TEST_F(PipePassesTest, ReleasedPipeExpiresAtTheLifetimeOnTheManagersClock) {
  Requester requester;
  PipeWorld world;
  world.Start();
  const int32_t id = world.Request(PipeWorld::Dev(4, "", ""), requester);
  ASSERT_TRUE(requester.WaitCount(1));
  world.manager->UpdateUsing(id, false);
  world.Settle();  // the idle pass starts the expiry clock
  EXPECT_EQ(world.OnManager([&] { return world.Pipes().FindById(id)->GetNextTimeout(); }), Pipe::kLifeTimeMs);
  clock_.AdvanceMs(Pipe::kLifeTimeMs - 1);
  world.Settle();
  EXPECT_EQ(world.OnManager([&] { return world.Pipes().FindById(id)->GetNextTimeout(); }), 1);
  clock_.AdvanceMs(1);
  world.Settle();
  EXPECT_TRUE(world.Kinds().empty());
  EXPECT_EQ(world.factory->MadeSoFar().at(0).script->CallCount("stop"), 1);
  EXPECT_EQ(requester.Seen().size(), 1u);  // released: nobody is told
}

}  // namespace
}  // namespace vnet::npm::testing
