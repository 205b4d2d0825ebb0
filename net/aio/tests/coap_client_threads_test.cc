// The CoAP client against real peers on loopback: libcoap's own
// coap-server-notls in clear text, and the scripted device
// (tests/sim/coap_device.py) with and without the whole-datagram cipher.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/aes.h"
#include "foundation/result_codes.h"
#include "net/aio/coap_client.h"
#include "tests/support/child_process.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_support.h"

namespace vnet::aio {
namespace {

// A child program whose standard input ends it and whose standard output is
// read line by line.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) : process_(argv) {}

  pid_t pid() const { return process_.running() ? process_.pid() : -1; }

  // The next whole line, or "" after timeoutMs of real time.
  std::string ReadLine(int timeoutMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || process_.outputFd() < 0) return "";
      pollfd p = {process_.outputFd(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[512];
      const ssize_t n = ::read(process_.outputFd(), chunk, sizeof(chunk));
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Reads lines until one starts with prefix; false after timeoutMs.
  bool WaitForLine(const std::string& prefix, int timeoutMs = 3000) {
    for (std::string line = ReadLine(timeoutMs); !line.empty(); line = ReadLine(timeoutMs)) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

 private:
  zeltest::ChildProcess process_;
  std::string buffer_;
};

constexpr char kKeyHex[] = "000102030405060708090a0b0c0d0e0f";  // a key that begins with 0 works too
constexpr char kIvHex[] = "f0e0d0c0b0a090807060504030201000";

std::shared_ptr<vutil::AesParam> makeCipher(int32_t mode, int32_t padding) {
  auto p = std::make_shared<vutil::AesParam>();
  for (int i = 0; i < 16; ++i) {
    p->key[i] = static_cast<uint8_t>(i);
    p->iv[i] = static_cast<uint8_t>(0xF0 - 0x10 * i);
  }
  p->mode = mode;
  p->padding = padding;
  return p;
}

struct DeviceOptions {
  std::string behaviour = "piggyback";
  std::string code = "2.05";
  std::string payload = "ok";
  int payloadSize = 0;
  int32_t mode = -1;
  int32_t padding = 0;
};

class ScriptedDevice {
 public:
  explicit ScriptedDevice(const DeviceOptions& o)
      : child_({"/usr/bin/python3",
                (std::filesystem::path(zeltest::SimProcess::ScriptPath()).parent_path() / "coap_device.py").string(),
                "--behaviour", o.behaviour, "--code", o.code, "--payload", o.payload, "--payload-size",
                std::to_string(o.payloadSize), "--mode", std::to_string(o.mode), "--padding", std::to_string(o.padding),
                "--key", kKeyHex, "--iv", kIvHex}) {
    const std::string line = child_.ReadLine();
    if (line.rfind("PORT ", 0) == 0) port_ = std::stoi(line.substr(5));
  }
  int port() const { return port_; }
  Child& child() { return child_; }

 private:
  Child child_;
  int port_ = 0;
};

// What the response handler saw.
struct Outcome {
  std::mutex mutex;
  std::condition_variable cv;
  int calls = 0;
  int32_t error = 1;
  std::string payload;
  bool payloadNull = false;

  CoAPClient::ResponseHandler Handler() {
    return [this](int32_t e, const char* data, int32_t length) {
      std::lock_guard<std::mutex> lock(mutex);
      ++calls;
      error = e;
      payloadNull = data == nullptr;
      payload = data ? std::string(data, static_cast<size_t>(length)) : std::string();
      cv.notify_all();
    };
  }
  bool Wait(int timeoutMs = 15000) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return calls > 0; });
  }
};

// Runs one exchange to its end and returns what the handler saw.
void exchange(int port, const std::shared_ptr<vutil::AesParam>& cipher, int32_t timeoutMs, const std::string& body,
              Outcome* outcome) {
  auto client = CoAPClient::Create();
  ASSERT_FALSE(client->Init("127.0.0.1", port).has_value());
  client->SetTimeout(timeoutMs);
  client->SetCipher(cipher);
  client->SetResponseHandler(outcome->Handler());
  ASSERT_EQ(client->Send(body.data(), static_cast<int32_t>(body.size())), static_cast<int32_t>(body.size()));
  client.reset();  // the worker keeps the client alive
  ASSERT_TRUE(outcome->Wait());
  CoAPClient::JoinExchanges();
}

TEST(CoapClientPeer, CoapServerMethodNotAllowedIsAFailureWithItsPayload) {
  int port = 0;
  const auto server = zeltest::startCoapServer(&port);
  ASSERT_NE(server, nullptr) << "coap-server-notls did not bind a loopback port";
  Outcome outcome;
  exchange(port, nullptr, 3000, "{\"method\":\"get\"}", &outcome);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.error, kErrCoapErrorAnswer);
  EXPECT_EQ(outcome.payload, "Method Not Allowed");
}

// libcoap's server cannot read a request above its default maximum PDU size
// (1152 bytes) and resets it, with message id 0 since it never read ours; the
// exchange ends on that reset instead of waiting out its budget as if the
// device were silent.
TEST(CoapClientPeer, CoapServerResetOfAnOversizeRequestEndsTheExchangeAtOnce) {
  int port = 0;
  const auto server = zeltest::startCoapServer(&port);
  ASSERT_NE(server, nullptr) << "coap-server-notls did not bind a loopback port";
  Outcome outcome;
  const auto start = std::chrono::steady_clock::now();
  exchange(port, nullptr, 3000, std::string(1400, 'b'), &outcome);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.error, kErrCoapReset);
  EXPECT_TRUE(outcome.payloadNull);
  ::kill(server->pid(), SIGTERM);  // it does not watch its standard input
}

TEST(CoapClientPeer, AResetOfTheRequestEndsTheExchangeAtOnce) {
  for (int32_t mode : {-1, vutil::kAesModeCbc}) {
    SCOPED_TRACE(mode);
    DeviceOptions o;
    o.behaviour = "reset";
    o.mode = mode;
    ScriptedDevice device(o);
    ASSERT_GT(device.port(), 0);
    Outcome outcome;
    const auto start = std::chrono::steady_clock::now();
    exchange(device.port(), mode < 0 ? nullptr : makeCipher(mode, 0), 3000, "{}", &outcome);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error, kErrCoapReset);
    EXPECT_TRUE(outcome.payloadNull);
  }
}

TEST(CoapClientPeer, CompletesExchangesWithTheScriptedDevice) {
  struct Case {
    const char* name;
    DeviceOptions device;
    std::shared_ptr<vutil::AesParam> cipher;
    int32_t error;
    std::string payload;
  } cases[] = {
      {"clear piggybacked", {"piggyback", "2.05", "{\"a\":1}"}, nullptr, 0, "{\"a\":1}"},
      {"clear separate", {"separate", "2.04", "done"}, nullptr, 0, "done"},
      {"CBC piggybacked",
       {"piggyback", "2.05", "cbc", 0, vutil::kAesModeCbc, 0},
       makeCipher(vutil::kAesModeCbc, 0),
       0,
       "cbc"},
      {"CBC separate",
       {"separate", "2.05", "later", 0, vutil::kAesModeCbc, 0},
       makeCipher(vutil::kAesModeCbc, 0),
       0,
       "later"},
      {"ECB piggybacked",
       {"piggyback", "2.05", "ecb", 0, vutil::kAesModeEcb, 0},
       makeCipher(vutil::kAesModeEcb, 0),
       0,
       "ecb"},
      {"CFB128 unpadded separate",
       {"separate", "2.05", "cfb", 0, vutil::kAesModeCfb128, 1},
       makeCipher(vutil::kAesModeCfb128, 1),
       0,
       "cfb"},
      {"OFB128 unpadded",
       {"piggyback", "2.05", "ofb", 0, vutil::kAesModeOfb128, 1},
       makeCipher(vutil::kAesModeOfb128, 1),
       0,
       "ofb"},
      {"CBC server error keeps its payload",
       {"piggyback", "5.00", "{\"err\":7}", 0, vutil::kAesModeCbc, 0},
       makeCipher(vutil::kAesModeCbc, 0),
       kErrCoapErrorAnswer,
       "{\"err\":7}"},
      {"clear answer beyond libcoap's receive buffer",
       {"piggyback", "2.05", "", 4000},
       nullptr,
       0,
       std::string(4000, 'x')},
      {"CBC separate answer beyond libcoap's receive buffer",
       {"separate", "2.05", "", 3000, vutil::kAesModeCbc, 0},
       makeCipher(vutil::kAesModeCbc, 0),
       0,
       std::string(3000, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDevice device(c.device);
    ASSERT_GT(device.port(), 0);
    Outcome outcome;
    exchange(device.port(), c.cipher, 4000, "{\"cmd\":\"set\"}", &outcome);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.payload, c.payload);
    if (c.device.behaviour == "separate") {
      // The confirmable answer was acknowledged, so the device stops repeating it.
      EXPECT_TRUE(device.child().WaitForLine("ACK "));
    }
  }
}

TEST(CoapClientPeer, RetransmitsEncipheredWhenTheFirstRequestIsLost) {
  ScriptedDevice device({"drop-first", "2.05", "", 0, vutil::kAesModeCbc, 0});
  ASSERT_GT(device.port(), 0);
  Outcome outcome;
  exchange(device.port(), makeCipher(vutil::kAesModeCbc, 0), 8000, "{}", &outcome);
  EXPECT_EQ(outcome.error, 0);
  EXPECT_EQ(outcome.payload, "attempt=2");
  EXPECT_TRUE(device.child().WaitForLine("REQ "));
  EXPECT_TRUE(device.child().WaitForLine("REQ "));  // the retransmission the device answered
}

TEST(CoapClientPeer, IgnoresAnswersThatAreNotOursUntilTheBudgetEnds) {
  struct Case {
    const char* behaviour;
    bool cipher;
  } cases[] = {{"wrong-token", false}, {"short-token", false}, {"spoof", false}, {"reset-stranger", false},
               {"garbage", true},      {"wrong-token", true},  {"silent", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.behaviour) + (c.cipher ? " enciphered" : " clear"));
    DeviceOptions o;
    o.behaviour = c.behaviour;
    if (c.cipher) o.mode = vutil::kAesModeCbc;
    ScriptedDevice device(o);
    ASSERT_GT(device.port(), 0);
    Outcome outcome;
    const auto start = std::chrono::steady_clock::now();
    exchange(device.port(), c.cipher ? makeCipher(vutil::kAesModeCbc, 0) : nullptr, 700, "{}", &outcome);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(650));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error, vutil::kErrTimedOut);
    EXPECT_TRUE(outcome.payloadNull);
    EXPECT_TRUE(device.child().WaitForLine("REQ "));  // the request did arrive, deciphered
  }
}

TEST(CoapClientPeer, ARepeatedAnswerIsHandledOnce) {
  for (int32_t mode : {-1, vutil::kAesModeCbc}) {
    DeviceOptions o;
    o.behaviour = "duplicate";
    o.mode = mode;
    ScriptedDevice device(o);
    Outcome outcome;
    exchange(device.port(), mode < 0 ? nullptr : makeCipher(mode, 0), 1500, "{}", &outcome);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error, 0);
  }
}

TEST(CoapClientPeer, SendsAPostWithTokenAndNoOptionsAndAMarkerOnlyForABody) {
  ScriptedDevice device({"describe"});
  for (const std::string& body : {std::string(), std::string("{\"k\":\"v\"}")}) {
    Outcome outcome;
    exchange(device.port(), nullptr, 3000, body, &outcome);
    EXPECT_EQ(outcome.error, 0);
    const std::string expected = "{\"type\": 0, \"code\": 2, \"tkl\": 8, \"options\": 0, \"marker\": " +
                                 std::string(body.empty() ? "false" : "true") +
                                 ", \"length\": " + std::to_string(body.size()) + "}";
    EXPECT_EQ(outcome.payload, expected);
  }
}

TEST(CoapClientPeer, RefusesInitAndSendWhileAnExchangeRuns) {
  ScriptedDevice device({"silent"});
  auto client = CoAPClient::Create();
  ASSERT_FALSE(client->Init("127.0.0.1", device.port()).has_value());
  client->SetTimeout(800);
  Outcome outcome;
  client->SetResponseHandler(outcome.Handler());
  ASSERT_EQ(client->Send("{}", 2), 2);
  EXPECT_EQ(client->Send("{}", 2), vutil::kErrWouldBlock);
  auto again = client->Init("127.0.0.1", device.port());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, vutil::kErrWouldBlock);
  // The running exchange was left alone: it ends by its budget, once.
  ASSERT_TRUE(outcome.Wait());
  CoAPClient::JoinExchanges();
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.error, vutil::kErrTimedOut);
  // Idle again: the client takes a new exchange.
  EXPECT_FALSE(client->Init("127.0.0.1", device.port()).has_value());
}

TEST(CoapClientPeer, ABudgetBelowOneMillisecondEndsAtOnce) {
  ScriptedDevice device({"piggyback"});
  Outcome outcome;
  exchange(device.port(), nullptr, 0, "{}", &outcome);
  EXPECT_EQ(outcome.error, vutil::kErrTimedOut);
}

TEST(CoapClientPeer, ManyExchangesAtOnceAreAllJoined) {
  ScriptedDevice device({"piggyback", "2.05", "", 0, vutil::kAesModeCbc, 0});
  constexpr int kClients = 8;
  std::vector<Outcome> outcomes(kClients);
  for (int i = 0; i < kClients; ++i) {
    auto client = CoAPClient::Create();
    ASSERT_FALSE(client->Init("127.0.0.1", device.port()).has_value());
    client->SetCipher(makeCipher(vutil::kAesModeCbc, 0));
    client->SetResponseHandler(outcomes[static_cast<size_t>(i)].Handler());
    ASSERT_EQ(client->Send("{}", 2), 2);
  }
  CoAPClient::JoinExchanges();
  for (Outcome& o : outcomes) {
    std::lock_guard<std::mutex> lock(o.mutex);
    EXPECT_EQ(o.calls, 1);
    EXPECT_EQ(o.error, 0);
  }
}

}  // namespace
}  // namespace vnet::aio
