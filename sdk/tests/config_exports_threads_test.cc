#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sdk/include/ZELCloudSDK.h"
#include "sdk/tests/record_fetch.h"

namespace vsdk {
namespace {

using nlohmann::json;
using test::answer;
using test::fetch;
using test::fetchWith;

constexpr char kPrefix[] = "/vms/open/deviceConfig/v1/";

std::string path(const char* name) { return std::string(kPrefix) + name; }

class ConfigExportsTest : public test::FakeCloudTest {};

TEST_F(ConfigExportsTest, SwitchesAreOnOnlyForTheTextOnAndVolumesReadTheirLeadingInteger) {
  struct Case {
    json mute;
    json volume;
    bool muted;
    int32_t level;
  };
  const Case cases[] = {
      {"on", "75", true, 75},  {"On", "", false, 0},
      {"1", "75%", false, 75}, {true, " -5", false, -5},
      {"off", "x9", false, 0}, {"on", "99999999999", true, INT32_MAX},
      {"on ", 60, false, 60},  {nullptr, "-99999999999", false, INT32_MIN},
  };
  for (const Case& c : cases) {
    json result = {{"volume", c.volume}, {"noiseCancelling", "on"}, {"echoCancelling", "off"}, {"samplingRate", "16"}};
    if (!c.mute.is_null()) result["mute"] = c.mute;
    cloud_.service().Script(path("getMicrophoneConfig"), answer(result));
    auto mic = fetch<ZELSDKMicrophoneConfig>(
        [](ZELSDKCallback cb) { return ZELSDKGetMicrophoneConfig(nullptr, cb, "Q1", "", 1); });
    ASSERT_EQ(mic.code, 0) << c.mute;
    EXPECT_EQ(mic.record.mute, c.muted) << c.mute;
    EXPECT_EQ(mic.record.volume, c.level) << c.volume;
    EXPECT_TRUE(mic.record.noiseCancelling);
    EXPECT_FALSE(mic.record.echoCancelling);

    result = {{"volume", c.volume}, {"outputDeviceType", std::string(130, 's')}};
    if (!c.mute.is_null()) result["mute"] = c.mute;
    cloud_.service().Script(path("getSpeakerConfig"), answer(result));
    auto speaker =
        fetch<ZELSDKSpeakerConfig>([](ZELSDKCallback cb) { return ZELSDKGetSpeakerConfig(nullptr, cb, "Q1", "", 1); });
    ASSERT_EQ(speaker.code, 0);
    EXPECT_EQ(speaker.record.mute, c.muted) << c.mute;
    EXPECT_EQ(speaker.record.volume, c.level) << c.volume;
    EXPECT_EQ(std::strlen(speaker.record.outputDeviceType), 127u);
  }
}

TEST_F(ConfigExportsTest, SdCardsArriveInTheCloudsOrderWithTheirTextsCut) {
  const std::string longStatus(300, 'z');
  cloud_.service().Script(path("getDeviceSdCardInfo"), answer({{"cardInfoList",
                                                                {{{"index", 2},
                                                                  {"permission", "ro"},
                                                                  {"totalSpace", "30720"},
                                                                  {"freeSpace", "0"},
                                                                  {"recordDuration", "86400"},
                                                                  {"status", longStatus}},
                                                                 {{"index", 1e20},
                                                                  {"permission", "rw"},
                                                                  {"totalSpace", "61440"},
                                                                  {"freeSpace", "20480"},
                                                                  {"status", "normal"}}}}}));
  std::vector<ZELSDKCardInfo> cards;
  bool listNull = true;
  auto outcome = fetchWith([](ZELSDKCallback cb) { return ZELSDKGetSdCardInfo(nullptr, cb, "Q1", "", 1); },
                           [&](void* data) {
                             const auto* list = static_cast<const ZELSDKList*>(data);
                             listNull = false;
                             const auto* items = static_cast<const ZELSDKCardInfo*>(list->items);
                             cards.assign(items, items + list->count);
                           });
  ASSERT_EQ(outcome.code, 0);
  ASSERT_FALSE(listNull);
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].index, 2);
  EXPECT_STREQ(cards[0].permission, "ro");
  EXPECT_STREQ(cards[0].totalSpace, "30720");
  EXPECT_STREQ(cards[0].freeSpace, "0");
  EXPECT_EQ(std::string(cards[0].status), longStatus.substr(0, 256));
  EXPECT_EQ(cards[1].index, INT32_MAX);  // a hostile number saturates
  EXPECT_STREQ(cards[1].status, "normal");

  cloud_.service().Script(path("getDeviceSdCardInfo"), answer({{"cardInfoList", json::array()}}));
  int32_t count = -1;
  bool itemsNull = false;
  outcome = fetchWith([](ZELSDKCallback cb) { return ZELSDKGetSdCardInfo(nullptr, cb, "Q1", "", 1); },
                      [&](void* data) {
                        count = static_cast<const ZELSDKList*>(data)->count;
                        itemsNull = static_cast<const ZELSDKList*>(data)->items == nullptr;
                      });
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(itemsNull);
}

TEST_F(ConfigExportsTest, FlagsAndSwitchTypeAreStrictAboutTheirJsonTypes) {
  struct Case {
    const char* name;
    const char* key;
    int32_t (*call)(ZELSDKInstance*, ZELSDKCallback, const char*, const char*, int);
  };
  const Case flags[] = {{"getDeviceRecordLoopInfo", "ifLoop", ZELSDKGetRecordLoopInfo},
                        {"getMaskInfo", "enabled", ZELSDKGetMaskInfo}};
  for (const Case& c : flags) {
    for (const bool value : {true, false}) {
      cloud_.service().Script(path(c.name), answer({{c.key, value}}));
      auto got = fetch<uint8_t>([&](ZELSDKCallback cb) { return c.call(nullptr, cb, "Q1", "", 1); });
      EXPECT_EQ(got.code, 0) << c.name;
      EXPECT_FALSE(got.dataNull) << c.name;
      EXPECT_EQ(got.record, value ? 1 : 0) << c.name;
    }
    cloud_.service().Script(path(c.name), answer({{c.key, "true"}}));
    auto got = fetch<uint8_t>([&](ZELSDKCallback cb) { return c.call(nullptr, cb, "Q1", "", 1); });
    EXPECT_EQ(got.code, 302) << c.name;
    EXPECT_TRUE(got.dataNull) << c.name;
  }

  cloud_.service().Script(path("getSwitchType"), answer({{"flip", 7}, {"rotate", -1}}));
  auto switched =
      fetch<ZELSDKSwitchType>([](ZELSDKCallback cb) { return ZELSDKGetSwitchType(nullptr, cb, "Q1", "", 1); });
  ASSERT_EQ(switched.code, 0);
  EXPECT_EQ(switched.record.flip, 7);  // delivered as it comes
  EXPECT_EQ(switched.record.rotate, -1);
}

TEST_F(ConfigExportsTest, SettersSendTheirArgumentsAndDeliverNullData) {
  struct Case {
    const char* name;
    std::function<int32_t(ZELSDKCallback)> call;
    json body;
  };
  const Case cases[] = {
      // The channel names the card too.
      {"formatDeviceSdCard",
       [](ZELSDKCallback cb) { return ZELSDKFormatSdCard(nullptr, cb, "Q1", "AA", 2); },
       {{"qrCode", "Q1"}, {"mac", "AA"}, {"channelId", 2}, {"cardIndex", 2}}},
      {"modifyDeviceRecordLoopInfo",
       [](ZELSDKCallback cb) { return ZELSDKModifyRecordLoopInfo(nullptr, cb, "Q1", "", 1, 5); },
       {{"qrCode", "Q1"}, {"channelId", 1}, {"ifLoop", true}}},
      {"setMaskInfo",
       [](ZELSDKCallback cb) { return ZELSDKSetMaskInfo(nullptr, cb, "Q1", "", 1, 0); },
       {{"qrCode", "Q1"}, {"channelId", 1}, {"enabled", false}}},
      {"setSwitchType",
       [](ZELSDKCallback cb) { return ZELSDKSetSwitchType(nullptr, cb, "Q1", "", 1, 2, 3); },
       {{"qrCode", "Q1"}, {"channelId", 1}, {"flip", 2}, {"rotate", 3}}},
      {"setSwitchType",
       [](ZELSDKCallback cb) { return ZELSDKSetSwitchType(nullptr, cb, "Q1", "", 1, 1, 4); },
       {{"qrCode", "Q1"}, {"channelId", 1}, {"flip", 1}}},
      {"setMicrophoneConfig",
       [](ZELSDKCallback cb) { return ZELSDKSetMicrophoneConfig(nullptr, cb, "Q1", "", 1, "On", 60, "on", "off"); },
       {{"qrCode", "Q1"},
        {"channelId", 1},
        {"mute", "On"},
        {"volume", "60"},
        {"noiseCancelling", "on"},
        {"echoCancelling", "off"}}},
      {"setSpeakerConfig",
       [](ZELSDKCallback cb) { return ZELSDKSetSpeakerConfig(nullptr, cb, "Q1", "", 1, "off", 0, "headset"); },
       {{"qrCode", "Q1"}, {"channelId", 1}, {"mute", "off"}, {"volume", "0"}, {"outputDeviceType", "headset"}}},
  };
  for (const Case& c : cases) test::expectSentWithNullData(cloud_, c.call, path(c.name), c.body);
}

TEST_F(ConfigExportsTest, FailuresArriveOnceWithTheirCodeAndNullData) {
  const std::pair<const char*, std::function<int32_t(ZELSDKCallback)>> cases[] = {
      {"getDeviceSdCardInfo", [](ZELSDKCallback cb) { return ZELSDKGetSdCardInfo(nullptr, cb, "Q", "", 1); }},
      {"getMicrophoneConfig", [](ZELSDKCallback cb) { return ZELSDKGetMicrophoneConfig(nullptr, cb, "Q", "", 1); }},
      {"getSwitchType", [](ZELSDKCallback cb) { return ZELSDKGetSwitchType(nullptr, cb, "Q", "", 1); }},
      {"setMaskInfo", [](ZELSDKCallback cb) { return ZELSDKSetMaskInfo(nullptr, cb, "Q", "", 1, 1); }},
  };
  for (const auto& [name, call] : cases) {
    cloud_.service().Script(path(name), R"({"error_code":-20501,"msg":"no such device"})");
    auto outcome = fetchWith(call, {});
    EXPECT_EQ(outcome.code, -20501) << name;
    EXPECT_TRUE(outcome.dataNull) << name;
  }
  EXPECT_EQ(ZELSDKGetMaskInfo(nullptr, ZELSDKCallback{nullptr, nullptr}, "Q", "", 1), -1);
  EXPECT_EQ(ZELSDKSetSwitchType(nullptr, ZELSDKCallback{nullptr, nullptr}, "Q", "", 1, 0, 0), -1);
}

}  // namespace
}  // namespace vsdk
