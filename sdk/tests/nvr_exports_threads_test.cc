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

constexpr char kChannelList[] = "/wexa/open/deviceManager/v1/getChannelDeviceList";
constexpr char kNotAdded[] = "/vms/open/deviceManager/v1/getNotAddedIpcInfoByNvr";
constexpr char kAddIpcs[] = "/vms/open/deviceManager/v1/addIpcListToNvr";

// n copies of a three-byte character.
std::string threeByteText(size_t n) {
  std::string text;
  for (size_t i = 0; i < n; ++i) text += "\xE9\x80\x9A";  // U+901A
  return text;
}

class NvrExportsTest : public test::FakeCloudTest {};

struct ChannelsCopy {
  int32_t channelNum = -1;
  int32_t connected = -1;
  int32_t count = -1;
  bool itemsNull = false;
  std::vector<ZELSDKChannelDevice> items;
};

TEST_F(NvrExportsTest, ChannelListCarriesTheCountsAndTheChannelsInOrder) {
  const std::string model = threeByteText(150);  // 450 bytes into 400
  struct Case {
    std::string answer;
    int32_t channelNum;
    int32_t connected;
    int32_t count;
  };
  const Case cases[] = {
      {json({{"error_code", 0},
             {"result",
              {{"channelNum", 8},
               {"connectedChannelNum", 1},
               {"channelList",
                {{{"deviceName", "Dock"},
                  {"deviceType", "IPC"},
                  {"deviceStatus", 1},
                  {"openStatus", 1},
                  {"deviceModel", model},
                  {"ip", "192.168.20.11"},
                  {"mac", "AC:00:00:00:03:01"},
                  {"channel", 1}},
                 {{"deviceName", "Aisle"}, {"channel", 2}, {"deviceStatus", 0}}}}}}})
           .dump(),
       8, 1, 2},
      // An NVR without channels: its channel count as sent, no items.
      {R"({"error_code":0,"result":{"channelNum":4,"connectedChannelNum":0,"channelList":[]}})", 4, 0, 0},
  };
  for (const Case& c : cases) {
    cloud_.service().Script(kChannelList, c.answer);
    ChannelsCopy copy;
    CallbackRecorder recorder([&](void* data) {
      const auto* list = static_cast<const ZELSDKChannelDeviceList*>(data);
      copy = {list->channelNum, list->connectedChannelNum, list->count, list->items == nullptr,
              std::vector<ZELSDKChannelDevice>(list->items, list->items + list->count)};
    });
    const json body =
        Run([](ZELSDKCallback cb) { return ZELSDKGetChannelDeviceList(nullptr, cb, "NQR", "NMAC"); }, recorder);
    EXPECT_EQ(recorder.thread(), "ServiceGateway");
    ASSERT_EQ(recorder.code(), 0);
    EXPECT_EQ(body, json({{"qrCode", "NQR"}, {"mac", "NMAC"}}));
    EXPECT_EQ(copy.channelNum, c.channelNum);
    EXPECT_EQ(copy.connected, c.connected);
    EXPECT_EQ(copy.count, c.count);
    EXPECT_EQ(copy.itemsNull, c.count == 0);
    if (c.count == 2) {
      const ZELSDKChannelDevice& dock = copy.items[0];
      EXPECT_STREQ(dock.deviceName, "Dock");
      EXPECT_STREQ(dock.deviceType, "IPC");
      EXPECT_EQ(dock.deviceStatus, 1);
      EXPECT_EQ(dock.openStatus, 1);
      EXPECT_EQ(std::string(dock.deviceModel), model.substr(0, 399));  // 133 whole characters
      EXPECT_STREQ(dock.ip, "192.168.20.11");
      EXPECT_STREQ(dock.mac, "AC:00:00:00:03:01");
      EXPECT_EQ(dock.channel, 1);
      EXPECT_STREQ(copy.items[1].deviceName, "Aisle");
      EXPECT_EQ(copy.items[1].channel, 2);
      EXPECT_EQ(copy.items[1].ip[0], 0);
    }
  }
}

TEST_F(NvrExportsTest, NotAddedCamerasComeWithTheSearchFlag) {
  const std::string protocol(200, 'p');
  struct Case {
    std::string answer;
    bool finished;
    int32_t count;
  };
  const Case cases[] = {
      {json({{"error_code", 0},
             {"result",
              {{"finished", true},
               {"list",
                {{{"uuid", std::string(45, 'u')},
                  {"name", "Cam%201"},
                  {"ip", "192.168.20.31"},
                  {"port", 8000},  // a number arrives as its text
                  {"connectProtocol", protocol},
                  {"activateStatus", 1}}}}}}})
           .dump(),
       true, 1},
      {R"({"error_code":0,"result":{"finished":false,"list":[]}})", false, 0},
  };
  for (const Case& c : cases) {
    cloud_.service().Script(kNotAdded, c.answer);
    bool finished = !c.finished;
    int32_t count = -1;
    bool itemsNull = false;
    std::vector<ZELSDKNotAddedIpc> ipcs;
    CallbackRecorder recorder([&](void* data) {
      const auto* result = static_cast<const ZELSDKNotAddedIpcResult*>(data);
      finished = result->finished;
      count = result->ipcList->count;
      itemsNull = result->ipcList->items == nullptr;
      const auto* first = static_cast<const ZELSDKNotAddedIpc*>(result->ipcList->items);
      ipcs.assign(first, first + count);
    });
    const json body =
        Run([](ZELSDKCallback cb) { return ZELSDKGetNotAddedIpcInfoByNvr(nullptr, cb, "NQR", ""); }, recorder);
    ASSERT_EQ(recorder.code(), 0);
    EXPECT_EQ(body, json({{"qrCode", "NQR"}}));
    EXPECT_EQ(finished, c.finished);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(itemsNull, c.count == 0);
    if (c.count == 1) {
      EXPECT_EQ(std::string(ipcs[0].uuid), std::string(39, 'u'));
      EXPECT_STREQ(ipcs[0].ip, "192.168.20.31");
      EXPECT_STREQ(ipcs[0].port, "8000");
      EXPECT_EQ(std::string(ipcs[0].connectProtocol), protocol.substr(0, 127));
      EXPECT_EQ(ipcs[0].activateStatus, 1);
    }
  }
}

ZELSDKAddIpc camera(const char* uuid, const char* username, const char* password) {
  ZELSDKAddIpc ipc;
  std::memset(&ipc, 0, sizeof ipc);
  std::strcpy(ipc.uuid, uuid);
  std::strcpy(ipc.ip, "192.168.20.31");
  std::strcpy(ipc.port, "8000");
  std::strcpy(ipc.connectProtocol, "private");
  ipc.activateStatus = 0;
  std::strcpy(ipc.username, username);
  std::strcpy(ipc.password, password);
  return ipc;
}

TEST_F(NvrExportsTest, AddingCamerasSendsTheirLoginsAndDeliversTheRefusedOnes) {
  ZELSDKAddIpc ipcs[2] = {camera("u1", "admin", "pw1"), camera("u2", "", "")};
  std::memset(ipcs[1].connectProtocol, 'c', sizeof ipcs[1].connectProtocol);  // no NUL: read to the end
  ZELSDKList two{2, ipcs};
  const std::string longMessage(500, 'x');
  struct Case {
    const char* what;
    const ZELSDKList* ipcs;
    const char* activatePassword;
    std::string answer;
    json body;
    int32_t refused;
  };
  const Case cases[] = {
      {"two cameras",
       &two,
       "act",
       json({{"error_code", 0}, {"failList", {{{"uuid", "u2"}, {"error_code", -20107}, {"message", longMessage}}}}})
           .dump(),
       {{"qrCode", "NQR"},
        {"mac", "NMAC"},
        {"activatePassword", "act"},
        {"list",
         {{{"uuid", "u1"},
           {"ip", "192.168.20.31"},
           {"port", "8000"},
           {"connectProtocol", "private"},
           {"activateStatus", 0},
           {"username", "admin"},
           {"password", "pw1"}},
          {{"uuid", "u2"},
           {"ip", "192.168.20.31"},
           {"port", "8000"},
           {"connectProtocol", std::string(128, 'c')},
           {"activateStatus", 0}}}}},
       1},
      // An empty list is still posted.
      {"no cameras",
       nullptr,
       "",
       R"({"error_code":0,"failList":[]})",
       {{"qrCode", "NQR"}, {"mac", "NMAC"}, {"list", json::array()}},
       0},
  };
  for (const Case& c : cases) {
    cloud_.service().Script(kAddIpcs, c.answer);
    int32_t count = -1;
    bool itemsNull = false;
    std::vector<ZELSDKAddIpcResult> refused;
    CallbackRecorder recorder([&](void* data) {
      const auto* list = static_cast<const ZELSDKList*>(data);
      count = list->count;
      itemsNull = list->items == nullptr;
      const auto* first = static_cast<const ZELSDKAddIpcResult*>(list->items);
      refused.assign(first, first + count);
    });
    const json body = Run(
        [&](ZELSDKCallback cb) {
          return ZELSDKAddIpcListToNvr(nullptr, cb, "NQR", "NMAC", c.activatePassword, c.ipcs);
        },
        recorder);
    ASSERT_EQ(recorder.code(), 0) << c.what;
    EXPECT_EQ(body, c.body) << c.what;
    EXPECT_EQ(count, c.refused) << c.what;
    EXPECT_EQ(itemsNull, c.refused == 0) << c.what;
    if (c.refused == 1) {
      EXPECT_STREQ(refused[0].uuid, "u2");
      EXPECT_EQ(refused[0].error_code, -20107);
      EXPECT_EQ(std::string(refused[0].message), longMessage.substr(0, 399));
    }
  }
}

TEST_F(NvrExportsTest, ChannelOperationsSendTheChannelAndDeliverTheirResult) {
  cloud_.service().Script("/vms/open/deviceManager/v1/getNvrChannelQrCode",
                          R"({"error_code":0,"result":{"qrCode":"SIMQR0000000000031"}})");
  std::string qrCode;
  CallbackRecorder recorder([&](void* data) { qrCode = static_cast<const char*>(data); });
  EXPECT_EQ(Run([](ZELSDKCallback cb) { return ZELSDKGetNvrChannelQrCode(nullptr, cb, "NQR", "NMAC", 3); }, recorder),
            json({{"qrCode", "NQR"}, {"mac", "NMAC"}, {"channelId", 3}}));
  EXPECT_EQ(qrCode, "SIMQR0000000000031");

  struct Case {
    const char* path;
    std::function<int32_t(ZELSDKCallback)> call;
    json body;
  };
  const Case cases[] = {
      {"/vms/open/deviceManager/v1/unbindNvrChannel",
       [](ZELSDKCallback cb) { return ZELSDKUnbindNvrChannel(nullptr, cb, "NQR", "NMAC", 0); },
       {{"qrCode", "NQR"}, {"mac", "NMAC"}, {"channelId", 0}}},
      {"/vms/open/deviceManager/v1/discoverIpcByNvr",
       [](ZELSDKCallback cb) { return ZELSDKGetDiscoverIPCbyNVR(nullptr, cb, "NQR", "NMAC"); },
       {{"qrCode", "NQR"}, {"mac", "NMAC"}}},
  };
  for (const Case& c : cases) {
    CallbackRecorder codeOnly;
    EXPECT_EQ(Run(c.call, codeOnly), c.body) << c.path;
    EXPECT_EQ(LastPath(), c.path);
    EXPECT_EQ(codeOnly.code(), 0) << c.path;
    EXPECT_TRUE(codeOnly.dataNull()) << c.path;
  }
}

TEST_F(NvrExportsTest, FailuresArriveWithTheirCodeAndNullData) {
  struct Case {
    const char* path;
    const char* answer;
    std::function<int32_t(ZELSDKCallback)> call;
  };
  const Case cases[] = {
      {kChannelList, R"({"error_code":-20501,"msg":"device ID does not exist"})",
       [](ZELSDKCallback cb) { return ZELSDKGetChannelDeviceList(nullptr, cb, "x", ""); }},
      {kNotAdded, R"({"error_code":0,"result":{"finished":"yes","list":[]}})",  // wrong type
       [](ZELSDKCallback cb) { return ZELSDKGetNotAddedIpcInfoByNvr(nullptr, cb, "x", ""); }},
      {kAddIpcs, R"({"error_code":-20571})",
       [](ZELSDKCallback cb) { return ZELSDKAddIpcListToNvr(nullptr, cb, "x", "", "", nullptr); }},
      {"/vms/open/deviceManager/v1/getNvrChannelQrCode", R"({"error_code":-20107})",
       [](ZELSDKCallback cb) { return ZELSDKGetNvrChannelQrCode(nullptr, cb, "x", "", 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_NE(FailureCode(c.path, c.answer, c.call), 0);
  }
}

TEST_F(NvrExportsTest, NullCallbackFunctionPostsNothing) {
  const ZELSDKCallback none{nullptr, nullptr};
  const std::function<int32_t()> calls[] = {
      [&] { return ZELSDKGetChannelDeviceList(nullptr, none, "q", "m"); },
      [&] { return ZELSDKGetDiscoverIPCbyNVR(nullptr, none, "q", "m"); },
      [&] { return ZELSDKGetNotAddedIpcInfoByNvr(nullptr, none, "q", "m"); },
      [&] { return ZELSDKAddIpcListToNvr(nullptr, none, "q", "m", "", nullptr); },
      [&] { return ZELSDKGetNvrChannelQrCode(nullptr, none, "q", "m", 1); },
      [&] { return ZELSDKUnbindNvrChannel(nullptr, none, "q", "m", 1); },
  };
  for (const auto& call : calls) EXPECT_EQ(call(), -1);
  EXPECT_TRUE(cloud_.service().Sent().empty());
}

}  // namespace
}  // namespace vsdk
