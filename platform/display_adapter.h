// Whether the machine has an AMD display adapter, which the DXVA-style
// display avoids planar surfaces on. Computed once from the PCI devices in
// sysfs (display controllers, class 0x03xxxx); a container has none, so it is
// false there. Tests force either answer with SetDisplayAdapterOverride.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace vutil::platform {

// The rule for one adapter: PCI vendor 0x1002 or 0x1022, or a name that
// contains "AMD" in any letter case.
bool IsAmdAdapter(uint32_t vendorId, const std::string& name);

// Scans <root>/*/{class,vendor,label} (root is normally
// "/sys/bus/pci/devices"); true when a display controller matches the rule.
bool ScanForAmdDisplayAdapter(const std::string& root);

// The machine's answer: the override when one is set, else the scan of the
// real sysfs, made on the first call.
bool HasAmdDisplayAdapter();

// -1 clears the override; 0 or 1 forces the answer.
void SetDisplayAdapterOverride(int value);

}  // namespace vutil::platform
