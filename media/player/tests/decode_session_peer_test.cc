// A live playback from the simulated device (tests/sim/device_session.py)
// through the real device client, its service and business, into the
// network-device source and the decode stage: every frame the device sent
// is decoded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "media/player/tests/device_session_link.h"
#include "media/player/tests/fake_net_device_client.h"
#include "media/transport/net_device_service.h"
#include "media/transport/stream_data_handlers.h"
#include "media/transport/stream_request_fields.h"
#include "media/transport/tests/framing_doubles.h"
#include "media/transport/tests/transport_doubles.h"
#include "tests/support/fake_pipe_manager.h"
#include "tests/support/sim_process.h"

namespace vmedia::player {
namespace {

namespace tr = vmedia::transport;

TEST(DecodeSession, ALivePlaybackFromTheDeviceDecodesEveryFrame) {
  ASSERT_FALSE(zelmedia::fixtureDir().empty());
  zeltest::SimProcess sim({"device-session"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  const std::filesystem::path source = zelmedia::fixtureDir() / "av.ts";
  // Written beside the fixtures (under the build tree), never into the
  // directory the test happens to run from.
  const std::filesystem::path media =
      zelmedia::fixtureDir() / ("decode-session-av-" + std::to_string(::getpid()) + ".ts");
  std::vector<uint8_t> bytes = zelmedia::readBytes(source);
  const size_t mediaBytes = bytes.size();
  test::padWithNullPackets(bytes);
  zelmedia::writeBytes(media, bytes);
  zeltest::FakePipeManager pipes;
  tr::NetDeviceService service(&pipes, tr::makeStreamDataHandler);
  service.SetClientInfo("ZelClient", "1f0c8a52-5b3e-4d1c-9a8e-2b7d4e6f1a90");

  tr::SessionParam param = tr::test::makeParam("devS", tr::kSessionPlayback, "1.5", 2, {1});
  tr::fields::clientId(*param.args) = "8";
  tr::fields::userName(*param.devParam) = "admin";
  tr::fields::password(*param.devParam) = "pw";
  test::Pipeline p(std::make_shared<test::Script>(), param, false, DecodeEngine::DefaultFactory(),
                   netDeviceClientFactory(&service));
  service.SetWakeSemaphore(p.signal);

  const auto parts = (mediaBytes + test::kSessionPart - 1) / test::kSessionPart;
  const std::string scenario = test::finishingScenario(media, parts);
  std::unique_ptr<tr::test::StreamDeviceLink> link;
  p.onStep = [&] {
    service.Step();
    if (!link) link = test::connectRequestedPipe(pipes, sim.Port("stream-device"), scenario);
    if (link) link->Flush();
  };
  ASSERT_EQ(p.source->Start(StartParams{}), 0);
  p.Run(30000);
  ASSERT_TRUE(link && link->connected());
  // Everything the device sent before its finish reached the source.
  EXPECT_GE(p.source->GetReceivedBytes(), static_cast<int64_t>(mediaBytes));
  EXPECT_EQ(p.videoFrames, test::probedFrames("av.ts"));
  const std::string audio = zelmedia::probe(source, "stream=nb_read_packets", "-count_packets -select_streams a:0");
  EXPECT_EQ(p.audioFrames, std::atoi(audio.c_str()));
  EXPECT_EQ(p.finishCodes, std::vector<int32_t>{0});
  EXPECT_EQ(p.sessionStatuses, (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(p.source->Stop(), 0);
  std::filesystem::remove(media);
}

}  // namespace
}  // namespace vmedia::player
