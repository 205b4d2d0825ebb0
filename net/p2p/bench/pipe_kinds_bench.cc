// Time to an established pipe and to its first data, per pipe kind, from
// PipeManager::Request through the real pipe manager and P2P context, P50
// and P95 over 30 pipes, beside the least the same peer allows, timed with
// a bare socket in the same run, as ratios:
// - private version 1: the installation's answer (in process), TCP to the
//   simulated media server, its stream request and 200, and the server's
//   first part; the bare socket connects, sends the same request and reads
//   to the first byte after the answer's head.
// - LAN code 4: TCP to the device's own stream service (tests/sim
//   lan_session.py), then the MULTITRANS handshake written to the pipe and
//   the device's first answer byte; the bare socket connects, writes the
//   handshake and reads one byte.
// - STUN cone/cone (needs root for the NAT lab's namespaces): a version
//   1.0 punch between two port-restricted cones (that version's pipe is the
//   request's own, with no refusal first), through STUN, the platform's
//   answers (in process), the punch, UDT, the Digest round and the
//   device's first stream byte; the bare sockets in the same lab time one
//   STUN round trip, one request and answer on an open TCP connection
//   across wan (where the platform's signalling would travel) and one
//   punch pass (a SYN to the device's open hole and its ACK back).
// Relay pipes have their own figures (relay_pipe_bench).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/build_config.h"
#include "net/p2p/stun/nat_type.h"
#include "net/p2p/stun/stun_message.h"
#include "net/p2p/tests/digest_scramble_fixture.h"
#include "net/p2p/tests/lab_signalling.h"
#include "net/p2p/tests/punching_device.h"
#include "net/p2p/tests/relay_pipe_road.h"
#include "net/p2p/tests/udt_test_device.h"
#include "tests/support/nat_lab_punch.h"
#include "tests/support/relay_gateway_script.h"
#include "tests/support/sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using vnet::p2p::test::RelayPipeRoad;

constexpr int kPipes = 30;
const std::string kHandshake = "MULTITRANS rtsp://127.0.0.1/multitrans RTSP/1.0\r\nCSeq: 1\r\n\r\n";

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[at];
}

struct Figures {
  std::vector<double> pipeMs;
  std::vector<double> firstDataMs;
  std::vector<double> bareMs;
};

zeltest::SimProcess& sims() {
  static auto* p = new zeltest::SimProcess({"private-server", "lan-session", "--session-media=/dev/null"});
  return *p;
}

// A bare socket's time from connect to the first byte the peer sends after
// request; skipHead skips an HTTP answer head first. -1 on failure.
double bareFirstByte(uint16_t port, const std::string& request, bool skipHead) {
  const auto start = Clock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  double ms = -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
      got.append(buffer, static_cast<size_t>(n));
      const size_t head = skipHead ? got.find("\r\n\r\n") : 0;
      if (head != std::string::npos && got.size() > (skipHead ? head + 4 : 0)) {
        ms = msSince(start);
        break;
      }
    }
  }
  ::close(fd);
  return ms;
}

// One pipe of the kind: Request to PipeResult, and to the first byte in its
// receive buffer (after writing handshake to its send buffer, when given).
bool onePipe(zeltest::RelayGateway& gateway, int32_t tryType, const std::string& localVersion,
             const std::string& cloudAnswer, uint16_t lanPort, const std::string& handshake, Figures& figures) {
  RelayPipeRoad road("relay.zelsim.test:1", gateway.ServerInfo("t")->gateway, zeltest::RelayGateway::kCloudKey,
                     zeltest::RelayGateway::kDeviceKey, zeltest::RelayGateway::kRelayMasterKey, "vms.zelsim.test");
  if (!road.started()) return false;
  if (!cloudAnswer.empty()) gateway.script().Answer(cloudAnswer);
  auto args = RelayPipeRoad::PreviewArgs();
  args->requestType = 2;
  args->lanAddress = "127.0.0.1";
  args->lanPort = lanPort;
  auto dev = RelayPipeRoad::RelayDevice("1.3", 0);
  dev->tryType = tryType;
  dev->device.localVersion = localVersion;
  const auto start = Clock::now();
  auto id = road.Request(args, dev);
  if (!id.ok()) return false;
  auto outcome = road.WaitResult();
  if (!outcome || outcome->result.iRet != 0) return false;
  const double pipeMs = msSince(start);
  if (!handshake.empty()) {
    auto send = std::static_pointer_cast<vutil::container::SystemBuffer>(outcome->result.companion);
    if (!send || send->Write(handshake.data(), static_cast<int>(handshake.size()))) return false;
  }
  if (!RelayPipeRoad::WaitFirstByte(*outcome)) return false;
  figures.pipeMs.push_back(pipeMs);
  figures.firstDataMs.push_back(msSince(start));
  road.manager().ClosePipe(id.value());
  return true;
}

void report(benchmark::State& state, const Figures& f) {
  const double bare50 = percentile(f.bareMs, 0.5);
  const double bare95 = percentile(f.bareMs, 0.95);
  state.counters["pipe_p50_ms"] = percentile(f.pipeMs, 0.5);
  state.counters["pipe_p95_ms"] = percentile(f.pipeMs, 0.95);
  state.counters["first_p50_ms"] = percentile(f.firstDataMs, 0.5);
  state.counters["first_p95_ms"] = percentile(f.firstDataMs, 0.95);
  state.counters["bare_p50_ms"] = bare50;
  state.counters["bare_p95_ms"] = bare95;
  state.counters["ratio_p50"] = bare50 > 0 ? percentile(f.firstDataMs, 0.5) / bare50 : 0;
  state.counters["ratio_p95"] = bare95 > 0 ? percentile(f.firstDataMs, 0.95) / bare95 : 0;
}

void BM_PrivateVer1PipeToFirstData(benchmark::State& state) {
  if (!sims().ready()) {
    state.SkipWithError(sims().error().c_str());
    return;
  }
  const uint16_t port = sims().Port("private-server-v1");
  const std::string answer = R"({"error_code":0,"result":{"connectionId":"c1","serverUrl":"127.0.0.1","port":)" +
                             std::to_string(port) +
                             R"(,"token":"private-token","protocol":"tcp","channel":1,"deviceType":"IPC"}})";
  const std::string request =
      "POST /mediaservice?type=bidirection&connectionid=c1 HTTP/1.1\r\nConnection: keep-alive\r\n"
      "User-Agent: VMS_APP\r\nX-Token: private-token\r\nContent-Length: 9223372036854775807\r\n"
      "Content-Type: multipart/mixed;boundary=--client-stream-boundary--\r\n\r\n";
  zeltest::RelayGateway gateway;
  for (auto _ : state) {
    Figures f;
    for (int i = 0; i < kPipes; ++i) {
      if (!onePipe(gateway, vnet::npm::kKindPrivateServer, "1.5", answer, 0, "", f)) {
        state.SkipWithError("a private pipe did not connect");
        return;
      }
      f.bareMs.push_back(bareFirstByte(port, request, true));
    }
    report(state, f);
  }
}

void BM_LanCode4PipeToFirstData(benchmark::State& state) {
  if (!sims().ready()) {
    state.SkipWithError(sims().error().c_str());
    return;
  }
  const uint16_t port = sims().Port("lan-session-tcp");
  zeltest::RelayGateway gateway;
  for (auto _ : state) {
    Figures f;
    for (int i = 0; i < kPipes; ++i) {
      if (!onePipe(gateway, vnet::npm::kKindLan, "2.0", "", port, kHandshake, f)) {
        state.SkipWithError("a LAN pipe did not connect");
        return;
      }
      f.bareMs.push_back(bareFirstByte(port, kHandshake, false));
    }
    report(state, f);
  }
}

using zeltest::PunchLab;

// A datagram socket made in namespace end of the lab, bound to its address
// there (port 0: any), with a receive time-out of 2 s.
int labUdp(PunchLab& lab, int end, const std::string& address, int* port) {
  int fd = -1;
  lab.chain().RunIn(end, [&] { fd = vnet::p2p::test::boundUdpSocket(address, port); });
  if (fd >= 0) {
    const timeval wait{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  return fd;
}

sockaddr_in ipv4(const std::string& ip, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
  return address;
}

bool sendTo(int fd, const std::string& bytes, const std::string& ip, int port) {
  const sockaddr_in to = ipv4(ip, port);
  return ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(bytes.size());
}

// The bare sockets' least: one STUN round trip from app, one request and
// answer on an open TCP connection from app to wan, one punch pass from app
// to dev through both cones. -1 on failure.
double bareStunConeCone(PunchLab& lab) {
  int appPort = 0;
  int devPort = 0;
  const int app = labUdp(lab, PunchLab::kApp, lab.AppAddress(), &appPort);
  const int dev = labUdp(lab, PunchLab::kDev, lab.DevAddress(), &devPort);
  int listener = -1;
  int client = -1;
  int served = -1;
  double ms = -1;
  char buffer[2048];
  [&] {
    // The STUN round trip.
    vnet::p2p::StunMessage request;
    uint8_t bytes[64];
    const int length = vnet::p2p::buildStunRequest(1, &request, bytes, sizeof bytes);
    auto start = Clock::now();
    if (length <= 0 ||
        !sendTo(app, std::string(reinterpret_cast<char*>(bytes), static_cast<size_t>(length)), lab.ServerAddress(),
                PunchLab::kServerPort) ||
        ::recv(app, buffer, sizeof buffer, 0) <= 0) {
      return;
    }
    double total = msSince(start);
    // The signalling round trip, on a connection made beforehand.
    lab.chain().RunIn(PunchLab::kWan, [&] { listener = ::socket(AF_INET, SOCK_STREAM, 0); });
    lab.chain().RunIn(PunchLab::kApp, [&] { client = ::socket(AF_INET, SOCK_STREAM, 0); });
    const sockaddr_in server = ipv4(lab.ServerAddress(), 0);
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    const int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &size) != 0 ||
        ::connect(client, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0 ||
        (served = ::accept(listener, nullptr, nullptr)) < 0) {
      return;
    }
    ::setsockopt(served, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    start = Clock::now();
    if (::send(client, "q", 1, MSG_NOSIGNAL) != 1 || ::recv(served, buffer, 1, 0) != 1 ||
        ::send(served, "a", 1, MSG_NOSIGNAL) != 1 || ::recv(client, buffer, 1, 0) != 1) {
      return;
    }
    total += msSince(start);
    // The punch pass: both holes opened (the app's SYN dies at natB, the
    // device's reaches the app), then the app's SYN and the device's ACK.
    const std::string syn = vnet::p2p::test::kSyn;
    const std::string ack = vnet::p2p::makePunchAck(syn);
    if (!sendTo(app, syn, lab.NatBPublic(), devPort) || !sendTo(dev, syn, lab.NatAPublic(), appPort) ||
        ::recv(app, buffer, sizeof buffer, 0) <= 0) {
      return;
    }
    start = Clock::now();
    if (!sendTo(app, syn, lab.NatBPublic(), devPort) || ::recv(dev, buffer, sizeof buffer, 0) <= 0 ||
        !sendTo(dev, ack, lab.NatAPublic(), appPort) || ::recv(app, buffer, sizeof buffer, 0) <= 0) {
      return;
    }
    ms = total + msSince(start);
  }();
  for (const int fd : {app, dev, listener, client, served}) {
    if (fd >= 0) ::close(fd);
  }
  return ms;
}

// One version 1.0 pipe between the lab's cones: Request to PipeResult and
// to the device's first stream byte in its receive buffer.
bool onePunchedPipe(PunchLab& lab, Figures& figures) {
  using vnet::p2p::test::UdtDevice;
  zeltest::RelayGateway gateway;  // each pipe's own platform
  vnet::p2p::test::PunchingDevice punch(lab);
  std::unique_ptr<UdtDevice> device;
  vnet::p2p::test::LabSignalling signalling(gateway.script(), lab, punch.port(), vnet::p2p::kNatPortRestrictedCone,
                                            [&](const std::string& ip, int port) { punch.Start(ip, port); });
  std::unique_ptr<RelayPipeRoad> road;
  // Every socket of the road is made in app: its threads start there.
  lab.chain().RunIn(PunchLab::kApp, [&] {
    road = std::make_unique<RelayPipeRoad>(
        lab.ServerAddress() + ":443", gateway.ServerInfo("t")->gateway, zeltest::RelayGateway::kCloudKey,
        zeltest::RelayGateway::kDeviceKey, zeltest::RelayGateway::kRelayMasterKey, std::string(),
        vnet::p2p::test::RoadStun{lab.ServerAddress(), PunchLab::kServerPort, vnet::p2p::kNatPortRestrictedCone});
  });
  if (!road || !road->started()) return false;
  auto args = RelayPipeRoad::PreviewArgs();
  args->channels = {1};
  auto dev = RelayPipeRoad::RelayDevice("1.2", 0);
  dev->tryType = vnet::npm::kKindStunPunch;
  dev->skipStun = 0;
  dev->device.stunVersion = "1.0";
  dev->device.localVersion = "0.9";
  dev->credential1 = "admin";
  dev->credential2 = "pw";
  const auto start = Clock::now();
  if (!road->Request(args, dev).ok()) return false;
  std::optional<vnet::p2p::test::RoadOutcome> outcome;
  while (!outcome && msSince(start) < 10000) {
    signalling.AnswerPlatform();
    // Once punched the device runs UDT towards where it heard the app from.
    if (!device && (punch.punched() || punch.acknowledged())) {
      const int port = punch.port();
      device = std::make_unique<UdtDevice>(UdtDevice::Script::kChallengeOnce, "pw", punch.TakeSocket(), port);
      device->ConnectTo(punch.appPort(), punch.appIp());
    }
    outcome = road->WaitResult(5);
  }
  if (!outcome || outcome->result.iRet != 0) return false;
  const double pipeMs = msSince(start);
  if (!RelayPipeRoad::WaitFirstByte(*outcome)) return false;
  figures.pipeMs.push_back(pipeMs);
  figures.firstDataMs.push_back(msSince(start));
  road->manager().ClosePipe(outcome->result.pipeId);
  return true;
}

void BM_StunConeConePipeToFirstData(benchmark::State& state) {
  vutil::ScopedBuildConfigOverride scramble{vnet::p2p::test::configWithScramble()};
  PunchLab lab;
  if (!lab.Permitted()) {
    state.SkipWithError("network namespaces cannot be made here (needs root)");
    return;
  }
  const std::string failed = lab.Start(PunchLab::kPortRestricted, PunchLab::kPortRestricted);
  if (!failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  for (auto _ : state) {
    Figures f;
    for (int i = 0; i < kPipes; ++i) {
      if (!onePunchedPipe(lab, f)) {
        state.SkipWithError("a punched pipe did not connect");
        return;
      }
      const double bare = bareStunConeCone(lab);
      if (bare < 0) {
        state.SkipWithError("the bare sockets' punch did not get through");
        return;
      }
      f.bareMs.push_back(bare);
    }
    report(state, f);
  }
}

BENCHMARK(BM_PrivateVer1PipeToFirstData)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LanCode4PipeToFirstData)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StunConeConePipeToFirstData)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
