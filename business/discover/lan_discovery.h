// The process-wide LAN discovery service. One pass probes every local
// adapter in parallel threads: WS-Discovery (two probes per IPv4 address),
// the raw Ethernet probe (one per adapter) and the UDP broadcast probe (one
// per IPv4 address); it waits for all of them and keeps one result per
// device.
//
// Passes are serialised: a pass started while another runs waits for it,
// then runs in full, so two callers each get their own complete pass. The
// result list keeps the last pass's devices until the next pass begins.
//
// Threads: DoDiscover and DiscoverLanDevices may be called from any thread
// and block it for the pass (5 to 6 seconds, at most about 10 while
// WS-Discovery replies keep arriving); the caller's thread does no network
// work. AddResult, listener notification and the conversions run on the
// probe threads. A listener runs under the listeners lock and must not call
// back into registration.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "business/discover/discover_result.h"
#include "business/discover/probe_timeout.h"
#include "business/discover/raw_ethernet_probe.h"
#include "business/discover/udp_broadcast_probe.h"
#include "business/discover/wsdd_probe.h"
#include "foundation/mutex.h"
#include "foundation/net_address.h"
#include "foundation/sequence_generator.h"
#include "foundation/thread_annotations.h"

namespace vbusiness::discover {

enum DiscoverMethod : int32_t {
  kMethodWsDiscovery = 1,
  kMethodRawEthernet = 2,
  kMethodUdpBroadcast = 4,
  kMethodAll = 7,
};

struct DiscoveryListener {
  int64_t context = 0;
  std::function<void(const DiscoverResult& result, bool finished, int64_t context)> callback;
};

// Thread-argument records, one per probe thread, owned by the driver until
// every thread is joined.
struct VXDiscoverServiceArg {
  std::vector<UdpDeviceRecord> devices;  // room for `limit` records
  int timeoutSeconds = 5;
  int limit = kMaxProbeDevices;  // on return: devices found
  int result = -1;
  char localIp[48] = {};
  std::string interfaceName;
  UdpDeviceCallback callback;
  char adapterMac[18] = {};
};

struct IPCDProbe {
  std::vector<IpcdAdvertisement> advertisements;
  const ProbeTimeout* timeout = nullptr;
  std::string adapterName;
  int result = -1;
  char adapterMac[18] = {};
  IpcdDeviceCallback callback;
};

struct WSDDProbe {
  std::vector<WsddMatchItem> matches;
  const ProbeTimeout* timeout = nullptr;
  int result = -1;
  std::string endpoint;
  char adapterMac[18] = {};
  WsddDeviceCallback callback;
  char localIp[48] = {};
};

void udp_probe_thread(VXDiscoverServiceArg* arg);
void ipcd_probe_thread(IPCDProbe* arg);
void wsdd_probe_thread(WSDDProbe* arg);

// What a pass runs on; tests replace parts of it. Empty members keep the
// real adapters, probes and threads.
struct DiscoverySeams {
  vutil::InterfaceSource interfaces;
  std::function<void(VXDiscoverServiceArg*)> udpProbe;
  std::function<void(IPCDProbe*)> rawProbe;
  std::function<void(WSDDProbe*)> wsddProbe;
  // Starts body on *thread; false when the platform refuses a thread.
  std::function<bool(std::thread* thread, std::function<void()> body)> startThread;
};

class IPCDiscoverAPI {
 public:
  // Runs the probes that methods selects on every adapter and joins them.
  // 0; -1 when the adapters cannot be listed or there are none;
  // kErrAllDiscoveryProbesFailed when probes were due and none succeeded.
  static int DiscoverAll(ProbeTimeout* timeout, int32_t methods, const WsddDeviceCallback& wsddCallback,
                         const UdpDeviceCallback& udpCallback, const IpcdDeviceCallback& rawCallback,
                         const DiscoverySeams* seams = nullptr);
};

class LanDiscovery {
 public:
  static LanDiscovery& Instance();

  LanDiscovery() = default;
  LanDiscovery(const LanDiscovery&) = delete;
  LanDiscovery& operator=(const LanDiscovery&) = delete;

  // One pass; the driver's result.
  int DoDiscover(const char* adapterName, int32_t methods, const DiscoveryListener* listener,
                 const DiscoverySeams* seams = nullptr);
  // One pass and a copy of its results taken before any later pass starts.
  int RunPass(int32_t methods, std::vector<DiscoverResult>* out, const DiscoverySeams* seams = nullptr);

  void AddResult(const DiscoverResult& result);
  std::vector<DiscoverResult> GetResults();

  void AddListener(const std::string& key, const DiscoveryListener& listener);
  void RemoveListener(const std::string& key);
  void NotifyListeners(const DiscoverResult& result);

 private:
  int DoDiscoverLocked(int32_t methods, const DiscoveryListener* listener, const DiscoverySeams* seams)
      ZEL_REQUIRES(passMutex_);

  vutil::Mutex passMutex_;
  vutil::Mutex resultsMutex_;
  std::vector<DiscoverResult> results_ ZEL_GUARDED_BY(resultsMutex_);
  vutil::Mutex listenersMutex_;
  vutil::container::SequenceGenerator passNumbers_{0};
  std::map<std::string, DiscoveryListener> listeners_ ZEL_GUARDED_BY(listenersMutex_);
};

// The device callbacks of the probes: convert and add to the service.
void OnUdpDevice(LanDiscovery& service, const UdpDeviceRecord* record);
void OnIpcdDevice(LanDiscovery& service, const IpcdAdvertisement* record);
void OnWsddDevice(LanDiscovery& service, const WsddMatchItem* item);

// One pass of the process-wide service with no listener: *error gets the
// pass's result (0, -1 when no adapter could be listed, or
// kErrAllDiscoveryProbesFailed), *out and the return value the results.
// Every adapter is probed whatever adapterName says.
std::vector<DiscoverResult> DiscoverLanDevices(std::vector<DiscoverResult>* out, const std::string& adapterName,
                                               int32_t* error, int32_t methods);

}  // namespace vbusiness::discover
