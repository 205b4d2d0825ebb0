// Player handles whose business players report from threads of their own
// while the caller swaps their callbacks and destroys them: every report
// sees one whole callback set, and no report reaches a freed handle.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "business/media/player_status.h"
#include "media/player/player_operation_recorder.h"
#include "sdk/include/ZELCloudSDK.h"
#include "sdk/player_handle.h"
#include "sdk/player_reports.h"

namespace vsdk {
namespace {

// A callback set is the pair of its play-state callback and its context:
// each callback checks that it was handed its own context.
struct Tag {
  std::atomic<int>* calls;
  int which;
};
std::atomic<int> mismatches{0};

template <int Which>
void onPlayTime(int64_t, ZELSDKPlayerHandle*, void* context) {
  auto* tag = static_cast<Tag*>(context);
  if (tag->which != Which) mismatches.fetch_add(1);
  tag->calls->fetch_add(1);
}

constexpr int kHandles = 8;

// Engine operations answered without an engine: the handles' plays exist
// in their players' media lists, and nothing streams.
class NoEngine : public vmedia::player::PlayerOperationRecorder {
 public:
  bool OnOperation(const char*, const std::string&) override { return true; }
};

// A handle with one live view in its player's media list, and a reporter
// call that raises the play-time bit for it as the engine would.
ZELSDKPlayerHandle* playingHandle(ZELSDKInstance* instance) {
  ZELSDKPlayerHandle* handle = ZELSDKCreatePlayer(instance, "SIMQR000000000001", "", 1, 0);
  handle->player->SetOperationRecorder(std::make_shared<NoEngine>());
  ZELSDKPlayerStartPlay(handle, "", "1.3", "1.0", 2, nullptr);
  return handle;
}

std::function<void()> playTimeReport(ZELSDKPlayerHandle* handle) {
  std::shared_ptr<vbusiness::media::ZELSDKPlayer> player = handle->player;
  const int32_t dataId = player->GetDataID(handle->media);
  const int64_t renderHandle = handle->media.renderHandle;
  return [player, dataId, renderHandle] { player->raiseStatus(dataId, renderHandle, vbusiness::media::kBitPlayTime); };
}

TEST(PlayerExportsThreadsTest, ReportsRaceCallbackSwapsAndDestroy) {
  std::atomic<int> calls{0};
  Tag first{&calls, 1};
  Tag second{&calls, 2};
  ZELSDKPlayerCallbacks one{};
  one.onPlayTime = onPlayTime<1>;
  ZELSDKPlayerCallbacks two{};
  two.onPlayTime = onPlayTime<2>;

  ZELSDKInstance* instance = ZELSDKCreateInstance();
  for (int round = 0; round < 4; ++round) {
    std::vector<ZELSDKPlayerHandle*> handles;
    for (int i = 0; i < kHandles; ++i) {
      handles.push_back(playingHandle(instance));
      ZELSDKPlayerSetCallbackContext(handles.back(), one, &first);
    }
    // Each business player reports from its own thread, as the media
    // thread and the render threads do; the reporters hold the players,
    // not the handles, and outlive them.
    std::atomic<bool> stop{false};
    std::vector<std::thread> reporters;
    for (ZELSDKPlayerHandle* handle : handles) {
      reporters.emplace_back([report = playTimeReport(handle), &stop] {
        while (!stop.load()) report();
      });
    }
    for (int swap = 0; swap < 200; ++swap) {
      for (ZELSDKPlayerHandle* handle : handles) {
        ZELSDKPlayerSetCallbackContext(handle, swap % 2 == 0 ? two : one, swap % 2 == 0 ? &second : &first);
      }
    }
    for (ZELSDKPlayerHandle* handle : handles) EXPECT_EQ(ZELSDKDestroyPlayer(handle), 0);
    stop.store(true);
    for (std::thread& reporter : reporters) reporter.join();
  }
  EXPECT_EQ(ZELSDKDestroyInstance(instance), 0);
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_GT(calls.load(), 0);
}

// A destroy while a report is inside a callback waits for it; the callback
// still reads its handle safely until it returns.
TEST(PlayerExportsThreadsTest, DestroyWaitsForAReportInFlight) {
  struct Seen {
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::atomic<bool> returned{false};
  } seen;
  ZELSDKInstance* instance = ZELSDKCreateInstance();
  ZELSDKPlayerHandle* handle = playingHandle(instance);
  ZELSDKPlayerCallbacks callbacks{};
  callbacks.onPlayTime = [](int64_t, ZELSDKPlayerHandle* h, void* context) {
    auto* s = static_cast<Seen*>(context);
    s->inside.store(true);
    while (!s->release.load()) std::this_thread::yield();
    // The handle is still whole while its report runs.
    (void)ZELSDKPlayerSetDecodeMode(h, 1);
    s->returned.store(true);
  };
  ZELSDKPlayerSetCallbackContext(handle, callbacks, &seen);
  const std::function<void()> report = playTimeReport(handle);
  std::thread reporter(report);
  while (!seen.inside.load()) std::this_thread::yield();
  std::thread destroyer([handle] { EXPECT_EQ(ZELSDKDestroyPlayer(handle), 0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(seen.returned.load());
  seen.release.store(true);
  destroyer.join();
  EXPECT_TRUE(seen.returned.load()) << "the destroy returned before the report";
  reporter.join();
  // After the destroy, a report of the player calls nothing.
  report();
  EXPECT_EQ(ZELSDKDestroyInstance(instance), 0);
}

// The engine may raise a report of a play after the stop was posted and
// before it ran: once ZELSDKPlayerStopPlay has returned, none of them
// reaches a callback, whether it names the play's render or only the
// program (statistics do); the next start's reports pass again.
TEST(PlayerExportsThreadsTest, NoReportOfAStoppedPlayAfterTheStopReturned) {
  resetStatisticsTurn();
  ZELSDKInstance* instance = ZELSDKCreateInstance();
  ZELSDKPlayerHandle* handle = playingHandle(instance);
  static std::atomic<int> calls{0};
  ZELSDKPlayerCallbacks callbacks{};
  callbacks.onPlayTime = [](int64_t, ZELSDKPlayerHandle*, void*) { calls.fetch_add(1); };
  callbacks.onDataStatistics = [](int64_t, double, ZELSDKPlayerHandle*, void*) { calls.fetch_add(1); };
  ZELSDKPlayerSetCallbackContext(handle, callbacks, nullptr);
  std::shared_ptr<vbusiness::media::ZELSDKPlayer> player = handle->player;
  const int32_t dataId = player->GetDataID(handle->media);
  const int64_t renderHandle = handle->media.renderHandle;
  player->raiseStatus(dataId, renderHandle, vbusiness::media::kBitPlayTime);
  EXPECT_EQ(calls.load(), 1) << "the running play reports";

  EXPECT_EQ(ZELSDKPlayerStopPlay(handle), 0);
  resetStatisticsTurn();
  player->raiseStatus(dataId, 0, vbusiness::media::kBitDataStatistics);
  player->raiseStatus(dataId, renderHandle, vbusiness::media::kBitPlayTime);
  EXPECT_EQ(calls.load(), 1) << "a report after the stop returned";

  ZELSDKPlayerStartPlay(handle, "", "1.3", "1.0", 2, nullptr);
  player->raiseStatus(player->GetDataID(handle->media), handle->media.renderHandle, vbusiness::media::kBitPlayTime);
  player->raiseStatus(dataId, renderHandle, vbusiness::media::kBitPlayTime);
  EXPECT_EQ(calls.load(), 2) << "the next play reports, the stopped one still not";
  EXPECT_EQ(ZELSDKDestroyPlayer(handle), 0);
  EXPECT_EQ(ZELSDKDestroyInstance(instance), 0);
}

}  // namespace
}  // namespace vsdk
