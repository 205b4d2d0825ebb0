#include "foundation/net_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "foundation/log.h"

namespace vutil {

namespace {

constexpr const char* kUrlTag = "NetWork";
// The longest host name DNS can carry.
constexpr size_t kMaxHostPortHost = 253;
constexpr size_t kMaxHostPortDigits = 5;

// inet_pton wants a NUL-terminated text; copy the view into a buffer that no
// literal can overflow. A NUL inside the view would let inet_pton accept a
// prefix of it, so such a text is no literal.
bool textToAddress(std::string_view text, int family, void* address) {
  char buffer[64];
  if (text.size() >= sizeof buffer || text.find('\0') != std::string_view::npos) return false;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return ::inet_pton(family, buffer, address) == 1;
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (lowerAscii(text[i]) != prefix[i]) return false;
  }
  return true;
}

// The length of the scheme prefix that parseHostPort and stripUrlScheme
// recognise, with that scheme's port; 0 and -1 for none.
size_t knownSchemePrefix(std::string_view url, int32_t* schemePort) {
  if (startsWithIgnoreCase(url, "http://")) {
    *schemePort = 80;
    return 7;
  }
  if (startsWithIgnoreCase(url, "https://")) {
    *schemePort = 443;
    return 8;
  }
  if (startsWithIgnoreCase(url, "rtsp://")) {
    *schemePort = 554;
    return 7;
  }
  *schemePort = -1;
  return 0;
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// strtol's reading of a port text (leading blanks, a sign, digits up to the
// first non-digit), confined to the view. False without digits or outside
// int32.
bool parseUrlPort(std::string_view text, int32_t* value) {
  size_t at = 0;
  while (at < text.size() && isBlank(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  const size_t digitsStart = at;
  int64_t magnitude = 0;
  constexpr int64_t kLimit = static_cast<int64_t>(INT32_MAX) + 1;  // |INT32_MIN|
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    if (magnitude <= kLimit) magnitude = magnitude * 10 + (text[at] - '0');
    ++at;
  }
  if (at == digitsStart) return false;
  const int64_t signedValue = negative ? -magnitude : magnitude;
  if (signedValue > INT32_MAX || signedValue < INT32_MIN) return false;
  *value = static_cast<int32_t>(signedValue);
  return true;
}

int printableLength(std::string_view text) {
  return text.size() > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(text.size());
}

}  // namespace

int socketAddressFamily(int32_t family) {
  if (family == kAddressFamilyIPv4) return AF_INET;
  if (family == kAddressFamilyIPv6) return AF_INET6;
  return AF_UNSPEC;
}

int32_t libraryAddressFamily(int socketFamily) {
  if (socketFamily == AF_INET) return kAddressFamilyIPv4;
  if (socketFamily == AF_INET6) return kAddressFamilyIPv6;
  return 0;
}

void appendNetworkAdapters(const std::vector<platform::InterfaceFacts>& interfaces,
                           std::vector<NetworkAdapter>* adapters) {
  if (adapters == nullptr) return;
  for (const auto& facts : interfaces) {
    NetworkAdapter adapter;
    const std::string gateway = facts.gateway.empty() ? "0.0.0.0" : facts.gateway;
    for (const auto& entry : facts.ipv4) {
      if (entry.address == "0.0.0.0") continue;
      adapter.addresses.push_back(AdapterAddress{entry.address, entry.netmask, gateway});
    }
    if (adapter.addresses.empty()) continue;
    char mac[18];
    std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", facts.mac[0], facts.mac[1], facts.mac[2],
                  facts.mac[3], facts.mac[4], facts.mac[5]);
    adapter.mac = mac;
    adapter.description = facts.name;
    adapter.name = facts.name;
    adapter.type = facts.adapterType;
    adapters->push_back(std::move(adapter));
  }
}

bool queryNetworkAdapters(std::vector<NetworkAdapter>* adapters, const InterfaceSource& source) {
  if (adapters == nullptr || !source) return false;
  std::vector<platform::InterfaceFacts> interfaces;
  if (!source(&interfaces)) return false;
  appendNetworkAdapters(interfaces, adapters);
  return true;
}

bool queryNetworkAdapters(std::vector<NetworkAdapter>* adapters) {
  return queryNetworkAdapters(adapters, platform::readNetworkInterfaces);
}

bool isIPv4(std::string_view text) {
  in_addr address{};
  return textToAddress(text, AF_INET, &address);
}

bool isIPv6(std::string_view text) {
  in6_addr address{};
  return textToAddress(text, AF_INET6, &address);
}

bool isValidIp(std::string_view text, int32_t* family) {
  int32_t found = 0;
  if (isIPv4(text)) {
    found = kAddressFamilyIPv4;
  } else if (isIPv6(text)) {
    found = kAddressFamilyIPv6;
  } else {
    return false;
  }
  if (family != nullptr) *family = found;
  return true;
}

bool isValidPort(uint32_t port) { return port < 65536; }

bool isPrivateIPv4(std::string_view text) {
  in_addr address{};
  if (!textToAddress(text, AF_INET, &address)) return false;
  const uint32_t ip = ntohl(address.s_addr);
  return (ip & 0xFF000000u) == 0x0A000000u      // 10.0.0.0/8
         || (ip & 0xFFF00000u) == 0xAC100000u   // 172.16.0.0/12
         || (ip & 0xFFFF0000u) == 0xC0A80000u;  // 192.168.0.0/16
}

std::string macToString(uint64_t mac, char separator) {
  if (mac >> 48 != 0) return std::string();
  const char* format = separator == '-' ? "%.2X-%.2X-%.2X-%.2X-%.2X-%.2X" : "%.2X:%.2X:%.2X:%.2X:%.2X:%.2X";
  unsigned bytes[6];
  for (int i = 0; i < 6; ++i) bytes[i] = static_cast<unsigned>((mac >> (40 - 8 * i)) & 0xFF);
  char text[18];
  std::snprintf(text, sizeof text, format, bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5]);
  return text;
}

uint64_t macFromString(std::string_view text) {
  if (text.empty()) return 0;
  uint64_t value = 0;
  int digitsInGroup = 0;
  int separators = 0;
  for (const char c : text) {
    const int digit = hexDigitValue(c);
    if (digit >= 0) {
      if (digitsInGroup == 2) return 0;
      value = (value << 4) | static_cast<uint64_t>(digit);
      ++digitsInGroup;
    } else if (c == '-' || c == ':') {
      if (digitsInGroup != 2 || separators == 5) return 0;
      ++separators;
      digitsInGroup = 0;
    } else {
      return 0;
    }
  }
  if (separators != 5 || digitsInGroup != 2) return 0;
  return value;
}

bool parseHostPort(std::string_view address, int32_t defaultPort, std::string* host, int32_t* port) {
  if (host == nullptr || port == nullptr) return false;
  int32_t schemePort = -1;
  const std::string_view rest = address.substr(knownSchemePrefix(address, &schemePort));

  // A path or query after the host must not become part of it: the host is
  // where the caller connects and sends its credentials.
  const std::string_view hostText = rest.substr(0, std::min(rest.find_first_of(":/?"), rest.size()));
  if (hostText.size() > kMaxHostPortHost) return false;

  int32_t written = 0;
  size_t digits = 0;
  if (hostText.size() < rest.size() && rest[hostText.size()] == ':') {
    const size_t at = hostText.size() + 1;
    while (digits < kMaxHostPortDigits && at + digits < rest.size() && rest[at + digits] >= '0' &&
           rest[at + digits] <= '9') {
      written = written * 10 + (rest[at + digits] - '0');
      ++digits;
    }
  }

  *host = std::string(hostText);
  if (digits > 0) {
    *port = written;
  } else {
    *port = schemePort >= 0 ? schemePort : defaultPort;
  }
  return true;
}

bool parseUrl(std::string_view url, std::string* host, int32_t* port, std::string* path) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    logPrint(kLogError, kUrlTag, "Incomplete or incorrect prefix");
    return false;
  }
  constexpr auto npos = std::string_view::npos;
  const size_t hostStart = url.find("://") + 3;
  const size_t slash = url.find('/', hostStart);
  // Host and port lie before the first '/'; a ':' beyond it is the path's.
  const size_t authorityEnd = slash == npos ? url.size() : slash;

  size_t hostEnd = 0;
  size_t portColon = npos;
  std::string_view hostText;
  bool literal = false;
  if (hostStart < authorityEnd && url[hostStart] == '[') {
    // An IPv6 literal carries its own colons, so it is bracketed (RFC 3986)
    // and the port colon is the one right after ']'.
    const size_t close = url.find(']', hostStart);
    const bool closed = close != npos && close < authorityEnd;
    if (!closed || !isIPv6(url.substr(hostStart + 1, close - hostStart - 1)) ||
        (close + 1 < authorityEnd && url[close + 1] != ':')) {
      logPrint(kLogError, kUrlTag, "Invalid IPv6 host");
      return false;
    }
    hostText = url.substr(hostStart + 1, close - hostStart - 1);
    hostEnd = close + 1;
    literal = true;
    if (hostEnd < authorityEnd) portColon = hostEnd;
  } else {
    const size_t colon = url.find(':', hostStart);
    if (colon < authorityEnd) portColon = colon;
    hostEnd = portColon != npos ? portColon : authorityEnd;
    hostText = url.substr(hostStart, hostEnd - hostStart);
    literal = isIPv4(hostText) || isIPv6(hostText);
  }

  if (host != nullptr) {
    if (hostText.empty()) {
      logPrint(kLogError, kUrlTag, "domain is null");
      return false;
    }
    *host = literal ? std::string(hostText) : std::string(url.substr(0, hostEnd));
  }

  if (port != nullptr && portColon != npos) {
    const std::string_view portText = url.substr(portColon + 1, authorityEnd - portColon - 1);
    if (portText.empty()) {
      logPrint(kLogError, kUrlTag, "after \":\", port is null");
      return false;
    }
    int32_t value = 0;
    if (!parseUrlPort(portText, &value)) {
      logPrint(kLogError, kUrlTag, "Invalid port: %.*s", printableLength(portText), portText.data());
      return false;
    }
    *port = value;
  }

  if (path != nullptr && slash != npos) *path = std::string(url.substr(slash));
  return true;
}

std::string_view stripUrlScheme(std::string_view url, int32_t* defaultPort) {
  int32_t schemePort = -1;
  const size_t skip = knownSchemePrefix(url, &schemePort);
  if (defaultPort != nullptr) *defaultPort = schemePort;
  return url.substr(skip);
}

const char* stripUrlScheme(const char* url, int32_t* defaultPort) {
  if (url == nullptr) {
    if (defaultPort != nullptr) *defaultPort = -1;
    return nullptr;
  }
  // Compare at most the longest prefix's length, so that a short text is
  // never read past its NUL.
  const std::string_view head(url, ::strnlen(url, 8));
  int32_t schemePort = -1;
  const size_t skip = knownSchemePrefix(head, &schemePort);
  if (defaultPort != nullptr) *defaultPort = schemePort;
  return url + skip;
}

bool cleanupSockets() { return true; }

}  // namespace vutil
