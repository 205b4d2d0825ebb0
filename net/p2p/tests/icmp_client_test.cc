// The TTL probe against the scripted ICMP backend: a path of `hops` routers
// to a target whose replies leave with initialTtl, so that every phase and
// walk of the probe can be driven without a network and without waiting
// (a fake with nothing queued times out at once).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "net/p2p/nat/icmp_client.h"
#include "net/p2p/nat/icmp_packet.h"
#include "platform/icmp_socket.h"
#include "tests/support/test_support.h"
#include "tests/support/thread_state.h"

namespace vnet::p2p {
namespace {

using vutil::platform::FakeIcmpSocket;

// A whole IPv4 packet: a header of headerLength bytes (options zero) and a
// 12-byte ICMP message.
std::vector<uint8_t> packet(uint8_t ttl, uint8_t type, uint16_t id, uint16_t seq, uint32_t sendTime,
                            size_t headerLength = 20) {
  std::vector<uint8_t> bytes(headerLength + kIcmpEchoSize, 0);
  bytes[0] = static_cast<uint8_t>(0x40 | headerLength / 4);
  bytes[8] = ttl;
  bytes[9] = 1;
  const auto echo = buildIcmpEcho(id, seq, sendTime);
  std::copy(echo.begin(), echo.end(), bytes.begin() + static_cast<long>(headerLength));
  bytes[headerLength] = type;
  return bytes;
}

struct Echo {
  uint16_t id;
  uint16_t seq;
  uint32_t sendTime;
};

Echo readEcho(const std::vector<uint8_t>& message) {
  return {static_cast<uint16_t>(message[4] | message[5] << 8), static_cast<uint16_t>(message[6] | message[7] << 8),
          static_cast<uint32_t>(message[8] | message[9] << 8 | message[10] << 16 |
                                static_cast<uint32_t>(message[11]) << 24)};
}

// What the target and the routers on the way do with one request.
struct Path {
  int hops = 2;               // routers between probe and target
  uint8_t replyTtl = 62;      // the TTL byte replies arrive with
  int reachFrom = 0;          // smallest TTL answered (0: hops + 1)
  bool routersAnswer = true;  // Time Exceeded from the router where TTL ends
  size_t headerLength = 20;
  int replyLimit = -1;         // replies given in all (-1: no limit)
  bool foreignFirst = false;   // another process's echo reply before each answer
  int64_t sendTimeShift = 0;   // added to the echoed send time
  bool unrelatedOnly = false;  // only Destination Unreachable comes back
};

// Records every request of every socket the probe opens.
class Lab {
 public:
  explicit Lab(Path path) : path_(path) {}

  IcmpSocketFactory Factory() {
    return [this](const std::string&, int*) {
      return std::make_unique<FakeIcmpSocket>([this](const FakeIcmpSocket::Sent& sent) { return Answer(sent); });
    };
  }

  std::vector<int> ttls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ttls_;
  }

 private:
  std::vector<std::vector<uint8_t>> Answer(const FakeIcmpSocket::Sent& sent) {
    std::lock_guard<std::mutex> lock(mutex_);
    ttls_.push_back(sent.ttl);
    const Echo echo = readEcho(sent.message);
    std::vector<std::vector<uint8_t>> out;
    if (path_.unrelatedOnly) {
      out.push_back(packet(60, 3, 0, 0, 0));
      return out;
    }
    const int reachFrom = path_.reachFrom > 0 ? path_.reachFrom : path_.hops + 1;
    if (path_.foreignFirst) out.push_back(packet(path_.replyTtl, 0, static_cast<uint16_t>(echo.id + 100), echo.seq, 0));
    if (sent.ttl >= reachFrom) {
      if (path_.replyLimit == 0) return out;
      if (path_.replyLimit > 0) --path_.replyLimit;
      out.push_back(packet(path_.replyTtl, 0, echo.id, echo.seq,
                           static_cast<uint32_t>(echo.sendTime + path_.sendTimeShift), path_.headerLength));
    } else if (path_.routersAnswer && sent.ttl <= path_.hops) {
      out.push_back(packet(64, 11, 0, 0, 0));
    }
    return out;
  }

  std::mutex mutex_;
  Path path_;
  std::vector<int> ttls_;
};

struct Reports {
  std::mutex mutex;
  std::vector<std::pair<int32_t, int64_t>> list;

  TtlCallback Callback() {
    return [this](int32_t ttl, int64_t rtt) {
      std::lock_guard<std::mutex> lock(mutex);
      list.emplace_back(ttl, rtt);
    };
  }
  std::vector<std::pair<int32_t, int64_t>> Wait(size_t count) {
    zeltest::waitFor([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return list.size() >= count;
    });
    std::lock_guard<std::mutex> lock(mutex);
    return list;
  }
};

struct Case {
  const char* name;
  Path path;
  int32_t estimate;       // -1: the quick phase fails
  int32_t precise;        // -1: the precise phase fails
  std::vector<int> ttls;  // every TTL sent, quick phase (64) first
};

class IcmpProbeTable : public ::testing::TestWithParam<Case> {};

TEST_P(IcmpProbeTable, EstimatesThenWalksToTheSmallestAnsweredTtl) {
  const Case& c = GetParam();
  Lab lab(c.path);
  Reports reports;
  auto probe = makeICMPClient(lab.Factory());
  ASSERT_EQ(probe->QuickGetTtl("192.0.2.7", reports.Callback()), 0);
  const size_t expected = c.estimate < 0 ? 1 : 2;
  auto list = reports.Wait(expected);
  ASSERT_TRUE(zeltest::waitFor(
      [&] { return probe->state() == ICMPClient::kFinished || probe->state() == ICMPClient::kFailed; }));
  ASSERT_EQ(list.size(), expected);
  if (c.estimate < 0) {
    EXPECT_EQ(list[0], std::make_pair(-1, int64_t{-1}));
    EXPECT_EQ(probe->state(), ICMPClient::kFailed);
  } else {
    EXPECT_EQ(list[0].first, c.estimate);
    EXPECT_GE(list[0].second, 0);
    EXPECT_EQ(list[1].first, c.precise);
    EXPECT_EQ(list[1].second, c.precise < 0 ? -1 : list[0].second);
    EXPECT_EQ(probe->state(), c.precise < 0 ? ICMPClient::kFailed : ICMPClient::kFinished);
  }
  EXPECT_EQ(lab.ttls(), c.ttls);
}

Path path(int hops, uint8_t replyTtl) {
  Path p;
  p.hops = hops;
  p.replyTtl = replyTtl;
  return p;
}

std::vector<Case> cases() {
  std::vector<Case> list;
  // The TTL byte's nearest initial value decides the estimate.
  list.push_back({"ttl60", path(4, 60), 5, 5, {64, 5, 4}});
  list.push_back({"ttl250", path(5, 250), 6, 6, {64, 6, 5}});
  list.push_back({"ttl32", path(0, 32), 1, 1, {64, 1}});
  // Answered down to 3, silent at 2: walks down from the estimate.
  Path down = path(2, 58);
  down.routersAnswer = false;
  list.push_back({"walkDown", down, 7, 3, {64, 7, 6, 5, 4, 3, 2}});
  // Answered from E + 2 only, routers silent: walks up by time-outs.
  Path up = path(2, 62);
  up.reachFrom = 5;
  up.routersAnswer = false;
  list.push_back({"walkUp", up, 3, 5, {64, 3, 4, 5}});
  // Routers' Time Exceeded on the way up.
  Path upTe = path(2, 62);
  upTe.reachFrom = 5;
  list.push_back({"walkUpTimeExceeded", upTe, 3, 5, {64, 3, 4, 5}});
  // A header with options moves the ICMP message, not the reading.
  Path options = path(2, 62);
  options.headerLength = 24;
  list.push_back({"ipOptions", options, 3, 3, {64, 3, 2}});
  // Other processes' echo replies are not ours.
  Path foreign = path(2, 62);
  foreign.foreignFirst = true;
  list.push_back({"foreignRepliesIgnored", foreign, 3, 3, {64, 3, 2}});
  // An echoed send time in the future.
  Path future = path(2, 62);
  future.sendTimeShift = 100000;
  list.push_back({"futureSendTime", future, -1, -1, {64}});
  // Unrelated ICMP counts against the quick phase's three tries.
  Path unrelated;
  unrelated.unrelatedOnly = true;
  list.push_back({"unrelatedIcmp", unrelated, -1, -1, {64, 64, 64}});
  // Only foreign replies: three tries by time-out, then failure.
  Path onlyForeign = path(2, 62);
  onlyForeign.foreignFirst = true;
  onlyForeign.replyLimit = 0;
  list.push_back({"onlyForeignReplies", onlyForeign, -1, -1, {64, 64, 64}});
  // The quick reply, then silence all the way up to 128.
  Path silent = path(2, 62);
  silent.replyLimit = 1;
  silent.routersAnswer = false;
  std::vector<int> upTo128{64};
  for (int t = 3; t <= 128; ++t) upTo128.push_back(t);
  list.push_back({"silentUpToTheLimit", silent, 3, -1, upTo128});
  return list;
}

INSTANTIATE_TEST_SUITE_P(Fake, IcmpProbeTable, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST(IcmpProbe, RefusesBadStartsAsSpecified) {
  Lab lab(path(2, 62));
  Reports reports;
  auto probe = makeICMPClient(lab.Factory());
  EXPECT_EQ(probe->QuickGetTtl("192.0.2.7", nullptr), kErrIcmpBadTarget);
  EXPECT_EQ(probe->QuickGetTtl("example.invalid", reports.Callback()), kErrIcmpBadTarget);
  EXPECT_EQ(probe->QuickGetTtl("::1", reports.Callback()), kErrIcmpBadTarget);
  EXPECT_TRUE(reports.list.empty());
  EXPECT_EQ(probe->state(), ICMPClient::kNew);
  EXPECT_EQ(probe->QuickGetTtl("", reports.Callback()), kErrIcmpBadTarget);
  ASSERT_EQ(reports.list.size(), 1u);
  EXPECT_EQ(reports.list[0], std::make_pair(-1, int64_t{-1}));
  EXPECT_EQ(probe->state(), ICMPClient::kFailed);
}

TEST(IcmpProbe, NoSocketOrNoFirstSendIsUnavailable) {
  Reports reports;
  auto none = makeICMPClient([](const std::string&, int* error) {
    *error = -EPERM;
    return std::unique_ptr<vutil::platform::IcmpSocket>();
  });
  EXPECT_EQ(none->QuickGetTtl("192.0.2.7", reports.Callback()), kErrIcmpUnavailable);
  auto failing = makeICMPClient([](const std::string&, int*) {
    auto socket = std::make_unique<FakeIcmpSocket>(
        [](const FakeIcmpSocket::Sent&) { return std::vector<std::vector<uint8_t>>{}; });
    socket->SetSendError(-ENETUNREACH);
    return socket;
  });
  EXPECT_EQ(failing->QuickGetTtl("192.0.2.7", reports.Callback()), kErrIcmpUnavailable);
  EXPECT_EQ(failing->state(), ICMPClient::kFailed);
  EXPECT_TRUE(reports.list.empty());
}

TEST(IcmpProbe, ReleasingTheProbeEndsIt) {
  // A probe released while its phase waits must neither call back nor
  // crash: the fake answers nothing, so the thread keeps timing out.
  Path silent = path(2, 62);
  silent.replyLimit = 0;
  Lab lab(silent);
  Reports reports;
  auto probe = makeICMPClient(lab.Factory());
  ASSERT_EQ(probe->QuickGetTtl("192.0.2.7", reports.Callback()), 0);
  // Released once its quick phase has sent and is waiting for the answer.
  ASSERT_TRUE(zeltest::waitFor([&] { return !lab.ttls().empty(); }));
  probe.reset();
  // The destructor joined the thread: nothing sends or calls back after it.
  EXPECT_FALSE(zeltest::blockedSignalsOfThread("icmpProbe").has_value());
  const size_t sent = lab.ttls().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(lab.ttls().size(), sent);
  std::lock_guard<std::mutex> lock(reports.mutex);
  EXPECT_TRUE(reports.list.empty());
}

TEST(IcmpProbe, StoresThePreciseResultForThePunch) {
  Lab lab(path(4, 60));
  Reports reports;
  auto probe = makeICMPClient(lab.Factory());
  ASSERT_EQ(probe->QuickGetTtl("192.0.2.7", reports.Callback()), 0);
  reports.Wait(2);
  EXPECT_EQ(wanHopTtl(), 5);
}

}  // namespace
}  // namespace vnet::p2p
