// The service with real businesses over the fake pipe manager; the test's
// thread plays the media master thread and calls Step itself.
#include "media/transport/net_device_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/result_codes.h"
#include "foundation/semaphore.h"
#include "foundation/system_buffer.h"
#include "media/transport/net_device_client.h"
#include "media/transport/tests/transport_doubles.h"
#include "tests/support/fake_pipe_manager.h"
#include "tests/support/test_support.h"

namespace vmedia::transport {
namespace {

using test::FramingLog;
using test::makeParam;
using test::RecordingOwner;

class ServiceTest : public ::testing::Test {
 protected:
  std::unique_ptr<NetDeviceClient> Client(const SessionParam& param, RecordingOwner& owner) {
    return std::make_unique<NetDeviceClient>(param, true, &owner, &service_);
  }
  // A client of devA whose session waits on a pipe that has been built and
  // adopted.
  std::unique_ptr<NetDeviceClient> StartedOnBuiltPipe(RecordingOwner& owner, int32_t kind = 2) {
    auto client = Client(makeParam("devA"), owner);
    EXPECT_EQ(client->StartSession(), 0);
    Build(fake_.CallsOf("Request").at(0).pipeId, kind);
    service_.Step();
    return client;
  }
  // Fires the pipe's build result from the fake's thread and lets it land.
  void Build(int32_t pipeId, int32_t kind = 2, int32_t code = 0) {
    auto result = test::builtPipe(kind);
    result.iRet = code;
    fake_.FireResult(pipeId, result);
    fake_.Flush();
  }

  zeltest::FakePipeManager fake_;
  std::shared_ptr<FramingLog> framing_ = std::make_shared<FramingLog>();
  NetDeviceService service_{&fake_, test::recordingFraming(framing_)};
};

TEST_F(ServiceTest, EmptyServiceSleepsForever) {
  EXPECT_EQ(service_.NextWakeTime(), 2147483647);
  EXPECT_TRUE(service_.IsIdle());
  EXPECT_EQ(service_.Step(), 0);
}

TEST_F(ServiceTest, TwoSourcesOfOneMultipartDeviceShareOneBusinessAfterItsPipeIsBuilt) {
  RecordingOwner ownerA, ownerB;
  auto a = Client(makeParam("devA"), ownerA);
  auto b = Client(makeParam("devA"), ownerB);

  ASSERT_EQ(a->StartSession(), 0);
  ASSERT_TRUE(a->started());
  EXPECT_EQ(a->key().businessId, 0u);
  EXPECT_EQ(a->key().sessionIndex, 0);
  EXPECT_EQ(a->key().linkerId, a->linkerId());
  ASSERT_EQ(fake_.CallsOf("Request").size(), 1u);
  const int32_t pipe = fake_.CallsOf("Request")[0].pipeId;

  // The first pipe request has no result yet: the second start must wait,
  // and waits by the wake time rather than by keeping the master thread busy.
  ASSERT_EQ(b->StartSession(), 0);
  EXPECT_FALSE(b->started());
  EXPECT_TRUE(service_.IsIdle());
  EXPECT_EQ(service_.NextWakeTime(), kWaitingStartRetryMs);
  service_.Step();
  service_.Step();
  EXPECT_FALSE(b->started());
  EXPECT_EQ(service_.businesses().size(), 1u);

  Build(pipe);
  service_.Step();  // the retry still meets the pending pipe; then the business adopts it
  service_.Step();  // the retry is taken
  ASSERT_TRUE(b->started());
  EXPECT_EQ(b->key().businessId, 0u);
  EXPECT_EQ(b->key().sessionIndex, 1);
  EXPECT_EQ(b->key().linkerId, b->linkerId());
  EXPECT_NE(a->linkerId(), b->linkerId());
  EXPECT_EQ(service_.businesses().size(), 1u);
  EXPECT_EQ(fake_.CallsOf("Request").size(), 1u);
  ASSERT_EQ(framing_->made.size(), 1u);
  EXPECT_EQ(framing_->made[0].versionCode, 3);
  EXPECT_EQ(framing_->made[0].boundary, "--client-stream-boundary--");
  // Both sessions' start requests went out; the first answer is now due.
  ASSERT_EQ(framing_->commands.size(), 2u);
  EXPECT_NE(framing_->commands[0].find(R"("preview")"), std::string::npos);
  EXPECT_GT(service_.NextWakeTime(), 0);
  EXPECT_LE(service_.NextWakeTime(), kCmdResponseTimeoutMs);

  int32_t slot = -1;
  EXPECT_EQ(service_.businesses()[0]->CanReuse(makeParam("devA"), slot), 0);
  EXPECT_EQ(service_.businesses()[0]->CanReuse(makeParam("devB"), slot), -1);
  EXPECT_TRUE(ownerA.finishes.empty());
  EXPECT_TRUE(ownerB.finishes.empty());
}

TEST_F(ServiceTest, ANinthSessionIsRefusedAndAFreedSlotKeepsItsIndex) {
  RecordingOwner owner;
  auto first = StartedOnBuiltPipe(owner);
  auto business = service_.businesses()[0];

  std::vector<std::shared_ptr<SessionLinker>> linkers;
  for (int i = 1; i < kMaxSessionsPerBusiness; ++i) {
    linkers.push_back(std::make_shared<SessionLinker>());
    ASSERT_EQ(business->StartSession(makeParam("devA"), linkers.back(), -1, nullptr, 0), 0) << i;
  }
  auto ninth = std::make_shared<SessionLinker>();
  int32_t ninthFinish = 1;
  ninth->onFinish = [&](int32_t code) { ninthFinish = code; };
  EXPECT_EQ(business->StartSession(makeParam("devA"), ninth, -1, nullptr, 0), -1);
  int32_t slot = -1;
  EXPECT_EQ(business->CanReuse(makeParam("devA"), slot), -4);
  EXPECT_EQ(business->Sessions().size(), 8u);

  // Stopped while its start is unanswered, the slot stays reserved for the
  // stop the device's answer allows; a refused answer frees it.
  business->StopSession(3, -1, 0);
  EXPECT_TRUE(business->SessionAt(3)->active());
  EXPECT_TRUE(business->SessionAt(3)->stopAfterStart());
  for (int seq = 0; seq < 3; ++seq) {
    business->OnCommandData(-1, R"({"type":"response","seq":)" + std::to_string(seq) +
                                    R"(,"params":{"error_code":0,"session_id":")" + std::to_string(20 + seq) +
                                    R"("}})");
  }
  business->OnCommandData(-1, R"({"type":"response","seq":3,"params":{"error_code":-52410}})");
  EXPECT_FALSE(business->SessionAt(3)->active());
  SessionKey key;
  auto again = std::make_shared<SessionLinker>();
  again->onSessionInfo = [&](std::shared_ptr<const SessionInfo> info) {
    if (auto id = std::dynamic_pointer_cast<const SessionIDInfo>(info)) key = id->key;
  };
  ASSERT_EQ(business->StartSession(makeParam("devA"), again, -1, nullptr, 0), 0);
  EXPECT_EQ(key.sessionIndex, 3);
  EXPECT_EQ(business->Sessions().size(), 8u);
  EXPECT_EQ(ninthFinish, 1);  // a refused slot is reported by the service, not here
}

TEST_F(ServiceTest, ANewDeviceBeyond256FinishesWithNoBusiness) {
  std::vector<RecordingOwner> owners(kMaxBusinesses + 1);
  std::vector<std::unique_ptr<NetDeviceClient>> clients;
  for (size_t i = 0; i <= kMaxBusinesses; ++i) {
    clients.push_back(Client(makeParam("dev" + std::to_string(i)), owners[i]));
    ASSERT_EQ(clients.back()->StartSession(), 0);
  }
  EXPECT_EQ(service_.businesses().size(), kMaxBusinesses);
  EXPECT_TRUE(owners[kMaxBusinesses - 1].finishes.empty());
  EXPECT_EQ(owners[kMaxBusinesses].finishes, std::vector<int32_t>{vutil::kErrNoDeviceBusiness});
  EXPECT_TRUE(clients[kMaxBusinesses]->finished());
  EXPECT_EQ(clients[kMaxBusinesses]->StopSession(1), 0);
}

TEST_F(ServiceTest, AWaitingStartThatMeetsAFullQueueFinishesWithNoBusiness) {
  RecordingOwner ownerA, ownerB;
  auto a = Client(makeParam("devA"), ownerA);
  ASSERT_EQ(a->StartSession(), 0);  // its pipe stays pending
  for (int i = 0; i < kServiceQueueCapacity; ++i) ASSERT_EQ(service_.PostPause(a->key(), false), 0);
  EXPECT_EQ(service_.PostPause(a->key(), false), -1);
  EXPECT_FALSE(service_.IsIdle());

  auto b = Client(makeParam("devA"), ownerB);
  ASSERT_EQ(b->StartSession(), 0);
  EXPECT_EQ(ownerB.finishes, std::vector<int32_t>{vutil::kErrNoDeviceBusiness});
  EXPECT_TRUE(ownerA.finishes.empty());
}

TEST_F(ServiceTest, EndedBusinessesReleaseTheirPipesAndTheNextIsSteppedInTheSameCycle) {
  RecordingOwner ownerA, ownerB;
  auto a = Client(makeParam("devA"), ownerA);
  auto b = Client(makeParam("devB"), ownerB);
  ASSERT_EQ(a->StartSession(), 0);
  ASSERT_EQ(b->StartSession(), 0);
  const auto requests = fake_.CallsOf("Request");
  ASSERT_EQ(requests.size(), 2u);

  EXPECT_EQ(a->StopSession(1), 0);  // nothing started on the device: finished at once
  EXPECT_EQ(ownerA.finishes, std::vector<int32_t>{0});
  Build(requests[1].pipeId, 2, vutil::kErrP2PConnectTimeout);  // devB's pipe could not be built

  service_.Step();
  EXPECT_TRUE(service_.businesses().empty());
  const auto stops = fake_.CallsOf("StopPipe");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].pipeId, requests[0].pipeId);
  EXPECT_EQ(stops[0].value, 31);
  const auto closes = fake_.CallsOf("ClosePipe");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].pipeId, requests[1].pipeId);
  EXPECT_EQ(ownerB.finishes, std::vector<int32_t>{vutil::kErrDeviceResponseTimeout});

  service_.Step();  // a released pipe is released once
  EXPECT_EQ(fake_.CallsOf("StopPipe").size(), 1u);
  EXPECT_EQ(fake_.CallsOf("ClosePipe").size(), 1u);
}

TEST_F(ServiceTest, ARefusedPipeRequestFinishesTheStart) {
  RecordingOwner owner;
  auto a = Client(makeParam("devA"), owner);
  fake_.FailNextRequest(vutil::kErrNoConnectionKind);
  ASSERT_EQ(a->StartSession(), 0);
  // The business reports its own code, then the service its own.
  EXPECT_EQ(owner.finishes, (std::vector<int32_t>{vutil::kErrPipeRequestFailed, vutil::kErrNoDeviceBusiness}));
  service_.Step();
  EXPECT_TRUE(service_.businesses().empty());
  EXPECT_TRUE(fake_.CallsOf("ClosePipe").empty());  // no pipe was ever held
}

TEST_F(ServiceTest, RequestsForAnUnknownBusinessAreDropped) {
  zeltest::LogCapture log;
  SessionKey key{77, 0, 0};
  EXPECT_EQ(service_.PostPause(key, true), 0);
  EXPECT_EQ(service_.PostStopSession(key, 1, true), 0);
  EXPECT_EQ(log.Count("Not found netservice:77"), 2);
}

TEST_F(ServiceTest, BusinessStepResultsAreTheServicesOrders) {
  test::RecordingWorld world;
  RecordingOwner owners[3];
  std::vector<std::unique_ptr<NetDeviceClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(
        std::make_unique<NetDeviceClient>(makeParam("dev" + std::to_string(i)), true, &owners[i], &world.service));
    ASSERT_EQ(clients.back()->StartSession(), 0);
  }
  world.made[0]->stepResult = 1;  // a move to P2P it cannot make: the walk goes on after it
  world.made[1]->stepResult = -2;
  world.made[2]->wakeTime = 1234;
  world.service.Step();
  EXPECT_EQ(world.made[2]->steps, 1);  // stepped after the removal before it
  ASSERT_EQ(world.service.businesses().size(), 2u);
  world.made[0]->stepResult = -1;
  world.service.Step();
  EXPECT_EQ(world.made[2]->steps, 2);
  ASSERT_EQ(world.service.businesses().size(), 1u);
  EXPECT_EQ(world.service.NextWakeTime(), 1234);
  world.made[2]->idle = false;
  EXPECT_FALSE(world.service.IsIdle());
}

TEST_F(ServiceTest, ABusinessWhoseSessionsAreAllPausedReadsNothing) {
  RecordingOwner owner;
  auto a = StartedOnBuiltPipe(owner);
  const int before = framing_->processed;
  service_.Step();
  EXPECT_EQ(framing_->processed, before + 1);
  ASSERT_EQ(a->Pause(), 0);
  service_.Step();
  service_.Step();
  EXPECT_EQ(framing_->processed, before + 1);
  ASSERT_EQ(a->Resume(), 0);
  service_.Step();
  EXPECT_EQ(framing_->processed, before + 2);
  // The receive time-out follows: none while paused, 10000 ms again after.
  const auto timeouts = fake_.CallsOf("UpdateRecvTimeout");
  ASSERT_EQ(timeouts.size(), 2u);
  EXPECT_EQ(timeouts[0].value, -1);
  EXPECT_EQ(timeouts[1].value, 10000);
}

TEST_F(ServiceTest, SwitchingTheConnectTypeOfABusinessNotOnP2PDoesNothing) {
  RecordingOwner owner;
  auto a = StartedOnBuiltPipe(owner, vnet::npm::kKindRelay);
  ASSERT_EQ(service_.businesses()[0]->connectType(), vnet::npm::kKindRelay);
  const size_t calls = fake_.Calls().size();
  EXPECT_EQ(a->SwitchConnectType(), 0);
  EXPECT_EQ(fake_.Calls().size(), calls);
  EXPECT_EQ(service_.businesses().size(), 1u);
}

TEST_F(ServiceTest, AStartWhoseClientLeftWhileItWaitedStopsItsOwnSession) {
  RecordingOwner ownerA, ownerB;
  auto a = Client(makeParam("devA"), ownerA);
  auto b = Client(makeParam("devA"), ownerB);
  ASSERT_EQ(a->StartSession(), 0);
  ASSERT_EQ(b->StartSession(), 0);  // waits for the pending pipe
  b.reset();                        // nothing to stop by key yet
  Build(fake_.CallsOf("Request")[0].pipeId);
  service_.Step();
  service_.Step();  // the waiting start runs for a linker that is gone
  auto business = service_.businesses().at(0);
  ASSERT_EQ(business->Sessions().size(), 2u);
  EXPECT_TRUE(business->SessionAt(0)->active());
  // Its start went out before the stop: the slot waits for the device's
  // answer to send the stop for the session it names.
  EXPECT_TRUE(business->SessionAt(1)->active());
  EXPECT_TRUE(business->SessionAt(1)->stopAfterStart());
  EXPECT_EQ(business->SessionAt(1)->LinkerCount(), 0);
  EXPECT_TRUE(ownerB.finishes.empty());
}

TEST_F(ServiceTest, ATalkSessionWithBytesToSendKeepsTheServiceAwake) {
  RecordingOwner listen, talk;
  auto preview = Client(makeParam("devA"), listen);
  ASSERT_EQ(preview->StartSession(), 0);
  EXPECT_TRUE(service_.IsIdle());  // a receiving session with a full buffer waits for its owner

  auto voice = std::make_shared<vutil::container::SystemBuffer>();
  ASSERT_TRUE(voice->Allocate(1024));
  auto speaker = Client(makeParam("devB", kSessionTalk), talk);
  speaker->SetDataBuffer(voice);
  ASSERT_EQ(speaker->StartSession(), 0);
  EXPECT_TRUE(service_.IsIdle());
  const char bytes[] = "pcm";
  ASSERT_FALSE(voice->Write(bytes, 3));
  EXPECT_FALSE(service_.IsIdle());
  ASSERT_FALSE(voice->Consume(3));
  EXPECT_TRUE(service_.IsIdle());
}

// A start run on the caller's thread still leaves the buffer to the master
// thread's business: the side the caller works must wake that thread, or a
// talk fills its buffer while the master thread sleeps and nothing is sent.
TEST_F(ServiceTest, AnInlineStartLetsTheCallersSideOfTheBufferWakeTheService) {
  std::shared_ptr<vutil::threads::Semaphore> wake = vutil::threads::makeSemaphore();
  service_.SetWakeSemaphore(wake);
  RecordingOwner listen, talk;
  auto picture = std::make_shared<vutil::container::SystemBuffer>();
  ASSERT_TRUE(picture->Allocate(1024));
  auto preview = Client(makeParam("devA"), listen);
  preview->SetDataBuffer(picture);
  ASSERT_EQ(preview->StartSession(), 0);
  EXPECT_EQ(picture->ReadSignal(), wake);  // the owner frees room the business fills
  EXPECT_EQ(picture->WriteSignal(), nullptr);

  auto voice = std::make_shared<vutil::container::SystemBuffer>();
  ASSERT_TRUE(voice->Allocate(1024));
  auto speaker = Client(makeParam("devB", kSessionTalk), talk);
  speaker->SetDataBuffer(voice);
  ASSERT_EQ(speaker->StartSession(), 0);
  EXPECT_EQ(voice->WriteSignal(), wake);  // the owner writes bytes the business sends
  EXPECT_EQ(voice->ReadSignal(), nullptr);
}

}  // namespace
}  // namespace vmedia::transport
