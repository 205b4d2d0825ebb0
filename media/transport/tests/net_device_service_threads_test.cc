// The service on a master-loop thread of its own, the fake pipe manager
// firing from its thread, and clients on the master thread or on another
// thread (requests through the service queue, reports through the owner's
// queue). Run under ThreadSanitizer too.
#include "media/transport/net_device_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/link_queue.h"
#include "foundation/message.h"
#include "foundation/result_codes.h"
#include "foundation/system_buffer.h"
#include "media/transport/net_device_client.h"
#include "media/transport/tests/transport_doubles.h"
#include "tests/support/fake_pipe_manager.h"

namespace vmedia::transport {
namespace {

using test::makeParam;
using test::MasterLoopDouble;
using test::RecordingOwner;

// Polls a condition that another thread makes true; the loops under test
// are woken by their own semaphores, so this only bounds the test.
template <typename F>
bool eventually(F condition) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

class ServiceThreadsTest : public ::testing::Test {
 protected:
  ~ServiceThreadsTest() override {
    // Clients and owners made on the master thread are dropped there.
    master_->RunSync([this] { clients_.clear(); });
    master_.reset();
  }

  zeltest::FakePipeManager fake_;
  std::shared_ptr<test::FramingLog> framing_ = std::make_shared<test::FramingLog>();
  NetDeviceService service_{&fake_, test::recordingFraming(framing_)};
  std::unique_ptr<MasterLoopDouble> master_ = std::make_unique<MasterLoopDouble>(service_);
  std::vector<std::unique_ptr<NetDeviceClient>> clients_;
};

TEST_F(ServiceThreadsTest, TwoSourcesOfOneDeviceShareABusinessOnceItsPipeIsBuilt) {
  RecordingOwner ownerA, ownerB;
  master_->RunSync([&] {
    clients_.push_back(std::make_unique<NetDeviceClient>(makeParam("devA"), true, &ownerA, &service_));
    clients_.push_back(std::make_unique<NetDeviceClient>(makeParam("devA"), true, &ownerB, &service_));
    ASSERT_EQ(clients_[0]->StartSession(), 0);
    ASSERT_EQ(clients_[1]->StartSession(), 0);  // meets the pending pipe: re-queued
    EXPECT_TRUE(clients_[0]->started());
    EXPECT_FALSE(clients_[1]->started());
  });
  ASSERT_EQ(fake_.CallsOf("Request").size(), 1u);

  // While the start waits, the loop sleeps between its tries instead of
  // spinning.
  // The bound follows the time that really passed: a loaded machine can
  // oversleep the 200 ms, and the loop rightly tries again meanwhile.
  const long long before = master_->cycles();
  const auto sleptFrom = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long long waited = master_->cycles() - before;
  const auto sleptMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sleptFrom).count();
  EXPECT_LE(waited, sleptMs / kWaitingStartRetryMs + 5);
  EXPECT_GE(waited, 2);

  fake_.FireResult(fake_.CallsOf("Request")[0].pipeId, test::builtPipe(2));
  bool started = false;
  ASSERT_TRUE(eventually([&] {
    master_->RunSync([&] { started = clients_[1]->started(); });
    return started;
  }));
  master_->RunSync([&] {
    const SessionKey a = clients_[0]->key();
    const SessionKey b = clients_[1]->key();
    EXPECT_EQ(a.businessId, b.businessId);
    EXPECT_EQ(a.sessionIndex, 0);
    EXPECT_EQ(b.sessionIndex, 1);
    EXPECT_EQ(a.linkerId, clients_[0]->linkerId());
    EXPECT_EQ(b.linkerId, clients_[1]->linkerId());
    EXPECT_EQ(service_.businesses().size(), 1u);
  });
  EXPECT_EQ(fake_.CallsOf("Request").size(), 1u);
  EXPECT_TRUE(ownerA.finishes.empty());
  EXPECT_TRUE(ownerB.finishes.empty());

  // Nothing left to do: the loop sleeps.
  const long long idleBefore = master_->cycles();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LE(master_->cycles() - idleBefore, 1);
}

TEST_F(ServiceThreadsTest, AClientOnAnotherThreadPostsAndHearsBackThroughItsQueue) {
  RecordingOwner owner;
  NetDeviceClient::CallbackQueue reports(32, true);
  auto media = std::make_shared<vutil::container::SystemBuffer>();
  ASSERT_TRUE(media->Allocate(4096));
  NetDeviceClient client(makeParam("devB"), false, &owner, &service_);
  client.SetCallbackQueue(&reports);
  client.SetDataBuffer(media);
  ASSERT_EQ(client.StartSession(), 0);
  EXPECT_FALSE(client.started());  // the start result comes back as a message
  // The master thread must learn when the owner drains the buffer.
  EXPECT_TRUE(media->ReadSignal());

  auto drain = [&] {
    std::shared_ptr<vutil::container::CallbackMessage> message;
    while (reports.TryPopFront(&message)) message->callback(message);
  };
  ASSERT_TRUE(eventually([&] {
    drain();
    return client.started();
  }));
  EXPECT_EQ(client.key().sessionIndex, 0);
  EXPECT_EQ(client.key().linkerId, client.linkerId());

  // A relay pipe: the stop ends the business whether or not the master has
  // adopted the pipe yet (over P2P, a start already sent waits for the
  // device's answer, which this test has no device to give).
  fake_.FireResult(fake_.CallsOf("Request")[0].pipeId, test::builtPipe(1));
  EXPECT_EQ(client.UpdatePlayTime(60000), 0);
  EXPECT_EQ(client.StopSession(1), -2);  // under way; its finish comes as a message
  ASSERT_TRUE(eventually([&] {
    drain();
    return client.finished();
  }));
  EXPECT_EQ(owner.finishes, std::vector<int32_t>{0});
  ASSERT_TRUE(eventually([&] {
    bool gone = false;
    master_->RunSync([&] { gone = service_.businesses().empty(); });
    return gone;
  }));
  const auto stops = fake_.CallsOf("StopPipe");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].value, 31);
}

TEST_F(ServiceThreadsTest, AStartResultQueuedForADestroyedClientStopsItsSession) {
  RecordingOwner owner;
  NetDeviceClient::CallbackQueue reports(32, true);
  {
    NetDeviceClient client(makeParam("devC"), false, &owner, &service_);
    client.SetCallbackQueue(&reports);
    ASSERT_EQ(client.StartSession(), 0);
    ASSERT_TRUE(eventually([&] { return reports.Size() > 0; }));
  }
  std::shared_ptr<vutil::container::CallbackMessage> message;
  while (reports.TryPopFront(&message)) message->callback(message);
  EXPECT_TRUE(owner.events.empty());
  // Its session had started and nobody was left to stop it: the dropped
  // start result stopped it, so the business has nothing left to serve.
  ASSERT_TRUE(eventually([&] {
    bool gone = false;
    master_->RunSync([&] { gone = service_.businesses().empty(); });
    return gone;
  }));
  ASSERT_EQ(fake_.CallsOf("StopPipe").size(), 1u);
  EXPECT_EQ(fake_.CallsOf("StopPipe")[0].value, 31);
}

TEST_F(ServiceThreadsTest, PostsFromManyThreadsAllArriveOrAreRefused) {
  SessionKey unknown{999, 0, 0};
  std::atomic<int> accepted{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        (service_.PostPause(unknown, false) == 0 ? accepted : refused)++;
      }
    });
  }
  for (auto& poster : posters) poster.join();
  EXPECT_EQ(accepted + refused, 800);
  EXPECT_GE(accepted.load(), kServiceQueueCapacity);
  bool idle = false;
  ASSERT_TRUE(eventually([&] {
    master_->RunSync([&] { idle = service_.IsIdle(); });
    return idle;
  }));
}

}  // namespace
}  // namespace vmedia::transport
