// Pipe events fired from the pipe manager's thread while the master thread
// steps the business: none is lost, whether it found the task queue full or
// not, and the two threads share nothing but the queue and the list beside
// it (run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "foundation/clock.h"
#include "media/transport/net_device_business.h"
#include "media/transport/tests/transport_doubles.h"
#include "tests/support/fake_pipe_manager.h"
#include "tests/support/test_support.h"

namespace vmedia::transport {
namespace {

TEST(BusinessPipeEventsThreadsTest, EventsFromThePipeThreadAllArriveWhileTheMasterSteps) {
  zeltest::FakePipeManager fake;
  auto framing = std::make_shared<test::FramingLog>();
  auto param = test::makeParam("devA", kSessionPreview, "2.0", 16, {1});
  auto business = std::make_shared<NetDeviceBusiness>(&fake, param, 0, test::recordingFraming(framing));
  std::shared_ptr<vutil::threads::Semaphore> semaphore = vutil::threads::makeSemaphore();
  business->SetWakeSemaphore(semaphore);
  auto linker = std::make_shared<SessionLinker>();
  linker->id = nextLinkerId();
  ASSERT_EQ(business->StartSession(param, linker, -1, nullptr, 0), 0);

  zeltest::LogCapture log;
  std::atomic<bool> stop{false};
  std::thread master([&] {
    while (!stop.load()) {
      business->Step();
      semaphore->WaitFor(5, [&] { return !stop.load() && business->IsIdle(); });
    }
  });
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < 40; ++i) {
      vnet::npm::PipeAdditionalInfos infos;
      infos.kind = 16;
      infos.text1 = "rtsp://127.0.0.1/r" + std::to_string(round) + "s" + std::to_string(i) + ".sdp";
      infos.text2 = "mediaServer";
      fake.FireAdditionalInfos(business->pipeId(), infos);
    }
    fake.Flush();
  }
  EXPECT_TRUE(zeltest::waitFor([&] { return log.Count("serverType: mediaServer") == 200; }));
  stop = true;
  semaphore->Post();
  master.join();
  EXPECT_EQ(log.Count("serverType: mediaServer"), 200);
}

}  // namespace
}  // namespace vmedia::transport
