// The public record of one discovered camera or recorder, and the worker
// task behind the discovery export: one pass with every method on a thread
// of its own, the IP cameras and video recorders kept, delivered once.
//
// ZELSDKDiscoveredDevice is the public C header's record.
//
// Threads: StartDeviceDiscovery may be called from any thread; `done` runs
// once on the task's own thread, never on the caller's.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "business/discover/discover_result.h"
#include "sdk/include/ZELCloudSDK.h"

namespace vbusiness::discover {

// The record of one result: MAC "%.2X-...", port 80 when none was announced,
// QR code from the extra-information text, "IPC" for type 5, "NVR" for 6.
ZELSDKDiscoveredDevice toDiscoveredDevice(const DiscoverResult& result);

// The results of type 5 and 6, in their order, as records.
std::vector<ZELSDKDiscoveredDevice> keepCamerasAndRecorders(const std::vector<DiscoverResult>& results);

// devices is null when code is not 0; the vector lives until `done` returns.
using DeviceDiscoveryDone = std::function<void(int32_t code, const std::vector<ZELSDKDiscoveredDevice>* devices)>;

// Starts the task and returns 0, or -1 when its thread cannot be started
// (then `done` is never called).
int32_t StartDeviceDiscovery(DeviceDiscoveryDone done);

}  // namespace vbusiness::discover
