// The device, NVR channel and alarm exports end to end: the C calls, the
// process's gateway context with an instance's keys, signed requests over
// loopback TLS to the simulated platform, whose world each change alters so
// that a later list reads it back.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "foundation/build_config.h"
#include "net/gateway/tests/cloud_sim_fixture.h"
#include "sdk/include/ZELCloudSDK.h"
#include "sdk/tests/callback_recorder.h"

namespace vsdk {
namespace {

using nlohmann::json;
using test::CallbackRecorder;
using vnet::gateway::test::CloudSimTest;
using vnet::gateway::test::simControl;

constexpr char kAccessKey[] = "zelsim-api-access-key";
constexpr char kSecretKey[] = "zelsim-api-secret-key-do-not-ship";

// The world's seeded devices.
constexpr char kFrontGate[] = "SIMQR000000000001";  // IPC, online
constexpr char kBackDoor[] = "SIMQR000000000002";   // IPC, offline
constexpr char kRecorder[] = "SIMQR000000000003";   // NVR with two cameras
constexpr char kRecorderMac[] = "AC:00:00:00:00:03";
constexpr int32_t kIllegalParameter = -20107;
constexpr int32_t kNoSuchDevice = -20501;
constexpr int32_t kDeviceOffline = -20571;

template <typename Item>
std::vector<Item> listItems(void* data) {
  const auto* list = static_cast<const ZELSDKList*>(data);
  const auto* first = static_cast<const Item*>(list->items);
  return std::vector<Item>(first, first + list->count);
}

class SdkCloudExportsTest : public CloudSimTest {
 protected:
  static void SetUpTestSuite() {
    CloudSimTest::SetUpTestSuite();
    if (!sim_->ready()) return;
    vutil::BuildConfig config = vutil::buildConfig();
    config.cloudApi = {"localhost", Port("cloud-api")};
    config.productCloud = {"localhost", Port("cloud-product")};
    config.deviceCloud = {"localhost", Port("cloud-basic")};
    config.productBasicCloud = {"localhost", Port("cloud-basic")};
    endpoints_ = new vutil::ScopedBuildConfigOverride(config);
    instance_ = ZELSDKCreateInstance();
  }
  static void TearDownTestSuite() {
    ZELSDKDestroyInstance(instance_);
    instance_ = nullptr;
    delete endpoints_;
    endpoints_ = nullptr;
    CloudSimTest::TearDownTestSuite();
  }
  void SetUp() override {
    CloudSimTest::SetUp();
    ASSERT_EQ(ZELSDKSetAKSK(instance_, kAccessKey, kSecretKey), 0);
  }

  // Runs one export to its callback; the code (read runs on the data of a
  // success, during the callback).
  static int32_t Call(const std::function<int32_t(ZELSDKCallback)>& call, std::function<void(void*)> read = {}) {
    CallbackRecorder recorder(std::move(read));
    EXPECT_GT(call(recorder.Callback()), 0);
    EXPECT_TRUE(recorder.WaitOnce());
    if (recorder.code() != 0) {
      EXPECT_TRUE(recorder.dataNull());
    }
    return recorder.code();
  }

  // The project's devices as the list export delivers them (every device of
  // the first page of 50).
  static std::vector<ZELSDKDevice> ProjectDevices(const ZELSDKProjectDeviceFilter* filter, int32_t* code = nullptr,
                                                  int start = 0) {
    std::vector<ZELSDKDevice> devices;
    const int32_t result = Call(
        [&](ZELSDKCallback cb) { return ZELSDKGetDeviceListInProjectApplication(instance_, cb, start, 50, filter); },
        [&](void* data) { devices = listItems<ZELSDKDevice>(data); });
    if (code != nullptr) *code = result;
    return devices;
  }
  // A copy, so that it may outlive the list.
  static std::optional<ZELSDKDevice> Find(const std::vector<ZELSDKDevice>& devices, const char* qrCode) {
    for (const ZELSDKDevice& device : devices) {
      if (std::strcmp(device.qrCode, qrCode) == 0) return device;
    }
    return std::nullopt;
  }
  static std::vector<std::string> QrCodes(const std::vector<ZELSDKDevice>& devices) {
    std::vector<std::string> codes;
    for (const ZELSDKDevice& device : devices) codes.push_back(device.qrCode[0] ? device.qrCode : device.parentQrCode);
    return codes;
  }
  static ZELSDKChannelDeviceList Channels(const char* qrCode, int32_t* code, std::vector<ZELSDKChannelDevice>* items) {
    ZELSDKChannelDeviceList copy{};
    *code = Call([&](ZELSDKCallback cb) { return ZELSDKGetChannelDeviceList(instance_, cb, qrCode, ""); },
                 [&](void* data) {
                   copy = *static_cast<const ZELSDKChannelDeviceList*>(data);
                   items->assign(copy.items, copy.items + copy.count);
                 });
    return copy;
  }
  static json ChannelSettings(const std::string& deviceId, const char* channel) {
    const json world = simControl(ControlPort(), "GET", "/__sim/world");
    for (const json& device : world["devices"]) {
      if (device["deviceId"] == deviceId) return device["channelSettings"][channel];
    }
    return json();
  }

  static ZELSDKInstance* instance_;
  static vutil::ScopedBuildConfigOverride* endpoints_;
};

ZELSDKInstance* SdkCloudExportsTest::instance_ = nullptr;
vutil::ScopedBuildConfigOverride* SdkCloudExportsTest::endpoints_ = nullptr;

ZELSDKProjectDeviceFilter anyDevice() {
  ZELSDKProjectDeviceFilter filter;
  std::memset(&filter, 0, sizeof filter);
  filter.deviceStatus = -1;
  filter.hasChild = 2;
  return filter;
}

ZELSDKDeviceRef deviceRef(const char* qrCode, const char* mac = "", int32_t channelId = 0) {
  ZELSDKDeviceRef ref;
  std::memset(&ref, 0, sizeof ref);
  std::strcpy(ref.qrCode, qrCode);
  std::strcpy(ref.mac, mac);
  ref.channelId = channelId;
  return ref;
}

TEST_F(SdkCloudExportsTest, ProjectListsFilterAndSortTheWorldsDevices) {
  const ZELSDKProjectDeviceFilter nothing = anyDevice();
  ZELSDKProjectDeviceFilter online = anyDevice();
  online.deviceStatus = 1;
  ZELSDKProjectDeviceFilter recorders = anyDevice();
  std::strcpy(recorders.deviceTypeList[0], "NVR");
  recorders.deviceTypeCount = 1;
  ZELSDKProjectDeviceFilter withCameras = anyDevice();
  withCameras.hasChild = 1;
  ZELSDKProjectDeviceFilter byNameDesc = anyDevice();
  byNameDesc.sortField[0] = ZELSDK_SORT_DEVICE_NAME;
  byNameDesc.sortDesc[0] = 1;
  byNameDesc.sortCount = 1;
  ZELSDKProjectDeviceFilter named = anyDevice();
  std::strcpy(named.deviceNameLike, "GATE");
  ZELSDKProjectDeviceFilter inWarehouse = anyDevice();
  std::strcpy(inWarehouse.regionId, "simregion0002");  // its child region holds the recorder
  struct Case {
    const char* what;
    const ZELSDKProjectDeviceFilter* filter;
    std::vector<std::string> qrCodes;  // a camera behind an NVR by its NVR's code
  };
  const Case cases[] = {
      {"no filter", nullptr, {kFrontGate, kBackDoor, kRecorder}},
      {"nothing set", &nothing, {kFrontGate, kBackDoor, kRecorder}},
      {"online", &online, {kFrontGate, kRecorder}},
      {"recorders", &recorders, {kRecorder}},
      {"with cameras", &withCameras, {kFrontGate, kBackDoor, kRecorder, kRecorder, kRecorder}},
      {"by name, descending", &byNameDesc, {kRecorder, kFrontGate, kBackDoor}},
      {"name like", &named, {kFrontGate}},
      {"region", &inWarehouse, {kRecorder}},
  };
  for (const Case& c : cases) {
    int32_t code = 1;
    EXPECT_EQ(QrCodes(ProjectDevices(c.filter, &code)), c.qrCodes) << c.what;
    EXPECT_EQ(code, 0) << c.what;
  }

  const std::vector<ZELSDKDevice> all = ProjectDevices(&withCameras);
  ASSERT_EQ(all.size(), 5u);
  const std::optional<ZELSDKDevice> gate = Find(all, kFrontGate);
  ASSERT_TRUE(gate.has_value());
  EXPECT_STREQ(gate->deviceName, "Front gate");
  EXPECT_STREQ(gate->mac, "AC:00:00:00:00:01");
  EXPECT_STREQ(gate->ip, "192.168.10.21");
  EXPECT_STREQ(gate->regionName, "Head office");
  EXPECT_EQ(gate->deviceStatus, 1);
  EXPECT_EQ(gate->channelId, 1);
  EXPECT_EQ(all[3].qrCode[0], 0);  // a camera behind the recorder
  EXPECT_STREQ(all[3].parentQrCode, kRecorder);
  EXPECT_STREQ(all[3].parentMac, kRecorderMac);
  EXPECT_STREQ(all[3].deviceName, "Dock camera");

  int32_t code = 1;
  EXPECT_TRUE(ProjectDevices(nullptr, &code, 100).empty());  // past the end: an empty page
  EXPECT_EQ(code, 0);
  ZELSDKProjectDeviceFilter badIp = anyDevice();
  std::strcpy(badIp.ipFloor, "not an address");
  ProjectDevices(&badIp, &code);
  EXPECT_EQ(code, kIllegalParameter);
}

TEST_F(SdkCloudExportsTest, DeviceApplicationListAndOverviewCountTheWorld) {
  const char* ipcOnly[] = {"IPC"};
  struct Case {
    int hasChild;
    const char** types;
    int count;
    size_t devices;
  };
  const Case cases[] = {{0, nullptr, 0, 3}, {1, nullptr, 0, 5}, {0, ipcOnly, 1, 2}, {1, ipcOnly, 1, 4}};
  for (const Case& c : cases) {
    std::vector<ZELSDKDevice> devices;
    EXPECT_EQ(Call(
                  [&](ZELSDKCallback cb) {
                    return ZELSDKGetDeviceListInDeviceApplication(instance_, cb, 0, 50, c.hasChild, c.types, c.count);
                  },
                  [&](void* data) { devices = listItems<ZELSDKDevice>(data); }),
              0);
    EXPECT_EQ(devices.size(), c.devices) << c.hasChild << " " << c.count;
  }

  ZELSDKApplicationOverview overview{};
  ASSERT_EQ(Call([](ZELSDKCallback cb) { return ZELSDKGetApplicationOverview(instance_, cb); },
                 [&](void* data) { overview = *static_cast<const ZELSDKApplicationOverview*>(data); }),
            0);
  // Two cameras of their own and two behind the recorder, half of them offline.
  EXPECT_EQ(overview.allIpcNum, 4);
  EXPECT_EQ(overview.onlineIpcNum, 2);
  EXPECT_EQ(overview.errorIpcNum, 2);
  EXPECT_EQ(overview.allNvrNum, 1);
  EXPECT_EQ(overview.onlineNvrNum, 1);
  EXPECT_EQ(overview.allRouterNum, 0);
  EXPECT_EQ(overview.allSolarPowerNum, 0);
}

// The tests below change the world; each changes what no other one reads,
// so that they hold in one run of the program as well as one by one.

TEST_F(SdkCloudExportsTest, RenamedAndMovedDevicesShowInTheNextList) {
  // 70 two-byte characters: the world keeps all 140 bytes, the record 126.
  std::string name;
  for (int i = 0; i < 70; ++i) name += "\xC3\xA9";
  EXPECT_EQ(Call([&](ZELSDKCallback cb) {
              return ZELSDKModifyDeviceName(instance_, cb, kFrontGate, "", 0, "", name.c_str());
            }),
            0);
  EXPECT_EQ(Call([&](ZELSDKCallback cb) { return ZELSDKModifyDeviceName(instance_, cb, "SIMQRNONE", "", 0, "", "x"); }),
            kNoSuchDevice);

  ZELSDKDeviceRef moved[2] = {deviceRef(kFrontGate), deviceRef("SIMQR0000000000NO")};
  const ZELSDKList moveList{2, moved};
  std::vector<ZELSDKDeviceFailInfo> failed;
  EXPECT_EQ(
      Call([&](ZELSDKCallback cb) { return ZELSDKMoveDeviceListToRegion(instance_, cb, "simregion0002", &moveList); },
           [&](void* data) { failed = listItems<ZELSDKDeviceFailInfo>(data); }),
      0);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_STREQ(failed[0].qrCode, "SIMQR0000000000NO");
  EXPECT_EQ(failed[0].error_code, kNoSuchDevice);

  const std::vector<ZELSDKDevice> devices = ProjectDevices(nullptr);
  const std::optional<ZELSDKDevice> gate = Find(devices, kFrontGate);
  ASSERT_TRUE(gate.has_value());
  EXPECT_EQ(std::string(gate->deviceName), name.substr(0, 126));  // cut at a character
  EXPECT_STREQ(gate->regionId, "simregion0002");
  EXPECT_STREQ(gate->regionName, "Warehouse");
}

TEST_F(SdkCloudExportsTest, BoundDevicesCanBeRebootedAndDeleted) {
  constexpr char kNewCode[] = "ZELAC0000000B0004";
  struct Bind {
    const char* qrCode;
    const char* password;
    int32_t code;
  };
  const Bind binds[] = {
      {kNewCode, "pw", 0},
      {kNewCode, "pw", kIllegalParameter},           // bound already
      {"ZELAC0000000B0005", "", kIllegalParameter},  // no login
  };
  for (const Bind& b : binds) {
    EXPECT_EQ(
        Call([&](ZELSDKCallback cb) { return ZELSDKBindDeviceByQrCode(instance_, cb, b.qrCode, "admin", b.password); }),
        b.code)
        << b.qrCode;
  }
  const std::optional<ZELSDKDevice> bound = Find(ProjectDevices(nullptr), kNewCode);
  ASSERT_TRUE(bound.has_value());
  const std::string boundMac = bound->mac;

  const char* macs[] = {boundMac.c_str(), "AC:00:00:00:FF:FF"};
  std::vector<ZELSDKDeviceBindStatus> statuses;
  EXPECT_EQ(Call([&](ZELSDKCallback cb) { return ZELSDKGetDevicesBindStatus(instance_, cb, macs, 2); },
                 [&](void* data) { statuses = listItems<ZELSDKDeviceBindStatus>(data); }),
            0);
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0].mac, boundMac);
  EXPECT_TRUE(statuses[0].bind);
  EXPECT_STREQ(statuses[1].mac, macs[1]);
  EXPECT_FALSE(statuses[1].bind);

  ZELSDKDeviceRef both[2] = {deviceRef(kNewCode), deviceRef(kBackDoor)};
  const ZELSDKList rebooted{2, both};
  std::vector<ZELSDKDeviceFailInfo> failed;
  EXPECT_EQ(Call([&](ZELSDKCallback cb) { return ZELSDKRebootDeviceList(instance_, cb, &rebooted); },
                 [&](void* data) { failed = listItems<ZELSDKDeviceFailInfo>(data); }),
            0);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_STREQ(failed[0].qrCode, kBackDoor);
  EXPECT_EQ(failed[0].error_code, kDeviceOffline);

  struct Case {
    const char* what;
    std::vector<ZELSDKDeviceRef> items;
    std::vector<int32_t> failedCodes;
  };
  const Case cases[] = {
      {"nothing to delete", {}, {}},
      {"one known, one unknown", {deviceRef(kNewCode), deviceRef("SIMQR0000000000NO")}, {kNoSuchDevice}},
  };
  for (const Case& c : cases) {
    std::vector<ZELSDKDeviceRef> items = c.items;
    const ZELSDKList list{static_cast<int32_t>(items.size()), items.empty() ? nullptr : items.data()};
    std::vector<int32_t> codes;
    int32_t count = -1;
    EXPECT_EQ(Call([&](ZELSDKCallback cb) { return ZELSDKDeleteDeviceList(instance_, cb, &list, 0); },
                   [&](void* data) {
                     count = static_cast<const ZELSDKList*>(data)->count;
                     for (const auto& f : listItems<ZELSDKDeviceFailInfo>(data)) codes.push_back(f.error_code);
                   }),
              0)
        << c.what;
    EXPECT_EQ(count, static_cast<int32_t>(c.failedCodes.size())) << c.what;
    EXPECT_EQ(codes, c.failedCodes) << c.what;
  }
  EXPECT_FALSE(Find(ProjectDevices(nullptr), kNewCode).has_value());
}

TEST_F(SdkCloudExportsTest, RecorderChannelsListAndLoseTheirCameras) {
  struct Case {
    const char* qrCode;
    int32_t code;
    int32_t channelNum;
    int32_t connected;
    size_t items;
  };
  const Case cases[] = {
      {kRecorder, 0, 8, 1, 2},
      {kFrontGate, 0, 0, 0, 0},  // a camera has no channels
      {"SIMQRNONE", kNoSuchDevice, 0, 0, 0},
  };
  for (const Case& c : cases) {
    int32_t code = 1;
    std::vector<ZELSDKChannelDevice> items;
    const ZELSDKChannelDeviceList list = Channels(c.qrCode, &code, &items);
    EXPECT_EQ(code, c.code) << c.qrCode;
    EXPECT_EQ(list.channelNum, c.channelNum) << c.qrCode;
    EXPECT_EQ(list.connectedChannelNum, c.connected) << c.qrCode;
    EXPECT_EQ(items.size(), c.items) << c.qrCode;
    if (c.code == 0) {
      EXPECT_EQ(list.items == nullptr, c.items == 0) << c.qrCode;
    }
  }

  std::string channelQr;
  EXPECT_EQ(Call([](ZELSDKCallback cb) { return ZELSDKGetNvrChannelQrCode(instance_, cb, kRecorder, kRecorderMac, 1); },
                 [&](void* data) { channelQr = static_cast<const char*>(data); }),
            0);
  EXPECT_EQ(channelQr, std::string(kRecorder) + "-CH01");
  EXPECT_EQ(Call([](ZELSDKCallback cb) { return ZELSDKGetNvrChannelQrCode(instance_, cb, kFrontGate, "", 1); }),
            kIllegalParameter);  // not a recorder
  EXPECT_EQ(Call([](ZELSDKCallback cb) { return ZELSDKUnbindNvrChannel(instance_, cb, kRecorder, kRecorderMac, 2); }),
            0);
  EXPECT_EQ(Call([](ZELSDKCallback cb) { return ZELSDKUnbindNvrChannel(instance_, cb, kRecorder, kRecorderMac, 2); }),
            kIllegalParameter);  // gone
  int32_t code = 1;
  std::vector<ZELSDKChannelDevice> items;
  Channels(kRecorder, &code, &items);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_STREQ(items[0].deviceName, "Dock camera");

  // The camera on the other channel goes with a delete that names it.
  ZELSDKDeviceRef dock = deviceRef(kRecorder, "", 1);
  const ZELSDKList deleted{1, &dock};
  int32_t failed = -1;
  EXPECT_EQ(Call([&](ZELSDKCallback cb) { return ZELSDKDeleteDeviceList(instance_, cb, &deleted, 1); },
                 [&](void* data) { failed = static_cast<const ZELSDKList*>(data)->count; }),
            0);
  EXPECT_EQ(failed, 0);
  const ZELSDKChannelDeviceList none = Channels(kRecorder, &code, &items);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(none.count, 0);
  EXPECT_EQ(none.items, nullptr);
}

ZELSDKAddIpc addIpc(const ZELSDKNotAddedIpc& found, const char* password) {
  ZELSDKAddIpc ipc;
  std::memset(&ipc, 0, sizeof ipc);
  std::memcpy(&ipc, &found, sizeof found);  // the found camera's fields lead the record
  std::strcpy(ipc.username, "admin");
  std::strcpy(ipc.password, password);
  return ipc;
}

TEST_F(SdkCloudExportsTest, CamerasTheRecorderFindsCanBeAdded) {
  EXPECT_EQ(Call([](ZELSDKCallback cb) { return ZELSDKGetDiscoverIPCbyNVR(instance_, cb, kRecorder, kRecorderMac); }),
            0);
  struct Poll {
    bool finished;
    size_t found;
  };
  const Poll polls[] = {{false, 1}, {true, 2}};  // still searching, then done
  std::vector<ZELSDKNotAddedIpc> found;
  for (const Poll& p : polls) {
    bool finished = !p.finished;
    EXPECT_EQ(Call([](ZELSDKCallback cb) { return ZELSDKGetNotAddedIpcInfoByNvr(instance_, cb, kRecorder, ""); },
                   [&](void* data) {
                     const auto* result = static_cast<const ZELSDKNotAddedIpcResult*>(data);
                     finished = result->finished;
                     found = listItems<ZELSDKNotAddedIpc>(result->ipcList);
                   }),
              0);
    EXPECT_EQ(finished, p.finished);
    EXPECT_EQ(found.size(), p.found);
  }
  ASSERT_EQ(found.size(), 2u);
  EXPECT_STREQ(found[0].uuid, "sim-ipc-0001");
  EXPECT_STREQ(found[0].port, "80");  // sent as a number
  EXPECT_STREQ(found[0].connectProtocol, "onvif");
  EXPECT_EQ(found[0].activateStatus, 1);

  int32_t code = 1;
  std::vector<ZELSDKChannelDevice> before, channels;
  Channels(kRecorder, &code, &before);
  ZELSDKAddIpc ipcs[2] = {addIpc(found[0], "sim-camera-login"), addIpc(found[1], "wrong")};
  const ZELSDKList list{2, ipcs};
  std::vector<ZELSDKAddIpcResult> refused;
  EXPECT_EQ(Call([&](ZELSDKCallback cb) { return ZELSDKAddIpcListToNvr(instance_, cb, kRecorder, "", "act", &list); },
                 [&](void* data) { refused = listItems<ZELSDKAddIpcResult>(data); }),
            0);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_STREQ(refused[0].uuid, "sim-ipc-0002");
  EXPECT_EQ(refused[0].error_code, kIllegalParameter);
  EXPECT_STRNE(refused[0].message, "");
  Channels(kRecorder, &code, &channels);

  ASSERT_EQ(channels.size(), before.size() + 1);
  EXPECT_STREQ(channels.back().deviceName, "Front Door 1");  // the name the recorder found, decoded
  EXPECT_STREQ(channels.back().ip, "192.168.20.31");
  EXPECT_EQ(Call([](ZELSDKCallback cb) { return ZELSDKAddIpcListToNvr(instance_, cb, kRecorder, "", "", nullptr); },
                 [](void* data) { EXPECT_EQ(static_cast<const ZELSDKList*>(data)->count, 0); }),
            0);  // an empty list is still posted
}

ZELSDKVideoDeviceID videoChannel(const char* qrCode, int32_t channelId) {
  ZELSDKVideoDeviceID id;
  std::memset(&id, 0, sizeof id);
  std::strcpy(id.qrCode, qrCode);
  id.channelId = channelId;
  return id;
}

TEST_F(SdkCloudExportsTest, AlarmSwitchesChangeTheReachableChannels) {
  const ZELSDKVideoDeviceID channels[2] = {videoChannel(kFrontGate, 1), videoChannel(kBackDoor, 1)};
  struct Case {
    const char* what;
    std::function<int32_t(ZELSDKCallback)> call;
    const char* member;
    json value;
  };
  const Case cases[] = {
      {"input on", [&](ZELSDKCallback cb) { return ZELSDKSetAlarmInputEnable(instance_, cb, channels, 2, 1); },
       "alarmInput", "on"},
      {"output off", [&](ZELSDKCallback cb) { return ZELSDKSetAlarmOutputEnable(instance_, cb, channels, 2, 0); },
       "alarmOutput", "off"},
  };
  for (const Case& c : cases) {
    std::vector<ZELSDKVideoDeviceFailInfo> failed;
    EXPECT_EQ(Call(c.call, [&](void* data) { failed = listItems<ZELSDKVideoDeviceFailInfo>(data); }), 0) << c.what;
    ASSERT_EQ(failed.size(), 1u) << c.what;  // the offline camera
    EXPECT_STREQ(failed[0].qrCode, kBackDoor);
    EXPECT_EQ(failed[0].channelId, 1);
    EXPECT_EQ(failed[0].errorCode, kDeviceOffline);
    EXPECT_EQ(ChannelSettings("simdev0001", "1")[c.member], c.value) << c.what;
  }

  const int types[] = {20, 999};
  std::vector<ZELSDKVideoDeviceAlarmFailInfo> failed;
  EXPECT_EQ(Call([&](ZELSDKCallback cb) { return ZELSDKSetEnableByAlarmType(instance_, cb, channels, 1, types, 2, 1); },
                 [&](void* data) { failed = listItems<ZELSDKVideoDeviceAlarmFailInfo>(data); }),
            0);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_STREQ(failed[0].qrCode, kFrontGate);
  EXPECT_EQ(failed[0].alarmType, 999);
  EXPECT_EQ(failed[0].errorCode, kIllegalParameter);
  EXPECT_EQ(ChannelSettings("simdev0001", "1")["alarmTypes"]["20"], true);
  // The platform refuses a switch of no types.
  EXPECT_EQ(
      Call([&](ZELSDKCallback cb) { return ZELSDKSetEnableByAlarmType(instance_, cb, channels, 1, types, 0, 1); }),
      kIllegalParameter);

  EXPECT_EQ(Call([](ZELSDKCallback cb) { return ZELSDKTriggerManualAlarm(instance_, cb, kFrontGate, "", 1, 1); }), 0);
  EXPECT_EQ(ChannelSettings("simdev0001", "1")["manualAlarm"], true);
  EXPECT_EQ(Call([](ZELSDKCallback cb) { return ZELSDKTriggerManualAlarm(instance_, cb, kBackDoor, "", 1, 1); }),
            kDeviceOffline);
}

}  // namespace
}  // namespace vsdk
