#include "business/discover/lan_discovery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "business/discover/discovery_result_codes.h"
#include "tests/support/test_support.h"

namespace vbusiness::discover {
namespace {

DiscoverResult result(uint64_t id, int source, const std::string& name, const std::string& service = "") {
  DiscoverResult r;
  r.id = id;
  r.source = source;
  r.deviceName = name;
  r.serviceAddress = service;
  r.ip = "198.51.100.7";
  return r;
}

TEST(LanDiscovery, AddResultKeepsOneEntryPerDeviceAndTheRicherSource) {
  LanDiscovery service;
  std::atomic<int> notified{0};
  service.AddListener("t", DiscoveryListener{7, [&](const DiscoverResult&, bool finished, int64_t context) {
                                               EXPECT_FALSE(finished);
                                               EXPECT_EQ(context, 7);
                                               ++notified;
                                             }});
  service.AddResult(result(1, kSourceWsDiscovery, "ws", "http://198.51.100.7/onvif"));
  service.AddResult(result(1, kSourceRawEthernet, "raw"));
  service.AddResult(result(1, kSourceUdpBroadcast, "udp", "udp-service"));
  service.AddResult(result(1, kSourceRawEthernet, "raw later"));   // below UDP: no change
  service.AddResult(result(1, kSourceUdpBroadcast, "udp again"));  // same source: no change
  service.AddResult(result(2, kSourceRawEthernet, "raw two"));
  service.AddResult(result(2, kSourceUdpBroadcast, "udp two", "udp-service-2"));
  // Without a readable MAC, devices stay apart by source, ip and service address.
  service.AddResult(result(0, kSourceWsDiscovery, "a", "http://198.51.100.20/"));
  service.AddResult(result(0, kSourceWsDiscovery, "b", "http://198.51.100.21/"));
  service.AddResult(result(0, kSourceWsDiscovery, "a again", "http://198.51.100.20/"));

  const std::vector<DiscoverResult> list = service.GetResults();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].deviceName, "udp");
  EXPECT_EQ(list[0].source, kSourceUdpBroadcast);
  EXPECT_EQ(list[0].serviceAddress, "http://198.51.100.7/onvif");  // the earlier, non-empty one stays
  EXPECT_EQ(list[1].deviceName, "udp two");
  EXPECT_EQ(list[1].serviceAddress, "udp-service-2");
  EXPECT_EQ(list[2].deviceName, "a");
  EXPECT_EQ(list[3].deviceName, "b");
  EXPECT_EQ(notified.load(), 4);
}

// One adapter with two IPv4 addresses and one with one.
bool twoAdapters(std::vector<vutil::platform::InterfaceFacts>* out) {
  vutil::platform::InterfaceFacts a;
  a.name = "zeth0";
  a.mac = {0x02, 0, 0, 0, 0, 1};
  a.ipv4 = {{"198.51.100.1", "255.255.255.0"}, {"198.51.100.2", "255.255.255.0"}};
  vutil::platform::InterfaceFacts b;
  b.name = "zeth1";
  b.mac = {0x02, 0, 0, 0, 0, 2};
  b.ipv4 = {{"203.0.113.1", "255.255.255.0"}};
  *out = {a, b};
  return true;
}

struct ProbePlan {
  std::mutex mutex;
  std::vector<std::string> udp, raw, wsdd;
};

DiscoverySeams recordingSeams(ProbePlan* plan, int udpResult, int rawResult, int wsddResult) {
  DiscoverySeams s;
  s.interfaces = twoAdapters;
  s.udpProbe = [=](VXDiscoverServiceArg* a) {
    std::lock_guard<std::mutex> lock(plan->mutex);
    plan->udp.push_back(std::string(a->localIp) + "/" + a->interfaceName + "/" + a->adapterMac + "/" +
                        std::to_string(a->limit));
    a->result = udpResult;
  };
  s.rawProbe = [=](IPCDProbe* a) {
    std::lock_guard<std::mutex> lock(plan->mutex);
    plan->raw.push_back(a->adapterName + "/" + a->adapterMac + "/" + std::to_string(a->timeout->seconds));
    a->result = rawResult;
  };
  s.wsddProbe = [=](WSDDProbe* a) {
    std::lock_guard<std::mutex> lock(plan->mutex);
    plan->wsdd.push_back(std::string(a->localIp) + " " + a->endpoint);
    a->result = wsddResult;
  };
  return s;
}

TEST(LanDiscovery, PassStartsTheProbesOfEveryAdapterAndAddress) {
  ProbePlan plan;
  const DiscoverySeams seams = recordingSeams(&plan, 1, 0, 0);
  LanDiscovery service;
  EXPECT_EQ(service.DoDiscover(nullptr, kMethodAll, nullptr, &seams), 0);
  std::multiset<std::string> udp(plan.udp.begin(), plan.udp.end());
  EXPECT_EQ(udp, (std::multiset<std::string>{"198.51.100.1/zeth0/02:00:00:00:00:01/304",
                                             "198.51.100.2/zeth0/02:00:00:00:00:01/304",
                                             "203.0.113.1/zeth1/02:00:00:00:00:02/304"}));
  std::multiset<std::string> raw(plan.raw.begin(), plan.raw.end());
  EXPECT_EQ(raw, (std::multiset<std::string>{"zeth0/02:00:00:00:00:01/5", "zeth1/02:00:00:00:00:02/5"}));
  EXPECT_EQ(plan.wsdd.size(), 6u);
  EXPECT_EQ(std::count(plan.wsdd.begin(), plan.wsdd.end(), "198.51.100.2 soap.udp://239.255.255.250:3702/"), 1);
  EXPECT_EQ(std::count(plan.wsdd.begin(), plan.wsdd.end(), "198.51.100.2 soap.udp://255.255.255.255:3702/"), 1);

  // Each method alone; none at all starts nothing and succeeds.
  const struct {
    int32_t methods;
    size_t udp, raw, wsdd;
  } cases[] = {{kMethodUdpBroadcast, 3, 0, 0},
               {kMethodRawEthernet, 0, 2, 0},
               {kMethodWsDiscovery, 0, 0, 6},
               {0, 0, 0, 0},
               {8, 0, 0, 0}};
  for (const auto& c : cases) {
    plan.udp.clear();
    plan.raw.clear();
    plan.wsdd.clear();
    EXPECT_EQ(service.DoDiscover(nullptr, c.methods, nullptr, &seams), 0);
    EXPECT_EQ(plan.udp.size(), c.udp);
    EXPECT_EQ(plan.raw.size(), c.raw);
    EXPECT_EQ(plan.wsdd.size(), c.wsdd);
  }

  DiscoverySeams noAdapters = seams;
  noAdapters.interfaces = [](std::vector<vutil::platform::InterfaceFacts>* out) {
    out->clear();
    return true;
  };
  EXPECT_EQ(service.DoDiscover(nullptr, kMethodAll, nullptr, &noAdapters), -1);
  DiscoverySeams unreadable = seams;
  unreadable.interfaces = [](std::vector<vutil::platform::InterfaceFacts>*) { return false; };
  EXPECT_EQ(service.DoDiscover(nullptr, kMethodAll, nullptr, &unreadable), -1);
}

TEST(LanDiscovery, PassFailsOnlyWhenEveryProbeFailed) {
  ProbePlan plan;
  LanDiscovery service;
  const struct {
    int udp, raw, wsdd;
    int32_t methods;
    int expected;
  } cases[] = {
      {-1, -1, 1, kMethodAll, kErrAllDiscoveryProbesFailed},
      {-1, -1, 0, kMethodAll, 0},  // WS-Discovery ran
      {1, -1, 1, kMethodAll, 0},   // the UDP probe ran
      {-1, 0, 1, kMethodAll, 0},
      {-1, 0, 1, kMethodUdpBroadcast, kErrAllDiscoveryProbesFailed},
  };
  for (const auto& c : cases) {
    const DiscoverySeams seams = recordingSeams(&plan, c.udp, c.raw, c.wsdd);
    EXPECT_EQ(service.DoDiscover(nullptr, c.methods, nullptr, &seams), c.expected);
  }

  // Threads the platform refuses are logged and count as failed probes;
  // the ones that did start are still joined.
  zeltest::LogCapture log;
  DiscoverySeams refusing = recordingSeams(&plan, 1, 0, 0);
  std::atomic<int> startCount{0};
  refusing.startThread = [&](std::thread* t, std::function<void()> body) {
    if (startCount++ % 2 == 1) return false;
    *t = std::thread(std::move(body));
    return true;
  };
  plan.udp.clear();
  EXPECT_EQ(service.DoDiscover(nullptr, kMethodUdpBroadcast, nullptr, &refusing), 0);
  EXPECT_EQ(plan.udp.size(), 2u);
  EXPECT_EQ(log.Count("Failed to create thread for VXDiscoverService wsdd probe"), 1);
  refusing.startThread = [](std::thread*, std::function<void()>) { return false; };
  EXPECT_EQ(service.DoDiscover(nullptr, kMethodAll, nullptr, &refusing), kErrAllDiscoveryProbesFailed);
}

TEST(LanDiscovery, PassesStartedTogetherEachCompleteWithTheirOwnDevices) {
  std::atomic<int> passes{0};
  DiscoverySeams seams;
  // Passes are counted where each one starts, inside the pass: a counter
  // bumped after RunPass returns could still read the old value in the next
  // pass's probes and give both passes one device.
  seams.interfaces = [&](std::vector<vutil::platform::InterfaceFacts>* out) {
    ++passes;
    return twoAdapters(out);
  };
  seams.udpProbe = [&](VXDiscoverServiceArg* a) {
    // Every probe of one pass reports the pass's device, slowly enough for
    // a second pass to start meanwhile.
    const int pass = passes.load();
    UdpDeviceRecord r;
    std::memset(&r, 0, sizeof r);
    r.deviceType = 5;
    std::snprintf(r.deviceMac, sizeof r.deviceMac, "00:00:00:00:00:%02X", pass);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    a->callback(r);
    a->result = 1;
  };
  LanDiscovery service;
  DiscoveryListener finished;
  std::atomic<int> finishedCount{0};
  finished.callback = [&](const DiscoverResult&, bool done, int64_t) { finishedCount += done ? 1 : 0; };
  std::vector<DiscoverResult> first, second;
  std::atomic<int> ready{0};
  auto run = [&](std::vector<DiscoverResult>* out) {
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    EXPECT_EQ(service.RunPass(kMethodUdpBroadcast, out, &seams), 0);
  };
  std::thread a(run, &first), b(run, &second);
  a.join();
  b.join();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(first[0].id, second[0].id);
  EXPECT_EQ(first[0].source, kSourceUdpBroadcast);

  EXPECT_EQ(service.DoDiscover(nullptr, kMethodUdpBroadcast, &finished, &seams), 0);
  EXPECT_EQ(finishedCount.load(), 1);
}

}  // namespace
}  // namespace vbusiness::discover
