// NAT detection against a scripted server on loopback: the cases that only
// end by time-outs (7 tries, 300 ms apart) and that need answers no real
// server sends: a late answer to an earlier detection, an answer forged
// from a third address, and a CHANGED-ADDRESS that no send can reach.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "foundation/clock.h"
#include "net/aio/manager.h"
#include "net/p2p/stun/nat_detector.h"
#include "tests/support/stun_peers.h"

namespace vnet::p2p {
namespace {

using zeltest::LoopbackUdpSocket;

class Outcome {
 public:
  NatResultCallback Callback() {
    return [this](int32_t error, int32_t type) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (reported_) return;
      reported_ = true;
      error_ = error;
      type_ = type;
      done_.notify_all();
    };
  }
  // (error, type), or (1, -1) when nothing came within timeoutMs.
  std::pair<int32_t, int32_t> Wait(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return reported_; });
    return reported_ ? std::make_pair(error_, type_) : std::make_pair(1, -1);
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool reported_ = false;
  int32_t error_ = 0;
  int32_t type_ = 0;
};

void putAddress(std::string* out, uint16_t type, const std::string& ip, uint16_t port) {
  in_addr address{};
  ::inet_pton(AF_INET, ip.c_str(), &address);
  const uint8_t* a = reinterpret_cast<const uint8_t*>(&address.s_addr);
  const char attribute[12] = {static_cast<char>(type >> 8),
                              static_cast<char>(type),
                              0,
                              8,
                              0,
                              1,
                              static_cast<char>(port >> 8),
                              static_cast<char>(port),
                              static_cast<char>(a[0]),
                              static_cast<char>(a[1]),
                              static_cast<char>(a[2]),
                              static_cast<char>(a[3])};
  out->append(attribute, sizeof attribute);
}

// A Binding Response for tid naming mapped and changed addresses.
std::string bindingResponse(const std::string& tid, const std::string& mappedIp, uint16_t mappedPort,
                            const std::string& changedIp, uint16_t changedPort) {
  std::string message("\x01\x01\x00\x18", 4);
  message += tid;
  putAddress(&message, 0x0001, mappedIp, mappedPort);
  putAddress(&message, 0x0005, changedIp, changedPort);
  return message;
}

// One request as the server saw it.
struct Request {
  std::string tid;
  uint8_t flags = 0;
  uint16_t port = 0;
};

bool nextRequest(LoopbackUdpSocket& server, uint8_t flags, Request* request, int timeoutMs = 2000) {
  std::string datagram;
  uint16_t from = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (!server.Receive(&datagram, &from, timeoutMs) || datagram.size() != 28) continue;
    if (static_cast<uint8_t>(datagram[27]) != flags) continue;
    *request = {datagram.substr(4, 16), flags, from};
    return true;
  }
  return false;
}

// Sends datagram to 127.0.0.1:port from a socket bound to source.
bool sendFrom(const std::string& source, const std::string& datagram, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                  ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                      static_cast<ssize_t>(datagram.size());
  if (fd >= 0) ::close(fd);
  return ok;
}

class NatDetectorScripted : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vnet::aio::createAioManagers(); }
  void SetUp() override {
    ASSERT_GE(server_.fd(), 0);
    ASSERT_EQ(detector_->SetServer("127.0.0.1", server_.port()), 0);
  }
  void TearDown() override { detector_->Stop(true); }

  LoopbackUdpSocket server_;
  std::shared_ptr<StunClientQuiclyGetNat2> detector_ = makeNatDetector(1);
};

TEST_F(NatDetectorScripted, SilentServerIsBlockedAfterSevenTriesAndASecondStartIsRefused) {
  Outcome outcome;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(detector_->Start(outcome.Callback()), 0);
  Outcome second;
  EXPECT_EQ(detector_->Start(second.Callback()), kNatRunning);
  int requests = 0;
  std::string datagram;
  uint16_t from = 0;
  while (server_.Receive(&datagram, &from, 600)) ++requests;
  const auto result = outcome.Wait(3000);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(result, std::make_pair(0, static_cast<int32_t>(kNatBlocked)));
  EXPECT_EQ(requests, 14);  // tests I and III, 7 each
  EXPECT_GE(elapsed, 7 * 300 - 50);
  EXPECT_EQ(second.Wait(0), std::make_pair(1, -1));
  EXPECT_EQ(detector_->type(), kNatBlocked);
}

struct AnswerCase {
  const char* name;
  const char* source;     // where the answer to test I comes from
  bool earlierDetection;  // the answer carries the id of a stopped detection
  const char* changedIp;  // CHANGED-ADDRESS given in the answer
  int32_t type;
};

class NatDetectorAnswers : public NatDetectorScripted, public ::testing::WithParamInterface<AnswerCase> {};

// The answer maps client I to its own address and port: taken, the host
// owns its mapping and test II goes unanswered, so the type is 10; not
// taken, test I stays unanswered and the type is 12.
TEST_P(NatDetectorAnswers, OnlyTheCurrentDetectionsAnswerFromTheServerCounts) {
  const AnswerCase& c = GetParam();
  Outcome earlier;
  Request request;
  if (c.earlierDetection) {
    ASSERT_EQ(detector_->Start(earlier.Callback()), 0);
    ASSERT_TRUE(nextRequest(server_, 0, &request));
    detector_->Stop(false);  // the clients and their ports stay
  }
  Outcome outcome;
  ASSERT_EQ(detector_->Start(outcome.Callback()), 0);
  Request current;
  ASSERT_TRUE(nextRequest(server_, 0, &current));
  if (!c.earlierDetection) request = current;
  ASSERT_EQ(request.port, current.port);
  const std::string answer =
      bindingResponse(request.tid, "127.0.0.1", current.port, c.changedIp, static_cast<uint16_t>(server_.port() + 1));
  ASSERT_TRUE(sendFrom(c.source, answer, current.port));
  EXPECT_EQ(outcome.Wait(4000), std::make_pair(0, c.type));
  EXPECT_EQ(earlier.Wait(0), std::make_pair(1, -1));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NatDetectorAnswers,
    ::testing::Values(AnswerCase{"fromTheServer", "127.0.0.1", false, "127.0.0.2", kNatSymmetricUdpFirewall},
                      AnswerCase{"forgedFromAThirdAddress", "127.0.0.3", false, "127.0.0.2", kNatBlocked},
                      AnswerCase{"lateAnswerToAnEarlierDetection", "127.0.0.1", true, "127.0.0.2", kNatBlocked},
                      // Every send of test I2 fails; the detection still ends.
                      AnswerCase{"unreachableChangedAddress", "127.0.0.1", false, "255.255.255.255",
                                 kNatSymmetricUdpFirewall}),
    [](const ::testing::TestParamInfo<AnswerCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace vnet::p2p
