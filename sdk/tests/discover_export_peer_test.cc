// The discovery export through the C interface, in a pair of test network
// namespaces with the scripted responder: one callback, off the caller's
// thread, with the cameras and recorders as public records.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "business/discover/tests/discovery_lab.h"
#include "sdk/include/ZELCloudSDK.h"

namespace {

struct Outcome {
  std::mutex mutex;
  std::condition_variable cv;
  int calls = 0;
  int32_t code = 1;
  bool hadList = false;
  std::vector<ZELSDKDiscoveredDevice> devices;
  std::thread::id thread;
};

void onDiscovered(void* userData, ZELSDKResponse* response) {
  auto* out = static_cast<Outcome*>(userData);
  std::lock_guard<std::mutex> lock(out->mutex);
  ++out->calls;
  out->code = response->code;
  out->thread = std::this_thread::get_id();
  if (response->data != nullptr) {
    out->hadList = true;
    const auto* list = static_cast<const ZELSDKList*>(response->data);
    const auto* items = static_cast<const ZELSDKDiscoveredDevice*>(list->items);
    out->devices.assign(items, items + list->count);
  }
  out->cv.notify_all();
}

TEST(DiscoverExportPeerTest, DeliversTheCameraAndTheRecorderOnceOffTheCallersThread) {
  vbusiness::discover::test::DiscoveryLab lab;
  if (!lab.Permitted()) GTEST_SKIP() << "network namespaces cannot be made here (needs root); test not run";
  ASSERT_EQ(lab.Start(), "");
  ASSERT_EQ(lab.StartResponder({}), "");

  Outcome out;
  std::thread::id caller;
  int32_t returned = -2;
  ASSERT_TRUE(lab.RunInProbe([&] {
    caller = std::this_thread::get_id();
    // The instance is not read: a null one is as good as any.
    returned = ZELSDKDiscoverDevice(nullptr, ZELSDKCallback{onDiscovered, &out});
    std::unique_lock<std::mutex> lock(out.mutex);
    out.cv.wait_for(lock, std::chrono::seconds(30), [&] { return out.calls > 0; });
  }));
  EXPECT_EQ(returned, 0);
  // A second callback would come right behind the first.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::lock_guard<std::mutex> lock(out.mutex);
  ASSERT_EQ(out.calls, 1);
  EXPECT_NE(out.thread, caller);
  EXPECT_EQ(out.code, 0);
  ASSERT_TRUE(out.hadList);
  ASSERT_EQ(out.devices.size(), 2u);
  std::sort(out.devices.begin(), out.devices.end(),
            [](const auto& a, const auto& b) { return std::string(a.mac) < std::string(b.mac); });
  EXPECT_STREQ(out.devices[0].mac, "00-11-22-AA-BB-CC");
  EXPECT_STREQ(out.devices[0].deviceType, "IPC");
  EXPECT_STREQ(out.devices[0].qrCode, "QR-CAM-0001");
  EXPECT_EQ(out.devices[0].httpPort, 8080);
  EXPECT_STREQ(out.devices[1].mac, "00-11-22-AA-BB-DD");
  EXPECT_STREQ(out.devices[1].deviceType, "NVR");
  EXPECT_EQ(out.devices[1].httpPort, 80);
}

TEST(DiscoverExportTest, ANullCallbackIsRefusedAndNothingRuns) {
  EXPECT_EQ(ZELSDKDiscoverDevice(nullptr, ZELSDKCallback{nullptr, nullptr}), -1);
}

}  // namespace
