#include "business/cloud/device_management.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "business/cloud/device_binding.h"
#include "business/cloud/tests/await_completion.h"
#include "tests/support/fake_cloud.h"
#include "tests/support/test_support.h"

namespace vbusiness::bizZELDevePlat {
namespace {

using device::DeviceFailInfo;
using device::DevListItem;
using test::await;
using zeltest::BodyCase;
using zeltest::Completed;
using zeltest::FakeCloud;
using zeltest::marker;

constexpr char kDeletePath[] = "/wexa/open/deviceManager/v1/deleteDeviceList";
constexpr char kRebootPath[] = "/wexa/open/deviceManager/v1/rebootDeviceList";
constexpr char kRenamePath[] = "/wexa/open/deviceManager/v1/modifyDeviceName";
constexpr char kBindPath[] = "/wexa/open/deviceManager/v1/bindDeviceByQrCode";
constexpr char kBindInfoPath[] = "/vms/open/deviceConfig/v1/getBindInfo";
constexpr char kMovePath[] = "/wexa/open/deviceManager/v1/moveDeviceListToRegion";

constexpr char kCode17[] = "AA-BB-CC-DD-EE-FF";
constexpr char kCode20[] = "VX_AA-BB-CC-DD-EE-FF";

DevListItem qr(const char* code) { return {code, "", -1, ""}; }

TEST(DeviceBatchRequests, BodiesAreExact) {
  const DevListItem full{"Q", "M", 2, "C"};
  const DevListItem emptyItem{"", "", -1, ""};
  const std::vector<BodyCase> cases = {
      {"delete, empty list", [](Completed& d) { device::deleteDeviceList({}, 1, marker(d)); }, kDeletePath,
       R"({"devList":[],"onlyRemove":1})"},
      {"reboot, empty list", [](Completed& d) { device::rebootDeviceList({}, marker(d)); }, kRebootPath,
       R"({"devList":[]})"},
      {"delete without channelId",
       [](Completed& d) {
         device::deleteDeviceList({{"Q", "", 0, ""}}, -3, marker(d));
       },
       kDeletePath, R"({"devList":[{"qrCode":"Q"}],"onlyRemove":-3})"},
      {"delete with channelId", [&](Completed& d) { device::deleteDeviceList({full}, 0, marker(d)); }, kDeletePath,
       R"({"devList":[{"channelId":2,"childMac":"C","mac":"M","qrCode":"Q"}],"onlyRemove":0})"},
      {"reboot never sends channelId", [&](Completed& d) { device::rebootDeviceList({full}, marker(d)); }, kRebootPath,
       R"({"devList":[{"childMac":"C","mac":"M","qrCode":"Q"}]})"},
      {"an all-empty item is null",
       [&](Completed& d) {
         device::deleteDeviceList({emptyItem, {"", "M", -1, ""}}, 0, marker(d));
       },
       kDeletePath, R"({"devList":[null,{"mac":"M"}],"onlyRemove":0})"},
      {"delete sends the QR code untrimmed",
       [](Completed& d) { device::deleteDeviceList({qr(kCode20)}, 0, marker(d)); }, kDeletePath,
       R"({"devList":[{"qrCode":"VX_AA-BB-CC-DD-EE-FF"}],"onlyRemove":0})"},
      {"rename, device only", [](Completed& d) { device::modifyDeviceName("Q", "", 0, "", "D1", marker(d)); },
       kRenamePath, R"({"deviceName":"D1","qrCode":"Q"})"},
      {"rename, channel and child", [](Completed& d) { device::modifyDeviceName("Q", "M", 3, "C", "D1", marker(d)); },
       kRenamePath, R"({"channelId":3,"childMac":"C","deviceName":"D1","mac":"M","qrCode":"Q"})"},
      {"rename, empty name still sent", [](Completed& d) { device::modifyDeviceName("", "", -1, "", "", marker(d)); },
       kRenamePath, R"({"deviceName":""})"},
  };
  zeltest::expectBodies(cases);
}

TEST(DeviceAddRequests, QrCodesAreTrimmedAndCredentialsSentAsGiven) {
  const std::vector<BodyCase> cases = {
      {"bind 17", [](Completed& d) { deviceAdd::bindDeviceByQrCode(kCode17, "admin", "pw", marker(d)); }, kBindPath,
       R"({"devicePassword":"pw","deviceUserName":"admin","qrCode":"AA-BB-CC-DD-EE-FF"})"},
      {"bind 16", [](Completed& d) { deviceAdd::bindDeviceByQrCode("AABBCCDDEEFF0123", "", "", marker(d)); }, kBindPath,
       R"({"devicePassword":"","deviceUserName":"","qrCode":""})"},
      {"bind 18", [](Completed& d) { deviceAdd::bindDeviceByQrCode("VX_AA-BB-CC-DD-EE-", "u", "p", marker(d)); },
       kBindPath, R"({"devicePassword":"p","deviceUserName":"u","qrCode":"AA-BB-CC-DD-EE-"})"},
      {"bind 20", [](Completed& d) { deviceAdd::bindDeviceByQrCode(kCode20, "u", "p", marker(d)); }, kBindPath,
       R"({"devicePassword":"p","deviceUserName":"u","qrCode":"AA-BB-CC-DD-EE-FF"})"},
      {"bind info, none", [](Completed& d) { deviceAdd::getBindInfo({}, marker(d)); }, kBindInfoPath,
       R"({"macList":[]})"},
      {"bind info, in order",
       [](Completed& d) {
         deviceAdd::getBindInfo({"M2", "M1", ""}, marker(d));
       },
       kBindInfoPath, R"({"macList":["M2","M1",""]})"},
      {"move, empty list", [](Completed& d) { deviceAdd::moveDeviceListToRegion("R", {}, marker(d)); }, kMovePath,
       R"({"devList":[],"regionId":"R"})"},
      {"move, empty region", [](Completed& d) { deviceAdd::moveDeviceListToRegion("", {}, marker(d)); }, kMovePath,
       R"({"devList":[],"regionId":""})"},
      {"move, short code trims to empty",
       [](Completed& d) { deviceAdd::moveDeviceListToRegion("R", {qr("ABCDE")}, marker(d)); }, kMovePath,
       R"({"devList":[{"qrCode":""}],"regionId":"R"})"},
      {"move, all-empty item", [](Completed& d) { deviceAdd::moveDeviceListToRegion("R", {{}}, marker(d)); }, kMovePath,
       R"({"devList":[null],"regionId":"R"})"},
      {"move, channel above 0 only",
       [](Completed& d) {
         deviceAdd::moveDeviceListToRegion("R", {{kCode17, "", -1, ""}, {kCode17, "", 0, ""}, {kCode20, "M", 2, "C"}},
                                           marker(d));
       },
       kMovePath,
       R"({"devList":[{"qrCode":"AA-BB-CC-DD-EE-FF"},{"qrCode":"AA-BB-CC-DD-EE-FF"},)"
       R"({"channelId":2,"childMac":"C","mac":"M","qrCode":"AA-BB-CC-DD-EE-FF"}],"regionId":"R"})"},
  };
  zeltest::expectBodies(cases);
}

using FailList = std::vector<DeviceFailInfo>;

// delete, reboot and move read their failed devices the same way.
TEST(DeviceBatchAnswers, FailListIsReadAtTheTopLevelByItsRules) {
  const DeviceFailInfo failedQ{"Q", "M", -1, "", -5};
  const struct {
    const char* answer;
    int32_t code;
    FailList failed;
  } cases[] = {
      {R"({"error_code":0,"failList":[{"qrCode":"Q","mac":"M","error_code":-5}]})", 0, {failedQ}},
      {R"({"error_code":0,"failList":[{"qrCode":"Q","mac":"M","channelId":2.9,"childMac":7,"error_code":true},5]})",
       0,
       {{"Q", "M", 2, "7", 1}, {}}},
      {R"({"error_code":0})", 0, {}},
      {R"({"error_code":0,"result":{"failList":[{"qrCode":"Q"}]}})", 0, {}},
      {R"({"error_code":12,"failList":[{"qrCode":"Q","mac":"M","error_code":-5}]})", 12, {failedQ}},
      {R"({"error_code":-20501,"failList":[{"qrCode":"Q"}]})", -20501, {}},
      // Wrong types: the reader's code, with the defaults.
      {R"({"error_code":0,"failList":[{"qrCode":"Q"},{"channelId":"3"}]})", 302, {}},
      {R"({"error_code":0,"failList":{"qrCode":"Q"}})", 302, {}},
      {R"({"error_code":0,"failList":[{"mac":null,"childMac":[]}]})", 302, {}},
  };
  FakeCloud cloud;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    cloud.service().Script(std::string(c.answer));
    const auto deleted = await<FailList>([](auto done) { return device::deleteDeviceList({qr("Q")}, 0, done); });
    const auto rebooted = await<FailList>([](auto done) { return device::rebootDeviceList({qr("Q")}, done); });
    const auto moved =
        await<FailList>([](auto done) { return deviceAdd::moveDeviceListToRegion("R", {qr("Q")}, done); });
    for (const auto& got : {deleted, rebooted, moved}) {
      EXPECT_EQ(std::get<0>(got), c.code);
      EXPECT_EQ(std::get<1>(got), c.failed);
    }
  }
}

TEST(DeviceAddAnswers, BindStatusIsStrictlyBoolean) {
  using Statuses = std::vector<deviceAdd::DeviceBindStatusInfo>;
  const struct {
    const char* answer;
    int32_t code;
    Statuses statuses;
  } cases[] = {
      {R"({"error_code":0,"result":[{"bind":true,"mac":"M1"},{"mac":"M2"},{"mac":3,"bind":null},5]})",
       0,
       {{"M1", true}, {"M2", false}, {"3", false}, {"", false}}},
      {R"({"error_code":0,"result":[]})", 0, {}},
      {R"({"error_code":0})", 0, {}},
      {R"({"error_code":-20001,"result":[{"bind":true,"mac":"M1"}]})", -20001, {}},
      {R"({"error_code":0,"result":[{"mac":"M1","bind":1}]})", 302, {}},
      {R"({"error_code":0,"result":[{"mac":"M1","bind":"true"}]})", 302, {}},
      {R"({"error_code":0,"result":{"mac":"M1","bind":true}})", 302, {}},
  };
  FakeCloud cloud;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    cloud.service().Script(std::string(c.answer));
    zeltest::LogCapture log;
    const auto [code, statuses] = await<Statuses>([](auto done) { return deviceAdd::getBindInfo({"M1"}, done); });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(statuses, c.statuses);
    EXPECT_EQ(log.Count("E/SafeJson: fromJson : 302"), c.code == 302 ? 1 : 0);
  }
}

TEST(DeviceAddAnswers, CodeOnlyOperationsLogUnderTheirModulesTag) {
  FakeCloud cloud;
  cloud.service().Script(std::string(R"({"error_code":-20571})"));
  zeltest::LogCapture log;
  EXPECT_EQ(std::get<0>(await<>([](auto done) { return deviceAdd::bindDeviceByQrCode(kCode17, "u", "p", done); })),
            -20571);
  EXPECT_EQ(std::get<0>(await<>([](auto done) { return device::modifyDeviceName("Q", "", 0, "", "D", done); })),
            -20571);
  EXPECT_EQ(log.Count("E/ZELDevePlatDeviceAddComm: parse error_code:-20571"), 1);
  EXPECT_EQ(log.Count("E/ZELDevePlatDeviceComm: parse error_code:-20571"), 1);

  cloud.service().Script(std::string(R"({"error_code":0,"result":"ignored"})"));
  EXPECT_EQ(std::get<0>(await<>([](auto done) { return device::modifyDeviceName("Q", "", 0, "", "D", done); })), 0);
  cloud.service().Script(std::string("<html>busy</html>"));
  EXPECT_EQ(std::get<0>(await<>([](auto done) { return deviceAdd::bindDeviceByQrCode(kCode17, "u", "p", done); })),
            -10100);
}

TEST(DeviceAddAnswers, CredentialsNeverReachALogLine) {
  // The paths that log: a refusal by the platform and a body that cannot be
  // written (a password that is not UTF-8, which is not sent either).
  FakeCloud cloud;
  cloud.service().Script(std::string(R"({"error_code":-20001})"));
  zeltest::LogCapture log;
  EXPECT_EQ(std::get<0>(await<>([](auto done) {
              return deviceAdd::bindDeviceByQrCode(kCode17, "user-in-the-body", "pw-in-the-body", done);
            })),
            -20001);
  EXPECT_EQ(std::get<0>(await<>([](auto done) {
              return deviceAdd::bindDeviceByQrCode(kCode17, "user-in-the-body", "pw-in-the-body\xff", done);
            })),
            kErrBodyNotUtf8);
  EXPECT_EQ(cloud.service().Sent().size(), 1u);
  EXPECT_EQ(log.Count("parse error_code:-20001"), 1);
  EXPECT_EQ(log.Count("dump : 316"), 1);
  EXPECT_EQ(log.Count("in-the-body"), 0);
}

}  // namespace
}  // namespace vbusiness::bizZELDevePlat
