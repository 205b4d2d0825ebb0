// The relay's client events cross threads: the relay clients report on
// runner threads into the protocol's locked queue while the pipe's own
// thread steps the service and sleeps on its wake-up object; the pipe's
// user drains the receive buffer on a third thread. A protocol released
// while its stream client still delivers drops the events.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "foundation/semaphore.h"
#include "net/p2p/p2p_service_kinds.h"
#include "net/p2p/tests/relay_fixture.h"

namespace vnet::p2p {
namespace {

class RelayThreadsTest : public test::RelaySimSuite {
 protected:
  std::shared_ptr<P2PParams> Params(int32_t versionCode) const {
    auto params = std::make_shared<P2PParams>();
    params->versionCode = versionCode;
    params->relayMode = 0;
    params->pipeId = 3;
    params->deviceId = "dev-1";
    params->connectTimeoutMs = 20000;
    return params;
  }
  std::shared_ptr<P2PClientInfo> Client() const {
    auto client = std::make_shared<P2PClientInfo>();
    client->terminalId = "uuid";
    client->appId = "Surveillance";
    return client;
  }
  std::string ReadyAnswer() const {
    return R"({"error_code":0,"result":{"cookie":"c","url":"https://relay.zelsim.test:)" +
           std::to_string(peer_->Port("relay")) + R"(/relayservice?deviceid=dev-1"}})";
  }

  zeltest::RelayGateway gateway_;
};

TEST_F(RelayThreadsTest, APipeThreadStepsTheRelayWhileRunnersReportAndTheUserDrains) {
  for (int32_t versionCode : {2, 4}) {
    SCOPED_TRACE(versionCode);
    auto params = Params(versionCode);
    std::atomic<int> connected{0};
    std::shared_ptr<vutil::container::SystemBuffer> buffer;
    std::mutex bufferMutex;
    params->onResult = [&](const P2PResultBack& result) {
      std::lock_guard<std::mutex> lock(bufferMutex);
      buffer = result.receiveBuffer;
      connected = result.errorCode == 0 ? 1 : -1;
    };
    auto protocol = Generator().CreateRelayProtocol(versionCode);
    ASSERT_TRUE(protocol);
    auto service = std::make_shared<P2PRelayService>(1, protocol);
    auto semaphore = std::make_shared<vutil::threads::Semaphore>();
    service->Init(params, Client(), gateway_.ServerInfo("token"));
    service->SetSemaphore(semaphore);
    gateway_.script().Answer(ReadyAnswer());

    std::atomic<bool> stop{false};
    std::thread pipeThread([&] {
      while (!stop.load()) {
        service->Process();
        const int64_t wait = std::min<int64_t>(service->GetNextTimeout(), 50);
        semaphore->WaitFor(wait, [&] { return !stop.load(); });
      }
      service->Stop();
      for (int i = 0; i < 200 && stepValue(service->Process()) != kStepExit; ++i) {
        semaphore->WaitFor(10, [] { return true; });
      }
    });
    ASSERT_TRUE(zeltest::waitFor([&] { return connected.load() != 0; }));
    EXPECT_EQ(connected.load(), 1);
    std::shared_ptr<vutil::container::SystemBuffer> received;
    {
      std::lock_guard<std::mutex> lock(bufferMutex);
      received = buffer;
    }
    ASSERT_TRUE(received);
    // The user drains a good share of the stream while the runner fills it.
    int64_t drained = 0;
    ASSERT_TRUE(zeltest::waitFor([&] {
      const int32_t run = received->ContiguousSize(0);
      if (run > 0) {
        received->Consume(run);
        drained += run;
      }
      return drained > 256 * 1024;
    }));
    stop = true;
    semaphore->Post();
    pipeThread.join();
  }
}

TEST_F(RelayThreadsTest, AReleasedProtocolDropsTheEventsOfItsStillRunningClient) {
  // Version 1.3 has no buffer before the stream, so its client reports
  // every read as an event until the stream is taken.
  auto params = Params(3);
  auto protocol = std::dynamic_pointer_cast<RelayVer1Protocol>(Generator().CreateRelayProtocol(3));
  ASSERT_TRUE(protocol);
  ASSERT_FALSE(protocol->Init(params, Client(), gateway_.ServerInfo("token")).has_value());
  protocol->Var().host = "relay.zelsim.test:" + std::to_string(peer_->Port("relay"));
  std::weak_ptr<RelayVer1Protocol> weak = protocol;
  ASSERT_EQ(protocol->StepConnecting(), StepCode(kStepAgain));
  ASSERT_TRUE(zeltest::waitFor([&] { return protocol->QueuedMessages() > 0; }));
  auto client = protocol->StreamClient();
  protocol.reset();  // the client lives on in the runner while it delivers
  EXPECT_TRUE(weak.expired());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (client) client->Close();
}

}  // namespace
}  // namespace vnet::p2p
