// Relay pipes on loopback against the simulated relay over TLS: from
// PipeManager::Request (a relay 1.2 pipe, platform 0 answered in process)
// to its PipeResult and to the first media byte in the pipe's receive
// buffer, P50 and P95 over 30 pipes, beside curl fetching the same relay
// stream in the same run (its time_starttransfer: TLS, request, answer
// head and first byte). Prints the ratios (goal: at most 1.25).
//
// curl makes the relay exchange only: the platform answers in process,
// where curl cannot reach it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/p2p/tests/relay_fixture.h"
#include "net/p2p/tests/relay_pipe_road.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPipes = 30;

vnet::p2p::test::RelaySimPeer& peer() {
  static auto* p = new vnet::p2p::test::RelaySimPeer();
  return *p;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[at];
}

struct Figures {
  std::vector<double> connectedMs;
  std::vector<double> firstByteMs;
  std::vector<double> curlMs;
};

Figures& figures() {
  static Figures f;
  return f;
}

// One relay pipe through the pipe manager: from PipeManager::Request to
// its PipeResult and to the first byte in the pipe's receive buffer. The
// manager is made before the clock starts, so only the request is timed.
bool onePipe(vnet::p2p::test::RelaySimPeer& relay, zeltest::RelayGateway& gateway) {
  using vnet::p2p::test::RelayPipeRoad;
  const std::string address = "relay.zelsim.test:" + std::to_string(relay.Port("relay"));
  RelayPipeRoad road(address, gateway.ServerInfo("t")->gateway, zeltest::RelayGateway::kCloudKey,
                     zeltest::RelayGateway::kDeviceKey, zeltest::RelayGateway::kRelayMasterKey);
  if (!road.started()) return false;
  gateway.script().Answer(R"({"error_code":0,"result":{"cookie":"c","url":"https://)" + address +
                          R"(/relayservice?deviceid=dev-1"}})");
  const auto start = Clock::now();
  auto id = road.Request(RelayPipeRoad::PreviewArgs(), RelayPipeRoad::RelayDevice("1.2", 0));
  if (!id.ok()) return false;
  auto outcome = road.WaitResult();
  if (!outcome || outcome->result.iRet != 0) return false;
  const double resultMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!RelayPipeRoad::WaitFirstByte(*outcome)) return false;
  figures().connectedMs.push_back(resultMs);
  figures().firstByteMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  road.manager().ClosePipe(id.value());
  return true;
}

// curl's time to the first byte of the same stream.
double curlFirstByte(vnet::p2p::test::RelaySimPeer& relay, const std::string& caPath) {
  const std::string port = std::to_string(relay.Port("relay"));
  const std::string resolve = "relay.zelsim.test:" + port + ":127.0.0.1";
  const std::string url = "https://relay.zelsim.test:" + port + "/relayservice?deviceid=dev-1";
  char outTemplate[] = "/tmp/relay_bench_curl_XXXXXX";
  const int fd = mkstemp(outTemplate);
  if (fd < 0) return -1;
  close(fd);
  std::vector<std::string> args = {"curl", "-s", "-o", "/dev/null", "--max-time", "0.5", "--cacert", caPath,
                                   "--resolve", resolve, "-H", "X-Token: token", "-H", "Cookie: c",
                                   "-w", "%{time_starttransfer}", "--stderr", "/dev/null", url};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outTemplate, O_WRONLY | O_TRUNC, 0600);
  pid_t pid = 0;
  double seconds = -1;
  if (posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(outTemplate);
    in >> seconds;
  }
  posix_spawn_file_actions_destroy(&actions);
  unlink(outTemplate);
  return seconds * 1000.0;
}

void BM_RelayPipeToFirstByte(benchmark::State& state) {
  auto& relay = peer();
  if (!relay.Problem().empty()) {
    state.SkipWithError(relay.Problem().c_str());
    return;
  }
  auto trust = relay.Trust();
  zeltest::RelayGateway gateway;
  for (auto _ : state) {
    for (int i = 0; i < kPipes; ++i) {
      if (!onePipe(relay, gateway)) {
        state.SkipWithError("a relay pipe did not reach its first byte");
        return;
      }
    }
  }
}
BENCHMARK(BM_RelayPipeToFirstByte)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CurlRelayFirstByte(benchmark::State& state) {
  auto& relay = peer();
  if (!relay.Problem().empty()) {
    state.SkipWithError(relay.Problem().c_str());
    return;
  }
  const std::string caPath = relay.ca.rootPath();
  for (auto _ : state) {
    for (int i = 0; i < kPipes; ++i) {
      const double ms = curlFirstByte(relay, caPath);
      if (ms <= 0) {
        state.SkipWithError("curl did not reach the relay");
        return;
      }
      figures().curlMs.push_back(ms);
    }
  }
}
BENCHMARK(BM_CurlRelayFirstByte)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const Figures& f = figures();
  const double curl50 = percentile(f.curlMs, 0.5);
  const double curl95 = percentile(f.curlMs, 0.95);
  std::printf("relay 1.2 pipes via PipeManager::Request: %zu, PipeResult P50 %.2f ms P95 %.2f ms; first byte P50 %.2f ms P95 %.2f ms\n",
              f.firstByteMs.size(), percentile(f.connectedMs, 0.5), percentile(f.connectedMs, 0.95),
              percentile(f.firstByteMs, 0.5), percentile(f.firstByteMs, 0.95));
  std::printf("curl time_starttransfer: %zu, P50 %.2f ms P95 %.2f ms\n", f.curlMs.size(), curl50, curl95);
  if (curl50 > 0 && curl95 > 0) {
    std::printf("ratio first byte / curl: P50 %.2f, P95 %.2f (goal <= 1.25)\n",
                percentile(f.firstByteMs, 0.5) / curl50, percentile(f.firstByteMs, 0.95) / curl95);
    std::printf("ratio PipeResult / curl: P50 %.2f, P95 %.2f\n", percentile(f.connectedMs, 0.5) / curl50,
                percentile(f.connectedMs, 0.95) / curl95);
  }
  benchmark::Shutdown();
  return 0;
}
