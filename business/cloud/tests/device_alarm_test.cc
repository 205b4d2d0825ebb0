#include "business/cloud/device_alarm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_cloud.h"
#include "tests/support/test_support.h"

namespace vbusiness::bizZELDevePlat::deviceAlarm {
namespace {

using device::VideoDeviceFailInfo;
using device::VideoDeviceID;
using zeltest::BodyCase;
using zeltest::Completed;
using zeltest::FakeCloud;
using zeltest::marker;

TEST(AlarmRequests, TheSameFlagGoesOutAsAnIntegerOrAsOnOff) {
  const std::vector<VideoDeviceID> one = {{"Q", "M", 1}};
  const std::vector<VideoDeviceID> two = {{"", "M", 3}, {"Q", "", 0}};
  const std::vector<BodyCase> cases = {
      {"input on", [&](Completed& d) { setAlarmInputEnable(one, true, marker(d)); },
       "/wexa/open/alarm/v1/setAlarmInputEnable",
       R"({"devInfoList":[{"channelId":1,"mac":"M","qrCode":"Q"}],"enable":"on"})"},
      {"output off, identity texts only when given", [&](Completed& d) { setAlarmOutputEnable(two, false, marker(d)); },
       "/wexa/open/alarm/v1/setAlarmOutputEnable",
       R"({"devInfoList":[{"channelId":3,"mac":"M"},{"channelId":0,"qrCode":"Q"}],"enable":"off"})"},
      {"types on, in the caller's order",
       [&](Completed& d) {
         setEnableByAlarmType(one, {20, 2}, true, marker(d));
       },
       "/wexa/open/alarm/v1/setEnableByAlarmType",
       R"({"alarmTypeList":[20,2],"devInfoList":[{"channelId":1,"mac":"M","qrCode":"Q"}],"enable":1})"},
      {"types off, empty lists", [](Completed& d) { setEnableByAlarmType({}, {}, false, marker(d)); },
       "/wexa/open/alarm/v1/setEnableByAlarmType", R"({"alarmTypeList":[],"devInfoList":[],"enable":0})"},
      {"no channels", [](Completed& d) { setAlarmInputEnable({}, true, marker(d)); },
       "/wexa/open/alarm/v1/setAlarmInputEnable", R"({"devInfoList":[],"enable":"on"})"},
      {"manual start", [](Completed& d) { triggerManualAlarm("Q", "M", 1, 5, marker(d)); },
       "/wexa/open/alarm/v1/triggerManualAlarm", R"({"action":"1","channelId":1,"mac":"M","qrCode":"Q"})"},
      {"manual start with -1", [](Completed& d) { triggerManualAlarm("", "", 1, -1, marker(d)); },
       "/wexa/open/alarm/v1/triggerManualAlarm", R"({"action":"1","channelId":1})"},
      {"manual end", [](Completed& d) { triggerManualAlarm("Q", "", 2, 0, marker(d)); },
       "/wexa/open/alarm/v1/triggerManualAlarm", R"({"action":"0","channelId":2,"qrCode":"Q"})"},
  };
  zeltest::expectBodies(cases);
}

TEST(AlarmAnswers, SwitchFailListsComeFromTheTopLevel) {
  struct Case {
    const char* answer;
    int32_t code;
    size_t failed;
  };
  const Case cases[] = {
      {R"({"error_code":0,"failList":[{"channelId":2,"errorCode":7,"mac":"M","qrCode":"Q"}]})", 0, 1},
      {R"({"error_code":0,"failList":[]})", 0, 0},
      {R"({"error_code":0,"result":{"failList":[{"channelId":2,"errorCode":7}]}})", 0, 0},
      {R"({"error_code":0,"failList":[{"channelId":2},{"errorCode":"7"}]})", 302, 0},
      {R"({"error_code":-20107,"failList":[{"channelId":2,"errorCode":7}]})", -20107, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    FakeCloud cloud;
    cloud.service().Script(std::string(c.answer));
    Completed done;
    int32_t code = 99;
    std::vector<VideoDeviceFailInfo> failed;
    setAlarmInputEnable({{"Q", "M", 2}}, true, [&](int32_t co, const std::vector<VideoDeviceFailInfo>& f) {
      code = co;
      failed = f;
      done.Mark();
    });
    ASSERT_TRUE(done.Wait());
    EXPECT_EQ(code, c.code);
    ASSERT_EQ(failed.size(), c.failed);
    if (c.failed) {
      EXPECT_EQ(failed[0].qrCode, "Q");
      EXPECT_EQ(failed[0].mac, "M");
      EXPECT_EQ(failed[0].channelId, 2);
      EXPECT_EQ(failed[0].errorCode, 7);
    }
  }
}

TEST(AlarmAnswers, AlarmTypeIsANumberOnlyAndIsReadBeforeErrorCode) {
  FakeCloud cloud;
  cloud.service().Script(std::string(R"({"error_code":0,"failList":[
      {"qrCode":"Q","mac":"M","channelId":4,"errorCode":true,"alarmType":20.7},{"mac":"N"}]})"));
  Completed done;
  std::vector<VideoDeviceAlarmFailInfo> failed;
  setEnableByAlarmType({}, {20}, true, [&](int32_t code, const std::vector<VideoDeviceAlarmFailInfo>& f) {
    EXPECT_EQ(code, 0);
    failed = f;
    done.Mark();
  });
  ASSERT_TRUE(done.Wait());
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].channelId, 4);
  EXPECT_EQ(failed[0].errorCode, 1);
  EXPECT_EQ(failed[0].alarmType, 20);
  EXPECT_EQ(failed[1].mac, "N");
  EXPECT_EQ(failed[1].channelId, -1);
  EXPECT_EQ(failed[1].alarmType, 0);

  // Both members wrong: the line names the boolean of alarmType, so alarmType
  // was read first; a boolean alarmType alone also ends the read.
  struct Case {
    const char* answer;
    const char* logged;
  };
  const Case cases[] = {
      {R"({"error_code":0,"failList":[{"alarmType":true,"errorCode":"x"}]})", "type must be number, but is boolean"},
      {R"({"error_code":0,"failList":[{"alarmType":"2","errorCode":true}]})", "type must be number, but is string"},
      {R"({"error_code":0,"failList":[{"channelId":1},{"alarmType":false}]})", "type must be number, but is boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    cloud.service().Script(std::string(c.answer));
    zeltest::LogCapture log;
    Completed refused;
    setEnableByAlarmType({}, {2}, false, [&](int32_t code, const std::vector<VideoDeviceAlarmFailInfo>& f) {
      EXPECT_EQ(code, 302);
      EXPECT_TRUE(f.empty());
      refused.Mark();
    });
    ASSERT_TRUE(refused.Wait());
    EXPECT_EQ(log.Count(c.logged), 1);
  }
}

TEST(AlarmAnswers, ManualAlarmDeliversTheCodeAlone) {
  FakeCloud cloud;
  cloud.service().Script(std::string(R"({"error_code":-20571})"));
  zeltest::LogCapture log;
  Completed done;
  triggerManualAlarm("Q", "M", 1, 1, [&](int32_t code) {
    EXPECT_EQ(code, -20571);
    done.Mark();
  });
  ASSERT_TRUE(done.Wait());
  EXPECT_EQ(log.Count("E/ZELDevePlatDeviceAlarmComm: parse error_code:-20571"), 1);
}

}  // namespace
}  // namespace vbusiness::bizZELDevePlat::deviceAlarm
