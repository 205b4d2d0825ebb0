// Live view from the simulated device (tests/sim/device_session.py) through
// the real road: the device client, its service stepped by the master
// thread and the stream business, into the network-device source, the
// decode stage and the real render manager. The device sends as fast as the
// socket takes it, so a recording with 8 kHz audio arrives as a burst.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/formats/tests/fixtures.h"
#include "media/player/tests/device_session_link.h"
#include "media/player/tests/live_render_run.h"
#include "media/transport/net_device_service.h"
#include "media/transport/stream_data_handlers.h"
#include "media/transport/stream_request_fields.h"
#include "media/transport/tests/transport_doubles.h"
#include "tests/support/fake_pipe_manager.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_support.h"

namespace vmedia::player {
namespace {

namespace tr = vmedia::transport;

// The device's end of the pipe, on a thread of its own: connects once the
// business asked for a pipe, then hands what the business writes to the
// device until it goes.
class DeviceEnd {
 public:
  DeviceEnd(zeltest::FakePipeManager& pipes, int port, std::string scenario)
      : pipes_(pipes), port_(port), scenario_(std::move(scenario)), worker_([this] { Run(); }) {}
  ~DeviceEnd() {
    stop_ = true;
    worker_.join();
  }
  bool connected() const { return connected_; }

 private:
  void Run() {
    while (!stop_) {
      if (!link_) {
        link_ = test::connectRequestedPipe(pipes_, port_, scenario_);
        connected_ = link_ && link_->connected();
      }
      if (link_) link_->Flush();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  zeltest::FakePipeManager& pipes_;
  const int port_;
  const std::string scenario_;
  std::unique_ptr<tr::test::StreamDeviceLink> link_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> connected_{false};
  std::thread worker_;  // last: starts once the rest is built
};

// Streams media from the simulated device to a live player until the
// device finishes; whilePlaying runs once the stream plays. Returns the log
// lines and the render manager's calls.
void runLive(const std::filesystem::path& media, const std::function<void(Player&)>& whilePlaying,
             std::vector<std::string>* lines, std::vector<std::string>* calls, bool cache = false) {
  zeltest::SimProcess sim({"device-session"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  std::vector<uint8_t> bytes = test::makeBurstStream(media);
  ASSERT_FALSE(bytes.empty());
  const size_t mediaBytes = bytes.size();
  test::padWithNullPackets(bytes);
  zelmedia::writeBytes(media, bytes);
  const auto parts = (mediaBytes + test::kSessionPart - 1) / test::kSessionPart;
  const std::string scenario = test::finishingScenario(media, parts);

  zeltest::FakePipeManager pipes;
  tr::NetDeviceService service(&pipes, tr::makeStreamDataHandler);
  service.SetClientInfo("ZelClient", "1f0c8a52-5b3e-4d1c-9a8e-2b7d4e6f1a90");
  MasterThread::SetServiceForTesting(&service);
  tr::SessionParam param = tr::test::makeParam("devS", tr::kSessionPlayback, "1.5", 2, {1});
  tr::fields::clientId(*param.args) = "8";
  tr::fields::userName(*param.devParam) = "admin";
  tr::fields::password(*param.devParam) = "pw";
  {
    DeviceEnd device(pipes, sim.Port("stream-device"), scenario);
    zeltest::LogCapture log;
    test::NotingRenderManager manager;
    StartParams start;
    start.first = cache ? 1 : 0;
    test::playLive(manager, netDeviceClientFactory(&service), param, 1, whilePlaying, start);
    EXPECT_TRUE(device.connected());
    *lines = log.Lines();
    *calls = manager.Calls();
  }
  // The device streamed every media part, then its finish.
  int finished = 0;
  for (const std::string& line : sim.OutputLines()) {
    finished += line.find("device-session finish finish session 17 after " + std::to_string(parts)) != std::string::npos;
  }
  EXPECT_EQ(finished, 1);
  MasterThread::SetServiceForTesting(nullptr);
}

TEST(LiveSession, ABurstFromTheDeviceOverflowsTheAudioOnceAndTheDrainEndsThePlayer) {
  std::vector<std::string> lines, calls;
  runLive(std::filesystem::absolute("live-session-8k.ts"), {}, &lines, &calls);
  test::expectAudioOverflowOnce(lines, calls);
}

// A recording started while the live stream plays, ended by the stream's
// end: each file decodes cleanly, and its pictures are a run of the
// source's from a key frame, with the media cache on as well as off.
TEST(LiveSession, ARecordingOfTheLiveStreamIsARunOfTheSource) {
  struct Row {
    const char* extension;
    bool cache;
  };
  for (const Row& row : {Row{".mp4", false}, Row{".ts", false}, Row{".avi", false}, Row{".mp4", true}}) {
    const char* extension = row.extension;
    SCOPED_TRACE(std::string(extension) + (row.cache ? " cached" : ""));
    const std::filesystem::path media = std::filesystem::absolute("live-record-source.ts");
    const std::filesystem::path file = std::filesystem::absolute(std::string("live-record") + extension);
    std::filesystem::remove(file);
    std::vector<std::string> lines, calls;
    runLive(
        media, [&](Player& player) { player.StartRecord("file://" + file.string(), -1, test::kHandle, test::kDataId); },
        &lines, &calls, row.cache);
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(zelmedia::runCommand("ffmpeg -nostdin -v error -i " + zelmedia::quote(file) + " -f null - 2>&1"), "");
    const auto source = zelmedia::runCommand("ffmpeg -nostdin -v error -i " + zelmedia::quote(media) +
                                             " -map 0:v -f framemd5 - 2>/dev/null | grep -v '^#' | cut -d, -f6");
    const auto recorded = zelmedia::runCommand("ffmpeg -nostdin -v error -i " + zelmedia::quote(file) +
                                               " -map 0:v -f framemd5 - 2>/dev/null | grep -v '^#' | cut -d, -f6");
    ASSERT_FALSE(recorded.empty());
    EXPECT_NE(source.find(recorded), std::string::npos) << "the recorded pictures are not a run of the source's";
    const std::string firstKey = zelmedia::runCommand(
        "ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 -read_intervals %+#1 " +
        zelmedia::quote(file));
    EXPECT_EQ(firstKey.substr(0, 1), "K");
    std::printf("%s%s: %zu of %zu pictures recorded\n", extension, row.cache ? " (cache on)" : "",
                static_cast<size_t>(std::count(recorded.begin(), recorded.end(), '\n')),
                static_cast<size_t>(std::count(source.begin(), source.end(), '\n')));
  }
}

}  // namespace
}  // namespace vmedia::player
