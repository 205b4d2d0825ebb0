// The STUN client against servers the test plays itself on loopback: the
// retransmission schedule on the manual clock, answers it must drop, and
// answers that must fail rather than report an address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/result_codes.h"
#include "net/aio/manager.h"
#include "net/p2p/stun/stun_client.h"
#include "tests/support/stun_peers.h"
#include "tests/support/test_support.h"

namespace vnet::p2p {
namespace {

using zeltest::LoopbackUdpSocket;

std::string be16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }

std::string attr(uint16_t type, const std::string& value) { return be16(type) + be16(value.size()) + value; }

std::string mappedAttr(uint16_t port, uint32_t ip) {
  return attr(0x0001, std::string("\x00\x01", 2) + be16(port) + be16(static_cast<uint16_t>(ip >> 16)) +
                          be16(static_cast<uint16_t>(ip)));
}

// An answer to request with its transaction id (or another one).
std::string answerTo(const std::string& request, uint16_t type, const std::string& attributes, bool foreignId = false) {
  std::string tid = request.substr(4, 16);
  if (foreignId) tid[0] = static_cast<char>(tid[0] ^ 0x55);
  return be16(type) + be16(attributes.size()) + tid + attributes;
}

class StunClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vnet::aio::createAioManagers(); }

  void SetUp() override { ASSERT_GE(server_.fd(), 0); }

  // The request the server received (with the client's port).
  std::string Received(int timeoutMs = 3000) {
    std::string datagram;
    uint16_t from = 0;
    if (!server_.Receive(&datagram, &from, timeoutMs)) return std::string();
    clientPort_ = from;
    return datagram;
  }

  // Steps until the result is not "in progress" (real time bound).
  int StepToEnd(StunClient& client, std::string& ip, int& port) {
    int result = kStunInProgress;
    zeltest::waitFor([&] { return (result = client.GetMappedAddress(ip, port)) != kStunInProgress; }, 5000);
    return result;
  }

  vutil::ManualClock clock_;
  vutil::ScopedClockOverride clockOverride_{clock_};
  LoopbackUdpSocket server_;
  uint16_t clientPort_ = 0;
};

TEST_F(StunClientTest, SilentServerScheduleThenNoAnswer) {
  struct Case {
    int mode;
    std::vector<int64_t> waits;
  };
  const std::vector<Case> cases = {
      {0, {100, 200, 400, 800, 1600, 1600, 1600, 1600, 1600}},
      {1, {300, 300, 300, 300, 300, 300, 300}},
  };
  for (const Case& c : cases) {
    auto client = makeStunClient(c.mode);
    ASSERT_EQ(client->SetServer("127.0.0.1", server_.port()), 0);
    std::string ip;
    int port = 0;
    std::string first;
    int64_t total = 0;
    for (size_t i = 0; i < c.waits.size(); ++i) {
      ASSERT_EQ(client->GetMappedAddress(ip, port), kStunInProgress);
      const std::string request = Received();
      ASSERT_EQ(request.size(), static_cast<size_t>(kStunRequestSize)) << "send " << i;
      EXPECT_EQ(request.substr(0, 4), std::string("\x00\x01\x00\x08", 4));
      EXPECT_EQ(request.substr(20), std::string("\x00\x03\x00\x04\x00\x00\x00\x00", 8));
      if (i == 0) first = request;
      EXPECT_EQ(request, first) << "a retransmission keeps its transaction id";
      EXPECT_EQ(client->GetNextTimeout(), c.waits[i]) << "mode " << c.mode << " send " << i;
      clock_.AdvanceMs(c.waits[i] - 1);
      EXPECT_EQ(client->GetMappedAddress(ip, port), kStunInProgress);
      EXPECT_TRUE(Received(20).empty()) << "sent before the wait ended";
      clock_.AdvanceMs(1);
      EXPECT_EQ(client->GetMappedAddress(ip, port), kStunInProgress);
      total += c.waits[i];
    }
    EXPECT_EQ(client->GetMappedAddress(ip, port), kStunInProgress);
    EXPECT_EQ(client->GetMappedAddress(ip, port), kStunNoAnswer);
    EXPECT_TRUE(Received(50).empty());
    EXPECT_EQ(total, c.mode == 0 ? 9500 : 2100);
    EXPECT_EQ(client->status(), StunClient::kIdle);
  }
}

TEST_F(StunClientTest, EachExchangeDrawsANewTransactionId) {
  auto client = makeStunClient(0);
  ASSERT_EQ(client->SetServer("127.0.0.1", server_.port()), 0);
  std::string ip;
  int port = 0;
  std::vector<std::string> ids;
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(client->GetMappedAddress(ip, port), kStunInProgress);
    const std::string request = Received();
    ASSERT_EQ(request.size(), 28u);
    ids.push_back(request.substr(4, 16));
    EXPECT_EQ(client->GetNextTimeout(), 100);
    server_.SendTo(answerTo(request, kStunBindingResponse, mappedAttr(4000, 0x0A000001)), clientPort_);
    // A waiting answer makes the client due at once, so an owner that
    // missed the post does not sleep through it.
    EXPECT_TRUE(zeltest::waitFor([&] { return client->GetNextTimeout() == 0; }));
    ASSERT_EQ(StepToEnd(*client, ip, port), 0);
  }
  EXPECT_NE(ids[0], ids[1]);
}

TEST_F(StunClientTest, ForeignIdsAndForgedSourcesAreDropped) {
  LoopbackUdpSocket forger;
  auto client = makeStunClient(0);
  ASSERT_EQ(client->SetServer("127.0.0.1", server_.port()), 0);
  std::string ip;
  int port = 0;
  ASSERT_EQ(client->GetMappedAddress(ip, port), kStunInProgress);
  const std::string request = Received();
  ASSERT_EQ(request.size(), 28u);
  // The right id from the wrong port, and the wrong id from the server.
  forger.SendTo(answerTo(request, kStunBindingResponse, mappedAttr(6666, 0x0A060606)), clientPort_);
  server_.SendTo(answerTo(request, kStunBindingResponse, mappedAttr(7777, 0x0A070707), true), clientPort_);
  EXPECT_FALSE(zeltest::waitFor([&] { return client->GetMappedAddress(ip, port) != kStunInProgress; }, 300));
  server_.SendTo(answerTo(request, kStunBindingResponse, mappedAttr(4000, 0xC6336407)), clientPort_);
  ASSERT_EQ(StepToEnd(*client, ip, port), 0);
  EXPECT_EQ(ip, "198.51.100.7");
  EXPECT_EQ(port, 4000);
}

TEST_F(StunClientTest, AnswersWithoutAUsableAddressFail) {
  struct Case {
    const char* name;
    uint16_t type;
    std::string attributes;
  };
  const std::vector<Case> cases = {
      {"error response", kStunBindingErrorResponse, attr(0x0009, std::string("\x00\x00\x04\x00", 4) + "Bad Request")},
      {"no mapped address", kStunBindingResponse, attr(0x0004, std::string("\x00\x01\x0d\x96\x7f\x00\x00\x01", 8))},
      {"not a response", kStunBindingRequest, mappedAttr(4000, 0x0A000001)},
  };
  for (const Case& c : cases) {
    auto client = makeStunClient(0);
    ASSERT_EQ(client->SetServer("127.0.0.1", server_.port()), 0);
    std::string ip = "untouched";
    int port = -1;
    ASSERT_EQ(client->GetMappedAddress(ip, port), kStunInProgress);
    const std::string request = Received();
    ASSERT_EQ(request.size(), 28u) << c.name;
    server_.SendTo(answerTo(request, c.type, c.attributes), clientPort_);
    EXPECT_EQ(StepToEnd(*client, ip, port), kErrStunNoMappedAddress) << c.name;
    EXPECT_EQ(ip, "untouched") << c.name;
    EXPECT_EQ(port, -1) << c.name;
  }
}

// An answer with the outstanding id that does not parse is dropped: the
// resend or the next answer may still carry the address.
TEST_F(StunClientTest, AnswersThatDoNotParseAreDroppedAndTheExchangeGoesOn) {
  struct Case {
    const char* name;
    std::string (*garble)(const std::string& answer);
  };
  const std::vector<Case> cases = {
      {"cut short", [](const std::string& a) { return a.substr(0, a.size() - 5); }},
      {"failing attribute before the address",
       [](const std::string& a) {
         const std::string bad = attr(0x0001, std::string("\x00\x01\x0f", 3)) + std::string(1, '\0');
         std::string out = a.substr(0, 20) + bad + a.substr(20);
         out[2] = static_cast<char>((out.size() - 20) >> 8);
         out[3] = static_cast<char>(out.size() - 20);
         return out;
       }},
  };
  for (const Case& c : cases) {
    for (const bool goodAfter : {true, false}) {
      while (!Received(20).empty()) {
      }  // the last round's resends
      auto client = makeStunClient(1);
      ASSERT_EQ(client->SetServer("127.0.0.1", server_.port()), 0);
      std::string ip = "untouched";
      int port = -1;
      ASSERT_EQ(client->GetMappedAddress(ip, port), kStunInProgress);
      const std::string request = Received();
      ASSERT_EQ(request.size(), 28u) << c.name;
      const std::string good = answerTo(request, kStunBindingResponse, mappedAttr(4000, 0xC6336407));
      server_.SendTo(c.garble(good), clientPort_);
      EXPECT_FALSE(zeltest::waitFor([&] { return client->GetMappedAddress(ip, port) != kStunInProgress; }, 300))
          << c.name;
      if (goodAfter) {
        server_.SendTo(good, clientPort_);
        ASSERT_EQ(StepToEnd(*client, ip, port), 0) << c.name;
        EXPECT_EQ(ip, "198.51.100.7") << c.name;
        EXPECT_EQ(port, 4000) << c.name;
        continue;
      }
      // Nothing readable ever comes: once the sends run out the server is
      // known to have answered, so the result is not "no answer".
      int result = kStunInProgress;
      for (int i = 0; i < 20 && result == kStunInProgress; ++i) {
        clock_.AdvanceMs(300);
        result = client->GetMappedAddress(ip, port);
        if (result == kStunInProgress) result = client->GetMappedAddress(ip, port);
      }
      EXPECT_EQ(result, kErrStunNoMappedAddress) << c.name;
      EXPECT_EQ(ip, "untouched") << c.name;
    }
  }
}

TEST_F(StunClientTest, ServerSettings) {
  auto idle = makeStunClient(0);
  std::string ip;
  int port = 0;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(idle->GetMappedAddress(ip, port), kStunInProgress);
  EXPECT_EQ(idle->status(), StunClient::kIdle) << "no default server: nothing is sent";
  EXPECT_EQ(idle->GetNextTimeout(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(idle->DetachSocket(), -6);

  auto client = makeStunClient(0);
  ASSERT_EQ(client->SetServer("127.0.0.1", server_.port()), 0);
  EXPECT_EQ(client->SetServer("10.1.2.3", 70000), kStunBadPort);
  EXPECT_EQ(client->SetServer("10.1.2.3", -1), kStunBadPort);
  ASSERT_EQ(client->GetMappedAddress(ip, port), kStunInProgress);
  EXPECT_EQ(Received().size(), 28u) << "a refused setting changed the server";
}

}  // namespace
}  // namespace vnet::p2p
