// Engines stepped for real, on the media master thread and on players' own
// threads, while several threads post to them at once.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media/player/master_thread.h"
#include "media/player/player.h"
#include "media/player/tests/scripted_player.h"
#include "media/transport/net_device_service.h"
#include "tests/support/fake_pipe_manager.h"

namespace vmedia::player {
namespace {

constexpr int kPosters = 4;
constexpr int kPerPoster = 10000;
constexpr int kPlayers = 10;
// A poster's messages cycle through this many data ids of its own, so a
// message run out of order shows as a break in the cycle.
constexpr int kCycle = 7;

// Keeps, per poster, the data ids of the restart reports in the order the
// engine ran the messages.
class CountingPlayer : public Player {
 public:
  explicit CountingPlayer(bool ownThread) : Player(ownThread) {}

  void OnProgramFinished(const StatusRecord& status, const MediaID& id) override {
    Player::OnProgramFinished(status, id);
    if (status.status != 2) return;
    std::lock_guard<std::mutex> lock(mutex_);
    seen_[id.dataId / kCycle].push_back(id.dataId);
    ++total_;
  }
  int total() {
    std::lock_guard<std::mutex> lock(mutex_);
    return total_;
  }
  std::vector<int32_t> seen(int poster) {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_[poster];
  }

 private:
  std::mutex mutex_;
  std::array<std::vector<int32_t>, kPosters> seen_;
  int total_ = 0;
};

TEST(EngineThreads, EveryMessageRunsOnceAndInOrderPerPoster) {
  zeltest::FakePipeManager pipes;
  transport::NetDeviceService service(&pipes);
  MasterThread::SetServiceForTesting(&service);

  std::vector<std::shared_ptr<CountingPlayer>> players;
  for (int i = 0; i < kPlayers; ++i) {
    auto player = std::make_shared<CountingPlayer>(i >= 8);  // 8 on the master thread, 2 on their own
    player->ReportProgramFinished(1, 999, 0);                // active, so it is stepped until the end
    for (int32_t dataId = 0; dataId < kPosters * kCycle; ++dataId) ASSERT_TRUE(player->SetPlayType(2, dataId));
    ASSERT_TRUE(player->Start());
    players.push_back(std::move(player));
  }

  std::atomic<int> refused{0};
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kPerPoster; ++i) {
        const int seq = i / kPlayers;
        if (!players[i % kPlayers]->RestartSource({}, p * kCycle + seq % kCycle)) refused.fetch_add(1);
      }
    });
  }
  for (auto& poster : posters) poster.join();
  EXPECT_EQ(refused, 0);

  const int perPlayer = kPosters * kPerPoster / kPlayers;
  for (auto& player : players) {
    ASSERT_TRUE(test::eventually([&] { return player->total() == perPlayer; }, std::chrono::seconds(60)))
        << player->total();
  }
  MasterThread::Destroy();
  MasterThread::SetServiceForTesting(nullptr);
  for (auto& player : players) {
    EXPECT_EQ(player->total(), perPlayer);  // nothing ran twice meanwhile
    for (int p = 0; p < kPosters; ++p) {
      const std::vector<int32_t> seen = player->seen(p);
      ASSERT_EQ(seen.size(), static_cast<size_t>(kPerPoster / kPlayers));
      for (size_t s = 0; s < seen.size(); ++s) {
        ASSERT_EQ(seen[s], p * kCycle + static_cast<int32_t>(s % kCycle)) << "poster " << p << " message " << s;
      }
    }
  }
}

}  // namespace
}  // namespace vmedia::player
