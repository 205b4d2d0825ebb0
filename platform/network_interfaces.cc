#include "platform/network_interfaces.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace vutil::platform {

namespace {

// Route flags of the kernel's route table (linux/route.h).
constexpr unsigned long kRouteUp = 0x0001;
constexpr unsigned long kRouteGateway = 0x0002;

// A whole small file, or nothing when it cannot be read. sysfs and procfs
// files report no size, so read until the end.
std::optional<std::string> readSmallFile(const std::string& path, size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  while (text.size() < limit) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// A decimal integer making up the whole text but for surrounding blanks.
std::optional<long> parseDecimal(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(begin, &end, 10);
  if (end == begin || errno == ERANGE) return std::nullopt;
  while (*end == '\n' || *end == ' ') ++end;
  if (*end != '\0') return std::nullopt;
  return value;
}

bool parseHex(std::string_view text, unsigned long* value) {
  if (text.empty() || text.size() > 16) return false;
  unsigned long v = 0;
  for (const char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    v = (v << 4) | static_cast<unsigned long>(digit);
  }
  *value = v;
  return true;
}

bool parseUnsigned(std::string_view text, unsigned long* value) {
  if (text.empty() || text.size() > 9) return false;
  unsigned long v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned long>(c - '0');
  }
  *value = v;
  return true;
}

std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > start) fields.push_back(line.substr(start, at - start));
  }
  return fields;
}

std::string dottedQuad(const sockaddr* address) {
  if (address == nullptr || address->sa_family != AF_INET) return "0.0.0.0";
  const auto* in = reinterpret_cast<const sockaddr_in*>(address);
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) return "0.0.0.0";
  return text;
}

// The kind from sysfs, when the sysfs folder of that name belongs to this
// interface (same ifindex).
std::optional<int> adapterTypeFromSysfs(const InterfaceFacts& facts) {
  const std::string folder = "/sys/class/net/" + facts.name;
  const auto index = readSmallFile(folder + "/ifindex", 64);
  if (!index) return std::nullopt;
  const auto indexValue = parseDecimal(*index);
  if (!indexValue || *indexValue != static_cast<long>(facts.index)) return std::nullopt;
  const auto type = readSmallFile(folder + "/type", 64);
  if (!type) return std::nullopt;
  const auto typeValue = parseDecimal(*type);
  if (!typeValue || *typeValue < 0 || *typeValue > INT_MAX) return std::nullopt;
  // "wireless" comes with the wireless extensions, "phy80211" with every
  // cfg80211 device; either marks an 802.11 interface.
  struct stat info {};
  const bool wireless =
      ::stat((folder + "/wireless").c_str(), &info) == 0 || ::stat((folder + "/phy80211").c_str(), &info) == 0;
  return adapterTypeOf(static_cast<int>(*typeValue), wireless);
}

}  // namespace

int adapterTypeOf(int linkType, bool wireless) {
  switch (linkType) {
    case ARPHRD_ETHER:
      return wireless ? kAdapterTypeIeee80211 : kAdapterTypeEthernet;
    case ARPHRD_IEEE80211:
    case ARPHRD_IEEE80211_PRISM:
    case ARPHRD_IEEE80211_RADIOTAP:
      return kAdapterTypeIeee80211;
    case ARPHRD_PPP:
      return kAdapterTypePpp;
    default:
      return kAdapterTypeOther;
  }
}

std::map<std::string, std::string> defaultGatewaysFromRouteTable(std::string_view table) {
  struct Best {
    unsigned long metric;
    std::string gateway;
  };
  std::map<std::string, Best> best;
  bool header = true;
  while (!table.empty()) {
    const size_t newline = table.find('\n');
    // Every line the kernel writes ends in a newline; a text without one was
    // cut short, and its last fields may be cut too.
    if (newline == std::string_view::npos) break;
    const std::string_view line = table.substr(0, newline);
    table.remove_prefix(newline + 1);
    if (header) {  // "Iface Destination Gateway Flags RefCnt Use Metric Mask ..."
      header = false;
      continue;
    }
    const auto fields = splitFields(line);
    if (fields.size() < 8) continue;
    unsigned long destination = 0, gateway = 0, flags = 0, metric = 0, mask = 0;
    if (!parseHex(fields[1], &destination) || !parseHex(fields[2], &gateway) || !parseHex(fields[3], &flags) ||
        !parseUnsigned(fields[6], &metric) || !parseHex(fields[7], &mask)) {
      continue;
    }
    if (destination != 0 || mask != 0) continue;
    if ((flags & (kRouteUp | kRouteGateway)) != (kRouteUp | kRouteGateway)) continue;
    if (gateway > 0xFFFFFFFFul) continue;
    // The kernel prints the address's four bytes as one native-order word,
    // so putting the word back into memory restores the bytes.
    in_addr address{};
    address.s_addr = static_cast<uint32_t>(gateway);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) continue;
    const std::string name(fields[0]);
    const auto found = best.find(name);
    if (found == best.end() || metric < found->second.metric) best[name] = Best{metric, text};
  }
  std::map<std::string, std::string> gateways;
  for (const auto& [name, entry] : best) gateways.emplace(name, entry.gateway);
  return gateways;
}

bool readNetworkInterfaces(std::vector<InterfaceFacts>* out) {
  if (out == nullptr) return false;
  out->clear();
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;

  std::vector<InterfaceFacts> interfaces;
  std::vector<int> linkTypes;  // from the packet entry, for when sysfs cannot tell
  auto factsFor = [&](const char* label) -> InterfaceFacts* {
    // Secondary addresses may carry a label "eth0:1"; they belong to eth0.
    std::string name(label);
    const size_t colon = name.find(':');
    if (colon != std::string::npos) name.resize(colon);
    for (auto& facts : interfaces) {
      if (facts.name == name) return &facts;
    }
    InterfaceFacts facts;
    facts.name = name;
    facts.index = ::if_nametoindex(name.c_str());
    interfaces.push_back(std::move(facts));
    linkTypes.push_back(-1);
    return &interfaces.back();
  };

  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr) continue;
    if ((entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const int family = entry->ifa_addr->sa_family;
    if (family == AF_PACKET) {
      InterfaceFacts* facts = factsFor(entry->ifa_name);
      const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
      if (link->sll_ifindex > 0) facts->index = static_cast<unsigned>(link->sll_ifindex);
      const size_t length = std::min<size_t>({link->sll_halen, sizeof link->sll_addr, facts->mac.size()});
      facts->mac.fill(0);
      std::copy_n(link->sll_addr, length, facts->mac.begin());
      linkTypes[static_cast<size_t>(facts - interfaces.data())] = link->sll_hatype;
    } else if (family == AF_INET) {
      InterfaceFacts* facts = factsFor(entry->ifa_name);
      facts->ipv4.push_back(InterfaceIPv4{dottedQuad(entry->ifa_addr), dottedQuad(entry->ifa_netmask)});
    }
  }
  ::freeifaddrs(list);

  for (size_t i = 0; i < interfaces.size(); ++i) {
    InterfaceFacts& facts = interfaces[i];
    if (const auto type = adapterTypeFromSysfs(facts)) {
      facts.adapterType = *type;
    } else {
      facts.adapterType = linkTypes[i] >= 0 ? adapterTypeOf(linkTypes[i], false) : kAdapterTypeOther;
    }
  }

  if (const auto table = readSmallFile("/proc/net/route", 1 << 20)) {
    const auto gateways = defaultGatewaysFromRouteTable(*table);
    for (auto& facts : interfaces) {
      const auto found = gateways.find(facts.name);
      if (found != gateways.end()) facts.gateway = found->second;
    }
  }

  std::stable_sort(interfaces.begin(), interfaces.end(),
                   [](const InterfaceFacts& a, const InterfaceFacts& b) { return a.index < b.index; });
  *out = std::move(interfaces);
  return true;
}

}  // namespace vutil::platform
