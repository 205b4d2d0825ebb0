// The business player under concurrent use, as the exports and the engine
// meet it: status reports on two threads race starts, stops, status takes,
// the talk media's first use and listener changes. Run under TSan; the
// checks are that the talk media is made once and that no listener call
// comes after its clearing returned.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "business/media/biz_media_player.h"
#include "foundation/result_codes.h"
#include "media/player/player_operation_recorder.h"
#include "media/player/player_status_injector.h"

namespace vbusiness::media {
namespace {

using vmedia::player::MediaID;

// Answers every engine operation with success and counts them.
class CountingRecorder : public vmedia::player::PlayerOperationRecorder {
 public:
  bool OnOperation(const char*, const std::string&) override {
    count.fetch_add(1);
    return true;
  }
  std::atomic<int> count{0};
};

// The SDK player's settings: no collectors, no render-manager callbacks.
class RacedPlayer : public BizMediaPlayer {
 public:
  RacedPlayer() : BizMediaPlayer(false) {
    kernelCollectorsEnabled_ = false;
    logCollectorsEnabled_ = false;
  }
  using BizMediaPlayer::HandleStatus;
};

constexpr int kDevices = 4;
constexpr int kRounds = 400;

DeviceMediaID mediaOf(int device, int round) {
  return DeviceMediaID{"D" + std::to_string(device), device % 2, 100 * device + round % 3 + 1, 0, false};
}

TEST(BizPlayerThreads, StatusRacesStartStopTakesTalkAndListenerChanges) {
  auto player = std::make_shared<RacedPlayer>();
  auto recorder = std::make_shared<CountingRecorder>();
  player->SetOperationRecorder(recorder);

  std::atomic<bool> cleared{false};
  std::atomic<int> lateCalls{0};
  std::atomic<int> calls{0};
  auto listener = [&](int32_t, bool isTalk, const DeviceMediaID& id, void* self, void*) {
    if (cleared.load()) lateCalls.fetch_add(1);
    calls.fetch_add(1);
    // Listeners may ask for the status they were told about.
    auto* business = static_cast<BizMediaPlayer*>(self);
    if (isTalk) {
      business->GetTalkStatus(false);
    } else {
      business->GetPlayerAllStatus(id, false);
    }
  };
  player->SetStatusListener(listener, nullptr);

  std::atomic<bool> go{false};
  std::atomic<int> statusDone{0};
  std::vector<std::thread> threads;
  // The talk media's first use, from several threads at once.
  std::vector<std::shared_ptr<DeviceMediaInfo>> talk(4);
  for (size_t i = 0; i < talk.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      talk[i] = player->findMedia(kTalkDataId);
    });
  }
  // Engine status on two threads.
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      const int32_t kinds[] = {2, 5, 6, 7, 10, 13, 17, 3, 1};
      for (int round = 0; round < kRounds; ++round) {
        const int32_t kind = kinds[(round + t) % 9];
        const int32_t dataId = round % 5 == 4 ? kTalkDataId : round % kDevices;
        const MediaID id{dataId, -1, dataId == kTalkDataId ? 0 : 100 * (round % kDevices) + round % 3 + 1};
        vmedia::player::injectStatus(*player, kind, id);
        player->HandleStatus(kind, id);
        if (round % 50 == 0) player->ReportProgramFinished(0, dataId, 0);
      }
      statusDone.fetch_add(1);
    });
  }
  // The exports' thread: starts and stops.
  threads.emplace_back([&] {
    while (!go.load()) std::this_thread::yield();
    for (int round = 0; round < kRounds; ++round) {
      const int device = round % kDevices;
      player->setPlayType(round % 2 == 0 ? kPlayTypePreview : kPlayTypePlayback);
      const int result = player->startMedia({mediaOf(device, round)}, std::make_shared<PreviewStartArgs>());
      EXPECT_TRUE(result == 0 || result == vutil::kErrMediaStillPlaying) << result;
      if (round % 3 == 2) player->stop({mediaOf(device, round)}, 2);
    }
  });
  // The SDK layer's status takes.
  threads.emplace_back([&] {
    while (!go.load()) std::this_thread::yield();
    for (int round = 0; round < kRounds; ++round) {
      player->GetPlayerAllStatus(mediaOf(round % kDevices, round), true);
      player->GetTalkStatus(true);
    }
  });
  // Listener changes: once a clear returned, no call may come.
  threads.emplace_back([&] {
    while (!go.load()) std::this_thread::yield();
    while (statusDone.load() < 2) {
      player->ClearStatusListener();
      cleared.store(true);
      std::this_thread::yield();
      cleared.store(false);
      player->SetStatusListener(listener, nullptr);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    player->ClearStatusListener();
    cleared.store(true);
  });
  go.store(true);
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(lateCalls.load(), 0);
  EXPECT_GT(calls.load(), 0);
  EXPECT_GT(recorder->count.load(), 0);
  const std::set<DeviceMediaInfo*> distinct = {talk[0].get(), talk[1].get(), talk[2].get(), talk[3].get()};
  EXPECT_EQ(distinct.size(), 1u);
  EXPECT_NE(*distinct.begin(), nullptr);
  EXPECT_EQ(player->findMedia(kTalkDataId).get(), *distinct.begin());
  // Every started device is listed once per render handle it was given.
  for (int device = 0; device < kDevices; ++device) {
    EXPECT_NE(player->GetDataID(DeviceMediaID{"D" + std::to_string(device), -1, 0, 0, false}), -1);
  }
}

}  // namespace
}  // namespace vbusiness::media
