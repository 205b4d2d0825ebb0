#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sdk/include/ZELCloudSDK.h"
#include "sdk/tests/callback_recorder.h"
#include "sdk/tests/record_fetch.h"

namespace vsdk {
namespace {

using nlohmann::json;
using test::CallbackRecorder;

constexpr char kAlarmTypes[] = "/wexa/open/alarm/v1/setEnableByAlarmType";
constexpr char kAlarmInput[] = "/wexa/open/alarm/v1/setAlarmInputEnable";
constexpr char kAlarmOutput[] = "/wexa/open/alarm/v1/setAlarmOutputEnable";

ZELSDKVideoDeviceID channel(const char* qrCode, const char* mac, int32_t channelId) {
  ZELSDKVideoDeviceID id;
  std::memset(&id, 0, sizeof id);
  std::strcpy(id.qrCode, qrCode);
  std::strcpy(id.mac, mac);
  id.channelId = channelId;
  return id;
}

template <typename Item>
struct ListCopy {
  int32_t count = -1;
  bool itemsNull = false;
  std::vector<Item> items;

  void Take(void* data) {
    const auto* list = static_cast<const ZELSDKList*>(data);
    count = list->count;
    itemsNull = list->items == nullptr;
    const auto* first = static_cast<const Item*>(list->items);
    items.assign(first, first + count);
  }
};

class AlarmExportsTest : public test::FakeCloudTest {};

TEST_F(AlarmExportsTest, InputAndOutputSwitchesDeliverTheChannelsThatFailed) {
  ZELSDKVideoDeviceID channels[2] = {channel("QA", "MA", 1), channel("QB", "MB", 2)};
  std::memset(channels[1].mac, 'm', sizeof channels[1].mac);  // no NUL: read to the array's end
  const json sent = {{{"qrCode", "QA"}, {"mac", "MA"}, {"channelId", 1}},
                     {{"qrCode", "QB"}, {"mac", std::string(33, 'm')}, {"channelId", 2}}};
  const std::string oneFailed =
      R"({"error_code":0,"failList":[{"qrCode":"QB","mac":"MB","channelId":2,"errorCode":-20571}]})";
  struct Case {
    const char* what;
    const char* path;
    std::function<int32_t(ZELSDKCallback)> call;
    json body;
    std::string answer;
    int32_t failed;
  };
  const Case cases[] = {
      {"input on, one fails",
       kAlarmInput,
       [&](ZELSDKCallback cb) { return ZELSDKSetAlarmInputEnable(nullptr, cb, channels, 2, 1); },
       {{"devInfoList", sent}, {"enable", "on"}},
       oneFailed,
       1},
      {"output off, all done",
       kAlarmOutput,
       [&](ZELSDKCallback cb) { return ZELSDKSetAlarmOutputEnable(nullptr, cb, channels, 2, 0); },
       {{"devInfoList", sent}, {"enable", "off"}},
       R"({"error_code":0,"failList":[]})",
       0},
      {"output, any non-zero is on",
       kAlarmOutput,
       [&](ZELSDKCallback cb) { return ZELSDKSetAlarmOutputEnable(nullptr, cb, channels, 1, 7); },
       {{"devInfoList", {sent[0]}}, {"enable", "on"}},
       oneFailed,
       1},
      {"input, no channels",
       kAlarmInput,
       [&](ZELSDKCallback cb) { return ZELSDKSetAlarmInputEnable(nullptr, cb, channels, -2, 1); },
       {{"devInfoList", json::array()}, {"enable", "on"}},
       R"({"error_code":0,"failList":[]})",
       0},
      {"input, no array",
       kAlarmInput,
       [&](ZELSDKCallback cb) { return ZELSDKSetAlarmInputEnable(nullptr, cb, nullptr, 3, 0); },
       {{"devInfoList", json::array()}, {"enable", "off"}},
       R"({"error_code":0,"failList":[]})",
       0},
  };
  for (const Case& c : cases) {
    cloud_.service().Script(c.path, c.answer);
    ListCopy<ZELSDKVideoDeviceFailInfo> failed;
    CallbackRecorder recorder([&](void* data) { failed.Take(data); });
    const json body = Run(c.call, recorder);
    EXPECT_EQ(recorder.thread(), "ServiceGateway");
    ASSERT_EQ(recorder.code(), 0) << c.what;
    EXPECT_EQ(LastPath(), c.path) << c.what;
    EXPECT_EQ(body, c.body) << c.what;
    ASSERT_EQ(failed.count, c.failed) << c.what;
    EXPECT_EQ(failed.itemsNull, c.failed == 0) << c.what;
    if (c.failed == 1) {
      EXPECT_STREQ(failed.items[0].qrCode, "QB");
      EXPECT_STREQ(failed.items[0].mac, "MB");
      EXPECT_EQ(failed.items[0].channelId, 2);
      EXPECT_EQ(failed.items[0].errorCode, -20571);
    }
  }
}

TEST_F(AlarmExportsTest, AlarmTypeSwitchSendsTheTypesInOrderAndDeliversTheFailedPairs) {
  const ZELSDKVideoDeviceID one[1] = {channel("QA", "MA", 1)};
  const int types[] = {20, 2, 999};
  const std::string longQr(300, 'q');
  struct Case {
    const char* what;
    const int* types;
    int typeCount;
    int enable;
    json body;
    std::string answer;
    int32_t failed;
  };
  const Case cases[] = {
      {"three types on",
       types,
       3,
       1,
       {{"devInfoList", {{{"qrCode", "QA"}, {"mac", "MA"}, {"channelId", 1}}}},
        {"alarmTypeList", {20, 2, 999}},
        {"enable", 1}},
       json({{"error_code", 0},
             {"failList",
              {{{"qrCode", longQr}, {"mac", "MA"}, {"channelId", 1}, {"errorCode", -20107}, {"alarmType", 999}}}}})
           .dump(),
       1},
      {"no types",
       types,
       0,
       0,
       {{"devInfoList", {{{"qrCode", "QA"}, {"mac", "MA"}, {"channelId", 1}}}},
        {"alarmTypeList", json::array()},
        {"enable", 0}},
       R"({"error_code":0,"failList":[]})",
       0},
      {"no type array",
       nullptr,
       2,
       0,
       {{"devInfoList", {{{"qrCode", "QA"}, {"mac", "MA"}, {"channelId", 1}}}},
        {"alarmTypeList", json::array()},
        {"enable", 0}},
       R"({"error_code":0,"failList":[]})",
       0},
  };
  for (const Case& c : cases) {
    cloud_.service().Script(kAlarmTypes, c.answer);
    ListCopy<ZELSDKVideoDeviceAlarmFailInfo> failed;
    CallbackRecorder recorder([&](void* data) { failed.Take(data); });
    const json body = Run(
        [&](ZELSDKCallback cb) {
          return ZELSDKSetEnableByAlarmType(nullptr, cb, one, 1, c.types, c.typeCount, c.enable);
        },
        recorder);
    ASSERT_EQ(recorder.code(), 0) << c.what;
    EXPECT_EQ(body, c.body) << c.what;
    ASSERT_EQ(failed.count, c.failed) << c.what;
    EXPECT_EQ(failed.itemsNull, c.failed == 0) << c.what;
    if (c.failed == 1) {
      EXPECT_EQ(std::string(failed.items[0].qrCode), longQr.substr(0, 256));
      EXPECT_STREQ(failed.items[0].mac, "MA");
      EXPECT_EQ(failed.items[0].channelId, 1);
      EXPECT_EQ(failed.items[0].errorCode, -20107);
      EXPECT_EQ(failed.items[0].alarmType, 999);
    }
  }
}

TEST_F(AlarmExportsTest, ManualAlarmSendsTheActionAsText) {
  struct Case {
    int action;
    const char* sent;
  };
  const Case cases[] = {{1, "1"}, {-4, "1"}, {0, "0"}};
  for (const Case& c : cases) {
    CallbackRecorder recorder;
    const json body = Run(
        [&](ZELSDKCallback cb) { return ZELSDKTriggerManualAlarm(nullptr, cb, "QA", "MA", 2, c.action); }, recorder);
    EXPECT_EQ(LastPath(), "/wexa/open/alarm/v1/triggerManualAlarm");
    EXPECT_EQ(body, json({{"qrCode", "QA"}, {"mac", "MA"}, {"channelId", 2}, {"action", c.sent}})) << c.action;
    EXPECT_EQ(recorder.code(), 0);
    EXPECT_TRUE(recorder.dataNull());
  }
}

TEST_F(AlarmExportsTest, FailuresArriveWithTheirCodeAndNullData) {
  struct Case {
    const char* path;
    const char* answer;
    std::function<int32_t(ZELSDKCallback)> call;
  };
  const Case cases[] = {
      {kAlarmInput, R"({"error_code":-20571,"failList":[]})",
       [](ZELSDKCallback cb) { return ZELSDKSetAlarmInputEnable(nullptr, cb, nullptr, 0, 1); }},
      {kAlarmTypes, R"({"error_code":0,"failList":[{"alarmType":true}]})",  // a flag is not a type
       [](ZELSDKCallback cb) { return ZELSDKSetEnableByAlarmType(nullptr, cb, nullptr, 0, nullptr, 0, 1); }},
      {"/wexa/open/alarm/v1/triggerManualAlarm", R"({"error_code":-20501})",
       [](ZELSDKCallback cb) { return ZELSDKTriggerManualAlarm(nullptr, cb, "x", "", 1, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_NE(FailureCode(c.path, c.answer, c.call), 0);
  }
}

TEST_F(AlarmExportsTest, NullCallbackFunctionPostsNothing) {
  const ZELSDKCallback none{nullptr, nullptr};
  const std::function<int32_t()> calls[] = {
      [&] { return ZELSDKTriggerManualAlarm(nullptr, none, "q", "m", 1, 1); },
      [&] { return ZELSDKSetEnableByAlarmType(nullptr, none, nullptr, 0, nullptr, 0, 1); },
      [&] { return ZELSDKSetAlarmInputEnable(nullptr, none, nullptr, 0, 1); },
      [&] { return ZELSDKSetAlarmOutputEnable(nullptr, none, nullptr, 0, 1); },
  };
  for (const auto& call : calls) EXPECT_EQ(call(), -1);
  EXPECT_TRUE(cloud_.service().Sent().empty());
}

}  // namespace
}  // namespace vsdk
