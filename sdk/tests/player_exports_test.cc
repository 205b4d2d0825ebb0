// The player exports' own rules: argument checks, the playback start's
// event types and user identifier.
#include <gtest/gtest.h>

#include <vector>

#include "sdk/include/ZELCloudSDK.h"
#include "sdk/player_start_args.h"
#include "sdk/sdk_instance.h"

namespace vsdk {
namespace {

TEST(PlayerExportsTest, PlaybackEventTypes) {
  struct Case {
    std::vector<int> given;
    int typeMode;
    std::vector<int32_t> sent;
  };
  const Case cases[] = {
      {{5, 1, 7}, 1, {1, 2}},
      {{5, 1, 7}, 0, {5, 1, 7}},
      {{5, 1, 7}, 2, {5, 1, 7}},
      {{1, 1, 1}, 1, {1}},
      {{20, 2}, 1, {2}},
      {{0, -3}, 1, {2}},
      {{}, 1, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(playbackEventTypes(c.given.data(), static_cast<int>(c.given.size()), c.typeMode), c.sent);
  }
  const int types[] = {5, 1};
  EXPECT_TRUE(playbackEventTypes(types, 0, 0).empty());
  EXPECT_TRUE(playbackEventTypes(types, -1, 1).empty());
  EXPECT_TRUE(playbackEventTypes(nullptr, 2, 1).empty());
}

TEST(PlayerExportsTest, PlaybackUserIdIsTheLatestSearchs) {
  VideoSearchMap map;
  const VideoSearchMap::Key seen{"SIMQR000000000001", "AC:00:00:00:00:01", 1};
  map.Set(seen, 4711);
  EXPECT_EQ(playbackUserId(&map, seen), "4711");
  EXPECT_EQ(playbackUserId(&map, {"SIMQR000000000001", "AC:00:00:00:00:01", 2}), "");
  EXPECT_EQ(playbackUserId(nullptr, seen), "");
  map.Set(seen, -5);
  EXPECT_EQ(playbackUserId(&map, seen), "-5");
}

TEST(PlayerExportsTest, NullHandleAnswers) {
  ZELSDKPlayerCallbacks none{};
  EXPECT_EQ(ZELSDKDestroyPlayer(nullptr), -1);
  EXPECT_EQ(ZELSDKPlayerSetCallbackContext(nullptr, none, nullptr), -1);
  ZELSDKPlayerStartPlay(nullptr, "u", "1.3", "1.0", 2, nullptr);
  ZELSDKPlayerStartPlayback(nullptr, "u", "1.3", "1.0", 0, 1, nullptr, 0, 0, nullptr);
  EXPECT_EQ(ZELSDKPlayerWindowSizeChanged(nullptr), -1);
  EXPECT_EQ(ZELSDKPlayerWindowRefreshPaint(nullptr), -1);
  EXPECT_EQ(ZELSDKPlayerSnapshot(nullptr, ""), -1);
  EXPECT_EQ(ZELSDKPlayerStartRecord(nullptr, "/tmp"), -1);
  EXPECT_EQ(ZELSDKPlayerStopRecord(nullptr), -1);
  EXPECT_EQ(ZELSDKPlayerPause(nullptr), -1);
  EXPECT_EQ(ZELSDKPlayerResume(nullptr), -1);
  EXPECT_EQ(ZELSDKPlayerSeek(nullptr, 0), -1);
  EXPECT_EQ(ZELSDKPlayerSetSpeed(nullptr, 2, 1), -1);
  EXPECT_EQ(ZELSDKPlayerStopPlay(nullptr), -1);
  EXPECT_EQ(ZELSDKPlayerStartTalk(nullptr, "u", 2, nullptr, 0, nullptr, 0), -1);
  EXPECT_EQ(ZELSDKPlayerStopTalk(nullptr), -1);
  EXPECT_EQ(ZELSDKPlayerSetDisplayMode(nullptr, 1), -1);
  EXPECT_EQ(ZELSDKPlayerSetDecodeMode(nullptr, 0), -1);
  EXPECT_EQ(ZELSDKPlayerSetVolume(nullptr, 0.5f), -1);
}

}  // namespace
}  // namespace vsdk
