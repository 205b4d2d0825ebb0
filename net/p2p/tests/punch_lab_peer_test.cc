// The hole punch through two emulated NATs (app - natA - wan - natB - dev,
// stund in wan): the stun client classifies each router variant, and the
// punching protocol, run in app, learns its addresses from stund, gets the
// device's through the scripted signalling and punches to a device of
// plain sockets in dev that learnt its own WAN address from the same
// stund. Captures on wan's links to natA and natB show the TTLs and ports
// the punch really put on the wire. Where a cell measures the hop count to
// its public side, it does so with the ICMP probe, as the P2P context
// would, before the punch.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "net/p2p/nat/icmp_client.h"
#include "net/p2p/nat/upnp_manager.h"
#include "net/p2p/stun/stun_client.h"
#include "net/p2p/tests/punch_fixture.h"
#include "tests/support/nat_lab_punch.h"
#include "tests/support/stun_peers.h"

namespace vnet::p2p::test {
namespace {

using zeltest::PunchLab;

TEST(PunchLabTest, TheStunClientClassifiesEveryRouterVariant) {
  struct Case {
    const char* name;
    PunchLab::Router router;
    int type;
  };
  const Case cases[] = {
      {"full cone", PunchLab::kFullCone, 2},
      {"address-restricted", PunchLab::kAddressRestricted, 4},
      {"port-restricted", PunchLab::kPortRestricted, 6},
      {"symmetric", PunchLab::kSymmetric, 8},
      {"blocked UDP", PunchLab::kUdpBlocked, 12},
      {"sequential symmetric", PunchLab::kSequentialSymmetric, 8},
      {"port-changing cone", PunchLab::kPortChangingCone, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PunchLab lab;
    if (!lab.Permitted()) GTEST_SKIP() << "network namespaces cannot be made here (needs root)";
    ASSERT_EQ(lab.Start(c.router, PunchLab::kPortRestricted), "");
    std::string output;
    EXPECT_EQ(lab.ReferenceType(PunchLab::kApp, &output), c.type) << output;
  }
}

// The device: a plain UDP socket in dev. It answers a SYN with its ACK,
// an ACK with UDT control packets (as a device whose punch is done starts
// UDT), and sends its own SYN to the app's WAN address every 100 ms. A
// drilling device (drillSockets > 0) behind a symmetric NAT instead sends
// from that many more sockets, every 500 ms, SYNs whose TTL ends them in
// wan: each opens a mapping of its own on natB without reaching natA, and
// the app's sweep has to hit one of them.
class LabDevice {
 public:
  // drillTtl: the TTL of the drilling SYNs, one more than the device's
  // hop count to its own public side.
  // sweep > 0: a through device's SYNs go every 500 ms to every port
  // within sweep of the app's WAN port, from its one socket.
  explicit LabDevice(PunchLab& lab, int drillSockets = 0, int drillTtl = 2, int sweep = 0)
      : drillTtl_(drillTtl), sweep_(sweep) {
    lab.chain().RunIn(lab.Dev(), [&] {
      fd_ = boundUdpSocket(lab.DevAddress(), &localPort_);
      for (int i = 0; i < drillSockets; ++i) {
        int port = 0;
        const int fd = boundUdpSocket(lab.DevAddress(), &port);
        if (fd >= 0) drills_.push_back(fd);
      }
    });
  }
  ~LabDevice() {
    Stop();
    if (fd_ >= 0) ::close(fd_);
    for (int fd : drills_) ::close(fd);
  }

  // The mapped address stund reports for the device's socket.
  bool LearnWanAddress(const std::string& server) {
    const std::string request = zeltest::stunBindingRequest(std::string(16, '\x42'));
    for (int attempt = 0; attempt < 10; ++attempt) {
      Send(request, server, PunchLab::kServerPort);
      std::string reply;
      std::string from;
      int fromPort = 0;
      if (Receive(&reply, &from, &fromPort, 300) < 0) continue;
      // RFC 3489 MAPPED-ADDRESS (type 1): reserved, family, port, IPv4.
      for (size_t at = 20; at + 4 <= reply.size();) {
        const int type = (static_cast<uint8_t>(reply[at]) << 8) | static_cast<uint8_t>(reply[at + 1]);
        const size_t length = (static_cast<uint8_t>(reply[at + 2]) << 8) | static_cast<uint8_t>(reply[at + 3]);
        if (type == 1 && length == 8 && at + 12 <= reply.size()) {
          wanPort_ = (static_cast<uint8_t>(reply[at + 6]) << 8) | static_cast<uint8_t>(reply[at + 7]);
          char text[INET_ADDRSTRLEN] = {};
          ::inet_ntop(AF_INET, reply.data() + at + 8, text, sizeof(text));
          wanIp_ = text;
          return true;
        }
        at += 4 + length;
      }
    }
    return false;
  }

  // silentMs: the device neither sends nor answers at first, so its NAT
  // keeps dropping the app's SYNs for that long.
  void Start(const std::string& appIp, int appPort, int silentMs = 0) {
    thread_ = std::thread([this, appIp, appPort, silentMs] {
      const std::string ack = makePunchAck(kSyn);
      const std::string udt = std::string(1, '\x80') + std::string(15, '\0');
      const auto wakeUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(silentMs);
      while (!stop_.load() && std::chrono::steady_clock::now() < wakeUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      auto lastSyn = std::chrono::steady_clock::now() - std::chrono::seconds(1);
      const auto pause = std::chrono::milliseconds(drills_.empty() && sweep_ == 0 ? 100 : 500);
      while (!stop_.load()) {
        if (std::chrono::steady_clock::now() - lastSyn > pause) {
          if (drills_.empty()) Send(fd_, kSyn, appIp, appPort);
          for (int offset = -sweep_; offset <= sweep_; ++offset) {
            if (offset != 0 && appPort + offset > 0 && appPort + offset < 65536) {
              Send(fd_, kSyn, appIp, appPort + offset);
            }
          }
          for (int fd : drills_) {
            // Enough to pass natB, too little for wan to forward.
            ::setsockopt(fd, IPPROTO_IP, IP_TTL, &drillTtl_, sizeof drillTtl_);
            Send(fd, kSyn, appIp, appPort);
            const int normal = 64;
            ::setsockopt(fd, IPPROTO_IP, IP_TTL, &normal, sizeof normal);
          }
          lastSyn = std::chrono::steady_clock::now();
        }
        std::string datagram;
        std::string from;
        int fromPort = 0;
        const int fd = Receive(&datagram, &from, &fromPort, 20);
        if (fd < 0) continue;
        if (datagram == kSyn) {
          Send(fd, ack, from, fromPort);
          gotSyn_ = true;
        }
        if (datagram == ack) {
          for (int i = 0; i < 3; ++i) Send(fd, udt, from, fromPort);
          if (!gotAck_.load()) ackFromPort_ = fromPort;
          gotAck_ = true;
        }
      }
    });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  const std::string& wanIp() const { return wanIp_; }
  int wanPort() const { return wanPort_; }
  int localPort() const { return localPort_; }
  bool gotAck() const { return gotAck_.load(); }
  bool gotSyn() const { return gotSyn_.load(); }
  // Where the app's first ACK came from (once gotAck()).
  int ackFromPort() const { return ackFromPort_.load(); }

 private:
  void Send(const std::string& datagram, const std::string& ip, int port) const { Send(fd_, datagram, ip, port); }
  void Send(int fd, const std::string& datagram, const std::string& ip, int port) const {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  }
  // The socket a datagram came in on, or -1 after timeoutMs.
  int Receive(std::string* datagram, std::string* from, int* fromPort, int timeoutMs) const {
    std::vector<pollfd> entries{{fd_, POLLIN, 0}};
    for (int fd : drills_) entries.push_back({fd, POLLIN, 0});
    if (::poll(entries.data(), entries.size(), timeoutMs) <= 0) return -1;
    int fd = -1;
    for (const pollfd& entry : entries) {
      if ((entry.revents & POLLIN) != 0) fd = entry.fd;
    }
    if (fd < 0) return -1;
    char buffer[2048];
    sockaddr_in source{};
    socklen_t length = sizeof(source);
    const ssize_t got = ::recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&source), &length);
    if (got < 0) return -1;
    datagram->assign(buffer, static_cast<size_t>(got));
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &source.sin_addr, text, sizeof(text));
    *from = text;
    *fromPort = ntohs(source.sin_port);
    return fd;
  }

  int fd_ = -1;
  const int drillTtl_;
  const int sweep_;
  std::vector<int> drills_;
  int localPort_ = 0;
  std::string wanIp_;
  int wanPort_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> gotAck_{false};
  std::atomic<bool> gotSyn_{false};
  std::atomic<int> ackFromPort_{0};
};

// The probe the P2P context runs towards the public address STUN gave this
// host, the outside of its own NAT; it stores the process-wide hop count.
// Run in the namespace of the host, whose namespace the probe's thread
// keeps. The precise result, or -1 when the probe did not get that far.
int32_t probeHopsToPublicSide(const std::string& publicIp) {
  std::mutex mutex;
  std::condition_variable done;
  std::vector<int32_t> ttls;
  bool ended = false;
  auto probe = makeICMPClient();
  const int32_t started = probe->QuickGetTtl(publicIp, [&](int32_t ttl, int64_t) {
    std::lock_guard<std::mutex> lock(mutex);
    ttls.push_back(ttl);
    ended = ttl < 0 || ttls.size() == 2;
    done.notify_all();
  });
  if (started != 0) return -1;
  std::unique_lock<std::mutex> lock(mutex);
  // One step without an echo reply costs the probe's 5-s wait.
  done.wait_for(lock, std::chrono::seconds(30), [&] { return ended; });
  return ended && ttls.back() > 0 ? ttls.back() : -1;
}

constexpr int kLinuxDefaultTtl = 64;
// How far either side of its base port the drilling side opens sockets.
constexpr int kPredictionSpan = 50;

// The SYNs wan saw on one link from this source, and "port@ttl ..." of them.
std::vector<PunchLab::Datagram> synsOnLink(PunchLab& lab, int link, const std::string& source, int sourcePort,
                                           const std::string& destination, std::string* trace) {
  std::string failed;
  const auto seen = lab.Captured(link, &failed);
  EXPECT_EQ(failed, "");
  std::vector<PunchLab::Datagram> syns;
  std::map<int, int> byTtl;
  for (const auto& datagram : seen) {
    if (datagram.source == source && (sourcePort == 0 || datagram.sourcePort == sourcePort) &&
        datagram.destination == destination && datagram.payload == kSyn) {
      syns.push_back(datagram);
      ++byTtl[datagram.ttl];
      *trace += std::to_string(datagram.destinationPort) + "@" + std::to_string(datagram.ttl) + " ";
    }
  }
  std::string counts;
  for (const auto& [ttl, count] : byTtl) {
    counts += (counts.empty() ? "" : ", ") + std::to_string(count) + " at TTL " + std::to_string(ttl);
  }
  // A sweep is hundreds of packets: the first 40 are enough to read.
  std::string head = trace->substr(0, 400);
  if (head.size() < trace->size()) head = head.substr(0, head.rfind(' ')) + " ...";
  std::fprintf(stderr, "wan link to %s saw %zu SYNs from %s (%s): %s\n",
               link == PunchLab::kLinkToNatA ? "natA" : "natB", syns.size(), source.c_str(), counts.c_str(),
               head.c_str());
  return syns;
}

// What wan saw of the app's SYNs on the base socket (origin sends): the
// first two leave with the first-send TTL of 5, whatever the hop count, one
// lower past natA; every later one with the socket's own TTL again; the
// neighbours of the device's port join from the fourth send at the normal
// TTL.
void expectOriginSendsOnTheWire(PunchLab& lab, const StunProtocolVar& var, int devicePort, bool longPunch) {
  std::string trace;
  const auto syns =
      synsOnLink(lab, PunchLab::kLinkToNatA, lab.NatAPublic(), var.localPublicPort, lab.NatBPublic(), &trace);
  SCOPED_TRACE("SYNs seen (port@ttl): " + trace);
  ASSERT_GE(syns.size(), 2u);
  EXPECT_EQ(syns[0].destinationPort, devicePort);
  EXPECT_EQ(syns[0].ttl, kFirstSendTtl - 1);
  EXPECT_EQ(syns[1].ttl, kFirstSendTtl - 1);
  int plainSends = 0;
  bool neighbours = false;
  for (size_t i = 2; i < syns.size(); ++i) {
    EXPECT_EQ(syns[i].ttl, kLinuxDefaultTtl - 1) << "send " << i;
    const int offset = syns[i].destinationPort - devicePort;
    if (offset == 0 && !neighbours) ++plainSends;
    if (offset >= 1 && offset <= kPunchNeighbourPorts) {
      if (!neighbours) {
        EXPECT_EQ(plainSends, 4) << "the neighbours joined before the fourth send";
      }
      neighbours = true;
    } else {
      EXPECT_EQ(offset, 0);
    }
  }
  if (longPunch) {
    EXPECT_TRUE(neighbours);
  }
}

// How many SYNs came at the low TTL; every other one must have come at the
// high one.
size_t countLowAmongHigh(const std::vector<PunchLab::Datagram>& syns, int low, int high) {
  size_t lows = 0;
  for (const auto& syn : syns) {
    if (syn.ttl == low) {
      ++lows;
    } else {
      EXPECT_EQ(syn.ttl, high);
    }
  }
  return lows;
}

// The low-TTL SYNs of the base socket (TTL hops + 1, or 5 unmeasured): on
// wan's link to natA one lower; they reach natB's link only when that TTL
// lets wan forward them. The later high-TTL SYNs reach natB's link at the
// normal TTL less two hops.
void expectLowTtlSendsOnTheWire(PunchLab& lab, const StunProtocolVar& var, int32_t hops) {
  const int lowTtl = lowPunchTtl(hops);
  std::string traceA;
  const auto toNatA =
      synsOnLink(lab, PunchLab::kLinkToNatA, lab.NatAPublic(), var.localPublicPort, lab.NatBPublic(), &traceA);
  std::string traceB;
  const auto toNatB =
      synsOnLink(lab, PunchLab::kLinkToNatB, lab.NatAPublic(), var.localPublicPort, lab.NatBPublic(), &traceB);
  SCOPED_TRACE("low TTL " + std::to_string(lowTtl) + "; natA link: " + traceA + "; natB link: " + traceB);
  ASSERT_GE(toNatA.size(), 3u);
  // The first round is the low one: two packets.
  EXPECT_EQ(toNatA[0].ttl, lowTtl - 1);
  EXPECT_EQ(toNatA[1].ttl, lowTtl - 1);
  EXPECT_EQ(countLowAmongHigh(toNatA, lowTtl - 1, kLinuxDefaultTtl - 1), 2u);
  const size_t lowOnB = countLowAmongHigh(toNatB, lowTtl - 2, kLinuxDefaultTtl - 2);
  const size_t highOnB = toNatB.size() - lowOnB;
  // wan forwards a packet only with a TTL above 1 left.
  EXPECT_EQ(lowOnB, lowTtl - 1 > 1 ? 2u : 0u);
  EXPECT_GE(highOnB, 1u);
}

// The drilling device's SYNs: on natB's link at the TTL wan ends, and so
// never on natA's.
void expectDrillsEndInWan(PunchLab& lab, int drillTtl) {
  std::string traceB;
  const auto toNatB = synsOnLink(lab, PunchLab::kLinkToNatB, lab.NatBPublic(), 0, lab.NatAPublic(), &traceB);
  std::string traceA;
  const auto toNatA = synsOnLink(lab, PunchLab::kLinkToNatA, lab.NatBPublic(), 0, lab.NatAPublic(), &traceA);
  SCOPED_TRACE("natB link: " + traceB + "; natA link: " + traceA);
  ASSERT_FALSE(toNatB.empty());
  for (const auto& syn : toNatB) EXPECT_EQ(syn.ttl, drillTtl - 1);
  EXPECT_TRUE(toNatA.empty());
}

struct Cell {
  const char* name;
  PunchLab::Router app;
  PunchLab::Router dev;
  bool cooperation;
  int32_t appNat;
  int32_t devNat;
  int32_t loggedRole;
  bool upnp;  // miniupnpd on natA maps the app's port
  PunchLab::Server server;
  int deviceSilentMs = 0;
  int deviceDrillSockets = 0;
  bool passthrough = false;  // the params allow the origin-but-passthrough role
  bool probeHops = false;    // the ICMP probe measures the hop count before the punch
  int deviceSweep = 0;       // the device sweeps the app's WAN port by this much either way
  // The punch phase's budget: the Parts' fixed waits on this road plus a
  // margin; 0 where a cell predates the budgets.
  int64_t budgetMs = 0;
  bool hairpin = false;  // both behind natA (the hairpin lab)
  // The punch must come through from the device's LAN address (else from
  // its public one).
  bool punchedFromLan = false;
};

class PunchLabCellTest : public ::testing::TestWithParam<Cell> {
 protected:
  static void SetUpTestSuite() { vnet::aio::createAioManagers(); }
  // The hop count is process-wide: no cell may punch with another's.
  void SetUp() override { storeWanHopTtl(0); }
  void TearDown() override { storeWanHopTtl(0); }
};

TEST_P(PunchLabCellTest, PunchEndsWithAConnectedDescriptorAndThePeerAddress) {
  const Cell& cell = GetParam();
  PunchLab lab;
  if (!lab.Permitted()) GTEST_SKIP() << "network namespaces cannot be made here (needs root)";
  if (cell.hairpin) {
    ASSERT_EQ(lab.StartHairpin(), "");
  } else {
    ASSERT_EQ(lab.Start(cell.app, cell.dev, cell.server), "");
  }
  if (cell.upnp) {
    ASSERT_EQ(lab.StartUPnP(), "");
  }
  UPnPManager manager;
  P2PClientInfo client;
  client.terminalId = "lab-terminal";
  ASSERT_EQ(manager.SetName(client), 0);
  ASSERT_EQ(lab.StartCapture(), "");
  // A drilling device measures its own way out as the app does; the probe
  // stores the value process-wide, so the app's is taken after it.
  int32_t deviceHops = 1;
  if (cell.probeHops && cell.deviceDrillSockets > 0) {
    lab.chain().RunIn(PunchLab::kDev, [&] { deviceHops = probeHopsToPublicSide(lab.NatBPublic()); });
    ASSERT_EQ(deviceHops, 1) << "dev - natB: the outside of natB is one hop away";
    storeWanHopTtl(0);
  }
  LabDevice device(lab, cell.deviceDrillSockets, lowPunchTtl(deviceHops), cell.deviceSweep);
  ASSERT_TRUE(device.LearnWanAddress(lab.ServerAddress()));
  EXPECT_EQ(device.wanIp(), lab.DevPublic());

  zeltest::RelayGateway gateway;
  std::shared_ptr<TestStun> protocol;
  std::shared_ptr<StunProtocolVar> var;
  StepCode address = kStepAgain;
  StepCode peer = kStepAgain;
  StepCode punch = kStepAgain;
  int32_t appHops = 0;
  int64_t punchMs = 0;
  // Every socket of the protocol is made in app.
  ASSERT_TRUE(lab.chain().RunIn(PunchLab::kApp, [&] {
    auto params = std::make_shared<P2PParams>();
    params->pipeId = 21;
    params->punchCooperation = cell.cooperation;
    params->punchPassthrough = cell.passthrough;
    auto info = gateway.ServerInfo("token");
    info->stunServerHost = lab.ServerAddress();
    info->stunServerPort = PunchLab::kServerPort;
    protocol = std::make_shared<TestStun>();
    protocol->Init(params, std::make_shared<P2PClientInfo>(), info);
    if (cell.upnp) {
      if (manager.Start() != 0 ||
          !zeltest::waitFor([&] { return manager.State() == UPnPManager::kStateReady; }, 15000)) {
        return;
      }
      protocol->SetUPnPManager(&manager);
    }
    var = protocol->StunVar();
    var->synPayload = kSyn;
    var->localNatType = cell.appNat;
    int port = 0;
    var->socketFd.Reset(boundUdpSocket(lab.AppAddress(), &port));
    zeltest::waitFor(
        [&] {
          address = protocol->StepGetAddress();
          return address != StepCode(kStepAgain);
        },
        20000);
    if (address != std::nullopt) return;
    if (cell.probeHops) {
      appHops = probeHopsToPublicSide(var->localPublicIp);
      if (appHops < 1) return;
    }
    device.Start(var->localPublicIp, var->localPublicPort, cell.deviceSilentMs);
    // The signalling service hands over the device's addresses at once.
    gateway.script().Answer("{\"is_ready\":1,\"pub_ip\":\"" + device.wanIp() +
                            "\",\"pub_port\":" + std::to_string(device.wanPort()) + ",\"pri_ip\":\"" +
                            lab.DevAddress() + "\",\"pri_port\":" + std::to_string(device.localPort()) +
                            ",\"nat_type\":" + std::to_string(cell.devNat) + "}");
    // A through app waits for the device's go-ahead before its sweep, an
    // origin-but-passthrough one before its high-TTL sends.
    if (cell.loggedRole == kRoleThrough || cell.loggedRole == kRoleOriginPassthrough ||
        cell.loggedRole == kRoleDrilling) {
      gateway.script().Answer("{\"is_ready\":1}");
    }
    protocol->ResetStage(false);
    zeltest::waitFor([&] {
      peer = protocol->StepGetPeerAddress();
      return peer != StepCode(kStepAgain);
    });
    if (peer != std::nullopt) return;
    protocol->ResetStage(false);
    const int64_t punchStart = vutil::steadyClockMs();
    zeltest::waitFor(
        [&] {
          punch = protocol->StepPunch();
          return punch != StepCode(kStepAgain);
        },
        20000);
    punchMs = vutil::steadyClockMs() - punchStart;
  }));
  device.Stop();
  const std::string listing = lab.Listing();
  lab.chain().RunIn(PunchLab::kApp, [&] { manager.Stop(); });
  ASSERT_TRUE(var);
  ASSERT_EQ(address, std::nullopt);
  if (cell.probeHops) {
    // app - natA: the outside of natA is one hop away.
    ASSERT_EQ(appHops, 1);
    EXPECT_EQ(wanHopTtl(), appHops);
    std::fprintf(stderr, "probe in app towards %s: %d hop, low TTL %d\n", var->localPublicIp.c_str(), appHops,
                 lowPunchTtl(wanHopTtl()));
  } else {
    EXPECT_EQ(wanHopTtl(), 0);
  }
  if (cell.upnp) {
    // The WAN port is the mapped one; upnpc lists it, UDP, with a finite lease.
    EXPECT_EQ(protocol->UPnPExternalPort(), var->localPublicPort);
    EXPECT_NE(var->punchLog.flags & P2PStunLogInfo::kFlagUPnPMapped, 0);
    const std::string entry =
        std::to_string(var->localPublicPort) + "->" + lab.AppAddress() + ":" + std::to_string(var->localPrivatePort);
    const size_t at = listing.find("UDP " + entry);
    ASSERT_NE(at, std::string::npos) << listing;
    const std::string line = listing.substr(at, listing.find('\n', at) - at);
    std::smatch lease;
    ASSERT_TRUE(std::regex_search(line, lease, std::regex("'' (\\d+)$"))) << line;
    EXPECT_GT(std::stoi(lease[1]), 0);
    EXPECT_LE(std::stoi(lease[1]), 3600);
    EXPECT_EQ(listing.find("TCP " + entry), std::string::npos) << listing;
  }
  EXPECT_EQ(var->localPublicIp, lab.NatAPublic());
  EXPECT_EQ(var->localPrivateIp, lab.AppAddress());
  if (cell.app == PunchLab::kPortChangingCone) {
    // The public port is the router's choice, so the app keeps no port.
    EXPECT_GE(var->localPublicPort, PunchLab::kChangingFirstPort);
    EXPECT_LE(var->localPublicPort, PunchLab::kChangingLastPort);
    EXPECT_EQ(protocol->PortMode() & StunProtocol::kKeepOwnPortBit, 0);
  }
  ASSERT_EQ(peer, std::nullopt);
  ASSERT_EQ(punch, std::nullopt) << "punch ended with " << stepValue(punch);
  if (cell.budgetMs > 0) {
    EXPECT_LE(punchMs, cell.budgetMs);
    std::printf("[cell] %-44s role %d, punched from %s:%d in %lld ms (budget %lld ms)\n", cell.name, var->punchLog.role,
                var->baseOutputIp.c_str(), var->baseOutputPort, static_cast<long long>(punchMs),
                static_cast<long long>(cell.budgetMs));
  }
  EXPECT_GE(var->socketFd.Get(), 0);
  EXPECT_EQ(var->baseOutputIp, cell.punchedFromLan ? lab.DevAddress() : lab.DevPublic());
  EXPECT_EQ(protocol->GetPeerAddress(), var->baseOutputIp + ":" + std::to_string(var->baseOutputPort));
  EXPECT_EQ(var->punchLog.role, cell.loggedRole);
  if (cell.loggedRole == kRoleThrough) {
    // The app's sweep found one of the drilled mappings, and the device's
    // ACK from there ended the punch.
    EXPECT_TRUE(device.gotSyn());
    if (cell.deviceDrillSockets > 0) {
      expectDrillsEndInWan(lab, lowPunchTtl(deviceHops));
      std::string trace;
      const auto sweep =
          synsOnLink(lab, PunchLab::kLinkToNatB, lab.NatAPublic(), var->localPublicPort, lab.NatBPublic(), &trace);
      EXPECT_FALSE(sweep.empty());
      for (const auto& syn : sweep) EXPECT_EQ(syn.ttl, kLinuxDefaultTtl - 2) << trace;
    }
    return;
  }
  if (cell.loggedRole == kRoleDrilling) {
    // The device's sweep found one of the ports the app's prediction
    // sockets opened in sequence behind its own: the punch came through on
    // one of those sockets, which now holds the descriptor. The app's ACK
    // may still be on its way to the device when the punch reports.
    EXPECT_TRUE(zeltest::waitFor([&] { return device.gotAck(); }, 3000));
    EXPECT_NE(var->punchLog.flags & P2PStunLogInfo::kFlagPortsPredicted, 0);
    // The device's sweep reached the app at a public port the STUN server
    // never saw, near the one it did: a mapping the NAT gave in sequence.
    const int offset = device.ackFromPort() - var->localPublicPort;
    EXPECT_NE(offset, 0);
    EXPECT_LE(std::abs(offset), kPredictionSpan);
    std::printf("[cell] %s: the device's sweep met the app at WAN port %d, %+d from the port STUN saw\n", cell.name,
                device.ackFromPort(), offset);
    return;
  }
  if (cell.loggedRole == kRoleOriginPassthrough) {
    // Whichever SYN got through first, the device answered or was answered.
    EXPECT_TRUE(device.gotSyn() || device.gotAck());
    expectLowTtlSendsOnTheWire(lab, *var, wanHopTtl());
    return;
  }
  EXPECT_TRUE(device.gotAck());
  // Behind a full-cone router the device's SYN may come in before the
  // app's first send, and then the punch is over without one.
  if (cell.app == PunchLab::kPortRestricted) {
    expectOriginSendsOnTheWire(lab, *var, device.wanPort(), cell.deviceSilentMs > 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cells, PunchLabCellTest,
    ::testing::Values(Cell{"coneCone", PunchLab::kPortRestricted, PunchLab::kPortRestricted, false, 6, 6, -1, true,
                           PunchLab::kStund, 0, 0, false, true},
                      Cell{"coneConeLateDevice", PunchLab::kPortRestricted, PunchLab::kPortRestricted, false, 6, 6, -1,
                           false, PunchLab::kStund, 4000},
                      Cell{"coneConeCoturn", PunchLab::kPortRestricted, PunchLab::kPortRestricted, false, 6, 6, -1,
                           false, PunchLab::kCoturn},
                      Cell{"restrictedAppDrillingSymmetricDevice", PunchLab::kPortRestricted, PunchLab::kSymmetric,
                           true, 6, 8, kRoleThrough, false, PunchLab::kStund, 0, 200, false, true},
                      // The device stays silent, so the low-TTL round is
                      // followed by high-TTL ones that reach natB's link.
                      Cell{"coneConeLowTtlMeasured", PunchLab::kPortRestricted, PunchLab::kPortRestricted, true, 6, 6,
                           kRoleOriginPassthrough, false, PunchLab::kStund, 3000, 0, true, true},
                      // No probe: the low TTL falls back to 5, which wan
                      // forwards to natB's link.
                      Cell{"coneConeLowTtlUnmeasured", PunchLab::kPortRestricted, PunchLab::kPortRestricted, true, 6, 6,
                           kRoleOriginPassthrough, false, PunchLab::kStund, 3000, 0, true, false},
                      Cell{"fullConeAppSymmetricDevice", PunchLab::kFullCone, PunchLab::kSymmetric, true, 2, 8,
                           kRoleOrigin, false, PunchLab::kStund},
                      // A symmetric app against a port-restricted device:
                      // the app drills and predicts. Its NAT gives ports in
                      // sequence, so the prediction sockets' ports follow
                      // the one STUN saw and the device's sweep of 50
                      // either side meets them. Fixed waits: one low-TTL
                      // pass and the passthrough answer (1 s), the device's
                      // sweep every 500 ms; margin 6 s.
                      Cell{"sequentialSymmetricAppPredictsForPortRestrictedDevice", PunchLab::kSequentialSymmetric,
                           PunchLab::kPortRestricted, true, 8, 6, kRoleDrilling, false, PunchLab::kStund, 0, 0, false,
                           false, 50, 7500},
                      // A cone that does not keep the inside port: the app's
                      // LAN and WAN ports differ, so no second socket; the
                      // origin punch meets the device's cone. Fixed waits:
                      // one punch pass; margin 6 s.
                      Cell{"portChangingConeAppPortRestrictedDevice", PunchLab::kPortChangingCone,
                           PunchLab::kPortRestricted, false, 6, 6, -1, false, PunchLab::kStund, 0, 0, false, false, 0,
                           7000},
                      // Both behind natA. The origin punch sends to the
                      // device's LAN address before its WAN one, so the LAN
                      // road answers first (the device waits 1 s, so that
                      // its own SYNs through the turn do not open the other
                      // road before). Fixed waits: the device's second and
                      // one punch pass; margin 6 s.
                      Cell{"hairpinLanRoadFirst", PunchLab::kFullCone, PunchLab::kFullCone, false, 2, 2, -1, false,
                           PunchLab::kStund, 1000, 0, false, false, 0, 8000, true, true}),

    [](const ::testing::TestParamInfo<Cell>& cellInfo) { return std::string(cellInfo.param.name); });

TEST(PunchLabTest, WithUdpBlockedTheWanStageFailsWithTheStunClientsCode) {
  PunchLab lab;
  if (!lab.Permitted()) GTEST_SKIP() << "network namespaces cannot be made here (needs root)";
  ASSERT_EQ(lab.Start(PunchLab::kUdpBlocked, PunchLab::kPortRestricted), "");
  vnet::aio::createAioManagers();
  zeltest::RelayGateway gateway;
  StepCode address = kStepAgain;
  uint32_t stage = 0;
  ASSERT_TRUE(lab.chain().RunIn(PunchLab::kApp, [&] {
    auto info = gateway.ServerInfo("token");
    info->stunServerHost = lab.ServerAddress();
    info->stunServerPort = PunchLab::kServerPort;
    auto protocol = std::make_shared<TestStun>();
    protocol->Init(std::make_shared<P2PParams>(), std::make_shared<P2PClientInfo>(), info);
    int port = 0;
    protocol->StunVar()->socketFd.Reset(boundUdpSocket(lab.AppAddress(), &port));
    zeltest::waitFor(
        [&] {
          address = protocol->StepGetAddress();
          if (address == StepCode(kStepAgain)) stage = protocol->CurrentStage();
          return address != StepCode(kStepAgain);
        },
        30000);
  }));
  EXPECT_EQ(address, StepCode(kStunNoAnswer));
  EXPECT_EQ(stage, StunProtocol::kStageGetWanAddress);
}

}  // namespace
}  // namespace vnet::p2p::test
