/*
 * Checks two pure functions: the mapping from kernel link types to adapter type numbers, and the
 * choice of a default gateway for each interface from route table text. The table is built in
 * memory in the kernel's format, so neither test depends on the machine's own interfaces or
 * routes.
 */
#include "platform/network_interfaces.h"

#include <arpa/inet.h>
#include <net/if_arp.h>
#include <netinet/in.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace vutil::platform {
namespace {

TEST(NetworkInterfaces, LinkTypesMapToAdapterTypes) {
  struct Case {
    int linkType;
    bool wireless;
    int type;
  };
  // The wireless flag decides between the two Ethernet rows, 6 or 71, while a radiotap link gives
  // 71 without it. Unlisted types, -1 included, share type 1 with loopback.
  const Case cases[] = {
      {ARPHRD_ETHER, false, 6},
      {ARPHRD_ETHER, true, 71},
      {ARPHRD_IEEE80211_RADIOTAP, false, 71},
      {ARPHRD_PPP, false, 23},
      {ARPHRD_LOOPBACK, false, 1},
      {ARPHRD_NONE, false, 1},
      {ARPHRD_TUNNEL, false, 1},
      {-1, false, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(adapterTypeOf(c.linkType, c.wireless), c.type) << c.linkType;
}

// The route table as the kernel prints it: each address's four bytes shown
// as one native-order word.
std::string routeWord(const char* dotted) {
  in_addr address{};
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(::inet_pton(AF_INET, dotted, &address), 1);
  char text[16];
  std::snprintf(text, sizeof text, "%08X", address.s_addr);
  return text;
}

TEST(NetworkInterfaces, DefaultGatewaysComeFromTheRouteTable) {
  const std::string zero = routeWord("0.0.0.0");
  // The gateway is given dotted and encoded here; destination and mask must arrive already
  // encoded. Flags are hexadecimal bits, 1 for up and 2 for gateway, so a usable default route has
  // 0003.
  auto row = [&](const char* name, const std::string& destination, const char* gateway, const char* flags,
                 const char* metric, const std::string& mask) {
    return std::string(name) + "\t" + destination + "\t" + routeWord(gateway) + "\t" + flags + "\t0\t0\t" + metric +
           "\t" + mask + "\t0\t0\t0\n";
  };
  const std::string table =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n" +
      row("eth0", zero, "192.0.2.1", "0003", "100", zero) +
      row("eth0", routeWord("192.0.2.0"), "0.0.0.0", "0001", "0", routeWord("255.255.255.0")) +
      row("eth0", zero, "192.0.2.254", "0003", "50", zero) +  // lower metric wins
      row("eth0", zero, "192.0.2.253", "0003", "50", zero) +  // a tie keeps the first
      row("eth1", routeWord("198.51.100.0"), "198.51.100.1", "0003", "0", routeWord("255.255.255.0")) +
      row("eth2", zero, "203.0.113.1", "0002", "0", zero) +  // not up
      row("eth3", zero, "203.0.113.9", "0001", "0", zero) +  // no gateway flag
      row("wlan0", zero, "198.51.100.1", "0003", "600", zero) +
      "eth4\tzz\t00000000\t0003\t0\t0\t0\t00000000\n"  // unreadable destination
      "eth5\t00000000\t0102\n"                         // cut short
      "\n" +
      row("eth6", zero, "203.0.113.2", "0003", "0", zero).substr(0, 40);  // the read stopped mid-line
  const auto gateways = defaultGatewaysFromRouteTable(table);
  // Only eth0 and wlan0 have a usable default route. For eth0, metric 50 replaces 100 and the
  // later 50 does not replace the first. The eth1 route leads to one network only, and the eth6
  // row ends after six of the mask's eight digits.
  ASSERT_EQ(gateways.size(), 2u);
  EXPECT_EQ(gateways.at("eth0"), "192.0.2.254");
  EXPECT_EQ(gateways.at("wlan0"), "198.51.100.1");
  EXPECT_TRUE(defaultGatewaysFromRouteTable("").empty());
}

}  // namespace
}  // namespace vutil::platform
