// The punch across its threads: datagrams arrive on runner threads and
// post into the protocols' queues while a "pipeManager" thread steps
// them, and a UPnP mapping thread answers into a protocol the same thread
// is stepping. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/thread_name.h"
#include "net/p2p/tests/punch_fixture.h"

namespace vnet::p2p::test {
namespace {

TEST(PunchThreadsTest, RunnerPostsAndTheMappingThreadMeetThePipeManagerThread) {
  constexpr int kProtocols = 4;
  PunchPeer peer;
  ASSERT_TRUE(peer.ok());
  std::vector<std::unique_ptr<PunchRig>> rigs;
  for (int i = 0; i < kProtocols; ++i) rigs.push_back(std::make_unique<PunchRig>(peer));
  PunchPeer upnpPeer;
  PunchRig upnpRig(upnpPeer);
  auto mapper = std::make_shared<HeldMapper>();
  upnpRig.protocol->SetPortMapper(mapper);
  upnpRig.protocol->ChangeStage(StunProtocol::kStageUPnP);

  std::atomic<int> punched{0};
  std::atomic<bool> mapped{false};
  std::atomic<bool> stop{false};
  std::thread pipeManager([&] {
    vutil::threads::setThreadName("pipeManager");
    std::vector<bool> done(kProtocols, false);
    while (!stop.load()) {
      for (int i = 0; i < kProtocols; ++i) {
        if (done[i]) continue;
        if (rigs[i]->protocol->StepPunch() == std::nullopt) {
          done[i] = true;
          ++punched;
        }
      }
      if (!mapped.load() && upnpRig.protocol->StepGetAddress() == std::nullopt) mapped = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // The device floods every protocol with SYNs first, then answers each
  // with an ACK; meanwhile the mapping thread answers.
  ASSERT_TRUE(mapper->WaitCalled());
  for (int round = 0; round < 20; ++round) {
    for (const auto& rig : rigs) peer.SendTo(kSyn, "127.0.0.1", rig->var->localPrivatePort);
  }
  mapper->Release();
  for (const auto& rig : rigs) peer.SendTo(makePunchAck(kSyn), "127.0.0.1", rig->var->localPrivatePort);
  const bool allDone = zeltest::waitFor([&] { return punched.load() == kProtocols && mapped.load(); });
  stop = true;
  pipeManager.join();
  ASSERT_TRUE(allDone) << punched.load() << " punched, mapped " << mapped.load();
  for (const auto& rig : rigs) {
    EXPECT_GE(rig->var->socketFd.Get(), 0);
    EXPECT_EQ(rig->var->baseOutputPort, peer.port());
  }
  EXPECT_EQ(upnpRig.protocol->UPnPExternalPort(), 40001);
}

}  // namespace
}  // namespace vnet::p2p::test
