// A relay-to-P2P move made by the media master thread while the pipe
// manager's thread fires events at the moving businesses and the player's
// thread rewrites the move settings: the move completes and the threads
// share nothing but the task queues and the settings' lock (run under
// ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "media/transport/net_device_business.h"
#include "media/transport/net_device_service.h"
#include "media/transport/switch_config.h"
#include "media/transport/tests/transport_doubles.h"
#include "tests/support/fake_pipe_manager.h"
#include "tests/support/test_support.h"

namespace vmedia::transport {
namespace {

using vnet::npm::kKindRelay;
using vnet::npm::kKindStunPunch;

TEST(BusinessSwitchingThreadsTest, AMoveRacingPipeEventsAndSettingChangesCompletes) {
  vutil::ManualClock clock;
  vutil::ScopedClockOverride override(clock);
  zeltest::FakePipeManager fake;
  auto framing = std::make_shared<test::FramingLog>();
  NetDeviceService service(&fake, test::recordingFraming(framing));
  test::MasterLoopDouble loop(service);

  auto param = test::makeParam("devA", kSessionPreview, "1.5", kKindRelay, {1});
  param.r2pSwitchConfig = std::make_shared<R2PSwitchConfig>();
  param.r2pSwitchConfig->Set(1, 1);
  auto linker = std::make_shared<SessionLinker>();
  linker->id = nextLinkerId();
  SessionKey key;  // written and read on the master thread only
  linker->onSessionInfo = [&key](std::shared_ptr<const SessionInfo> info) {
    if (const auto* id = dynamic_cast<const SessionIDInfo*>(info.get())) key = id->key;
  };
  int32_t relayPipe = -1;
  loop.RunSync([&] {
    ASSERT_TRUE(service.PostStartSession(param, linker, true).ok());
    relayPipe = service.businesses().at(0)->pipeId();
  });
  fake.FireResult(relayPipe, test::builtPipeWithRings(kKindRelay));
  fake.Flush();
  auto onMaster = [&](const std::function<bool()>& check) {
    bool result = false;
    loop.RunSync([&] { result = check(); });
    return result;
  };
  ASSERT_TRUE(zeltest::waitFor([&] {
    loop.WaitCycles(1);
    return onMaster([&] { return service.businesses().at(0)->connectType() == kKindRelay; });
  }));
  loop.RunSync([&] {
    service.businesses().at(0)->OnCommandData(
        -1, R"({"type":"response","seq":0,"params":{"error_code":0,"session_id":"17"}})");
  });

  std::atomic<bool> stop{false};
  std::thread player([&] {
    for (int i = 0; !stop.load(); ++i) {
      param.r2pSwitchConfig->Set(1 + i % 2, 1);
      std::this_thread::yield();
    }
  });
  std::thread pipeEvents([&] {
    while (!stop.load()) {
      vnet::npm::PipeAdditionalInfos infos;
      infos.pipeId = relayPipe;
      infos.kind = kKindRelay;
      infos.headers["Content-Type"] = "multipart/mixed; boundary=b";
      fake.FireAdditionalInfos(relayPipe, infos);
      vnet::npm::PipeBrokenInfo late;
      late.pipeId = 999;  // a pipe the business gave up long ago
      late.iRet = vutil::kErrTimedOut;
      late.kind = kKindRelay;
      fake.FireBroken(relayPipe, late);
      fake.Flush();
    }
  });

  // The first try comes within two seconds; its pipe is built.
  auto tries = [&] {
    std::vector<int32_t> ids;
    for (const auto& call : fake.CallsOf("Request")) {
      if (call.value == kKindStunPunch) ids.push_back(call.pipeId);
    }
    return ids;
  };
  ASSERT_TRUE(zeltest::waitFor([&] {
    clock.AdvanceMs(500);
    loop.WaitCycles(1);
    return !tries().empty();
  }));
  fake.FireResult(tries().front(), test::builtPipeWithRings(kKindStunPunch));
  ASSERT_TRUE(zeltest::waitFor([&] {
    loop.WaitCycles(1);
    return onMaster([&] { return service.businesses().size() == 2; });
  }));
  loop.RunSync([&] {
    auto p2p = service.businesses().at(1);
    p2p->OnCommandData(-1, R"({"type":"response","seq":0,"params":{"error_code":0,"session_id":"21"}})");
    p2p->OnEnoughData();
  });
  ASSERT_TRUE(zeltest::waitFor([&] {
    loop.WaitCycles(1);
    return onMaster([&] { return service.businesses().size() == 1; });
  }));
  stop = true;
  player.join();
  pipeEvents.join();

  EXPECT_TRUE(onMaster([&] {
    auto p2p = service.businesses().at(0);
    return p2p->connectType() == kKindStunPunch && key.businessId == p2p->businessId() &&
           p2p->SessionAt(0)->switchState() == 0;
  }));
  bool relayClosed = false;
  for (const auto& call : fake.CallsOf("ClosePipe")) relayClosed = relayClosed || call.pipeId == relayPipe;
  EXPECT_TRUE(relayClosed);
}

}  // namespace
}  // namespace vmedia::transport
