#include "business/cloud/mask_switch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_cloud.h"
#include "tests/support/test_support.h"

namespace vbusiness::bizZELDevePlat::deviceConfig {
namespace {

using zeltest::BodyCase;
using zeltest::Completed;
using zeltest::FakeCloud;
using zeltest::marker;

constexpr char kPrefix[] = "/vms/open/deviceConfig/v1/";

std::string path(const char* name) { return std::string(kPrefix) + name; }

TEST(MaskSwitchRequests, BodiesNameTheChannelAndLeaveOutUnchangedSettings) {
  const std::string getMask = path("getMaskInfo"), setMask = path("setMaskInfo");
  const std::string getSwitch = path("getSwitchType"), setSwitch = path("setSwitchType");
  const std::vector<BodyCase> cases = {
      {"get mask, no identity texts", [](Completed& d) { getMaskInfo("", "", 1, marker(d)); }, getMask.c_str(),
       R"({"channelId":1})"},
      {"mask on is a JSON boolean", [](Completed& d) { setMaskInfo("Q", "M", 2, true, marker(d)); }, setMask.c_str(),
       R"({"channelId":2,"enabled":true,"mac":"M","qrCode":"Q"})"},
      {"mask off", [](Completed& d) { setMaskInfo("Q", "", 0, false, marker(d)); }, setMask.c_str(),
       R"({"channelId":0,"enabled":false,"qrCode":"Q"})"},
      {"get switch", [](Completed& d) { getSwitchType("", "M", -1, marker(d)); }, getSwitch.c_str(),
       R"({"channelId":-1,"mac":"M"})"},
      {"flip alone", [](Completed& d) { setSwitchType("Q", "M", 1, kFlipLeftRight, kRotateUnchanged, marker(d)); },
       setSwitch.c_str(), R"({"channelId":1,"flip":1,"mac":"M","qrCode":"Q"})"},
      {"rotate alone", [](Completed& d) { setSwitchType("Q", "M", 1, kFlipUnchanged, kRotate90Clockwise, marker(d)); },
       setSwitch.c_str(), R"({"channelId":1,"mac":"M","qrCode":"Q","rotate":2})"},
      {"both unchanged", [](Completed& d) { setSwitchType("Q", "M", 1, kFlipUnchanged, kRotateUnchanged, marker(d)); },
       setSwitch.c_str(), R"({"channelId":1,"mac":"M","qrCode":"Q"})"},
      {"0 is a value", [](Completed& d) { setSwitchType("", "", 3, kFlipOff, kRotateOff, marker(d)); },
       setSwitch.c_str(), R"({"channelId":3,"flip":0,"rotate":0})"},
  };
  zeltest::expectBodies(cases);
}

TEST(MaskSwitchAnswers, MaskIsAStrictBoolean) {
  struct Case {
    std::optional<std::string> answer;
    int32_t code;
    bool enabled;
  };
  const Case cases[] = {
      {R"({"error_code":0,"result":{"enabled":true}})", 0, true},
      {R"({"error_code":5,"result":{"enabled":true}})", 5, true},
      {R"({"error_code":0,"result":{"enabled":null}})", 0, false},
      {R"({"error_code":0})", 0, false},
      // A number is not a boolean: the mask may well be on, so no success.
      {R"({"error_code":0,"result":{"enabled":1}})", 302, false},
      {R"({"error_code":-20501,"result":{"enabled":true}})", -20501, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.answer);
    FakeCloud cloud;
    cloud.service().Script(c.answer);
    zeltest::LogCapture log;
    Completed done;
    int32_t code = 99;
    bool enabled = !c.enabled;
    getMaskInfo("Q", "M", 1, [&](int32_t co, bool e) {
      code = co;
      enabled = e;
      done.Mark();
    });
    ASSERT_TRUE(done.Wait());
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(enabled, c.enabled);
    if (c.code == 302) {
      EXPECT_EQ(log.Count("E/SafeJson: fromJson : 302"), 1);
      EXPECT_EQ(log.Count("type must be boolean, but is number"), 1);
    }
  }
}

TEST(MaskSwitchAnswers, SwitchValuesAreNumbersDeliveredUnchecked) {
  struct Case {
    const char* answer;
    int32_t code;
    int32_t flip;
    int32_t rotate;
  };
  const Case cases[] = {
      {R"({"error_code":0,"result":{"flip":2,"rotate":true}})", 0, 2, 1},
      {R"({"error_code":0,"result":{"flip":7,"rotate":3.9}})", 0, 7, 3},
      {R"({"error_code":0,"result":{"rotate":1}})", 0, 0, 1},
      {R"({"error_code":0})", 0, 0, 0},
      {R"({"error_code":0,"result":{"flip":3,"rotate":"2"}})", 302, 0, 0},
      {R"({"error_code":-1000,"result":{"flip":3,"rotate":2}})", -1000, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    FakeCloud cloud;
    cloud.service().Script(std::string(c.answer));
    Completed done;
    int32_t code = 99, flip = -9, rotate = -9;
    getSwitchType("Q", "M", 1, [&](int32_t co, ScreenFlipType f, ScreenRotateType r) {
      code = co;
      flip = f;
      rotate = r;
      done.Mark();
    });
    ASSERT_TRUE(done.Wait());
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(flip, c.flip);
    EXPECT_EQ(rotate, c.rotate);
  }
}

TEST(MaskSwitchAnswers, SettersDeliverTheCheckedCodeUnderTheModuleTag) {
  FakeCloud cloud;
  cloud.service().Script(std::string(R"({"error_code":-20571,"msg":"device offline"})"));
  zeltest::LogCapture log;
  Completed done;
  setSwitchType("Q", "M", 1, kFlipCentre, kRotateOff, [&](int32_t code) {
    EXPECT_EQ(code, -20571);
    done.Mark();
  });
  ASSERT_TRUE(done.Wait());
  EXPECT_EQ(log.Count("E/ZELDevePlatDeviceConfigComm: parse error_code:-20571"), 1);
}

}  // namespace
}  // namespace vbusiness::bizZELDevePlat::deviceConfig
