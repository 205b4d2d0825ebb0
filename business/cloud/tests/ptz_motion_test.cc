#include "business/cloud/ptz_motion.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "business/cloud/tests/await_completion.h"
#include "tests/support/fake_cloud.h"

namespace vbusiness::bizZELDevePlat::device {
namespace {

using test::await;
using zeltest::BodyCase;
using zeltest::Completed;
using zeltest::FakeCloud;
using zeltest::marker;

constexpr char kConfig[] = "/vms/open/deviceConfig/v1/";

std::string path(const char* name) { return std::string(kConfig) + name; }

TEST(PtzMotionRequests, BodiesAreExact) {
  const std::string motion = path("motionCtrl"), reset = path("resetPtzDevicePosition"),
                    presets = path("getAllPresets"), remove = path("deletePreset"), execute = path("executePreset"),
                    operate = path("operatePreset");
  const std::vector<BodyCase> cases = {
      {"stop sends no speed", [](Completed& d) { motionCtrl("Q", "", 0, 0, 0, marker(d)); }, motion.c_str(),
       R"({"channelId":0,"direction":0,"qrCode":"Q"})"},
      {"down at speed 5", [](Completed& d) { motionCtrl("Q", "M", 1, 3, 5, marker(d)); }, motion.c_str(),
       R"({"channelId":1,"direction":3,"mac":"M","qrCode":"Q","speed":5})"},
      {"unchecked values go out", [](Completed& d) { motionCtrl("", "M", -1, 99, -2, marker(d)); }, motion.c_str(),
       R"({"channelId":-1,"direction":99,"mac":"M","speed":-2})"},
      {"reset", [](Completed& d) { resetPtzDevicePosition("Q", "", 1, marker(d)); }, reset.c_str(),
       R"({"channelId":1,"qrCode":"Q"})"},
      {"presets", [](Completed& d) { getAllPresets("", "M", 0, marker(d)); }, presets.c_str(),
       R"({"channelId":0,"mac":"M"})"},
      {"delete, empty id still sent", [](Completed& d) { deletePreset("Q", "", 1, "", marker(d)); }, remove.c_str(),
       R"({"channelId":1,"presetId":"","qrCode":"Q"})"},
      {"execute", [](Completed& d) { executePreset("Q", "", 1, "3", marker(d)); }, execute.c_str(),
       R"({"channelId":1,"presetId":"3","qrCode":"Q"})"},
      {"operate, add", [](Completed& d) { operatePreset("Q", "", 1, "", false, "", marker(d)); }, operate.c_str(),
       R"({"channelId":1,"override":"0","qrCode":"Q"})"},
      {"operate, overwrite", [](Completed& d) { operatePreset("Q", "", 1, "3", true, "Gate", marker(d)); },
       operate.c_str(), R"({"channelId":1,"override":"1","presetId":"3","presetName":"Gate","qrCode":"Q"})"},
  };
  zeltest::expectBodies(cases);
}

TEST(PtzMotionAnswers, PresetListIsReadByItsRules) {
  using Presets = std::vector<PresetInfo>;
  const struct {
    const char* answer;
    int32_t code;
    Presets presets;
  } cases[] = {
      {R"({"error_code":0,"result":[{"presetId":"1","name":"Gate","readOnly":1},{"presetId":3,"readOnly":true},
          {"presetId":"7","name":"Dock","readOnly":1.9},"x"]})",
       0,
       {{"1", "Gate", 1}, {"3", "", 1}, {"7", "Dock", 1}, {"", "", 0}}},
      {R"({"error_code":0,"result":[]})", 0, {}},
      {R"({"error_code":0,"result":null})", 0, {}},
      {R"({"error_code":6,"result":[{"presetId":"1"}]})", 6, {{"1", "", 0}}},
      {R"({"error_code":0,"result":[{"presetId":"1"},{"readOnly":"1"}]})", 302, {}},
      {R"({"error_code":0,"result":{"presetId":"1"}})", 302, {}},
      {R"({"error_code":-20571,"result":[{"presetId":"1"}]})", -20571, {}},
  };
  FakeCloud cloud;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    cloud.service().Script(std::string(c.answer));
    const auto [code, presets] = await<Presets>([](auto done) { return getAllPresets("Q", "", 1, done); });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(presets, c.presets);
  }
}

TEST(PtzMotionAnswers, MotionAndPresetActionsDeliverTheCodeAlone) {
  FakeCloud cloud;
  for (const auto& [answer, expected] : std::vector<std::pair<std::string, int32_t>>{
           {R"({"error_code":0})", 0}, {R"({"error_code":-20571})", -20571}, {R"({"error_code":"0"})", -1}}) {
    SCOPED_TRACE(answer);
    cloud.service().Script(answer);
    EXPECT_EQ(std::get<0>(await<>([](auto done) { return motionCtrl("Q", "", 1, 1, 2, done); })), expected);
    EXPECT_EQ(std::get<0>(await<>([](auto done) { return resetPtzDevicePosition("Q", "", 1, done); })), expected);
    EXPECT_EQ(std::get<0>(await<>([](auto done) { return deletePreset("Q", "", 1, "1", done); })), expected);
    EXPECT_EQ(std::get<0>(await<>([](auto done) { return executePreset("Q", "", 1, "1", done); })), expected);
    EXPECT_EQ(std::get<0>(await<>([](auto done) { return operatePreset("Q", "", 1, "", false, "", done); })), expected);
  }
}

}  // namespace
}  // namespace vbusiness::bizZELDevePlat::device
