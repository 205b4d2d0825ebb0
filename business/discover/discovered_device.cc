/*
 * Runs a LAN discovery pass on a detached thread and hands the cameras and recorders it finds to a
 * callback as public C records. The pass blocks its thread until the probes have ended, which is
 * why the caller gets only the start result.
 */
#include "business/discover/discovered_device.h"

#include <cstring>
#include <system_error>
#include <thread>

#include "business/discover/lan_discovery.h"
#include "foundation/fixed_text.h"
#include "foundation/log.h"
#include "foundation/net_address.h"
#include "platform/thread_name.h"

namespace vbusiness::discover {

ZELSDKDiscoveredDevice toDiscoveredDevice(const DiscoverResult& result) {
  ZELSDKDiscoveredDevice d;
  // Clears the whole record, so the bytes behind each text are zero as well.
  std::memset(&d, 0, sizeof d);
  vutil::copyText(d.mac, vutil::macToString(result.id, '-'));
  d.httpPort = result.httpPort == 0 ? 80 : result.httpPort;
  vutil::copyText(d.qrCode, result.extInfo);
  vutil::copyText(d.deviceName, result.deviceName);
  vutil::copyText(d.ip, result.ip);
  vutil::copyText(d.deviceType, result.typeCode == 5 ? "IPC" : result.typeCode == 6 ? "NVR" : "");
  return d;
}

std::vector<ZELSDKDiscoveredDevice> keepCamerasAndRecorders(const std::vector<DiscoverResult>& results) {
  std::vector<ZELSDKDiscoveredDevice> kept;
  for (const DiscoverResult& r : results) {
    if (r.typeCode == 5 || r.typeCode == 6) kept.push_back(toDiscoveredDevice(r));
  }
  return kept;
}

int32_t StartDeviceDiscovery(DeviceDiscoveryDone done) {
  try {
    std::thread task([done = std::move(done)] {
      vutil::platform::setCurrentThreadName("DiscoverDevice");
      int32_t code = 0;
      std::vector<DiscoverResult> results;
      DiscoverLanDevices(&results, std::string(), &code, kMethodAll);
      const std::vector<ZELSDKDiscoveredDevice> devices = keepCamerasAndRecorders(results);
      // A successful pass that found nothing passes an empty vector, not null. The vector belongs
      // to this thread and dies with it, so the callback must copy what it wants to keep.
      if (done) done(code, code == 0 ? &devices : nullptr);
    });
    // Nobody joins the task, so it owns its callback and touches none of the caller's locals.
    task.detach();
    return 0;
  } catch (const std::system_error&) {
    vutil::logPrint(vutil::kLogError, "IPCDiscoverAPI::", "the discovery thread cannot be started");
    return -1;
  }
}

}  // namespace vbusiness::discover
