// The kernel's facts about the machine's network interfaces, read the way
// the adapter list needs them: each non-loopback interface with its link
// address, its kind, its IPv4 addresses and masks, and the default gateway
// routed through it.
//
// What is read, and from where:
//   - interfaces, link addresses and IPv4 addresses: getifaddrs(3);
//   - the default gateway: the IPv4 route table of the caller's network
//     namespace (/proc/net/route);
//   - the kind: the interface's sysfs folder (type, wireless), used only
//     when its ifindex shows it describes this namespace's interface, since
//     a sysfs mounted by another namespace may show a different device under
//     the same name; otherwise the link type that getifaddrs reports.
//
// The parsing and mapping steps are pure functions so that tests can feed
// them text and numbers of their own.
//
// Thread safety: every function may be called from any thread; none keeps
// state between calls.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vutil::platform {

// Adapter kinds, in the numbering the adapter records carry.
inline constexpr int kAdapterTypeOther = 1;
inline constexpr int kAdapterTypeEthernet = 6;
inline constexpr int kAdapterTypePpp = 23;
inline constexpr int kAdapterTypeIeee80211 = 71;

struct InterfaceIPv4 {
  std::string address;  // dotted quad
  std::string netmask;  // dotted quad; "0.0.0.0" when the kernel gave none
};

struct InterfaceFacts {
  std::string name;  // kernel name, without an address label (":1")
  unsigned index = 0;
  // The first six bytes of the link address, zero-filled when it is shorter
  // (or absent, as on a tunnel).
  std::array<uint8_t, 6> mac{};
  int adapterType = kAdapterTypeOther;
  std::vector<InterfaceIPv4> ipv4;  // in the kernel's order, primary first
  std::string gateway;              // dotted quad; empty when no default route uses it
};

// The adapter kind of a link type (ARPHRD_* number): Ethernet framing is
// Ethernet, or IEEE 802.11 when the device is wireless; PPP is PPP; every
// other link is "other".
int adapterTypeOf(int linkType, bool wireless);

// For each interface named in the text of /proc/net/route, the gateway of
// its IPv4 default route (the lowest metric; the first of equal ones).
// Lines that do not parse, and a last line without its newline, are
// skipped.
std::map<std::string, std::string> defaultGatewaysFromRouteTable(std::string_view table);

// Replaces *out with the facts of every non-loopback interface, in interface
// index order. False (and *out left empty) when the interface list cannot
// be read; a missing route table only leaves the gateways empty.
bool readNetworkInterfaces(std::vector<InterfaceFacts>* out);

}  // namespace vutil::platform
