/*
 * Searches the local network with up to three kinds of probe, each on its own thread, and merges
 * their findings into one list of devices. DiscoverAll starts and joins the probes; their
 * callbacks lead through the On...Device functions and the converters into AddResult, which stores
 * a new device and tells the listeners. LanDiscovery allows one pass at a time through passMutex_,
 * while separate mutexes guard the results and the listeners against the concurrent probe threads.
 * The results of a pass stay stored until the next pass clears them.
 */
#include "business/discover/lan_discovery.h"

#include <memory>
#include <system_error>

#include "business/discover/device_typing.h"
#include "business/discover/discovery_result_codes.h"
#include "foundation/fixed_text.h"
#include "foundation/log.h"
#include "platform/thread_name.h"

namespace vbusiness::discover {
namespace {

constexpr const char* kTag = "IPCDiscoverAPI::";

// Reports a failed start as false instead of an exception, so DiscoverAll can go on with the other
// probes. The thread object then stays empty and joinProbeThread skips it.
bool startRealThread(std::thread* thread, std::function<void()> body) {
  try {
    *thread = std::thread(std::move(body));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void joinProbeThread(std::thread& thread) {
  if (thread.joinable()) thread.join();
}

// Results without a readable MAC (id 0) are told apart by where they came
// from, so that distinct devices do not collapse into one entry.
bool sameDevice(const DiscoverResult& a, const DiscoverResult& b) {
  // If just one of the two has a MAC, the ids differ and they count as different devices, even
  // with the same IP.
  if (a.id != 0 || b.id != 0) return a.id == b.id;
  return a.source == b.source && a.ip == b.ip && a.serviceAddress == b.serviceAddress;
}

}  // namespace

void udp_probe_thread(VXDiscoverServiceArg* arg) {
  vutil::platform::setCurrentThreadName("DiscoverUdp");
  // The slots must exist before the probe runs, because it gets a bare pointer to them together
  // with the limit.
  arg->devices.resize(static_cast<size_t>(arg->limit));
  arg->result = udp_discovery_probe(&arg->limit, arg->devices.data(), arg->localIp, arg->interfaceName,
                                    arg->timeoutSeconds, arg->adapterMac, arg->callback);
}

void ipcd_probe_thread(IPCDProbe* arg) {
  vutil::platform::setCurrentThreadName("DiscoverRaw");
  // A copy, because the raw threads of a pass share one ProbeTimeout; whatever the probe does to
  // its budget stays with this adapter. A null timeout gives the default one.
  ProbeTimeout budget = arg->timeout != nullptr ? *arg->timeout : ProbeTimeout{};
  if (device_discovery(&arg->advertisements, &budget, arg->adapterName.c_str(), arg->adapterMac, arg->callback) != 0) {
    vutil::logPrint(vutil::kLogError, kTag, "Failed to discover devices for adapter:%s\n", arg->adapterName.c_str());
    arg->result = -1;
  } else {
    arg->result = 0;
  }
}

void wsdd_probe_thread(WSDDProbe* arg) {
  vutil::platform::setCurrentThreadName("DiscoverWsdd");
  arg->result =
      runWsddProbe(&arg->matches, arg->timeout, arg->localIp, arg->endpoint.c_str(), arg->adapterMac, arg->callback);
}

int IPCDiscoverAPI::DiscoverAll(ProbeTimeout* timeout, int32_t methods, const WsddDeviceCallback& wsddCallback,
                                const UdpDeviceCallback& udpCallback, const IpcdDeviceCallback& rawCallback,
                                const DiscoverySeams* seams) {
  const DiscoverySeams none;
  // The probe threads hold a reference to s, which is valid because they are all joined before
  // this function returns.
  const DiscoverySeams& s = seams != nullptr ? *seams : none;
  std::vector<vutil::NetworkAdapter> adapters;
  const bool listed =
      s.interfaces ? vutil::queryNetworkAdapters(&adapters, s.interfaces) : vutil::queryNetworkAdapters(&adapters);
  if (!listed) {
    vutil::logPrint(vutil::kLogError, kTag, "Failed to get network device adapter info\n");
    return -1;
  }
  if (adapters.empty()) return -1;

  const auto start = [&](std::thread* t, std::function<void()> body) {
    return s.startThread ? s.startThread(t, std::move(body)) : startRealThread(t, std::move(body));
  };
  // Records live in unique_ptrs so that their addresses stay put while the
  // threads use them.
  std::vector<std::unique_ptr<VXDiscoverServiceArg>> udp;
  std::vector<std::unique_ptr<IPCDProbe>> raw;
  std::vector<std::unique_ptr<WSDDProbe>> wsdd;
  std::vector<std::thread> udpThreads, rawThreads, wsddThreads;
  // For each kind, the entry at index i of the records, the threads and the started flags belongs
  // to the same probe. A failed start therefore still adds to all three.
  std::vector<bool> udpStarted, rawStarted, wsddStarted;

  // UDP runs one probe for each valid address, so an adapter with two addresses gets two.
  if (methods & kMethodUdpBroadcast) {
    for (const auto& adapter : adapters) {
      for (const auto& address : adapter.addresses) {
        if (!vutil::isValidIp(address.ip)) continue;
        auto arg = std::make_unique<VXDiscoverServiceArg>();
        vutil::copyText(arg->localIp, address.ip);
        vutil::copyText(arg->adapterMac, adapter.mac);
        arg->interfaceName = adapter.name;
        arg->callback = udpCallback;
        VXDiscoverServiceArg* raw_arg = arg.get();
        udpThreads.emplace_back();
        const bool ok =
            start(&udpThreads.back(), [raw_arg, &s] { s.udpProbe ? s.udpProbe(raw_arg) : udp_probe_thread(raw_arg); });
        if (!ok) vutil::logPrint(vutil::kLogError, kTag, "Failed to create thread for VXDiscoverService wsdd probe\n");
        udpStarted.push_back(ok);
        udp.push_back(std::move(arg));
      }
    }
  }
  // Raw Ethernet works on the adapter itself and needs no IP address, so there is one probe for
  // each adapter and no address check.
  if (methods & kMethodRawEthernet) {
    for (size_t i = 0; i < adapters.size(); ++i) {
      auto arg = std::make_unique<IPCDProbe>();
      arg->adapterName = adapters[i].name;
      vutil::copyText(arg->adapterMac, adapters[i].mac);
      arg->timeout = timeout;
      arg->callback = rawCallback;
      IPCDProbe* raw_arg = arg.get();
      rawThreads.emplace_back();
      const bool ok =
          start(&rawThreads.back(), [raw_arg, &s] { s.rawProbe ? s.rawProbe(raw_arg) : ipcd_probe_thread(raw_arg); });
      if (!ok)
        vutil::logPrint(vutil::kLogError, kTag, "Failed to create thread for ipcd probe:%d\n", static_cast<int>(i));
      rawStarted.push_back(ok);
      raw.push_back(std::move(arg));
    }
  }
  if (methods & kMethodWsDiscovery) {
    int index = 0;
    for (const auto& adapter : adapters) {
      for (const auto& address : adapter.addresses) {
        if (!vutil::isValidIp(address.ip)) continue;
        // Each address is probed twice, once through the WS-Discovery multicast group and once
        // through the broadcast address. A device that answers both is merged into one entry by
        // AddResult.
        for (const char* endpoint : {"soap.udp://239.255.255.250:3702/", "soap.udp://255.255.255.255:3702/"}) {
          auto arg = std::make_unique<WSDDProbe>();
          arg->endpoint = endpoint;
          vutil::copyText(arg->localIp, address.ip);
          vutil::copyText(arg->adapterMac, adapter.mac);
          arg->timeout = timeout;
          arg->callback = wsddCallback;
          WSDDProbe* raw_arg = arg.get();
          wsddThreads.emplace_back();
          const bool ok = start(&wsddThreads.back(),
                                [raw_arg, &s] { s.wsddProbe ? s.wsddProbe(raw_arg) : wsdd_probe_thread(raw_arg); });
          if (!ok) vutil::logPrint(vutil::kLogError, kTag, "Failed to create thread for wsdd probe:%d\n", index);
          wsddStarted.push_back(ok);
          wsdd.push_back(std::move(arg));
          ++index;
        }
      }
    }
  }

  // The records are read and freed only after these joins, so the pass takes as long as its
  // slowest probe.
  for (auto& t : udpThreads) joinProbeThread(t);
  for (auto& t : rawThreads) joinProbeThread(t);
  for (auto& t : wsddThreads) joinProbeThread(t);

  // Probes whose thread did not start count as due as well. Two adapters with one valid address
  // each give 2 UDP, 2 raw and 4 WS-Discovery probes, 8 in all.
  size_t due = udp.size() + raw.size() + wsdd.size();
  size_t succeeded = 0;
  // For UDP only -1 is a failure, whereas the other two kinds must return exactly 0. The started
  // flag is needed because a probe that never ran has set no result.
  for (size_t i = 0; i < udp.size(); ++i) succeeded += udpStarted[i] && udp[i]->result != -1;
  for (size_t i = 0; i < raw.size(); ++i) succeeded += rawStarted[i] && raw[i]->result == 0;
  for (size_t i = 0; i < wsdd.size(); ++i) succeeded += wsddStarted[i] && wsdd[i]->result == 0;
  // A single success is enough for 0, even if it found no device. When no probe was due, for
  // example because methods selects none, the result is 0 too.
  if (due > 0 && succeeded == 0) {
    vutil::logPrint(vutil::kLogError, kTag, "all %zu discovery probes failed\n", due);
    return kErrAllDiscoveryProbesFailed;
  }
  return 0;
}

LanDiscovery& LanDiscovery::Instance() {
  static LanDiscovery instance;
  return instance;
}

int LanDiscovery::DoDiscover(const char* /*adapterName*/, int32_t methods, const DiscoveryListener* listener,
                             const DiscoverySeams* seams) {
  vutil::MutexLock pass(passMutex_);
  return DoDiscoverLocked(methods, listener, seams);
}

int LanDiscovery::RunPass(int32_t methods, std::vector<DiscoverResult>* out, const DiscoverySeams* seams) {
  vutil::MutexLock pass(passMutex_);
  const int result = DoDiscoverLocked(methods, nullptr, seams);
  // Read while passMutex_ is still held; otherwise another pass could clear the results first. The
  // list is copied even when the pass failed.
  if (out != nullptr) *out = GetResults();
  return result;
}

// The caller must hold passMutex_, since this clears the shared results and fills them again.
int LanDiscovery::DoDiscoverLocked(int32_t methods, const DiscoveryListener* listener, const DiscoverySeams* seams) {
  // The number makes the key unique, so this pass cannot replace or remove a listener registered
  // under another key.
  const std::string key = "DoDiscover" + std::to_string(passNumbers_.Next());
  if (listener != nullptr) AddListener(key, *listener);
  ProbeTimeout timeout;
  timeout.seconds = 5;
  timeout.microseconds = 0;
  {
    vutil::MutexLock lock(resultsMutex_);
    results_.clear();
  }
  const int result = IPCDiscoverAPI::DiscoverAll(
      &timeout, methods, [this](const WsddMatchItem& item) { OnWsddDevice(*this, &item); },
      [this](const UdpDeviceRecord& record) { OnUdpDevice(*this, &record); },
      [this](const IpcdAdvertisement& record) { OnIpcdDevice(*this, &record); }, seams);
  if (listener != nullptr) {
    // All probes have been joined by now, so no finding can follow the closing call below. That
    // call passes true with a default result, and it comes after a failed pass too.
    RemoveListener(key);
    if (listener->callback) listener->callback(DiscoverResult{}, true, listener->context);
  }
  return result;
}

void LanDiscovery::AddResult(const DiscoverResult& result) {
  {
    vutil::MutexLock lock(resultsMutex_);
    for (DiscoverResult& stored : results_) {
      if (!sameDevice(stored, result)) continue;
      // Only a strictly richer source replaces the entry: UDP (4) overwrites WS-Discovery (1), but
      // not the other way round, and between equal sources the first one stays.
      if (stored.source < result.source) {
        std::string serviceAddress = stored.serviceAddress;
        stored = result;
        // Keeps the service address already known, since the richer record may have none or a
        // different one.
        if (!serviceAddress.empty()) stored.serviceAddress = std::move(serviceAddress);
      }
      // Listeners hear of a device only when it is first stored, not when its entry is replaced
      // later.
      return;
    }
    results_.push_back(result);
  }
  // Called after resultsMutex_ is released, so a listener can call GetResults from its callback
  // without blocking itself.
  NotifyListeners(result);
}

std::vector<DiscoverResult> LanDiscovery::GetResults() {
  vutil::MutexLock lock(resultsMutex_);
  return results_;
}

void LanDiscovery::AddListener(const std::string& key, const DiscoveryListener& listener) {
  vutil::MutexLock lock(listenersMutex_);
  listeners_[key] = listener;
}

void LanDiscovery::RemoveListener(const std::string& key) {
  vutil::MutexLock lock(listenersMutex_);
  listeners_.erase(key);
}

// Callbacks run with listenersMutex_ held, so they come one at a time and RemoveListener waits for
// a running one. A callback must not start another pass: it would wait for passMutex_ while the
// current pass waits for its probes to end.
void LanDiscovery::NotifyListeners(const DiscoverResult& result) {
  vutil::MutexLock lock(listenersMutex_);
  for (const auto& [key, listener] : listeners_) {
    if (listener.callback) listener.callback(result, false, listener.context);
  }
}

void OnUdpDevice(LanDiscovery& service, const UdpDeviceRecord* record) {
  if (record == nullptr) return;
  DiscoverResult result;
  // Set here because the converters do not fill localMac; the same holds for the two functions
  // below.
  result.localMac = record->adapterMac;
  if (convertUdpDevice(record, &result) == 0) service.AddResult(result);
}

void OnIpcdDevice(LanDiscovery& service, const IpcdAdvertisement* record) {
  if (record == nullptr) return;
  DiscoverResult result;
  result.localMac = record->localMac;
  if (convertIpcdDevice(record, &result) == 0) service.AddResult(result);
}

void OnWsddDevice(LanDiscovery& service, const WsddMatchItem* item) {
  if (item == nullptr) return;
  DiscoverResult result;
  // A std::string must not be built from a null pointer, so a missing adapter MAC becomes empty
  // text.
  result.localMac = item->adapterMac != nullptr ? item->adapterMac : "";
  if (convertWsddDevice(item, &result) == 0) service.AddResult(result);
}

// Blocks until the pass is over, including any wait for a pass already running. The list is
// returned and also copied to out; out and error may both be null.
std::vector<DiscoverResult> DiscoverLanDevices(std::vector<DiscoverResult>* out, const std::string& /*adapterName*/,
                                               int32_t* error, int32_t methods) {
  std::vector<DiscoverResult> results;
  const int result = LanDiscovery::Instance().RunPass(methods, &results);
  if (error != nullptr) *error = result;
  if (out != nullptr) *out = results;
  return results;
}

}  // namespace vbusiness::discover
