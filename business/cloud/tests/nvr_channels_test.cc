#include "business/cloud/nvr_channels.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "business/cloud/tests/await_completion.h"
#include "tests/support/fake_cloud.h"
#include "tests/support/test_support.h"

namespace vbusiness::bizZELDevePlat::device {
namespace {

using test::await;
using zeltest::BodyCase;
using zeltest::Completed;
using zeltest::FakeCloud;
using zeltest::marker;

constexpr char kAddPath[] = "/vms/open/deviceManager/v1/addIpcListToNvr";

TEST(NvrRequests, BodiesAreExact) {
  const AddIpcInfo found{"u-1", "Front%20Door", "192.168.1.20", "80", "onvif", 1, "admin", "pw"};
  const AddIpcInfo bare{"", "n", "", "", "", 0, "", ""};
  const std::vector<BodyCase> cases = {
      {"discover", [](Completed& d) { discoverIpcByNvr("Q", "", marker(d)); },
       "/vms/open/deviceManager/v1/discoverIpcByNvr", R"({"qrCode":"Q"})"},
      {"not added, nothing to send", [](Completed& d) { getNotAddedIpcInfoByNvr("", "", marker(d)); },
       "/vms/open/deviceManager/v1/getNotAddedIpcInfoByNvr", "null"},
      {"add, empty list", [](Completed& d) { addIpcListToNvr("Q", "M", "", {}, marker(d)); }, kAddPath,
       R"({"list":[],"mac":"M","qrCode":"Q"})"},
      {"add, full and bare",
       [&](Completed& d) {
         addIpcListToNvr("Q", "", "act", {found, bare}, marker(d));
       },
       kAddPath,
       R"({"activatePassword":"act","list":[{"activateStatus":1,"connectProtocol":"onvif","ip":"192.168.1.20",)"
       R"("password":"pw","port":"80","username":"admin","uuid":"u-1"},)"
       R"({"activateStatus":0,"connectProtocol":"","ip":"","port":"","uuid":""}],"qrCode":"Q"})"},
      {"channel QR code, channel 0", [](Completed& d) { getNvrChannelQrCode("Q", "", 0, marker(d)); },
       "/vms/open/deviceManager/v1/getNvrChannelQrCode", R"({"channelId":0,"qrCode":"Q"})"},
      {"unbind, negative channel", [](Completed& d) { unbindNvrChannel("", "M", -1, marker(d)); },
       "/vms/open/deviceManager/v1/unbindNvrChannel", R"({"channelId":-1,"mac":"M"})"},
  };
  zeltest::expectBodies(cases);
}

TEST(NvrAnswers, NotAddedNamesAreDecodedOnceAndPortsComeBackAsText) {
  FakeCloud cloud;
  cloud.service().Script(std::string(R"({"error_code":0,"result":{"finished":false,"list":[
      {"uuid":"u-1","name":"Front%20Door+1","ip":"192.168.1.20","port":80,"connectProtocol":"onvif","activateStatus":1},
      {"uuid":"u-2","name":"%4a%4A%2541","activateStatus":true},
      null]}})"));
  const auto [code, finished, ipcs] =
      await<bool, std::vector<NotAddedIpcInfo>>([](auto done) { return getNotAddedIpcInfoByNvr("Q", "", done); });
  ASSERT_EQ(code, 0);
  EXPECT_FALSE(finished);
  ASSERT_EQ(ipcs.size(), 3u);
  EXPECT_EQ(ipcs[0], (NotAddedIpcInfo{"u-1", "Front Door 1", "192.168.1.20", "80", "onvif", 1}));
  EXPECT_EQ(ipcs[1].name, "JJ%41");  // decoded once, not twice
  EXPECT_EQ(ipcs[1].activateStatus, 1);
  EXPECT_EQ(ipcs[2], NotAddedIpcInfo{});

  // Handing a found camera back sends its port as the text it arrived as.
  const NotAddedIpcInfo& ipc = ipcs[0];
  cloud.service().Script(std::string(R"({"error_code":0})"));
  const auto added = await<std::vector<AddIpcResult>>([&](auto done) {
    return addIpcListToNvr(
        "Q", "", "", {{ipc.uuid, ipc.name, ipc.ip, ipc.port, ipc.connectProtocol, ipc.activateStatus, "admin", "pw"}},
        done);
  });
  EXPECT_EQ(std::get<0>(added), 0);
  const auto sent = cloud.service().Sent();
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_TRUE(sent[1].body);
  EXPECT_NE(sent[1].body->find(R"("port":"80")"), std::string::npos) << *sent[1].body;
  EXPECT_EQ(sent[1].body->find("Front"), std::string::npos) << "the name is not sent";
}

TEST(NvrAnswers, NotAddedListReadingRules) {
  using Ipcs = std::vector<NotAddedIpcInfo>;
  const struct {
    const char* answer;
    int32_t code;
    bool finished;
    size_t count;
  } cases[] = {
      {R"({"error_code":0,"result":{"finished":true,"list":[{"uuid":"a"},{"uuid":"b"}]}})", 0, true, 2},
      {R"({"error_code":3,"result":{"finished":true,"list":[{"uuid":"a"}]}})", 3, true, 1},
      {R"({"error_code":0})", 0, false, 0},
      {R"({"error_code":0,"result":"busy"})", 0, false, 0},
      {R"({"error_code":0,"result":{"finished":1,"list":[{"uuid":"a"}]}})", 302, false, 0},
      {R"({"error_code":0,"result":{"finished":"true"}})", 302, false, 0},
      {R"({"error_code":0,"result":{"finished":true,"list":{"uuid":"a"}}})", 302, false, 0},
      {R"({"error_code":0,"result":{"finished":true,"list":[{"uuid":"a"},{"activateStatus":"1"}]}})", 302, false, 0},
      {R"({"error_code":-20501,"result":{"finished":true,"list":[{"uuid":"a"}]}})", -20501, false, 0},
  };
  FakeCloud cloud;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    cloud.service().Script(std::string(c.answer));
    const auto [code, finished, ipcs] =
        await<bool, Ipcs>([](auto done) { return getNotAddedIpcInfoByNvr("Q", "", done); });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(finished, c.finished);
    EXPECT_EQ(ipcs.size(), c.count);
  }
}

TEST(NvrAnswers, AddFailuresAndChannelQrCode) {
  using Failed = std::vector<AddIpcResult>;
  const struct {
    const char* answer;
    int32_t code;
    Failed failed;
  } cases[] = {
      {R"({"error_code":0})", 0, {}},
      {R"({"error_code":0,"failList":[{"uuid":"u-1","error_code":-20107,"message":"wrong password"},7]})",
       0,
       {{"u-1", -20107, "wrong password"}, {}}},
      {R"({"error_code":0,"result":{"failList":[{"uuid":"u-1"}]}})", 0, {}},
      {R"({"error_code":-20501,"failList":[{"uuid":"u-1"}]})", -20501, {}},
      {R"({"error_code":0,"failList":[{"uuid":"u-1","error_code":"1"}]})", 302, {}},
  };
  FakeCloud cloud;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    cloud.service().Script(std::string(c.answer));
    const auto [code, failed] = await<Failed>([](auto done) { return addIpcListToNvr("Q", "", "", {}, done); });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(failed, c.failed);
  }

  const std::pair<const char*, std::pair<int32_t, std::string>> qrCases[] = {
      {R"({"error_code":0,"result":{"qrCode":123}})", {0, "123"}},
      {R"({"error_code":0,"result":{"qrCode":"SIMQR-CH01"}})", {0, "SIMQR-CH01"}},
      {R"({"error_code":0,"result":{"qrCode":[]}})", {302, ""}},
      {R"({"error_code":-20571,"result":{"qrCode":"X"}})", {-20571, ""}},
  };
  for (const auto& [answer, expected] : qrCases) {
    SCOPED_TRACE(answer);
    cloud.service().Script(std::string(answer));
    EXPECT_EQ(await<std::string>([](auto done) { return getNvrChannelQrCode("Q", "", 1, done); }),
              std::make_tuple(expected.first, expected.second));
  }
}

TEST(NvrAnswers, PasswordsNeverReachALogLine) {
  FakeCloud cloud;
  cloud.service().Script(std::string(R"({"error_code":-20107})"));
  zeltest::LogCapture log;
  const AddIpcInfo ipc{"u-1", "", "", "", "", 0, "admin", "ipc-pw-in-the-body"};
  EXPECT_EQ(std::get<0>(await<std::vector<AddIpcResult>>(
                [&](auto done) { return addIpcListToNvr("Q", "", "act-pw-in-the-body", {ipc}, done); })),
            -20107);
  AddIpcInfo notUtf8 = ipc;
  notUtf8.password += "\xc3";
  EXPECT_EQ(std::get<0>(await<std::vector<AddIpcResult>>(
                [&](auto done) { return addIpcListToNvr("Q", "", "act-pw-in-the-body", {notUtf8}, done); })),
            kErrBodyNotUtf8);
  EXPECT_EQ(cloud.service().Sent().size(), 1u);
  EXPECT_EQ(log.Count("parse error_code:-20107"), 1);
  EXPECT_EQ(log.Count("dump : 316"), 1);
  EXPECT_EQ(log.Count("pw-in-the-body"), 0);
}

}  // namespace
}  // namespace vbusiness::bizZELDevePlat::device
