#include "business/cloud/device_platform_constants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vbusiness::bizZELDevePlat::vocabulary {
namespace {

template <size_t N>
std::vector<std::string_view> all(const std::array<std::string_view, N>& set) {
  return {set.begin(), set.end()};
}

TEST(DevicePlatformConstants, TextsThatAreEasyToGetWrong) {
  struct Case {
    std::string_view value;
    std::string_view expected;
  };
  const Case cases[] = {
      {kMobileNetworkTypeList[3], "3G "},
      {kMobileNetworkTypeList[0], "4G"},
      {kMobileNetworkTypeList[7], "2G"},
      {DeviceTypeValues::kNetworkVideoDecorder, "NETWORKVIDEODECORDER"},
      {DeviceTypeValues::kVideoBatteryDoorbellRe, "VIDEO.BATTERYDOORBELLRE"},
      {DeviceTypeValues::kVideoBatteryDoorbellDotRe, "VIDEO.BATTERYDOORBELL.RE"},
      {DeviceTypeValues::kVideoBatteryDoorbellDotPpre, "VIDEO.BATTERYDOORBELL.PPRE"},
      {StreamTypeValues::kForthStream, "forth_stream"},
      {DayNightModeValues::kShedday, "shedday"},
      {DayNightModeValues::kShednight, "shednight"},
      {VideoCodecNameValues::kLowerH264, "h264"},
      {VideoCodecNameValues::kH264, "H264"},
      {VideoCodecNameValues::kHDot265, "H.265"},
      {ShutterSpeedValues::k1Over125, "1/125"},
      {ImageRotateValues::kAnticlockwise180, "anticlockwise_180"},
      {TimeUnitLabelValues::kDay, "\xE5\xA4\xA9"},
      {TimeUnitLabelValues::kMinute, "\xE5\x88\x86\xE9\x92\x9F"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value, c.expected);
    EXPECT_EQ(c.value.size(), c.expected.size());
  }
  EXPECT_EQ(all(kMobileNetworkTypeList),
            (std::vector<std::string_view>{"4G", "4G LTE FDD", "4G LTE TDD", "3G ", "3G WCDMA", "3G CDMA2000",
                                           "3G TD-SCDMA", "2G", "2G GSM", "2G CDMA"}));
  EXPECT_EQ(all(NumericTextValues::kAll), (std::vector<std::string_view>{"50", "1", "5", "0", "1"}));
  // The four doorbell types and the six codec names are all different.
  EXPECT_EQ(std::set<std::string_view>(VideoCodecNameValues::kAll.begin(), VideoCodecNameValues::kAll.end()).size(),
            6u);
  EXPECT_EQ(std::set<std::string_view>(DeviceTypeValues::kAll.begin(), DeviceTypeValues::kAll.end()).size(), 27u);
  EXPECT_EQ(DeviceTypeValues::kAll.front(), "SURVEILLANCECAMERA");
  EXPECT_EQ(DeviceTypeValues::kAll.back(), "NVR");
}

TEST(DevicePlatformConstants, EveryGroupHoldsAllItsTexts) {
  // Sizes of the sets, in their order: a set that lost or gained a text shows.
  const std::vector<size_t> configSets = {
      AudioImageValues::kAll.size(),      MultiLensTypeValues::kAll.size(),  DayNightModeValues::kAll.size(),
      NightVisionModeValues::kAll.size(), ScheduleSwitchValues::kAll.size(), SwitchModeValues::kAll.size(),
      WtlModeValues::kAll.size(),         BacklightModeValues::kAll.size(),  RegionModeValues::kAll.size(),
      RegionPositionValues::kAll.size(),  ShutterSpeedValues::kAll.size(),   WhiteBalanceModeValues::kAll.size(),
      DescendingLevelValues::kAll.size(), InfraredModeValues::kAll.size(),   ImageFlipValues::kAll.size(),
      ImageRotateValues::kAll.size()};
  EXPECT_EQ(configSets, (std::vector<size_t>{2, 5, 7, 4, 4, 3, 3, 3, 2, 7, 7, 7, 3, 5, 4, 4}));
  const std::vector<size_t> capabilitySets = {TimeSettingModeValues::kAll.size(),
                                              OnOffValues::kAll.size(),
                                              TbCodeValues::kAll.size(),
                                              AscendingLevelValues::kAll.size(),
                                              NumericTextValues::kAll.size(),
                                              OffValue::kAll.size(),
                                              DeviceFunctionValues::kAll.size(),
                                              LinkTypeValues::kAll.size(),
                                              MotionTamperValues::kAll.size(),
                                              TextImageVideoValues::kAll.size(),
                                              ConnectionTypeValues::kAll.size(),
                                              VideoCodecNameValues::kAll.size(),
                                              AddDelValues::kAll.size(),
                                              AudioDeviceValues::kAll.size(),
                                              TimingMotionValues::kAll.size(),
                                              StorageMediaValues::kAll.size(),
                                              ImageSettingValues::kAll.size(),
                                              SoundLightValues::kAll.size(),
                                              EnhanceModeValues::kAll.size(),
                                              LampTypeValues::kAll.size(),
                                              NightVisionChoiceValues::kAll.size(),
                                              SmoothDirectValues::kAll.size(),
                                              StreamTypeValues::kAll.size(),
                                              ChannelInfoValues::kAll.size(),
                                              LampTypeValues2::kAll.size(),
                                              NightVisionChoiceValues2::kAll.size(),
                                              SmoothDirectValues2::kAll.size(),
                                              NoYesValues::kAll.size(),
                                              OffOnValues::kAll.size(),
                                              PowerTimeValues::kAll.size(),
                                              EnvNtcValue::kAll.size(),
                                              OneTwoValues::kAll.size(),
                                              ProvisionMethodValues::kAll.size(),
                                              ConfigurabilityValues::kAll.size(),
                                              AutoManualValues::kAll.size()};
  size_t configTexts = 0, capabilityTexts = 0;
  for (size_t n : configSets) configTexts += n;
  for (size_t n : capabilitySets) capabilityTexts += n;
  EXPECT_EQ(configTexts, 70u);
  EXPECT_EQ(capabilitySets.size(), 35u);
  EXPECT_EQ(capabilityTexts, 109u);
  EXPECT_EQ(DeviceTypeValues::kAll.size() + 1 + TimeUnitLabelValues::kAll.size(), 31u);
  EXPECT_EQ(all(OnOffValues::kAll), (std::vector<std::string_view>{"on", "off"}));
  EXPECT_EQ(all(OffOnValues::kAll), (std::vector<std::string_view>{"off", "on"}));
  EXPECT_EQ(all(ImageSettingValues::kAll),
            (std::vector<std::string_view>{"expose", "clear_licence", "supplement_lamp", "smart_white_lamp",
                                           "image_scene_mode", "focus", "high_light_compensation", "dehaze"}));
}

TEST(DevicePlatformConstants, TablesHoldExactlyTheirEntries) {
  EXPECT_EQ(kPackedPairTable.size(), 11u);
  EXPECT_EQ(kPackedPairTable.at(65536), 0);
  EXPECT_EQ(kPackedPairTable.begin()->first, 65536);
  EXPECT_EQ(kPackedPairTable.rbegin()->first, 65566);
  EXPECT_EQ(kPackedPairTable.rbegin()->second, 30);
  for (const auto& [key, value] : kPackedPairTable) EXPECT_EQ(key, (1 << 16) + value);
  EXPECT_FALSE(kPackedPairTable.contains(0));
  EXPECT_FALSE(kPackedPairTable.contains(30));
  EXPECT_FALSE(kPackedPairTable.contains(65536 + 3));

  EXPECT_EQ(kSceneModeSuffixTable.size(), 7u);
  ASSERT_TRUE(kSceneModeSuffixTable.contains("normal"));
  EXPECT_EQ(kSceneModeSuffixTable.at("normal"), "");
  EXPECT_FALSE(kSceneModeSuffixTable.contains("Normal"));
  EXPECT_EQ(kSceneModeSuffixTable.at("clear_licence"), "_cll");
  EXPECT_EQ(kSceneModeSuffixTable.at("smart"), "_smt");

  // Byte order of the keys, not the order of their numbers.
  std::vector<std::pair<std::string, int32_t>> inputs(kAlarmInputTypeTable.begin(), kAlarmInputTypeTable.end());
  EXPECT_EQ(inputs, (std::vector<std::pair<std::string, int32_t>>{{"normally_closed", 1}, {"normally_open", 0}}));
  std::vector<std::pair<std::string, int32_t>> directions(kCrossingDirectionTable.begin(),
                                                          kCrossingDirectionTable.end());
  EXPECT_EQ(directions, (std::vector<std::pair<std::string, int32_t>>{{"AtoB", 0}, {"BtoA", 1}, {"both", 2}}));

  ASSERT_EQ(kEventKindNameTable.size(), 23u);
  ASSERT_EQ(kEventKindNumberTable.size(), 23u);
  struct Event {
    int32_t kind;
    const char* name;
    int32_t number;
  };
  const Event events[] = {{0, "people_detection", 18},
                          {1, "motion_detection", 1},
                          {7, "cry_detection", 31},
                          {12, "vehicle_detection", 19},
                          {13, "ebike_detection", 46},
                          {14, "abandonandtaken_detection", 13},
                          {15, "unattendedbaggage_detection", 11},
                          {20, "fallingobject_detection", 38},
                          {21, "pir_detection", 35},
                          {22, "damage_detection", 53}};
  for (const Event& e : events) {
    SCOPED_TRACE(e.kind);
    EXPECT_EQ(kEventKindNameTable.at(e.kind), e.name);
    EXPECT_EQ(kEventKindNumberTable.at(e.kind), e.number);
  }
  for (int32_t absent : {-1, 23}) {
    EXPECT_FALSE(kEventKindNameTable.contains(absent));
    EXPECT_FALSE(kEventKindNumberTable.contains(absent));
  }
  // Motion is 1 here and 2 among the alarm-type codes: two numberings.
  EXPECT_EQ(kEventKindNumberTable.at(1), 1);
  std::set<int32_t> numbers;
  for (const auto& [kind, number] : kEventKindNumberTable) numbers.insert(number);
  EXPECT_EQ(numbers.size(), 23u);
}

}  // namespace
}  // namespace vbusiness::bizZELDevePlat::vocabulary
