// The STUN codec over hand-made datagrams: the request layout, and answers
// in the shapes old and new servers send (padding, attributes the client
// does not know, XOR-MAPPED-ADDRESS) plus malformed ones.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "net/p2p/stun/stun_message.h"

namespace vnet::p2p {
namespace {

std::string attr(uint16_t type, const std::string& value, bool pad = true) {
  std::string out;
  out.push_back(static_cast<char>(type >> 8));
  out.push_back(static_cast<char>(type));
  out.push_back(static_cast<char>(value.size() >> 8));
  out.push_back(static_cast<char>(value.size()));
  out += value;
  if (pad) out.append((4 - value.size() % 4) % 4, '\0');
  return out;
}

std::string address(uint16_t port, uint32_t ip) {
  return std::string{'\0',
                     '\x01',
                     static_cast<char>(port >> 8),
                     static_cast<char>(port),
                     static_cast<char>(ip >> 24),
                     static_cast<char>(ip >> 16),
                     static_cast<char>(ip >> 8),
                     static_cast<char>(ip)};
}

std::string message(uint16_t type, const std::string& attributes, const std::string& tid = std::string(16, 'T')) {
  std::string out;
  out.push_back(static_cast<char>(type >> 8));
  out.push_back(static_cast<char>(type));
  out.push_back(static_cast<char>(attributes.size() >> 8));
  out.push_back(static_cast<char>(attributes.size()));
  return out + tid + attributes;
}

bool parse(const std::string& datagram, StunMessage* m) {
  return parseStunMessage(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size(), m);
}

constexpr uint32_t kIp = 0xC6336407;  // 198.51.100.7

TEST(StunRequest, AlwaysTwentyEightBytesWithFreshIds) {
  struct Case {
    int test;
    uint8_t flags;
  };
  std::set<std::string> ids;
  for (const Case c : {Case{1, 0}, Case{2, 6}, Case{3, 2}, Case{1, 0}}) {
    StunMessage m;
    uint8_t out[2048];
    ASSERT_EQ(buildStunRequest(c.test, &m, out, sizeof out), kStunRequestSize);
    const std::string bytes(reinterpret_cast<const char*>(out), kStunRequestSize);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x00\x01\x00\x08", 4));
    EXPECT_EQ(bytes.substr(4, 16), std::string(m.transactionId.begin(), m.transactionId.end()));
    EXPECT_EQ(bytes.substr(20), std::string("\x00\x03\x00\x04\x00\x00\x00", 7) + static_cast<char>(c.flags));
    ids.insert(bytes.substr(4, 16));
  }
  EXPECT_EQ(ids.size(), 4u) << "two draws gave the same transaction id";
  StunMessage m;
  uint8_t out[2048];
  EXPECT_EQ(buildStunRequest(4, &m, out, sizeof out), -1);
  EXPECT_EQ(buildStunRequest(1, &m, out, 27), -1);
}

TEST(StunAnswer, DecodesTheShapesServersSend) {
  struct Case {
    const char* name;
    std::string datagram;
    bool decodes;
    bool hasAddress;
    uint16_t port;
  };
  const std::string mapped = attr(0x0001, address(4000, kIp));
  // XOR-MAPPED-ADDRESS of 198.51.100.7:4000 against the magic cookie.
  const std::string xorValue = address(4000 ^ 0x2112, kIp ^ kStunMagicCookie);
  const std::string cookieTid = std::string("\x21\x12\xA4\x42", 4) + std::string(12, 'c');
  const std::vector<Case> cases = {
      {"rfc3489", message(0x0101, mapped + attr(0x0004, address(3478, 1)) + attr(0x0005, address(3479, 2))), true, true,
       4000},
      // SOFTWARE of 19 bytes padded to 20, then the address: read after it.
      {"unpadded length before mapped", message(0x0101, attr(0x8022, std::string(19, 's')) + mapped), true, true, 4000},
      {"unknown comprehension-required type skipped", message(0x0101, attr(0x0026, "abcd") + mapped), true, true, 4000},
      {"xor only (0x0020)", message(0x0101, attr(0x0020, xorValue), cookieTid), true, true, 4000},
      {"xor only (0x8020)", message(0x0101, attr(0x8020, xorValue), cookieTid), true, true, 4000},
      {"mapped wins over xor", message(0x0101, attr(0x0020, address(1, 1)) + mapped), true, true, 4000},
      {"no address", message(0x0101, attr(0x8022, "abcd")), true, false, 0},
      {"empty", message(0x0101, ""), true, false, 0},
      {"last value unpadded at the end", message(0x0101, mapped + attr(0x8022, "abc", false)), true, true, 4000},
      {"address of 6 bytes", message(0x0101, attr(0x0001, address(4000, kIp).substr(0, 6))), false, false, 0},
      {"ipv6 family", message(0x0101, attr(0x0001, std::string("\x00\x02", 2) + address(4000, kIp).substr(2))), false,
       false, 0},
      {"attribute beyond the end", message(0x0101, std::string("\x00\x01\x00\x08", 4)), false, false, 0},
  };
  for (const Case& c : cases) {
    StunMessage m;
    EXPECT_EQ(parse(c.datagram, &m), c.decodes) << c.name;
    uint32_t ip = 0;
    uint16_t port = 0;
    EXPECT_EQ(stunMappedAddress(m, &ip, &port), c.hasAddress) << c.name;
    if (c.hasAddress) {
      EXPECT_EQ(ip, kIp) << c.name;
      EXPECT_EQ(port, c.port) << c.name;
    }
  }
}

TEST(StunAnswer, LengthAndHeaderChecks) {
  StunMessage m;
  EXPECT_FALSE(parse(std::string(19, '\0'), &m));
  std::string ok = message(0x0101, attr(0x0001, address(1, 2)));
  EXPECT_TRUE(parse(ok, &m));
  EXPECT_FALSE(parse(ok + "x", &m)) << "datagram longer than its length field";
  EXPECT_FALSE(parse(ok.substr(0, ok.size() - 1), &m));
  EXPECT_FALSE(parse(message(0x0101, "ab"), &m)) << "a partial attribute head";
}

TEST(StunAnswer, ErrorCodeAndUnknownAttributes) {
  StunMessage m;
  ASSERT_TRUE(parse(message(0x0111, attr(0x0009, std::string("\x00\x00\x04\xA4", 4) + "Unauthorized")), &m));
  EXPECT_EQ(m.type, kStunBindingErrorResponse);
  EXPECT_EQ(m.errorClass, 4);
  EXPECT_EQ(m.errorNumber, 164 % 100);
  EXPECT_EQ(m.errorReason, "Unauthorized");
  EXPECT_FALSE(parse(message(0x0111, attr(0x0009, "abc")), &m));
  ASSERT_TRUE(parse(message(0x0111, attr(0x000A, std::string("\x00\x26\x80\x22", 4))), &m));
  EXPECT_EQ(m.unknownCount, 2);
  EXPECT_EQ(m.unknownTypes[0], 0x0026);
  EXPECT_FALSE(parse(message(0x0111, attr(0x000A, std::string(20, '\0'))), &m)) << "more than 8 types";
  EXPECT_FALSE(parse(message(0x0101, attr(0x0003, "ab")), &m));
  EXPECT_FALSE(parse(message(0x0101, attr(0x0006, std::string(260, 'u'))), &m));
  EXPECT_FALSE(parse(message(0x0101, attr(0x0008, std::string(24, 'i'))), &m));
}

}  // namespace
}  // namespace vnet::p2p
