// A live view over a relay 1.3 pipe through the real pipe manager: the
// platform (the scripted gateway) names the simulated relay, the relay
// joins the stream request to a simulated device session (its forward
// mode), and the business's start request, the device's answer and its
// media all cross the relay's TLS connection on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "foundation/clock.h"
#include "foundation/semaphore.h"
#include "media/transport/net_device_business.h"
#include "media/transport/stream_data_handlers.h"
#include "media/transport/stream_request_fields.h"
#include "media/transport/tests/transport_doubles.h"
#include "net/p2p/tests/relay_fixture.h"
#include "net/p2p/tests/relay_pipe_road.h"
#include "tests/support/relay_sim_script.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_support.h"

namespace vmedia::transport {
namespace {

class RelaySessionPeerTest : public vnet::p2p::test::RelaySimSuite {
 protected:
  void SetUp() override {
    RelaySimSuite::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(device_.ready()) << device_.error();
    ASSERT_TRUE(zeltest::postRelayScript(peer_->Port("relay-control"), "{}", "/reset"));
  }
  std::string RelayAddress() const { return "relay.zelsim.test:" + std::to_string(peer_->Port("relay")); }
  // 256 KiB the device sends as its media, made once per build tree.
  static std::string MediaFile() {
    const auto dir = std::filesystem::absolute("relay-session-media");
    std::filesystem::create_directories(dir);
    const auto file = dir / "pattern.bin";
    if (!std::filesystem::exists(file)) {
      std::string bytes(256 * 1024, '\0');
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 23);
      std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    return file.string();
  }

  zeltest::SimProcess device_{{"device-session"}};
  zeltest::RelayGateway gateway_;
};

// Run twice: the first run also brings up what the process keeps for every
// connection (the event loop's descriptors); the second must leave exactly
// as many open as the first.
TEST_F(RelaySessionPeerTest, ARelay13LiveViewReachesFirstDataAndStopsCleanly) {
  const std::string forward = R"({"status":200,"headers":{"Content-Type":)"
                              R"("multipart/mixed; boundary=device-session-boundary"},"forward":{"port":)" +
                              std::to_string(device_.Port("stream-device")) +
                              R"(,"scenario":{"mode":"device-session","version":3,"part_size":1024,"media":")" +
                              MediaFile() + R"("}}})";
  ASSERT_TRUE(
      zeltest::postRelayScript(peer_->Port("relay-control"), R"({"stream":[)" + forward + "," + forward + "]}"));
  int descriptorsAfterFirst = -1;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    {
      vnet::p2p::test::RelayPipeRoad road(RelayAddress(), gateway_.ServerInfo("t")->gateway,
                                          zeltest::RelayGateway::kCloudKey, zeltest::RelayGateway::kDeviceKey,
                                          zeltest::RelayGateway::kRelayMasterKey);
      ASSERT_TRUE(road.started());
      gateway_.script().Answer(R"({"error_code":0,"result":{"cookie":"cookie-1","url":"https://)" + RelayAddress() +
                               R"(/relayservice?deviceid=dev-1&type=nvr&resolution=HD"}})");
      SessionParam param;
      param.sessionType = kSessionPreview;
      param.args = vnet::p2p::test::RelayPipeRoad::PreviewArgs();
      param.args->channels = {1};
      param.devParam = vnet::p2p::test::RelayPipeRoad::RelayDevice("1.3", 0);
      param.devParam->device.localVersion = "1.5";
      fields::clientId(*param.args) = "8";
      auto business = std::make_shared<NetDeviceBusiness>(&road.manager(), param, 0, makeStreamDataHandler);
      std::shared_ptr<vutil::threads::Semaphore> wake = vutil::threads::makeSemaphore();
      business->SetWakeSemaphore(wake);
      test::LinkerClient client(1 << 20);
      ASSERT_EQ(business->StartSession(param, client.linker, -1, nullptr, 0), 0);

      const int64_t deadline = vutil::steadyClockMs() + 15000;
      while (client.Count(kInfoFirstData) == 0 && vutil::steadyClockMs() < deadline) {
        business->Step();
        wake->WaitFor(20, [&] { return business->IsIdle(); });
      }
      ASSERT_EQ(client.Count(kInfoFirstData), 1) << ::testing::PrintToString(device_.OutputLines());
      EXPECT_EQ(business->connectType(), vnet::npm::kKindRelay);
      EXPECT_GT(client.linker->dataBuffer->Size(), 0);
      EXPECT_TRUE(client.finishes.empty());

      business->StopSession(0, client.linker->id, 0);
      int32_t exit = 0;
      for (int i = 0; i < 100 && exit >= 0; ++i) exit = business->Step();
      EXPECT_EQ(exit, -1);  // the live view ended and the pipe was stopped
      EXPECT_EQ(client.finishes, std::vector<int32_t>{0});
    }
    // The pipe's connection and the manager's threads are gone with them.
    EXPECT_TRUE(zeltest::waitFor([&] { return zeltest::openSocketCount() == 0; }, 5000));
    if (run == 0) {
      descriptorsAfterFirst = zeltest::openDescriptorCount();
    } else {
      EXPECT_EQ(zeltest::openDescriptorCount(), descriptorsAfterFirst);
    }
  }
}

}  // namespace
}  // namespace vmedia::transport
