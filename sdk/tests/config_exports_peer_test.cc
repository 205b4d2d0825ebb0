// The configuration exports against the simulated platform: what a set
// export changes on the simulated device, a get export reads back.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "sdk/include/ZELCloudSDK.h"
#include "sdk/tests/record_fetch.h"
#include "sdk/tests/sdk_sim.h"

namespace vsdk {
namespace {

using test::fetch;
using test::fetchWith;
using test::kCamera;
using test::kOffline;
using test::kRecorder;

class ConfigExportsPeerTest : public test::SdkSimTest {
 protected:
  static int32_t Code(const std::function<int32_t(ZELSDKCallback)>& call) { return fetchWith(call, {}).code; }
};

TEST_F(ConfigExportsPeerTest, SdCardsArriveInTheDevicesOrderAndFormattingNamesTheCardByChannel) {
  std::vector<ZELSDKCardInfo> cards;
  ASSERT_EQ(fetchWith([](ZELSDKCallback cb) { return ZELSDKGetSdCardInfo(nullptr, cb, kCamera, "", 1); },
                      [&](void* data) {
                        const auto* list = static_cast<const ZELSDKList*>(data);
                        const auto* items = static_cast<const ZELSDKCardInfo*>(list->items);
                        cards.assign(items, items + list->count);
                      })
                .code,
            0);
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].index, 1);
  EXPECT_STREQ(cards[0].permission, "rw");
  EXPECT_STREQ(cards[0].freeSpace, "20480");
  EXPECT_EQ(cards[1].index, 2);
  EXPECT_STREQ(cards[1].status, "full");

  // Channel 2 names card 2, which is read-only: the platform refuses it.
  EXPECT_EQ(Code([](ZELSDKCallback cb) { return ZELSDKFormatSdCard(nullptr, cb, kCamera, "", 2); }), -20107);
  // The recorder's channel 1 is its card 1.
  EXPECT_EQ(Code([](ZELSDKCallback cb) { return ZELSDKFormatSdCard(nullptr, cb, kRecorder, "", 1); }), 0);
  EXPECT_EQ(Recorder()["sdCards"][0]["status"], "formatted");
}

TEST_F(ConfigExportsPeerTest, LoopMaskAndSwitchReadBackWhatWasSet) {
  auto loop = fetch<uint8_t>([](ZELSDKCallback cb) { return ZELSDKGetRecordLoopInfo(nullptr, cb, kCamera, "", 1); });
  ASSERT_EQ(loop.code, 0);
  EXPECT_EQ(loop.record, 1);
  for (const int value : {0, 9}) {
    ASSERT_EQ(Code([&](ZELSDKCallback cb) { return ZELSDKModifyRecordLoopInfo(nullptr, cb, kCamera, "", 1, value); }),
              0);
    loop = fetch<uint8_t>([](ZELSDKCallback cb) { return ZELSDKGetRecordLoopInfo(nullptr, cb, kCamera, "", 1); });
    EXPECT_EQ(loop.record, value != 0 ? 1 : 0);
    ASSERT_EQ(Code([&](ZELSDKCallback cb) { return ZELSDKSetMaskInfo(nullptr, cb, kCamera, "", 1, value); }), 0);
    auto mask = fetch<uint8_t>([](ZELSDKCallback cb) { return ZELSDKGetMaskInfo(nullptr, cb, kCamera, "", 1); });
    EXPECT_EQ(mask.code, 0);
    EXPECT_EQ(mask.record, value != 0 ? 1 : 0);
  }

  auto switched =
      fetch<ZELSDKSwitchType>([](ZELSDKCallback cb) { return ZELSDKGetSwitchType(nullptr, cb, kCamera, "", 1); });
  ASSERT_EQ(switched.code, 0);
  EXPECT_EQ(switched.record.flip, 1);
  EXPECT_EQ(switched.record.rotate, 0);
  // 4 leaves the flip as it is.
  ASSERT_EQ(Code([](ZELSDKCallback cb) { return ZELSDKSetSwitchType(nullptr, cb, kCamera, "", 1, 4, 2); }), 0);
  switched =
      fetch<ZELSDKSwitchType>([](ZELSDKCallback cb) { return ZELSDKGetSwitchType(nullptr, cb, kCamera, "", 1); });
  EXPECT_EQ(switched.record.flip, 1);
  EXPECT_EQ(switched.record.rotate, 2);
  EXPECT_EQ(Code([](ZELSDKCallback cb) { return ZELSDKSetSwitchType(nullptr, cb, kCamera, "", 1, 5, 0); }), -20107);
  EXPECT_EQ(Code([](ZELSDKCallback cb) { return ZELSDKGetMaskInfo(nullptr, cb, kOffline, "", 1); }), -20571);
}

TEST_F(ConfigExportsPeerTest, MicrophoneAndSpeakerSwitchesReadOnlyTheTextOn) {
  auto mic = fetch<ZELSDKMicrophoneConfig>(
      [](ZELSDKCallback cb) { return ZELSDKGetMicrophoneConfig(nullptr, cb, kCamera, "", 1); });
  ASSERT_EQ(mic.code, 0);
  EXPECT_FALSE(mic.record.mute);  // "off"
  EXPECT_EQ(mic.record.volume, 60);
  EXPECT_TRUE(mic.record.noiseCancelling);  // "on"
  EXPECT_FALSE(mic.record.echoCancelling);

  ASSERT_EQ(Code([](ZELSDKCallback cb) {
              return ZELSDKSetMicrophoneConfig(nullptr, cb, kCamera, "", 1, "on", 75, "", "on");
            }),
            0);
  mic = fetch<ZELSDKMicrophoneConfig>(
      [](ZELSDKCallback cb) { return ZELSDKGetMicrophoneConfig(nullptr, cb, kCamera, "", 1); });
  EXPECT_TRUE(mic.record.mute);
  EXPECT_EQ(mic.record.volume, 75);
  EXPECT_TRUE(mic.record.noiseCancelling);  // "" left it as it was
  EXPECT_TRUE(mic.record.echoCancelling);
  EXPECT_EQ(Camera()["microphone"]["volume"], "75");
  // The texts go unchanged, so the platform sees (and refuses) "On".
  EXPECT_EQ(
      Code([](ZELSDKCallback cb) { return ZELSDKSetMicrophoneConfig(nullptr, cb, kCamera, "", 1, "On", -1, "", ""); }),
      -20107);

  ASSERT_EQ(
      Code([](ZELSDKCallback cb) { return ZELSDKSetSpeakerConfig(nullptr, cb, kCamera, "", 1, "on", 30, "lineout"); }),
      0);
  auto speaker =
      fetch<ZELSDKSpeakerConfig>([](ZELSDKCallback cb) { return ZELSDKGetSpeakerConfig(nullptr, cb, kCamera, "", 1); });
  ASSERT_EQ(speaker.code, 0);
  EXPECT_TRUE(speaker.record.mute);
  EXPECT_EQ(speaker.record.volume, 30);
  EXPECT_STREQ(speaker.record.outputDeviceType, "lineout");
}

}  // namespace
}  // namespace vsdk
