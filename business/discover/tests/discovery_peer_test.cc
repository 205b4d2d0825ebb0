// Discovery on real interfaces: a probing namespace and a responder
// namespace joined by a veth pair, with tests/sim/discovery_responder.py
// playing a camera (answering all three probes), a recorder and devices
// that must be dropped, plus truncated, lying and foreign replies.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "business/discover/discovered_device.h"
#include "business/discover/lan_discovery.h"
#include "business/discover/tests/discovery_lab.h"

namespace vbusiness::discover {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

const DiscoverResult* findId(const std::vector<DiscoverResult>& list, uint64_t id) {
  const auto it = std::find_if(list.begin(), list.end(), [id](const DiscoverResult& r) { return r.id == id; });
  return it == list.end() ? nullptr : &*it;
}

// The result of one export-style discovery, as its callback saw it.
struct ExportOutcome {
  std::mutex mutex;
  std::condition_variable cv;
  int calls = 0;
  int32_t code = 1;
  std::vector<ZELSDKDiscoveredDevice> devices;
  std::thread::id thread;
  double seconds = 0;

  bool WaitDone(int timeoutSeconds) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(timeoutSeconds), [&] { return calls > 0; });
  }
};

void startExport(ExportOutcome* out) {
  const Clock::time_point start = Clock::now();
  ASSERT_EQ(StartDeviceDiscovery([out, start](int32_t code, const std::vector<ZELSDKDiscoveredDevice>* devices) {
              std::lock_guard<std::mutex> lock(out->mutex);
              ++out->calls;
              out->code = code;
              if (devices != nullptr) out->devices = *devices;
              out->thread = std::this_thread::get_id();
              out->seconds = secondsSince(start);
              out->cv.notify_all();
            }),
            0);
}

class DiscoveryPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lab_.Permitted()) GTEST_SKIP() << "network namespaces cannot be made here (needs root); test not run";
    ASSERT_EQ(lab_.Start(), "");
  }
  test::DiscoveryLab lab_;
};

TEST_F(DiscoveryPeer, FindsTheCameraOnceAndTheRecorderAndDropsTheRest) {
  ASSERT_EQ(lab_.StartResponder({}), "");
  std::vector<DiscoverResult> results;
  int32_t code = 1;
  double seconds = 0;
  ASSERT_TRUE(lab_.RunInProbe([&] {
    const Clock::time_point start = Clock::now();
    DiscoverLanDevices(&results, std::string(), &code, kMethodAll);
    seconds = secondsSince(start);
  }));
  EXPECT_EQ(code, 0);
  EXPECT_GE(seconds, 4.5);
  EXPECT_LE(seconds, 7.5);
  for (const auto& r : results) {
    std::printf("found id=%012llx source=%d type=%d ip=%s name=%s service=%s\n", static_cast<unsigned long long>(r.id),
                r.source, r.typeCode, r.ip.c_str(), r.deviceName.c_str(), r.serviceAddress.c_str());
  }

  // The camera answered all three probes: one entry, with the UDP probe's
  // fields and the WS-Discovery service address that came first.
  const DiscoverResult* camera = findId(results, 0x001122AABBCC);
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->source, kSourceUdpBroadcast);
  EXPECT_EQ(camera->typeCode, 5);
  EXPECT_EQ(camera->deviceName, "Lobby camera");
  EXPECT_EQ(camera->httpPort, 8080);
  EXPECT_EQ(camera->model, "LC-100");
  EXPECT_EQ(camera->extInfo, "QR-CAM-0001");
  EXPECT_EQ(camera->serviceAddress, "http://198.51.100.2/onvif/device_service");
  EXPECT_EQ(camera->localMac.size(), 17u);

  const DiscoverResult* nvr = findId(results, 0x001122AABBDD);
  ASSERT_NE(nvr, nullptr);
  EXPECT_EQ(nvr->typeCode, 6);
  EXPECT_EQ(nvr->deviceName, "VELTRIX NVR");
  EXPECT_EQ(nvr->httpPort, 80);

  const DiscoverResult* bell = findId(results, 0x0011223344FF);  // WS-Discovery only
  ASSERT_NE(bell, nullptr);
  EXPECT_EQ(bell->typeCode, 23);
  EXPECT_EQ(bell->ip, "198.51.100.6");
  const DiscoverResult* decoder = findId(results, 0x001122AABBFF);  // raw only
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(decoder->source, kSourceRawEthernet);

  // Type 15 over UDP, the other EtherType, the lying, torn, oversize and
  // foreign-probe replies all came to nothing.
  EXPECT_EQ(findId(results, 0x001122AABBEE), nullptr);
  EXPECT_EQ(findId(results, 0x666666666666), nullptr);
  EXPECT_EQ(results.size(), 4u);
}

// Nobody answers and nothing else crosses the wire: the raw probe still ends
// when its 5 s are spent, not when some later frame happens to pass.
TEST_F(DiscoveryPeer, ARawProbeOnASilentWireEndsWithItsBudget) {
  std::vector<DiscoverResult> results;
  int32_t code = 1;
  double seconds = 0;
  ASSERT_TRUE(lab_.RunInProbe([&] {
    const Clock::time_point start = Clock::now();
    DiscoverLanDevices(&results, std::string(), &code, kMethodRawEthernet);
    seconds = secondsSince(start);
  }));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(results.empty());
  EXPECT_GE(seconds, 4.9);
  EXPECT_LE(seconds, 6.5);
}

TEST_F(DiscoveryPeer, ExportDeliversCamerasAndRecordersOnceOffTheCallersThread) {
  ASSERT_EQ(lab_.StartResponder({}), "");
  ExportOutcome outcome;
  std::thread::id caller;
  ASSERT_TRUE(lab_.RunInProbe([&] {
    caller = std::this_thread::get_id();
    startExport(&outcome);
    ASSERT_TRUE(outcome.WaitDone(30));
  }));
  // Nothing more arrives later.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::lock_guard<std::mutex> lock(outcome.mutex);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_NE(outcome.thread, caller);
  EXPECT_EQ(outcome.code, 0);
  EXPECT_GE(outcome.seconds, 4.5);
  EXPECT_LE(outcome.seconds, 7.5);
  ASSERT_EQ(outcome.devices.size(), 2u);
  std::sort(outcome.devices.begin(), outcome.devices.end(),
            [](const auto& a, const auto& b) { return std::string(a.mac) < std::string(b.mac); });
  EXPECT_STREQ(outcome.devices[0].mac, "00-11-22-AA-BB-CC");
  EXPECT_STREQ(outcome.devices[0].deviceType, "IPC");
  EXPECT_STREQ(outcome.devices[0].ip, "198.51.100.2");
  EXPECT_STREQ(outcome.devices[0].qrCode, "QR-CAM-0001");
  EXPECT_STREQ(outcome.devices[0].deviceName, "Lobby camera");
  EXPECT_EQ(outcome.devices[0].httpPort, 8080);
  EXPECT_STREQ(outcome.devices[1].mac, "00-11-22-AA-BB-DD");
  EXPECT_STREQ(outcome.devices[1].deviceType, "NVR");
  EXPECT_EQ(outcome.devices[1].httpPort, 80);
}

TEST_F(DiscoveryPeer, JunkCannotStretchAPassAndTwoDiscoveriesBothComplete) {
  ASSERT_EQ(lab_.StartResponder({"--junk-every", "2"}), "");
  ExportOutcome first, second;
  double total = 0;
  ASSERT_TRUE(lab_.RunInProbe([&] {
    const Clock::time_point start = Clock::now();
    startExport(&first);
    startExport(&second);
    ASSERT_TRUE(first.WaitDone(40));
    ASSERT_TRUE(second.WaitDone(40));
    total = secondsSince(start);
  }));
  // Junk every 2 s keeps each WS-Discovery receive from timing out; the
  // deadline still ends each pass about 10 s after its last Probe, and the
  // passes run one after the other.
  EXPECT_LE(total, 2 * 11.5);
  for (ExportOutcome* o : {&first, &second}) {
    std::lock_guard<std::mutex> lock(o->mutex);
    EXPECT_EQ(o->calls, 1);
    EXPECT_EQ(o->code, 0);
    EXPECT_EQ(o->devices.size(), 2u);
    EXPECT_GE(o->seconds, 9.0);
  }
}

}  // namespace
}  // namespace vbusiness::discover
