// The player exports' own rules: argument checks, the playback start's
// event types and user identifier.
#include <gtest/gtest.h>

#include <vector>

#include "media/player/master_thread.h"
#include "sdk/include/ZELCloudSDK.h"
#include "sdk/player_handle.h"
#include "sdk/player_start_args.h"
#include "sdk/sdk_instance.h"

namespace vsdk {
namespace {

// With typeMode 1, a type other than 1 becomes 2, duplicates go, and 1 comes before 2: {5, 1, 7}
// maps to 2, 1, 2 and is sent as {1, 2}, while {0, -3} gives {2}. The other modes tried, 0 and 2,
// send the list as given.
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
  // A count of 0 or -1 gives an empty result even for a valid array, and so does a null array with
  // count 2.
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
  // The lookup needs the whole key: this one differs from the stored key in its channel alone and
  // finds nothing.
  EXPECT_EQ(playbackUserId(&map, {"SIMQR000000000001", "AC:00:00:00:00:01", 2}), "");
  EXPECT_EQ(playbackUserId(nullptr, seen), "");
  // Setting the same key replaces the number, and a negative one is still an id, not the sign of a
  // missing entry.
  map.Set(seen, -5);
  EXPECT_EQ(playbackUserId(&map, seen), "-5");
}

TEST(PlayerExportsTest, NullHandleAnswers) {
  ZELSDKPlayerCallbacks none{};
  EXPECT_EQ(ZELSDKCreatePlayer(nullptr, "SIMQR000000000001", "", 1, 0), nullptr) << "no live instance";
  EXPECT_EQ(ZELSDKDestroyPlayer(nullptr), -1);
  EXPECT_EQ(ZELSDKPlayerSetCallbackContext(nullptr, none, nullptr), -1);
  // The two starts return nothing, so the check is only that they come back from a null handle.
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

namespace vsdk {
namespace {

struct StopSeen {
  int calls = 0;
  int state = -1;
  int reason = -1;
  int code = -1;
};

// Owns the instance and the handles made through Create. TearDown destroys the handles before the
// instance and expects each destroy to succeed, so a test must not successfully destroy one
// itself.
class PlayerHandleTest : public ::testing::Test {
 protected:
  void SetUp() override { instance = ZELSDKCreateInstance(); }
  void TearDown() override {
    for (ZELSDKPlayerHandle* handle : handles) EXPECT_EQ(ZELSDKDestroyPlayer(handle), 0);
    EXPECT_EQ(ZELSDKDestroyInstance(instance), 0);
  }
  ZELSDKPlayerHandle* Create(const char* qr, const char* mac, int channel) {
    ZELSDKPlayerHandle* handle = ZELSDKCreatePlayer(instance, qr, mac, channel, 0);
    handles.push_back(handle);
    return handle;
  }
  ZELSDKInstance* instance = nullptr;
  std::vector<ZELSDKPlayerHandle*> handles;
};

TEST_F(PlayerHandleTest, SettingsAnswers) {
  ZELSDKPlayerHandle* handle = Create("SIMQR000000000001", "AC:00:00:00:00:01", 1);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->media.channelID, -1) << "no play before a start";
  struct Case {
    int mode;
    int display;
    int decode;
  };
  // The rows run in order on one handle. Of these modes, display takes 1, 2 and 10, and decode
  // takes 0 and 1. Decode mode 1 is the last accepted, and the four refused after it must leave it
  // stored.
  for (const Case& c :
       {Case{0, -1, 0}, Case{1, 0, 0}, Case{10, 0, -1}, Case{11, -1, -1}, Case{2, 0, -1}, Case{-1, -1, -1}}) {
    EXPECT_EQ(ZELSDKPlayerSetDisplayMode(handle, c.mode), c.display) << c.mode;
    EXPECT_EQ(ZELSDKPlayerSetDecodeMode(handle, c.mode), c.decode) << c.mode;
  }
  EXPECT_EQ(handle->decodeMode, 1) << "a refused mode leaves the stored one";
  EXPECT_EQ(ZELSDKPlayerSetDecodeMode(handle, 0), 0);
  EXPECT_EQ(handle->decodeMode, 0);
}

TEST_F(PlayerHandleTest, StopReportsAtOnceOnTheCallersThread) {
  ZELSDKPlayerHandle* handle = Create("SIMQR000000000001", "", 1);
  // The callback has no captures, so it reaches the test through this pointer. Being thread_local,
  // it is null on other threads: a counted call ran on this thread, and checking right after the
  // stop shows it ran before the stop returned.
  static thread_local StopSeen* seen = nullptr;
  StopSeen here;
  seen = &here;
  ZELSDKPlayerCallbacks callbacks{};
  callbacks.onPlayState = [](int32_t state, int32_t reason, int32_t code, ZELSDKPlayerHandle*, void*) {
    if (seen == nullptr) return;  // another thread's report
    ++seen->calls;
    seen->state = state;
    seen->reason = reason;
    seen->code = code;
  };
  ASSERT_EQ(ZELSDKPlayerSetCallbackContext(handle, callbacks, nullptr), 0);
  EXPECT_EQ(ZELSDKPlayerStopPlay(handle), 0) << "nothing was playing";
  EXPECT_EQ(here.calls, 1);
  EXPECT_EQ(here.state, 6);
  EXPECT_EQ(here.reason, 0);
  EXPECT_EQ(here.code, 0);
  // The local record ends with this test while the callback stays set until TearDown, so a later
  // report on this thread must not find it.
  seen = nullptr;
}

// Destroying from the handle's own callback would wait for itself.
TEST_F(PlayerHandleTest, DestroyFromItsOwnCallbackIsRefused) {
  ZELSDKPlayerHandle* handle = Create("", "AC:00:00:00:00:01", 1);
  // Starts at 0, the result of a successful destroy, so -1 can only come from the refused call
  // inside the callback. TearDown then destroys the handle normally.
  static int answer = 0;
  ZELSDKPlayerCallbacks callbacks{};
  callbacks.onPlayState = [](int32_t, int32_t, int32_t, ZELSDKPlayerHandle* self, void*) {
    answer = ZELSDKDestroyPlayer(self);
  };
  ZELSDKPlayerSetCallbackContext(handle, callbacks, nullptr);
  ZELSDKPlayerStopPlay(handle);
  EXPECT_EQ(answer, -1);
}

TEST_F(PlayerHandleTest, AStartNamesTheDeviceAndChannel) {
  ZELSDKPlayerHandle* byMac = Create("", "AC:00:00:00:00:01", 1);
  ZELSDKPlayerHandle* byQr = Create("SIMQR000000000001", "AC:00:00:00:00:01", 3);
  // No stream address: the play fails through the callbacks; the identity
  // is set by the start itself.
  ZELSDKPlayerStartPlay(byMac, "", "1.3", "1.0", 2, nullptr);
  ZELSDKPlayerStartPlay(byQr, "", "1.3", "1.0", 2, nullptr);
  EXPECT_EQ(byMac->media.deviceID, "AC:00:00:00:00:01");
  EXPECT_EQ(byMac->media.channelID, 0);
  // With both a QR code and a MAC given, the QR code becomes the deviceID. Channels are stored one
  // lower than passed: 1 becomes 0 and 3 becomes 2.
  EXPECT_EQ(byQr->media.deviceID, "SIMQR000000000001");
  EXPECT_EQ(byQr->media.channelID, 2);
  EXPECT_NE(byMac->media.renderHandle, byQr->media.renderHandle);
  for (ZELSDKPlayerHandle* h : {byMac, byQr}) EXPECT_EQ(ZELSDKPlayerStopPlay(h), 0);
}

}  // namespace
}  // namespace vsdk
