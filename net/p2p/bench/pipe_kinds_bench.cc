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
// Relay pipes have their own figures (relay_pipe_bench); a hole-punched
// pipe through the manager needs the NAT lab's device behind a session,
// which is not part of this run.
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
#include <string>
#include <vector>

#include "net/p2p/tests/relay_pipe_road.h"
#include "tests/support/relay_gateway_script.h"
#include "tests/support/sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using vnet::p2p::test::RelayPipeRoad;

constexpr int kPipes = 30;
const std::string kHandshake = "MULTITRANS rtsp://127.0.0.1/multitrans RTSP/1.0\r\nCSeq: 1\r\n\r\n";

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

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

BENCHMARK(BM_PrivateVer1PipeToFirstData)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LanCode4PipeToFirstData)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
