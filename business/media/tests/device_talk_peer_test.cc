// Talk of the device player on the real road: startTalk attaches the
// capture (the microphone stand-in playing a 1 kHz WAV) and the device data
// out, the engine encodes, the device client's talk session sends RTP to
// the simulated device (tests/sim/device_session.py), which stores the
// payload. ffmpeg decodes what the device got.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "business/media/net_device_player.h"
#include "business/media/talk_params.h"
#include "business/media/tests/biz_test_player.h"
#include "media/audio/tests/audio_test_util.h"
#include "media/player/master_thread.h"
#include "media/player/tests/device_session_link.h"
#include "media/transport/net_device_service.h"
#include "media/transport/stream_data_handlers.h"
#include "media/transport/stream_request_fields.h"
#include "standins/dsound/dsound_capture.h"
#include "tests/support/fake_pipe_manager.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_support.h"

namespace vbusiness::media {
namespace {

namespace fs = std::filesystem;
namespace tr = vmedia::transport;
namespace pf = vutil::platform;

std::string quote(const fs::path& p) { return zeltest::shellQuoted(p.string()); }
std::string runCommand(const std::string& command) {
  std::string output;
  zeltest::runCommand(command, &output);
  return output;
}

// The session the cloud's records would give: a MULTITRANS device.
tr::SessionParam talkSession() {
  tr::SessionParam param = tr::test::makeParam("devS", tr::kSessionTalk, "2.0", 2, {1});
  tr::fields::clientId(*param.args) = "8";
  tr::fields::userName(*param.devParam) = "admin";
  tr::fields::password(*param.devParam) = "pw";
  return param;
}

// A device player whose session comes from talkSession and whose device
// offers a microphone of {8000, 16000} and a speaker of {16000}.
class TalkingDevicePlayer : public NetDevicePlayer {
 public:
  explicit TalkingDevicePlayer(tr::NetDeviceService* service) : NetDevicePlayer(true) { sessionService_ = service; }
  std::shared_ptr<tr::SessionParam> openSession(const std::vector<DeviceMediaID>&, int32_t dataId,
                                                int32_t playType) override {
    auto session = std::make_shared<tr::SessionParam>(talkSession());
    adjustSessionParam(playType, dataId, *session);
    return session;
  }
  int32_t chooseTalkSampleRate(const std::string&, int32_t, int32_t preferred) override {
    return chooseSdkTalkSampleRate({8000, 16000}, {16000}, preferred);
  }
};

class DeviceTalkPeerTest : public ::testing::Test {
 protected:
  DeviceTalkPeerTest() : service_(&pipes_, tr::makeStreamDataHandler) {
    service_.SetClientInfo("ZelClient", "1f0c8a52-5b3e-4d1c-9a8e-2b7d4e6f1a90");
    vmedia::player::MasterThread::SetServiceForTesting(&service_);
    vmedia::player::MasterThread::Instance()->Start();
  }
  ~DeviceTalkPeerTest() override {
    vmedia::player::MasterThread::Destroy();
    vmedia::player::MasterThread::SetServiceForTesting(nullptr);
    pf::setCaptureSourceFactory(nullptr);
  }
  zeltest::FakePipeManager pipes_;
  tr::NetDeviceService service_;
};

// The device's talk start marks the talk program running, not finished:
// the player's own thread must keep stepping the capture it restarts on
// the talk's status 2, or the encoder never starts. The inline talk
// session's send buffer must wake the master thread that drains it, or
// the encoded bytes stay in it. Either way the device stores nothing.
TEST_F(DeviceTalkPeerTest, TwoWayTalkReachesTheDeviceAsMuLawCarryingTheTone) {
  zeltest::ScopedTempDir dir;
  zeltest::SimProcess sim({"device-session"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  const fs::path wav = dir.path() / "tone.wav";
  runCommand(
      "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=1000:sample_rate=16000:duration=3 -ac 1 "
      "-c:a pcm_s16le " +
      quote(wav));
  ASSERT_TRUE(fs::exists(wav));
  pf::setCaptureSourceFactory([wav] { return pf::makeWavCaptureSource(wav.string()); });
  const fs::path got = dir.path() / "talk.ul";
  const std::string scenario = R"({"mode":"device-session","version":4,"talk_out":")" + got.string() +
                               R"(","auth":"digest","realm":"zel","nonce":"9f2c41","user":"admin","password":"pw"})";
  std::vector<std::string> talkBits;
  std::mutex bitsMutex;
  {
    vmedia::player::test::DeviceEnd end(pipes_, sim.Port("stream-device"), scenario, false, std::string());
    auto player = std::make_shared<TalkingDevicePlayer>(&service_);
    player->SetStatusListener(
        [&](int32_t bits, bool isTalk, const DeviceMediaID&, void*, void*) {
          std::lock_guard<std::mutex> lock(bitsMutex);
          if (isTalk) talkBits.push_back(test::hex(static_cast<uint32_t>(bits)));
        },
        nullptr);
    ASSERT_TRUE(player->startTalk(test::deviceMedia("devS", 0, 21), 2, 0));
    // One second of µ-law at 16 kHz is 16000 bytes.
    EXPECT_TRUE(zeltest::waitFor([&] { return fs::exists(got) && fs::file_size(got) >= 16000; }, 15000));
    player->stopTalk(0);
  }
  const auto logged = [&](const std::string& text) {
    for (const std::string& line : sim.OutputLines()) {
      if (line.find(text) != std::string::npos) return line;
    }
    return std::string();
  };
  EXPECT_TRUE(zeltest::waitFor([&] { return !logged("device-session talk parts").empty(); }, 5000));
  for (const std::string& line : sim.OutputLines()) {
    if (line.rfind("device-session", 0) == 0 || line.rfind("stream-device", 0) == 0) std::printf("%s\n", line.c_str());
  }
  const std::string summary = logged("device-session talk parts");
  // The dynamic µ-law type of this system's clients.
  EXPECT_NE(summary.find("types 102"), std::string::npos) << summary;
  EXPECT_TRUE(logged("device-session talk bad").empty());
  const std::string pcm =
      runCommand("ffmpeg -nostdin -v error -f mulaw -ar 16000 -ac 1 -i " + quote(got) + " -f s16le -c:a pcm_s16le -");
  std::vector<int16_t> samples(pcm.size() / 2);
  std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
  ASSERT_GE(samples.size(), size_t{16000});
  const double hz = vmedia::audio::test::dominantFrequency(samples, 1600, 8000, 16000, 900, 1100);
  std::printf("device heard %zu samples, tone %.2f Hz\n", samples.size(), hz);
  EXPECT_NEAR(hz, 1000.0, 10.0);
  std::lock_guard<std::mutex> lock(bitsMutex);
  std::string reported;
  for (const std::string& bits : talkBits) reported += " " + bits;
  std::printf("talk status reports:%s\n", reported.c_str());
  EXPECT_FALSE(talkBits.empty()) << "no talk status reached the listener";
}

}  // namespace
}  // namespace vbusiness::media
