// The CoAP client's checks that need no peer: address validation, the
// answer rules and the whole-datagram cipher.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/aes.h"
#include "foundation/result_codes.h"
#include "net/aio/coap_answer_check.h"
#include "net/aio/coap_client.h"

namespace vnet::aio {
namespace {

constexpr uint8_t kToken[kCoapTokenLength] = {1, 2, 3, 4, 5, 6, 7, 8};

std::vector<uint8_t> datagram(uint8_t type, uint8_t code, uint16_t mid, const std::vector<uint8_t>& token,
                              const std::string& payload) {
  // Reserved up front: g++ 12 at -O2 mistakes growing a 4-byte vector for
  // an overflow (-Warray-bounds).
  std::vector<uint8_t> d;
  d.reserve(4 + token.size() + 1 + payload.size());
  d.push_back(static_cast<uint8_t>(0x40 | (type << 4) | token.size()));
  d.push_back(code);
  d.push_back(static_cast<uint8_t>(mid >> 8));
  d.push_back(static_cast<uint8_t>(mid));
  d.insert(d.end(), token.begin(), token.end());
  if (!payload.empty()) {
    d.push_back(0xFF);
    d.insert(d.end(), payload.begin(), payload.end());
  }
  return d;
}

const std::vector<uint8_t> kOurs(kToken, kToken + kCoapTokenLength);

vutil::AesParam cbcCipher() {
  vutil::AesParam p;
  for (int i = 0; i < 16; ++i) {
    p.key[i] = static_cast<uint8_t>(0xA0 + i);
    p.iv[i] = static_cast<uint8_t>(i);
  }
  p.mode = vutil::kAesModeCbc;
  p.padding = vutil::kAesPkcs7;
  return p;
}

TEST(CoapClientInit, RefusesWhatIsNotAnIpLiteralOrAPort) {
  struct Case {
    const char* host;
    int32_t port;
    bool ok;
  } cases[] = {
      {"127.0.0.1", 5683, true},  {"::1", 5683, true},           {"127.0.0.1", 65535, true},
      {"localhost", 5683, false}, {"device.local", 5683, false}, {"", 5683, false},
      {"256.1.1.1", 5683, false}, {"127.0.0.1", 65536, false},   {"127.0.0.1", -1, false},
  };
  for (const Case& c : cases) {
    auto client = CoAPClient::Create();
    auto error = client->Init(c.host, c.port);
    if (c.ok) {
      EXPECT_FALSE(error.has_value()) << c.host << ":" << c.port;
    } else {
      ASSERT_TRUE(error.has_value()) << c.host << ":" << c.port;
      EXPECT_EQ(*error, vutil::kErrInvalidAddress) << c.host << ":" << c.port;
    }
  }
}

TEST(CoapClientSend, RefusesWithoutInitOrBody) {
  auto client = CoAPClient::Create();
  EXPECT_EQ(client->Send("{}", 2), vutil::kErrNoTransport);
  ASSERT_FALSE(client->Init("127.0.0.1", 9).has_value());
  EXPECT_EQ(client->Send(nullptr, 3), vutil::kErrNoTransport);
  EXPECT_EQ(client->Send("x", -1), vutil::kErrNoTransport);
  // A refused Send leaves the client ready for a proper one.
  client->SetTimeout(0);
  EXPECT_EQ(client->Send("x", 1), 1);
  CoAPClient::JoinExchanges();
}

TEST(CoapClientSend, RefusesABodyBeyondTheSessionMtu) {
  auto client = CoAPClient::Create();
  ASSERT_FALSE(client->Init("127.0.0.1", 9).has_value());
  std::string body(kCoapSessionMtu, 'b');
  EXPECT_EQ(client->Send(body.data(), static_cast<int32_t>(body.size())), vutil::kErrTransportSetup);
}

TEST(CoapAnswerCheck, JudgesMessagesByIdTokenAndCode) {
  struct Step {
    std::vector<uint8_t> bytes;
    CoapVerdict verdict;
    int32_t error;
    std::string payload;
    bool needsAck;
  };
  const std::vector<uint8_t> other = {8, 7, 6, 5, 4, 3, 2, 1};
  const std::vector<uint8_t> prefix(kToken, kToken + 4);
  // One exchange, in order: the rules depend on the id seen before.
  const std::vector<Step> steps = {
      {datagram(2, 0x45, 10, other, "x"), CoapVerdict::kForeign, 0, "", false},
      {datagram(2, 0x45, 10, kOurs, "late"), CoapVerdict::kDuplicate, 0, "", false},  // id 10 again
      {datagram(2, 0x45, 11, prefix, "x"), CoapVerdict::kForeign, 0, "", false},
      {datagram(2, 0x45, 12, kOurs, "{\"ok\":1}"), CoapVerdict::kTaken, 0, "{\"ok\":1}", false},
      {datagram(0, 0x84, 13, kOurs, "Not Found"), CoapVerdict::kTaken, kErrCoapErrorAnswer, "Not Found", true},
      {datagram(0, 0x84, 13, kOurs, "Not Found"), CoapVerdict::kDuplicate, 0, "", true},
      {datagram(2, 0xA3, 14, kOurs, ""), CoapVerdict::kTaken, kErrCoapErrorAnswer, "", false},  // 5.03
      {datagram(2, 0x41, 15, kOurs, ""), CoapVerdict::kTaken, 0, "", false},                    // 2.01
      {{0x40, 0x01}, CoapVerdict::kUnreadable, 0, "", false},
      {{0x80, 0x45, 0, 16}, CoapVerdict::kUnreadable, 0, "", false},        // version 2
      {{0x48, 0x45, 0, 17, 1, 2}, CoapVerdict::kUnreadable, 0, "", false},  // token cut short
  };
  CoapAnswerCheck check;
  check.Reset(kToken);
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    CoapDatagramResult r = check.TakeDatagram(nullptr, s.bytes.data(), s.bytes.size());
    EXPECT_EQ(r.verdict, s.verdict) << "step " << i;
    EXPECT_EQ(r.error, s.error) << "step " << i;
    EXPECT_EQ(std::string(r.payload.begin(), r.payload.end()), s.payload) << "step " << i;
    EXPECT_EQ(r.needsAck, s.needsAck) << "step " << i;
  }
}

TEST(CoapAnswerCheck, OnlyAnEmptyResetOfOurRequestOrOfAnUnreadOneEndsIt) {
  constexpr uint16_t kRequest = 0x1234;
  const struct {
    std::vector<uint8_t> bytes;
    bool resets;
  } cases[] = {
      {datagram(3, 0, kRequest, {}, ""), true},
      {datagram(3, 0, 0, {}, ""), true},  // the peer could not read our header
      {datagram(3, 0, kRequest + 1, {}, ""), false},
      {datagram(3, 0, kRequest, kOurs, ""), false},  // a reset is empty
      {datagram(3, 0x45, kRequest, {}, ""), false},  // and has code 0.00
      {datagram(2, 0, kRequest, {}, ""), false},     // an empty ACK is no reset
      {{0x70, 0x00, 0x12, 0x34, 0xFF}, false},
      {{0x70, 0x00, 0x12}, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(coapResetsRequest(cases[i].bytes.data(), cases[i].bytes.size(), kRequest), cases[i].resets)
        << "case " << i;
  }
}

TEST(CoapAnswerCheck, DeciphersWholeDatagramsAndDropsWhatDoesNot) {
  const vutil::AesParam cipher = cbcCipher();
  const std::vector<uint8_t> clear = datagram(2, 0x84, 20, kOurs, "Not Found");
  std::vector<uint8_t> wire(clear.size() + 17);
  const int32_t n = coapEncipherDatagram(cipher, clear.data(), clear.size(), wire.data(), wire.size());
  ASSERT_GT(n, 0);
  wire.resize(static_cast<size_t>(n));

  CoapAnswerCheck check;
  check.Reset(kToken);
  // The clear text read as a ciphertext, and a wrong key, both fail to decipher.
  EXPECT_EQ(check.TakeDatagram(&cipher, clear.data(), clear.size()).verdict, CoapVerdict::kUnreadable);
  vutil::AesParam wrongKey = cipher;
  wrongKey.key[0] ^= 1;
  EXPECT_NE(check.TakeDatagram(&wrongKey, wire.data(), wire.size()).verdict, CoapVerdict::kTaken);
  check.Reset(kToken);
  CoapDatagramResult r = check.TakeDatagram(&cipher, wire.data(), wire.size());
  EXPECT_EQ(r.verdict, CoapVerdict::kTaken);
  EXPECT_EQ(r.error, kErrCoapErrorAnswer);
  EXPECT_EQ(std::string(r.payload.begin(), r.payload.end()), "Not Found");
}

TEST(CoapDatagramCipher, RoundTripsEveryModeAndRefusesShortRoom) {
  const std::vector<uint8_t> clear = datagram(0, 0x02, 1, kOurs, std::string(37, 'p'));
  struct Case {
    int32_t mode;
    int32_t padding;
  } cases[] = {{vutil::kAesModeEcb, 0},
               {vutil::kAesModeCbc, 0},
               {vutil::kAesModeCfb128, 1},
               {vutil::kAesModeOfb128, 1},
               {vutil::kAesModeCfb128, 0}};
  for (const Case& c : cases) {
    vutil::AesParam p = cbcCipher();
    p.mode = c.mode;
    p.padding = c.padding;
    std::vector<uint8_t> wire(clear.size() + 17);
    const int32_t n = coapEncipherDatagram(p, clear.data(), clear.size(), wire.data(), wire.size());
    ASSERT_GT(n, 0) << c.mode;
    EXPECT_NE(0, std::memcmp(wire.data(), clear.data(), clear.size())) << c.mode;
    std::vector<uint8_t> back(static_cast<size_t>(n) + 16);
    const int32_t m = coapDecipherDatagram(p, wire.data(), static_cast<size_t>(n), back.data(), back.size());
    ASSERT_EQ(m, static_cast<int32_t>(clear.size())) << c.mode;
    EXPECT_EQ(0, std::memcmp(back.data(), clear.data(), clear.size())) << c.mode;
  }
  vutil::AesParam p = cbcCipher();
  std::vector<uint8_t> small(clear.size() + 16);
  EXPECT_EQ(coapEncipherDatagram(p, clear.data(), clear.size(), small.data(), small.size()), -1);
  EXPECT_EQ(coapDecipherDatagram(p, clear.data(), clear.size(), small.data(), clear.size()), -1);
}

}  // namespace
}  // namespace vnet::aio
