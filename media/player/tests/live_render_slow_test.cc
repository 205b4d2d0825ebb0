// A live player on the real render manager: a device client thread sends a
// recorded stream through the real source and decode stage, the render
// manager's video and audio renders play it into a recording display and a
// silent audio sink, and the end of the stream drains every stage before
// the master thread lets the player go.
#include <gtest/gtest.h>

#include <atomic>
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

TEST(LiveRender, PlaysOnTheRenderManagerAndDrainsAtTheStreamsEnd) {
  ASSERT_FALSE(zelmedia::fixtureDir().empty());
  auto stream = std::make_shared<const std::vector<uint8_t>>(zelmedia::readBytes(zelmedia::fixtureDir() / "av.ts"));
  render::testing::RecordingDisplays displays;
  vutil::platform::setRenderSinkFactory([] { return vutil::platform::makeNullRenderSink(); });
  vutil::platform::NativeWindow window = vutil::platform::createVirtualWindow(320, 240);
  Seen seen;
  {
    render::RenderManagerWindows manager;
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
    script->bytes = *stream;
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

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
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

}  // namespace
}  // namespace vmedia::player
