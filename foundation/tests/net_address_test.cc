/*
 * Checks the address, MAC, port and URL helpers against tables of inputs and expected results, and
 * the building of adapter records against made-up interface facts. Most table texts go through
 * ExactText, which turns a read past the end into a sanitizer report. Outputs start with marker
 * values, so a test can tell an output that was left alone from one that was written. For parseUrl
 * the captured log is part of the result: one error line per refusal and none on success. The
 * adapter tests pass their own source function to queryNetworkAdapters, so they do not depend on
 * the machine's interfaces.
 */
#include "foundation/net_address.h"

#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/log.h"
#include "platform/network_interfaces.h"
#include "tests/support/test_support.h"

namespace vutil {
namespace {

// The text in a heap block of exactly its length with no terminator, so that
// a read past its end is an overrun the address sanitizer reports.
class ExactText {
 public:
  // An empty text is fine: new char[0] gives a valid pointer, and no bytes are copied.
  explicit ExactText(std::string_view text) : size_(text.size()), bytes_(new char[text.size()]) {
    std::memcpy(bytes_.get(), text.data(), text.size());
  }
  // The view points into the block, so it must not outlive this object.
  std::string_view view() const { return {bytes_.get(), size_}; }

 private:
  size_t size_;
  std::unique_ptr<char[]> bytes_;
};

using zeltest::LogCapture;

// Builds only the end of a logged line: level, tag, text, the colour reset and the line feed.
// Whatever precedes the level is left for the caller to cut off.
std::string errorLine(const std::string& text) { return "E/NetWork: " + text + "\x1b[0m\n"; }

// ---------------------------------------------------------------------------
// Address literals, ports and private ranges

TEST(NetAddress, LiteralsAreRecognisedByFamily) {
  struct Case {
    std::string text;
    bool v4;
    bool v6;
  };
  // Every text is checked against both families, and no row expects both. The row with the
  // embedded NUL gives its length of 11 explicitly, since a plain literal would end at the NUL and
  // pass as a valid address.
  const Case cases[] = {
      {"192.0.2.1", true, false},
      {"0.0.0.0", true, false},
      {"255.255.255.255", true, false},
      {"256.1.1.1", false, false},
      {"1.2.3", false, false},  // incomplete dotted forms are no literals
      {"1.2.3.4.5", false, false},
      {"1.2.3.4 ", false, false},
      {" 1.2.3.4", false, false},
      {"", false, false},
      {"localhost", false, false},
      {"::1", false, true},
      {"::", false, true},
      {"2001:db8::8a2e:370:7334", false, true},
      {"::ffff:192.0.2.1", false, true},
      {"[::1]", false, false},  // brackets belong to URLs, not to the literal
      {"[2001:db8::1]", false, false},
      {"2001:db8::1::2", false, false},
      {"fe80::1%eth0", false, false},
      {std::string("192.0.2.1\0x", 11), false, false},  // no prefix before a NUL counts
      {std::string(80, '1'), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    const ExactText text(c.text);
    EXPECT_EQ(isIPv4(text.view()), c.v4);
    EXPECT_EQ(isIPv6(text.view()), c.v6);
    // -7 is neither family value, so it reveals whether a refused text left the output untouched.
    int32_t family = -7;
    EXPECT_EQ(isValidIp(text.view(), &family), c.v4 || c.v6);
    EXPECT_EQ(family, c.v4 ? kAddressFamilyIPv4 : c.v6 ? kAddressFamilyIPv6 : -7);
    // The family output is optional; the answer must be the same without it.
    EXPECT_EQ(isValidIp(text.view()), c.v4 || c.v6);
  }
  // A view ends where its length says, even inside a longer text.
  const std::string longer = "192.0.2.123";
  EXPECT_TRUE(isIPv4(std::string_view(longer).substr(0, 9)));
  EXPECT_FALSE(isIPv4(std::string_view(longer).substr(0, 8)));
}

TEST(NetAddress, FamiliesMapToSocketFamiliesOnlyAtTheBoundary) {
  // These numbers are the library's own and stay fixed whatever the platform uses. On Linux
  // AF_INET6 is 10, so passing 23 straight to a socket call would name the wrong family.
  EXPECT_EQ(kAddressFamilyIPv4, 2);
  EXPECT_EQ(kAddressFamilyIPv6, 23);
  EXPECT_EQ(socketAddressFamily(kAddressFamilyIPv4), AF_INET);
  EXPECT_EQ(socketAddressFamily(kAddressFamilyIPv6), AF_INET6);
  EXPECT_EQ(socketAddressFamily(AF_INET6), AF_UNSPEC);  // 10 is not a library family
  EXPECT_EQ(libraryAddressFamily(AF_INET), kAddressFamilyIPv4);
  EXPECT_EQ(libraryAddressFamily(AF_INET6), kAddressFamilyIPv6);
  // An unknown family becomes 0 in this direction, and AF_UNSPEC in the other.
  EXPECT_EQ(libraryAddressFamily(AF_UNIX), 0);
}

TEST(NetAddress, PortsAreValidBelow65536) {
  // Port 0 counts as valid; a caller that needs a real destination port has to exclude it itself.
  EXPECT_TRUE(isValidPort(0));
  EXPECT_TRUE(isValidPort(65535));
  EXPECT_FALSE(isValidPort(65536));
  EXPECT_FALSE(isValidPort(UINT32_MAX));
  // A negative port converted to unsigned becomes a huge value, so it is refused by the same upper
  // bound.
  EXPECT_FALSE(isValidPort(static_cast<uint32_t>(-1)));
}

TEST(NetAddress, PrivateRangesHaveExactBoundaries) {
  struct Case {
    const char* text;
    bool isPrivate;
  };
  const Case cases[] = {
      {"9.255.255.255", false},
      {"10.0.0.0", true},
      {"10.255.255.255", true},
      {"11.0.0.0", false},
      {"172.15.255.255", false},
      {"172.16.0.0", true},
      {"172.31.255.255", true},
      {"172.32.0.0", false},
      {"192.167.255.255", false},
      {"192.168.0.0", true},
      {"192.168.255.255", true},
      {"192.169.0.0", false},
      {"198.51.100.2", false},
      {"10.1", false},
      {"host.test", false},
      {"::ffff:10.0.0.1", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const ExactText text(c.text);
    EXPECT_EQ(isPrivateIPv4(text.view()), c.isPrivate) << c.text;
  }
}

// ---------------------------------------------------------------------------
// MAC address texts

TEST(NetAddress, MacToStringFormatsUpperCaseGroups) {
  struct Case {
    uint64_t mac;
    char separator;
    const char* text;
  };
  // The highest of the six bytes is written first, and zero bytes keep both digits. Values that
  // need more than 48 bits give an empty text instead of being cut to the low six bytes.
  const Case cases[] = {
      {0x0123456789ABull, '-', "01-23-45-67-89-AB"},
      {0x0123456789ABull, ':', "01:23:45:67:89:AB"},
      {0x0123456789ABull, '.', "01:23:45:67:89:AB"},  // any other separator gives ':'
      {0, '-', "00-00-00-00-00-00"},
      {0xFFFFFFFFFFFFull, ':', "FF:FF:FF:FF:FF:FF"},
      {0x1000000000000ull, ':', ""},  // bit 48 set
      {0x8000000000000000ull, '-', ""},
      {UINT64_MAX, ':', ""},
  };
  // std::hex affects only the value printed when a row fails.
  for (const auto& c : cases) EXPECT_EQ(macToString(c.mac, c.separator), c.text) << std::hex << c.mac;
}

TEST(NetAddress, MacFromStringAcceptsOnlySixPairs) {
  struct Case {
    const char* text;
    // 0 is the result for a malformed text, so callers cannot tell one from an all-zero address.
    uint64_t mac;
  };
  const Case cases[] = {
      {"01:23:45:67:89:ab", 0x0123456789ABull},
      {"01-23-45-67-89-AB", 0x0123456789ABull},
      {"01-23:45-67:89-aB", 0x0123456789ABull},  // mixed separators and case
      {"ff:ff:ff:ff:ff:ff", 0xFFFFFFFFFFFFull},
      {"", 0},
      {"1:23:45:67:89:ab", 0},      // a group of one digit
      {"01:23:45:67:89:a", 0},      // the last group short
      {"012:34:56:78:9a:bc", 0},    // a group of three digits
      {"01:23:45:67:89:ab:", 0},    // trailing separator
      {"01:23:45:67:89:ab:cd", 0},  // a seventh group
      {"01:23:45:67:89", 0},        // five groups
      {":01:23:45:67:89:ab", 0},    // leading separator
      {"01::23:45:67:89:ab", 0},    // empty group
      {"0g:23:45:67:89:ab", 0},     // not hex
      {"01 23 45 67 89 ab", 0},     // blanks are no separators
      {"01:23:45:67:89:ab ", 0},    // nothing may follow
      {"0123456789ab", 0},          // no separators
      {"01.23.45.67.89.ab", 0},
  };
  for (const auto& c : cases) {
    const ExactText text(c.text);
    EXPECT_EQ(macFromString(text.view()), c.mac) << c.text;
  }
  // Both separators must survive the round trip. The value 1 checks that leading zero bytes are
  // written out, as "00-00-00-00-00-01", since the parser insists on six pairs.
  for (const uint64_t mac : {0x020000000001ull, 0xA1B2C3D4E5F6ull, 0x000000000001ull}) {
    EXPECT_EQ(macFromString(macToString(mac, '-')), mac);
    EXPECT_EQ(macFromString(macToString(mac, ':')), mac);
  }
}

// ---------------------------------------------------------------------------
// parseHostPort and stripUrlScheme

TEST(NetAddress, ParseHostPortSplitsSchemeHostAndPort) {
  struct Case {
    std::string address;
    int32_t defaultPort;
    std::string host;
    int32_t port;
  };
  const Case cases[] = {
      {"rtsp://192.0.2.5", 9000, "192.0.2.5", 554},  // scheme port wins over the default
      {"RTSP://cam.test:8554", 9000, "cam.test", 8554},
      {"http://relay.test", 1, "relay.test", 80},
      {"HtTpS://relay.test", 1, "relay.test", 443},
      {"https://relay.test:7443", 1, "relay.test", 7443},
      {"relay.test", 8080, "relay.test", 8080},
      {"relay.test:1234567", 8080, "relay.test", 12345},  // cut to five digits
      {"relay.test:65536", 8080, "relay.test", 65536},    // no range check here
      {"relay.test:0", 8080, "relay.test", 0},
      {"relay.test:", 8080, "relay.test", 8080},
      {"relay.test:abc", 8080, "relay.test", 8080},
      {"relay.test:-1", 8080, "relay.test", 8080},
      {"relay.test:12ab", 8080, "relay.test", 12},
      {"http://relay.test/path", 5, "relay.test", 80},  // a path or query ends the host
      {"https://relay.test:8443/relayservice?x=1", 5, "relay.test", 8443},
      {"relay.test?a:1", 5, "relay.test", 5},
      {"relay.test/p:99", 5, "relay.test", 5},  // a ':' in the path is no port
      {"http://relay.test:81/path", 5, "relay.test", 81},
      {"ftp://relay.test:21", 5, "ftp", 5},  // unknown scheme: ':' ends the host
      {"http:/", 5, "http", 5},
      {"https:/", 5, "https", 5},
      {"http://", 5, "", 80},
      {"", 7, "", 7},
      {":99", 7, "", 99},
      {std::string(64, 'a') + ":8080", 7, std::string(64, 'a'), 8080},
      {std::string(70, 'a') + ":8080", 7, std::string(70, 'a'), 8080},  // no longer cut at 64
      {std::string(253, 'a') + ":8080", 7, std::string(253, 'a'), 8080},
      {"rtsp://" + std::string(64, 'b') + "x123", 7, std::string(64, 'b') + "x123", 554},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("address \"" + c.address + "\"");
    const ExactText text(c.address);
    std::string host = "unset";
    int32_t port = -99;
    // Every row succeeds, even those with an empty host, so success alone does not promise a host
    // to connect to.
    EXPECT_TRUE(parseHostPort(text.view(), c.defaultPort, &host, &port));
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
  }

  // Fresh markers for the refused calls below; none of them may write to either output.
  std::string host = "unset";
  int32_t port = -99;
  EXPECT_FALSE(parseHostPort("cam.test:80", 1, nullptr, &port));
  EXPECT_FALSE(parseHostPort("cam.test:80", 1, &host, nullptr));
  // A host longer than a DNS name would otherwise reach the connect and the
  // credentials sent there.
  EXPECT_FALSE(parseHostPort("https://" + std::string(254, 'a') + ":443", 1, &host, &port));
  // Covers the missing-output calls as well as the long host: 253 characters pass in the table
  // above, 254 are refused before anything is stored.
  EXPECT_EQ(host, "unset");
  EXPECT_EQ(port, -99);
}

TEST(NetAddress, StripUrlSchemeSkipsKnownPrefixesOnly) {
  struct Case {
    const char* url;
    size_t skipped;
    int32_t port;
  };
  // The scheme matches in any case but needs both slashes. -1 reports that no scheme was found,
  // and then nothing is skipped.
  const Case cases[] = {
      {"http://a.test/x", 7, 80},
      {"HTTP://a.test", 7, 80},
      {"https://a.test", 8, 443},
      {"hTTpS://", 8, 443},
      {"rtsp://cam:554", 7, 554},
      {"ftp://a.test", 0, -1},
      {"http:/a", 0, -1},
      {"https:/", 0, -1},
      {"http", 0, -1},
      {"", 0, -1},
      {"a.test", 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const ExactText text(c.url);
    int32_t port = 12345;
    const std::string_view rest = stripUrlScheme(text.view(), &port);
    // Compares addresses, not characters: a copy with equal text would fail.
    EXPECT_EQ(rest.data(), text.view().data() + c.skipped);  // a view into the caller's text
    EXPECT_EQ(rest.size(), text.view().size() - c.skipped);
    EXPECT_EQ(port, c.port);

    // Reset so that the pointer form cannot pass on the value left by the view form.
    port = 12345;
    // With char pointers EXPECT_EQ compares the addresses, so this too requires a position inside
    // the caller's text.
    EXPECT_EQ(stripUrlScheme(c.url, &port), c.url + c.skipped);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(stripUrlScheme(c.url), c.url + c.skipped);
  }
  int32_t port = 12345;
  // A null text comes back as null, and the port output is still set, to -1.
  EXPECT_EQ(stripUrlScheme(static_cast<const char*>(nullptr), &port), nullptr);
  EXPECT_EQ(port, -1);
}

// ---------------------------------------------------------------------------
// parseUrl

TEST(NetAddress, ParseUrlSplitsHostPortAndPath) {
  struct Case {
    std::string url;
    bool ok;
    std::string host;  // "unset" when left alone
    int32_t port;      // 7 when left alone
    std::string path;  // "unset" when left alone
    std::string log;   // the one error line, or empty for none
  };
  const Case cases[] = {
      // Names keep their scheme; the path runs from the first '/' to the end, query included.
      {"https://api.example.test:8443/v1/list?x=1&y=2", true, "https://api.example.test", 8443, "/v1/list?x=1&y=2", ""},
      {"http://name.test", true, "http://name.test", 7, "unset", ""},
      {"http://name.test/", true, "http://name.test", 7, "/", ""},
      // IP literals come bare; without ':' the port is left alone.
      {"http://192.0.2.7:80/a", true, "192.0.2.7", 80, "/a", ""},
      {"http://192.0.2.7/a", true, "192.0.2.7", 7, "/a", ""},
      {"https://192.0.2.7", true, "192.0.2.7", 7, "unset", ""},
      {"http://192.0.2", true, "http://192.0.2", 7, "unset", ""},  // not a literal: a name
      // Bracketed IPv6 literals.
      {"https://[2001:db8::1]:8443/x?y", true, "2001:db8::1", 8443, "/x?y", ""},
      {"http://[::1]", true, "::1", 7, "unset", ""},
      {"http://[::1]/p", true, "::1", 7, "/p", ""},
      {"http://[::1]:/p", false, "::1", 7, "unset", "after \":\", port is null"},
      {"http://[::1", false, "unset", 7, "unset", "Invalid IPv6 host"},
      {"http://[::1/]", false, "unset", 7, "unset", "Invalid IPv6 host"},
      {"http://[::1]x/", false, "unset", 7, "unset", "Invalid IPv6 host"},
      {"http://[name.test]/", false, "unset", 7, "unset", "Invalid IPv6 host"},
      {"http://[]/", false, "unset", 7, "unset", "Invalid IPv6 host"},
      // An unbracketed IPv6 literal: its first ':' is the port colon.
      {"http://::1/", false, "unset", 7, "unset", "domain is null"},
      {"http://fe80::1/", false, "http://fe80", 7, "unset", "Invalid port: :1"},
      // Empty hosts.
      {"http://:80/", false, "unset", 7, "unset", "domain is null"},
      {"https:///p", false, "unset", 7, "unset", "domain is null"},
      {"http://", false, "unset", 7, "unset", "domain is null"},
      // Port texts.
      {"http://h.test:/p", false, "http://h.test", 7, "unset", "after \":\", port is null"},
      {"http://h.test:", false, "http://h.test", 7, "unset", "after \":\", port is null"},
      {"http://h.test:abc/p", false, "http://h.test", 7, "unset", "Invalid port: abc"},
      {"http://h.test:+/p", false, "http://h.test", 7, "unset", "Invalid port: +"},
      {"http://h.test: 80/p", true, "http://h.test", 80, "/p", ""},
      {"http://h.test:80abc", true, "http://h.test", 80, "unset", ""},
      {"http://h.test:-5", true, "http://h.test", -5, "unset", ""},
      {"http://h.test:2147483647", true, "http://h.test", INT32_MAX, "unset", ""},
      {"http://h.test:-2147483648", true, "http://h.test", INT32_MIN, "unset", ""},
      {"http://h.test:2147483648", false, "http://h.test", 7, "unset", "Invalid port: 2147483648"},
      {"http://h.test:99999999999999999999999/", false, "http://h.test", 7, "unset",
       "Invalid port: 99999999999999999999999"},
      // A ':' after the first '/' belongs to the path.
      {"http://h.test/p?t=a:b", true, "http://h.test", 7, "/p?t=a:b", ""},
      {"http://192.0.2.7/:80", true, "192.0.2.7", 7, "/:80", ""},
      // Prefixes: exact case, http and https only.
      {"HTTP://h.test", false, "unset", 7, "unset", "Incomplete or incorrect prefix"},
      {"Https://h.test", false, "unset", 7, "unset", "Incomplete or incorrect prefix"},
      {"rtsp://h.test:554/", false, "unset", 7, "unset", "Incomplete or incorrect prefix"},
      {"http:/h.test", false, "unset", 7, "unset", "Incomplete or incorrect prefix"},
      {"h.test:80", false, "unset", 7, "unset", "Incomplete or incorrect prefix"},
      {"", false, "unset", 7, "unset", "Incomplete or incorrect prefix"},
  };
  LogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE("url \"" + c.url + "\"");
    // One capture serves all rows, so the lines of the previous row have to go first.
    log.Clear();
    const ExactText text(c.url);
    std::string host = "unset";
    int32_t port = 7;
    std::string path = "unset";
    EXPECT_EQ(parseUrl(text.view(), &host, &port, &path), c.ok);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(path, c.path);
    if (c.log.empty()) {
      EXPECT_TRUE(log.Lines().empty());
    } else {
      // An assertion rather than an expectation, because the next line reads element 0.
      ASSERT_EQ(log.Lines().size(), 1u);
      const std::string line = log.Lines()[0];
      const std::string expected = errorLine(c.log);
      // Compares only the tail, as the start of the line is not predictable. The min keeps the
      // unsigned subtraction from wrapping when the line is shorter than the expected text; the
      // whole line is then compared and the check fails.
      EXPECT_EQ(line.substr(line.size() - std::min(line.size(), expected.size())), expected);
    }
  }
}

TEST(NetAddress, ParseUrlChecksOnlyTheOutputsAsked) {
  LogCapture log;
  int32_t port = 7;
  // Without a host output an empty host is not examined.
  EXPECT_TRUE(parseUrl("http://:81/p", nullptr, &port, nullptr));
  // The port is still parsed although the host before it is empty and was not asked for.
  EXPECT_EQ(port, 81);
  // Without a port output a bad port text is not examined.
  std::string host;
  std::string path;
  EXPECT_TRUE(parseUrl("http://h.test:bad/p", &host, nullptr, &path));
  EXPECT_EQ(host, "http://h.test");
  // The ignored port text must not keep the path from being found: it starts at the first '/'
  // after "bad".
  EXPECT_EQ(path, "/p");
  EXPECT_TRUE(parseUrl("https://h.test", nullptr, nullptr, nullptr));
  EXPECT_TRUE(log.Lines().empty());
  // The prefix is always checked.
  EXPECT_FALSE(parseUrl("ftp://h.test", nullptr, nullptr, nullptr));
  // The log was empty just above, so this one line comes from the refused prefix, even with no
  // outputs asked for.
  EXPECT_EQ(log.Lines().size(), 1u);
}

TEST(NetAddress, TruncatedInputsAreReadOnlyInsideTheirBounds) {
  // Every prefix of each text, in a block of exactly its length: the address
  // sanitizer reports any read past the end.
  const std::string texts[] = {
      "https://[2001:db8::1]:8443/p?q=a:b",
      "http://relay.example.test:65535/path",
      "rtsp://192.0.2.1:554",
      "01-23-45-67-89-AB",
      "::ffff:192.0.2.1",
  };
  LogCapture log;  // keep the expected failure lines off the console
  for (const auto& full : texts) {
    // Both ends are included, so the empty text and the full text are tried too.
    for (size_t n = 0; n <= full.size(); ++n) {
      const ExactText text(std::string_view(full).substr(0, n));
      std::string host;
      int32_t port = 0;
      std::string path;
      const bool ok = parseUrl(text.view(), &host, &port, &path);
      if (n < 7) {
        EXPECT_FALSE(ok) << n;
      }
      // A URL cut before its path succeeds with path still empty, so the first character is looked
      // at only when there is one.
      if (ok && !path.empty()) {
        EXPECT_EQ(path[0], '/');
      }
      // The result is ignored because some cuts may be refused. Either way the host, whether
      // stored here or left over from parseUrl, must stay within 253 characters.
      parseHostPort(text.view(), 1, &host, &port);
      EXPECT_LE(host.size(), 253u);
      int32_t family = 0;
      // This call and the next two are made only for the memory they read; the tables above check
      // their results.
      isValidIp(text.view(), &family);
      isPrivateIPv4(text.view());
      macFromString(text.view());
      const std::string_view rest = stripUrlScheme(text.view(), &port);
      // Together these two say that the rest is a tail of the input: it starts no earlier than the
      // text and ends exactly where the text ends.
      EXPECT_GE(rest.data(), text.view().data());
      EXPECT_EQ(rest.data() + rest.size(), text.view().data() + text.view().size());
    }
  }
  // The NUL-terminated form stops at the terminator of a short text.
  for (const char* shortText : {"", "h", "ht", "http:/", "https:/"}) {
    // The block includes the terminator and nothing after it, so comparing a full prefix without
    // stopping at the NUL would run out of bounds.
    const size_t n = std::strlen(shortText) + 1;
    std::unique_ptr<char[]> exact(new char[n]);
    std::memcpy(exact.get(), shortText, n);
    // None of these texts holds a complete prefix, so the pointer must come back unmoved.
    EXPECT_EQ(stripUrlScheme(exact.get()), exact.get());
  }
}

// ---------------------------------------------------------------------------
// Adapter records from interface facts

platform::InterfaceFacts facts(const std::string& name, unsigned index, std::array<uint8_t, 6> mac, int type,
                               std::vector<platform::InterfaceIPv4> ipv4, const std::string& gateway) {
  // A mac argument of {} arrives as six zero bytes, which the rows for interfaces without a
  // hardware address rely on.
  platform::InterfaceFacts f;
  f.name = name;
  f.index = index;
  f.mac = mac;
  f.adapterType = type;
  f.ipv4 = std::move(ipv4);
  f.gateway = gateway;
  return f;
}

TEST(NetworkAdapters, RecordsFollowTheInterfacesAndAreAppended) {
  const std::vector<platform::InterfaceFacts> interfaces = {
      facts("eth0", 2, {0x02, 0x00, 0x5e, 0x10, 0xab, 0x0a}, platform::kAdapterTypeEthernet,
            {{"192.0.2.10", "255.255.255.0"}, {"0.0.0.0", "0.0.0.0"}, {"203.0.113.5", "255.255.255.128"}}, "192.0.2.1"),
      facts("wlan0", 3, {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5}, platform::kAdapterTypeIeee80211,
            {{"0.0.0.0", "255.0.0.0"}}, "192.0.2.1"),                  // only "0.0.0.0": not listed
      facts("dummy0", 4, {}, platform::kAdapterTypeEthernet, {}, ""),  // no IPv4 at all
      facts("tun0", 5, {}, platform::kAdapterTypeOther, {{"198.51.100.9", "255.255.255.255"}}, ""),
      facts("ppp0", 6, {}, platform::kAdapterTypePpp, {{"198.51.100.77", "255.255.255.255"}}, "198.51.100.1"),
  };
  // One record is present beforehand, so that a query which cleared or overwrote the list would be
  // noticed.
  std::vector<NetworkAdapter> adapters(1);
  adapters[0].name = "already there";

  // The second argument stands in for the system's interface reader; it fills the list and returns
  // whether that worked.
  ASSERT_TRUE(queryNetworkAdapters(&adapters, [&](std::vector<platform::InterfaceFacts>* out) {
    *out = interfaces;
    return true;
  }));
  // The existing record plus the three listed interfaces.
  ASSERT_EQ(adapters.size(), 4u);
  EXPECT_EQ(adapters[0].name, "already there");

  const NetworkAdapter& eth = adapters[1];
  EXPECT_EQ(eth.name, "eth0");
  EXPECT_EQ(eth.description, "eth0");
  // Adapter records carry lower-case digits, unlike macToString, so the two texts cannot be
  // compared directly for the same address.
  EXPECT_EQ(eth.mac, "02:00:5e:10:ab:0a");
  // The types are compared with plain numbers, not with the platform constants used as input, so a
  // changed constant fails here.
  EXPECT_EQ(eth.type, 6);
  ASSERT_EQ(eth.addresses.size(), 2u);
  EXPECT_EQ(eth.addresses[0].ip, "192.0.2.10");
  EXPECT_EQ(eth.addresses[0].mask, "255.255.255.0");
  EXPECT_EQ(eth.addresses[0].gateway, "192.0.2.1");
  EXPECT_EQ(eth.addresses[1].ip, "203.0.113.5");
  EXPECT_EQ(eth.addresses[1].mask, "255.255.255.128");
  EXPECT_EQ(eth.addresses[1].gateway, "192.0.2.1");

  const NetworkAdapter& tun = adapters[2];
  EXPECT_EQ(tun.name, "tun0");
  // Six zero bytes are written out as an address, not as an empty text.
  EXPECT_EQ(tun.mac, "00:00:00:00:00:00");
  EXPECT_EQ(tun.type, 1);
  ASSERT_EQ(tun.addresses.size(), 1u);
  EXPECT_EQ(tun.addresses[0].gateway, "0.0.0.0");

  EXPECT_EQ(adapters[3].name, "ppp0");
  EXPECT_EQ(adapters[3].type, 23);

  // A second query appends again rather than replacing.
  ASSERT_TRUE(queryNetworkAdapters(&adapters, [&](std::vector<platform::InterfaceFacts>* out) {
    *out = interfaces;
    return true;
  }));
  // The four records from before plus the same three again; duplicates are not merged, so a caller
  // wanting a fresh list must clear it first.
  EXPECT_EQ(adapters.size(), 7u);
}

TEST(NetworkAdapters, AFailedSourceAppendsNothing) {
  std::vector<NetworkAdapter> adapters(2);
  // The source delivers one usable interface and then reports failure, so a query that converted
  // the facts before looking at the result would append a record.
  EXPECT_FALSE(queryNetworkAdapters(&adapters, [](std::vector<platform::InterfaceFacts>* out) {
    out->push_back(facts("eth0", 2, {}, 6, {{"192.0.2.10", "255.255.255.0"}}, ""));
    return false;
  }));
  EXPECT_EQ(adapters.size(), 2u);
  // A source that succeeds with no interfaces is a success, not an error, and leaves the list as
  // it was.
  EXPECT_TRUE(queryNetworkAdapters(&adapters, [](std::vector<platform::InterfaceFacts>*) { return true; }));
  EXPECT_EQ(adapters.size(), 2u);
  // A missing output list or an empty source function is answered with false.
  EXPECT_FALSE(queryNetworkAdapters(nullptr));
  EXPECT_FALSE(queryNetworkAdapters(&adapters, nullptr));
}

}  // namespace
}  // namespace vutil
