// Address, adapter and URL helpers of the network code: the local adapter
// list, tests for address literals, MAC address texts, and the splitting of
// server addresses and URLs.
//
// Address families travel through the library as its own numbers,
// kAddressFamilyIPv4 (2) and kAddressFamilyIPv6 (23); socketAddressFamily
// turns them into AF_INET / AF_INET6 where a socket is made.
//
// Every parser here reads only inside the text it is given (a string_view
// need not be NUL-terminated) and answers malformed text with its documented
// failure value; none throws.
//
// Thread safety: every function may be called from any thread; none keeps
// state or takes a lock. Outputs belong to the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network_interfaces.h"
#include "platform/socket_error.h"

namespace vutil {

inline constexpr int32_t kAddressFamilyIPv4 = 2;
inline constexpr int32_t kAddressFamilyIPv6 = 23;

// AF_INET or AF_INET6 for a library family; AF_UNSPEC for any other number.
int socketAddressFamily(int32_t family);
// The library family of AF_INET or AF_INET6; 0 for any other number.
int32_t libraryAddressFamily(int socketFamily);

struct AdapterAddress {
  std::string ip;
  std::string mask;
  std::string gateway;  // the adapter's default gateway; "0.0.0.0" when it has none
};

struct NetworkAdapter {
  std::vector<AdapterAddress> addresses;
  std::string mac;          // "%02x:%02x:%02x:%02x:%02x:%02x"
  std::string description;  // the interface name: Linux keeps no other readable name
  std::string name;         // the interface name, as packet-capture devices are named
  int32_t type = platform::kAdapterTypeOther;
};

// Appends to *adapters one record per interface that has at least one IPv4
// address other than "0.0.0.0", in the interfaces' order, with the addresses
// in theirs ("0.0.0.0" entries skipped). Nothing already in *adapters is
// touched.
void appendNetworkAdapters(const std::vector<platform::InterfaceFacts>& interfaces,
                           std::vector<NetworkAdapter>* adapters);

// Where the interface facts come from: platform::readNetworkInterfaces, or
// a list of a test's own.
using InterfaceSource = std::function<bool(std::vector<platform::InterfaceFacts>*)>;

// The machine's adapters (loopback excluded), appended to *adapters. False
// when the interface list cannot be read (nothing is appended then); true
// otherwise, also when no adapter qualifies.
bool queryNetworkAdapters(std::vector<NetworkAdapter>* adapters);
bool queryNetworkAdapters(std::vector<NetworkAdapter>* adapters, const InterfaceSource& source);

// Literal tests by inet_pton: a host name, an incomplete dotted address, a
// bracketed "[::1]" or a text with a NUL in it is not a literal.
// isValidIp tries IPv4 first, then IPv6, and writes *family only on success.
bool isValidIp(std::string_view text, int32_t* family = nullptr);
bool isIPv4(std::string_view text);
bool isIPv6(std::string_view text);
bool isValidPort(uint32_t port);  // below 65536
// An IPv4 literal in 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16.
bool isPrivateIPv4(std::string_view text);

// "AA-BB-CC-DD-EE-FF" when separator is '-', else "AA:BB:CC:DD:EE:FF"
// (upper case, the first group from bits 47..40); "" for 2^48 and above.
std::string macToString(uint64_t mac, char separator);
// Six groups of exactly two hex digits (either case) joined by '-' or ':'
// (mixed allowed), the first group into bits 47..40; 0 for any other text.
uint64_t macFromString(std::string_view text);

// Splits "[scheme://]host[:port][/path][?query]". A case-insensitive
// "http://", "https://" or "rtsp://" is skipped and supplies port 80, 443 or
// 554. The host is the text up to the first ':', '/' or '?'; the port is up
// to five digits after a ':' that ends the host. Without a port the scheme's
// port applies, or defaultPort when there is no known scheme. False, with
// nothing written, when an output is missing or the host is longer than the
// 253 characters a DNS name can have.
bool parseHostPort(std::string_view address, int32_t defaultPort, std::string* host, int32_t* port);

// Splits "http(s)://host[:port][/path]" (exact-case scheme). A host name
// keeps its scheme prefix ("https://example.test"); an IP literal is given
// bare, and an IPv6 literal may be written in brackets ("[2001:db8::1]").
// A ':' after the first '/' belongs to the path. The port text is read as a
// decimal integer (blanks and a sign allowed, stopping at the first
// non-digit). Each output may be null; *port and *path are left as they are
// when the URL has no port or no path. Failures log under "NetWork" and
// return false; outputs may then be partly written.
bool parseUrl(std::string_view url, std::string* host, int32_t* port, std::string* path);

// The text after a case-insensitive "http://" (port 80), "https://" (443)
// or "rtsp://" (554); otherwise the whole text and port -1. The view points
// into url.
std::string_view stripUrlScheme(std::string_view url, int32_t* defaultPort = nullptr);
// The same for a NUL-terminated text; a null url gives null and port -1.
const char* stripUrlScheme(const char* url, int32_t* defaultPort = nullptr);

using platform::lastSocketError;

// Linux needs no process-wide socket start-up, so there is nothing to stop:
// always true.
bool cleanupSockets();

}  // namespace vutil
