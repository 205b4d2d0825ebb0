// A live player on the real render manager: a device client thread sends a
// recorded stream through the real source and decode stage, the render
// manager's video and audio renders play it into a recording display and a
// silent audio sink, and the end of the stream drains every stage before
// the master thread lets the player go.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/formats/tests/fixtures.h"
#include "media/player/data_source_net_device.h"
#include "media/player/engine_render_manager.h"
#include "media/player/master_thread.h"
#include "media/player/player.h"
#include "media/player/tests/fake_net_device_client.h"
#include "media/player/tests/pipeline_doubles.h"
#include "media/render/render_manager_windows.h"
#include "media/render/tests/recording_display.h"
#include "platform/dsound/dsound_output.h"
#include "platform/window/native_window.h"
#include "tests/support/test_support.h"

namespace vmedia::player {
namespace {

constexpr int32_t kDataId = 1;
constexpr int64_t kHandle = 77;

struct Seen {
  std::mutex mutex;
  std::vector<std::string> events;
  std::atomic<bool> ended{false};
  int32_t reason = 99;
};

// The real render manager, noting the buffer reports and sync resets the
// engine sends it, in order, before carrying them out.
class NotingRenderManager : public render::RenderManagerWindows {
 public:
  void resetSync(int64_t handle) override {
    Note("reset");
    RenderManagerWindows::resetSync(handle);
  }
  void setBufferStatus(int64_t handle, int videoStatus, int audioStatus) override {
    Note("buffer " + std::to_string(videoStatus) + " " + std::to_string(audioStatus));
    RenderManagerWindows::setBufferStatus(handle, videoStatus, audioStatus);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  void Note(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Plays stream as one live player whose device client hands over all of
// it at once, into a virtual window and a silent audio sink, until the
// player ends; checks the set-up, the start, the drain's reason and that
// the master thread lets the player go.
void playLive(const std::vector<uint8_t>& stream, render::RenderManagerWindows& manager) {
  render::testing::RecordingDisplays displays;
  vutil::platform::setRenderSinkFactory([] { return vutil::platform::makeNullRenderSink(); });
  vutil::platform::NativeWindow window = vutil::platform::createVirtualWindow(320, 240);
  Seen seen;
  {
    ScopedEngineRenderManager scope(manager);
    auto player = std::make_shared<Player>(false);
    std::weak_ptr<Player> weak = player;
    player->SetStatusFunction(
        [&seen, weak](Player::StatusType type, const MediaID& id, void*) {
          auto self = weak.lock();
          if (!self) return;
          std::lock_guard<std::mutex> lock(seen.mutex);
          if (type == Player::kStatusStreamState) {
            seen.events.push_back("stream " + std::to_string(self->GetStreamState(id).status));
          } else if (type == Player::kStatusRunState && self->GetProgramRunState(kDataId).status == 0) {
            seen.reason = self->GetProgramRunState(kDataId).error;
            seen.ended = true;
          }
        },
        nullptr);
    auto script = std::make_shared<test::Script>();
    script->contentType = 0;
    script->bytes = stream;
    auto factory = [script](const transport::SessionParam&, bool, transport::NetDeviceClient::Callback* callback,
                            transport::NetDeviceClient::CallbackQueue* queue) -> std::unique_ptr<NetDeviceClientPort> {
      return std::make_unique<test::FakeNetDeviceClient>(script, callback, queue);
    };
    player->SetEngineMode(1, kDataId);
    player->SetPlayType(1, kDataId);
    player->SetRenderHandles(kDataId, {{-1, kHandle}});
    player->SetChannelParams(kDataId, {{-1, reinterpret_cast<intptr_t>(window)}});
    player->SetupDataSource(std::make_shared<DataSourceNetDevice>(transport::SessionParam{}, false, factory), 1,
                            kDataId);
    player->RestartSource(StartParams{}, kDataId);
    ASSERT_TRUE(player->Start());
    player.reset();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!seen.ended && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(seen.ended.load());
    {
      std::lock_guard<std::mutex> lock(seen.mutex);
      // Set up, then playing once buffered, then finished with the end of
      // the stream as its reason.
      ASSERT_GE(seen.events.size(), 2u);
      EXPECT_EQ(seen.events.front(), "stream 1");
      EXPECT_NE(std::find(seen.events.begin(), seen.events.end(), "stream 2"), seen.events.end());
      EXPECT_EQ(seen.reason, 1);
    }
    int shown = 0;
    for (const std::string& line : displays.log->take()) shown += line.find("show ") != std::string::npos ? 1 : 0;
    EXPECT_GT(shown, 0);
    const auto dropDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!weak.expired() && std::chrono::steady_clock::now() < dropDeadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(weak.expired());
    MasterThread::Destroy();
  }
  vutil::platform::destroyVirtualWindow(window);
  vutil::platform::setRenderSinkFactory({});
}

// The milliseconds a buffer log line reports after marker ("[a:" or the
// "normal " of the audio line); -1 when it has none.
int bufferedAfter(const std::string& line, const std::string& marker) {
  const size_t at = line.find(marker);
  return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + marker.size());
}

TEST(LiveRender, PlaysOnTheRenderManagerAndDrainsAtTheStreamsEnd) {
  ASSERT_FALSE(zelmedia::fixtureDir().empty());
  render::RenderManagerWindows manager;
  playLive(zelmedia::readBytes(zelmedia::fixtureDir() / "av.ts"), manager);
}

TEST(LiveRender, ABurstOverflowsTheAudioOnceAndSettlesWithASyncReset) {
  // Camera audio at 8 kHz: 1,024 samples are 128 ms, so the ten frames of
  // the audio queue hold more than the 1,000 ms a live player allows. The
  // whole recording arriving at once is the device's burst.
  const std::filesystem::path media = std::filesystem::absolute("live-burst-8k.ts");
  const std::string made = zelmedia::runCommand(
      "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=8000"
      " -t 6 -pix_fmt yuv420p -c:v libx264 -preset ultrafast -g 25 -bf 0 -x264-params log-level=none"
      " -c:a aac -ar 8000 -ac 1 -f mpegts " + zelmedia::quote(media) + " 2>&1; echo rc=$?");
  ASSERT_NE(made.find("rc=0"), std::string::npos) << made;
  zeltest::LogCapture log;
  NotingRenderManager manager;
  playLive(zelmedia::readBytes(media), manager);

  // Overflow once, above the limit; normal again at or below the normal
  // level, and only after the overflow.
  int overflowAt = -1;
  int normalAt = -1;
  int overflows = 0;
  for (const std::string& line : log.Lines()) {
    if (line.find("audio buffer overflow") != std::string::npos) {
      ++overflows;
      overflowAt = bufferedAfter(line, "[a:");
    } else if (line.find("audio buffer normal ") != std::string::npos && overflows > 0 && normalAt == -1) {
      normalAt = bufferedAfter(line, "audio buffer normal ");
    }
  }
  EXPECT_EQ(overflows, 1);
  EXPECT_GT(overflowAt, 1000);
  EXPECT_GE(normalAt, 0);
  EXPECT_LE(normalAt, 500);
  std::printf("audio overflow at %d ms, normal again at %d ms\n", overflowAt, normalAt);

  // The render heard the overflow once and reset its sync after it.
  const std::vector<std::string> calls = manager.Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "buffer -1 2"), 1);
  const auto overflow = std::find(calls.begin(), calls.end(), "buffer -1 2");
  ASSERT_NE(overflow, calls.end());
  EXPECT_NE(std::find(overflow, calls.end(), "reset"), calls.end());
}

}  // namespace
}  // namespace vmedia::player
