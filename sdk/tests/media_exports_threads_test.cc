#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/include/ZELCloudSDK.h"
#include "sdk/sdk_instance.h"
#include "sdk/tests/callback_recorder.h"
#include "sdk/tests/record_fetch.h"
#include "tests/support/test_support.h"

namespace vsdk {
namespace {

using nlohmann::json;
using test::CallbackRecorder;

constexpr char kSearchVideo[] = "/vms/open/webServer/v2/searchVideo";
constexpr char kHumanVideo[] = "/vms/open/webServer/v2/searchHumanDetectionVideo";

std::vector<ZELSDKPlaybackEvent> copyEvents(void* data) {
  const auto* list = static_cast<const ZELSDKList*>(data);
  const auto* items = static_cast<const ZELSDKPlaybackEvent*>(list->items);
  return std::vector<ZELSDKPlaybackEvent>(items, items + list->count);
}

class MediaExportsTest : public test::FakeCloudTest {
 protected:
  void SetUp() override { instance_ = ZELSDKCreateInstance(); }
  void TearDown() override { ZELSDKDestroyInstance(instance_); }

  std::optional<int32_t> StoredUserId(const char* qr, const char* mac, int32_t channel) {
    return instance_->videoSearchMap->Find({qr, mac, channel});
  }
  ZELSDKInstance* instance_ = nullptr;
};

TEST_F(MediaExportsTest, VideoSearchDeliversEventsAndRemembersTheUserId) {
  const std::string longName(200, 'n');
  cloud_.service().Script(kSearchVideo,
                          json({{"error_code", 0},
                                {"result",
                                 {{"userId", 77},
                                  {"videos",
                                   {{{"startTime", 100.9},
                                     {"endTime", 200},
                                     {"videoType", {4, 2}},
                                     {"sourceType", 1},
                                     {"sourceName", longName},
                                     {"sourceId", "s1"}},
                                    {{"startTime", 300}, {"endTime", 400}, {"videoType", {5, 0}}, {"sourceType", 0}},
                                    {{"startTime", 500}, {"endTime", 600}, {"videoType", {9}}, {"sourceType", 0}}}}}}})
                              .dump());
  std::vector<ZELSDKPlaybackEvent> events;
  CallbackRecorder recorder([&](void* data) { events = copyEvents(data); });
  EXPECT_GT(ZELSDKSearchVideo(instance_, recorder.Callback(), "QR1", "MAC1", 2, "20240105", 0, 9), 0);
  ASSERT_TRUE(recorder.WaitOnce());
  EXPECT_EQ(recorder.thread(), "ServiceGateway");
  ASSERT_EQ(recorder.code(), 0);
  EXPECT_EQ(LastBody()["searchDay"], "20240105");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].startTime, 100);  // a fraction is cut toward zero
  EXPECT_EQ(events[0].videoType, 4);
  EXPECT_EQ(std::string(events[0].sourceName), longName.substr(0, 127));
  EXPECT_STREQ(events[0].sourceId, "s1");
  EXPECT_EQ(events[1].videoType, 3);
  EXPECT_EQ(events[2].videoType, 0);
  EXPECT_EQ(StoredUserId("QR1", "MAC1", 2), 77);
  EXPECT_EQ(StoredUserId("QR1", "MAC1", 3), std::nullopt);  // keyed by the channel too
}

TEST_F(MediaExportsTest, LaterSearchesReplaceTheUserIdAndFailuresLeaveIt) {
  struct Step {
    const char* path;
    const char* answer;
    int32_t code;
    int32_t listCount;  // -1: no data
    int32_t stored;
  };
  const Step steps[] = {
      {kHumanVideo, R"({"error_code":0,"result":{"userId":5,"videos":[]}})", 0, 0, 5},  // empty day still stores
      {kSearchVideo, R"({"error_code":0,"result":{"userId":6,"videos":[]}})", 0, 0, 6},
      {kSearchVideo, R"({"error_code":-20571})", -20571, -1, 6},
      {kSearchVideo, R"({"error_code":0,"result":{"userId":"x","videos":[]}})", 302, -1, 6},  // wrong type
  };
  for (const Step& step : steps) {
    cloud_.service().Script(step.path, step.answer);
    int32_t count = -1;
    bool itemsNull = false;
    CallbackRecorder recorder([&](void* data) {
      count = static_cast<ZELSDKList*>(data)->count;
      itemsNull = static_cast<ZELSDKList*>(data)->items == nullptr;
    });
    if (std::strcmp(step.path, kHumanVideo) == 0) {
      ZELSDKSearchHumanDetectionVideo(instance_, recorder.Callback(), "Q", "M", 1, "20240106");
    } else {
      ZELSDKSearchVideo(instance_, recorder.Callback(), "Q", "M", 1, "20240106", 0, 10);
    }
    ASSERT_TRUE(recorder.WaitOnce()) << step.answer;
    EXPECT_EQ(recorder.code(), step.code) << step.answer;
    EXPECT_EQ(recorder.dataNull(), step.listCount < 0) << step.answer;
    EXPECT_EQ(count, step.listCount) << step.answer;
    if (step.listCount == 0) {
      EXPECT_TRUE(itemsNull);
    }
    EXPECT_EQ(StoredUserId("Q", "M", 1), step.stored) << step.answer;
  }
  EXPECT_EQ(instance_->videoSearchMap->Size(), 1u);
}

TEST_F(MediaExportsTest, DestroyingTheInstanceDuringASearchIsHarmless) {
  cloud_.service().Script(kSearchVideo, R"({"error_code":0,"result":{"userId":9,"videos":[{"startTime":1}]}})");
  cloud_.service().Hold(true);
  ZELSDKInstance* doomed = ZELSDKCreateInstance();
  std::weak_ptr<VideoSearchMap> map = doomed->videoSearchMap;
  int32_t events = -1;
  CallbackRecorder recorder([&](void* data) { events = static_cast<ZELSDKList*>(data)->count; });
  ASSERT_GT(ZELSDKSearchVideo(doomed, recorder.Callback(), "Q", "M", 1, "20240107", 0, 1), 0);
  ASSERT_TRUE(zeltest::waitFor([&] { return cloud_.service().HeldCount() == 1; }));
  EXPECT_EQ(ZELSDKDestroyInstance(doomed), 0);
  EXPECT_FALSE(map.expired());  // the pending search holds the map, not the instance
  cloud_.service().Release();
  ASSERT_TRUE(recorder.WaitOnce());
  EXPECT_EQ(recorder.code(), 0);
  EXPECT_EQ(events, 1);
  EXPECT_TRUE(zeltest::waitFor([&] { return map.expired(); }));
}

TEST_F(MediaExportsTest, NullInstanceOrCallbackPostsNothingForTheSearchesThatRemember) {
  CallbackRecorder recorder;
  EXPECT_EQ(ZELSDKSearchVideo(nullptr, recorder.Callback(), "Q", "M", 1, "d", 0, 1), -1);
  EXPECT_EQ(ZELSDKSearchHumanDetectionVideo(nullptr, recorder.Callback(), "Q", "M", 1, "d"), -1);
  EXPECT_EQ(ZELSDKSearchVideo(instance_, ZELSDKCallback{nullptr, nullptr}, "Q", "M", 1, "d", 0, 1), -1);
  EXPECT_TRUE(cloud_.service().Sent().empty());
}

TEST_F(MediaExportsTest, YearSearchCopiesChannelsAndDeliversDaysAndFailures) {
  cloud_.service().Script("/vms/open/webServer/v1/searchYear",
                          R"({"error_code":0,"failList":[{"qrCode":"QB","mac":"MB","channelId":2,"errorCode":-20571}],)"
                          R"("result":{"deviceVideoInfoList":[{"qrCode":"QA","mac":"MA","channelId":1,)"
                          R"("dates":["0105","01061234"]}]}})");
  ZELSDKVideoDeviceID devices[2];
  std::memset(devices, 0, sizeof devices);
  std::strcpy(devices[0].qrCode, "QA");
  std::strcpy(devices[0].mac, "MA");
  devices[0].channelId = 1;
  std::memset(devices[1].qrCode, 'q', sizeof devices[1].qrCode);  // no NUL: read up to the width
  devices[1].channelId = 2;
  std::vector<std::string> dates;
  std::string failedQr;
  int32_t failedCode = 0;
  CallbackRecorder recorder([&](void* data) {
    const auto* result = static_cast<const ZELSDKSearchYearResult*>(data);
    for (int32_t i = 0; i < result->items[0].dateCount; ++i) dates.push_back(result->items[0].dates[i]);
    failedQr = result->failItems[0].qrCode;
    failedCode = result->failItems[0].errorCode;
  });
  ZELSDKSearchYear(nullptr, recorder.Callback(), devices, 2, "2024");
  ASSERT_TRUE(recorder.WaitOnce());
  ASSERT_EQ(recorder.code(), 0);
  EXPECT_EQ(dates, (std::vector<std::string>{"0105", "0106123"}));
  EXPECT_EQ(failedQr, "QB");
  EXPECT_EQ(failedCode, -20571);
  const json body = LastBody();
  EXPECT_EQ(body["year"], "2024");
  ASSERT_EQ(body["devList"].size(), 2u);
  EXPECT_EQ(body["devList"][0]["qrCode"], "QA");
  EXPECT_EQ(body["devList"][1]["qrCode"], std::string(257, 'q'));

  CallbackRecorder none;
  ZELSDKSearchYear(nullptr, none.Callback(), nullptr, 3, "2024");  // no array: an empty list
  ASSERT_TRUE(none.WaitOnce());
  EXPECT_EQ(LastBody()["devList"], json::array());
}

TEST_F(MediaExportsTest, StreamAddressArrivesAsText) {
  cloud_.service().Script("/vms/open/webServer/v1/requestStreamUrl",
                          R"({"error_code":0,"result":{"sdkStreamUrl":"rtsp://sim/stream"}})");
  std::string url;
  CallbackRecorder recorder([&](void* data) { url = static_cast<const char*>(data); });
  ZELSDKGetStreamRequestUrl(nullptr, recorder.Callback(), "Q", "M", "main", 1, 2);
  ASSERT_TRUE(recorder.WaitOnce());
  EXPECT_EQ(url, "rtsp://sim/stream");
  const json body = LastBody();
  EXPECT_EQ(body["clientType"], "WindowsSDKClient");
  EXPECT_EQ(body["streamType"], "main");
  EXPECT_EQ(body["resolution"], 1);
  EXPECT_EQ(body["channelId"], 2);
}

}  // namespace
}  // namespace vsdk
