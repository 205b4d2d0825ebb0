// Sixteen players on the one media master thread, each fed from its own
// client thread through a real source, demultiplexer and decode stage,
// rendered by renders on threads of their own. Half play a recording to
// its end, half are live streams stopped at once while they play; every
// one must end, report its reason, and be dropped by the master thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media/formats/tests/fixtures.h"
#include "media/player/data_source_net_device.h"
#include "media/player/engine/engine_render_manager.h"
#include "media/player/master_thread.h"
#include "media/player/player.h"
#include "media/player/tests/fake_net_device_client.h"
#include "media/player/tests/pipeline_doubles.h"

namespace vmedia::player {
namespace {

constexpr int kPlayers = 16;
constexpr int32_t kDataId = 1;

struct Ended {
  std::mutex mutex;
  std::vector<int32_t> reasons = std::vector<int32_t>(kPlayers, 99);
  std::atomic<int> count{0};
};

TEST(PipelineThreads, SixteenPlayersOnOneMasterThreadAllEnd) {
  ASSERT_FALSE(zelmedia::fixtureDir().empty());
  auto stream = std::make_shared<const std::vector<uint8_t>>(zelmedia::readBytes(zelmedia::fixtureDir() / "av.ts"));
  ASSERT_FALSE(stream->empty());
  test::ThreadedRenderManager renders;
  ScopedEngineRenderManager scope(renders);
  Ended ended;

  std::vector<std::weak_ptr<Player>> watched;
  for (int i = 0; i < kPlayers; ++i) {
    auto player = std::make_shared<Player>(false);
    std::weak_ptr<Player> weak = player;
    player->SetStatusFunction(
        [&ended, weak, i](Player::StatusType type, const MediaID& id, void*) {
          if (type != Player::kStatusRunState || id.dataId != kDataId) return;
          auto self = weak.lock();
          if (!self) return;
          const StatusRecord state = self->GetProgramRunState(kDataId);
          if (state.status != 0) return;
          std::lock_guard<std::mutex> lock(ended.mutex);
          ended.reasons[static_cast<size_t>(i)] = state.error;
          ++ended.count;
        },
        nullptr);
    // The odd players' devices send half the stream and keep the session
    // open.
    auto script = std::make_shared<test::Script>();
    script->contentType = 0;
    script->bytes.assign(stream->begin(), i % 2 == 1 ? stream->begin() + static_cast<std::ptrdiff_t>(stream->size() / 2)
                                                     : stream->end());
    if (i % 2 == 1) script->finishCode = INT32_MIN;
    auto factory = [script](const transport::SessionParam&, bool, transport::NetDeviceClient::Callback* callback,
                            transport::NetDeviceClient::CallbackQueue* queue) -> std::unique_ptr<NetDeviceClientPort> {
      return std::make_unique<test::FakeNetDeviceClient>(script, callback, queue);
    };
    auto source = std::make_shared<DataSourceNetDevice>(transport::SessionParam{}, false, factory);
    // Software decoding: this render manager has no display for hardware.
    player->SetEngineMode(1, kDataId);
    // The even players play a recording back.
    player->SetPlayType(i % 2 == 0 ? 2 : 1, kDataId);
    player->SetRenderHandles(kDataId, {{-1, 1000 + i}});
    player->SetupDataSource(source, 1, kDataId);
    player->RestartSource(StartParams{}, kDataId);
    ASSERT_TRUE(player->Start());
    watched.push_back(weak);
    // The odd players are stopped at once when they have shown a frame.
    if (i % 2 == 1) {
      std::thread([player, &renders, i] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (renders.Shown(1000 + i) == 0 && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        player->StopProgram(-2, true);
      }).detach();
    }
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (ended.count.load() < kPlayers && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(ended.count.load(), kPlayers);
  const int frames = std::atoi(
      zelmedia::probe(zelmedia::fixtureDir() / "av.ts", "stream=nb_read_frames", "-count_frames -select_streams v:0")
          .c_str());
  ASSERT_GT(frames, 0);
  {
    std::lock_guard<std::mutex> lock(ended.mutex);
    for (int i = 0; i < kPlayers; ++i) {
      SCOPED_TRACE(i);
      // Played to the end: reason 1; stopped at once: nothing went wrong.
      EXPECT_EQ(ended.reasons[static_cast<size_t>(i)], i % 2 == 0 ? 1 : 0);
      // A recording played to its end shows every picture it holds.
      if (i % 2 == 0) {
        EXPECT_EQ(renders.Shown(1000 + i), frames);
      } else {
        EXPECT_GT(renders.Shown(1000 + i), 0);
      }
    }
  }
  // Every player without an active program leaves the master thread.
  const auto dropDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto anyAlive = [&] {
    for (auto& w : watched) {
      if (!w.expired()) return true;
    }
    return false;
  };
  while (anyAlive() && std::chrono::steady_clock::now() < dropDeadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(anyAlive());
  MasterThread::Destroy();
}

}  // namespace
}  // namespace vmedia::player
