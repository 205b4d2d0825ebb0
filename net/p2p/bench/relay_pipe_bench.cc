// Relay pipes on loopback against the simulated relay over TLS: from
// PipeManager::Request (a relay 1.2 pipe, platform 0 answered in process)
// to its PipeResult and to the first media byte in the pipe's receive
// buffer, P50 and P95 over 30 pipes, beside curl fetching the same relay
// stream in the same run (its time_starttransfer: TLS, request, answer
// head and first byte). Prints the ratios (goal: at most 1.25).
//
// curl makes the relay exchange only: the platform answers in process,
// where curl cannot reach it.
//
// Throughput: a relay 1.2 pipe whose relay is Debian's nginx over TLS
// (serving a 1 GiB body made at run time, with "X-Client-Id") into the
// pipe's buffer with a draining reader, beside curl -o /dev/null of the
// same URL, as a ratio (goal: at least 0.8), with the CPU per MB of each.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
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

#include "foundation/build_config.h"
#include "net/aio/host_info.h"
#include "net/p2p/tests/relay_fixture.h"
#include "net/p2p/tests/relay_pipe_road.h"
#include "tests/support/nginx_server.h"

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

// Runs curl with args and returns what it printed (its -w text), empty
// when it could not run.
std::string runCurl(std::vector<std::string> args) {
  char outTemplate[] = "/tmp/relay_bench_curl_XXXXXX";
  const int fd = mkstemp(outTemplate);
  if (fd < 0) return std::string();
  close(fd);
  args.insert(args.begin(), "curl");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outTemplate, O_WRONLY | O_TRUNC, 0600);
  pid_t pid = 0;
  std::string printed;
  if (posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(outTemplate);
    std::getline(in, printed);
  }
  posix_spawn_file_actions_destroy(&actions);
  unlink(outTemplate);
  return printed;
}

// curl's time to the first byte of the same stream.
double curlFirstByte(vnet::p2p::test::RelaySimPeer& relay, const std::string& caPath) {
  const std::string port = std::to_string(relay.Port("relay"));
  const std::string printed = runCurl({"-s", "-o", "/dev/null", "--max-time", "0.5", "--cacert", caPath, "--resolve",
                                       "relay.zelsim.test:" + port + ":127.0.0.1", "-H", "X-Token: token", "-H",
                                       "Cookie: c", "-w", "%{time_starttransfer}", "--stderr", "/dev/null",
                                       "https://relay.zelsim.test:" + port + "/relayservice?deviceid=dev-1"});
  return printed.empty() ? -1 : std::stod(printed) * 1000.0;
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

// ---- relay 1.2 throughput from nginx ----

constexpr int64_t kBodyBytes = int64_t{1} << 30;

struct Throughput {
  double relayMBps = 0;
  double relayCpuMsPerMB = 0;
  double curlMBps = 0;
  double curlCpuMsPerMB = 0;
};

Throughput& throughput() {
  static Throughput t;
  return t;
}

double cpuMs(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0) +
         (static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0);
}

// The body is made at run time in nginx's static folder and removed after.
class BodyFile {
 public:
  explicit BodyFile(std::string path) : path_(std::move(path)) {
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return;
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) ^ (i >> 7));
    ok_ = true;
    for (int64_t left = kBodyBytes; left > 0 && ok_; left -= static_cast<int64_t>(block.size())) {
      ok_ = write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
    }
    close(fd);
  }
  ~BodyFile() { unlink(path_.c_str()); }
  bool ok() const { return ok_; }

 private:
  std::string path_;
  bool ok_ = false;
};

void BM_Relay12ThroughputFromNginx(benchmark::State& state) {
  zeltest::TestCa ca;
  if (!ca.ok()) {
    state.SkipWithError("no test CA");
    return;
  }
  zeltest::NginxServer nginx(ca);
  if (!nginx.started()) {
    state.SkipWithError(nginx.error().c_str());
    return;
  }
  BodyFile body(nginx.StaticFolder() + "/relay.bin");
  if (!body.ok()) {
    state.SkipWithError("the body could not be written");
    return;
  }
  vutil::ScopedBuildConfigOverride trust(vnet::p2p::test::configTrusting("localhost", ca.rootPem()));
  vnet::aio::HostInfo::Instance().AddAddress("localhost", "127.0.0.1", 2);
  const std::string address = "localhost:" + std::to_string(nginx.port());
  const std::string url = "https://" + address + "/static/relay.bin";
  zeltest::RelayGateway gateway;
  using vnet::p2p::test::RelayPipeRoad;
  for (auto _ : state) {
    RelayPipeRoad road(address, gateway.ServerInfo("t")->gateway, zeltest::RelayGateway::kCloudKey,
                       zeltest::RelayGateway::kDeviceKey, zeltest::RelayGateway::kRelayMasterKey);
    gateway.script().Answer(R"({"error_code":0,"result":{"cookie":"c","url":")" + url + R"("}})");
    const double cpuBefore = cpuMs(RUSAGE_SELF);
    const auto start = Clock::now();
    auto id = road.Request(RelayPipeRoad::PreviewArgs(), RelayPipeRoad::RelayDevice("1.2", 0));
    auto outcome = id.ok() ? road.WaitResult() : std::nullopt;
    if (!outcome || outcome->result.iRet != 0 || !outcome->buffer) {
      state.SkipWithError("the relay pipe to nginx did not connect");
      return;
    }
    // The draining reader: whatever arrives is consumed at once.
    auto& buffer = *outcome->buffer;
    int64_t received = 0;
    const auto end = start + std::chrono::seconds(120);
    while (received < kBodyBytes && Clock::now() < end) {
      const int n = buffer.ContiguousSize(0);
      if (n > 0) {
        buffer.Consume(n);
        received += n;
        continue;
      }
      if (auto signal = buffer.WriteSignal()) signal->WaitFor(20, [&] { return buffer.Size() == 0; });
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpuMs(RUSAGE_SELF) - cpuBefore;
    road.manager().ClosePipe(id.value());
    if (received < kBodyBytes) {
      state.SkipWithError("the relay pipe did not deliver the whole body");
      return;
    }
    const double mb = static_cast<double>(received) / 1e6;
    throughput().relayMBps = mb / seconds;
    throughput().relayCpuMsPerMB = cpu / mb;
  }
}
BENCHMARK(BM_Relay12ThroughputFromNginx)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CurlThroughputFromNginx(benchmark::State& state) {
  zeltest::TestCa ca;
  zeltest::NginxServer nginx(ca);
  if (!ca.ok() || !nginx.started()) {
    state.SkipWithError("no nginx");
    return;
  }
  BodyFile body(nginx.StaticFolder() + "/relay.bin");
  if (!body.ok()) {
    state.SkipWithError("the body could not be written");
    return;
  }
  const std::string url = "https://localhost:" + std::to_string(nginx.port()) + "/static/relay.bin";
  for (auto _ : state) {
    const double cpuBefore = cpuMs(RUSAGE_CHILDREN);
    const std::string printed =
        runCurl({"-s", "-o", "/dev/null", "--cacert", ca.rootPath(), "--resolve",
                 "localhost:" + std::to_string(nginx.port()) + ":127.0.0.1", "-H", "X-Token: token", "-H", "Cookie: c",
                 "-w", "%{size_download} %{speed_download}", url});
    const double cpu = cpuMs(RUSAGE_CHILDREN) - cpuBefore;
    double size = 0;
    double speed = 0;
    if (std::sscanf(printed.c_str(), "%lf %lf", &size, &speed) != 2 || size < static_cast<double>(kBodyBytes)) {
      state.SkipWithError("curl did not fetch the whole body");
      return;
    }
    throughput().curlMBps = speed / 1e6;
    throughput().curlCpuMsPerMB = cpu / (size / 1e6);
  }
}
BENCHMARK(BM_CurlThroughputFromNginx)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const Figures& f = figures();
  const double curl50 = percentile(f.curlMs, 0.5);
  const double curl95 = percentile(f.curlMs, 0.95);
  std::printf(
      "relay 1.2 pipes via PipeManager::Request: %zu, PipeResult P50 %.2f ms P95 %.2f ms; "
      "first byte P50 %.2f ms P95 %.2f ms\n",
      f.firstByteMs.size(), percentile(f.connectedMs, 0.5), percentile(f.connectedMs, 0.95),
      percentile(f.firstByteMs, 0.5), percentile(f.firstByteMs, 0.95));
  std::printf("curl time_starttransfer: %zu, P50 %.2f ms P95 %.2f ms\n", f.curlMs.size(), curl50, curl95);
  if (curl50 > 0 && curl95 > 0) {
    std::printf("ratio first byte / curl: P50 %.2f, P95 %.2f (goal <= 1.25)\n", percentile(f.firstByteMs, 0.5) / curl50,
                percentile(f.firstByteMs, 0.95) / curl95);
    std::printf("ratio PipeResult / curl: P50 %.2f, P95 %.2f\n", percentile(f.connectedMs, 0.5) / curl50,
                percentile(f.connectedMs, 0.95) / curl95);
  }
  const Throughput& t = throughput();
  if (t.relayMBps > 0 && t.curlMBps > 0) {
    std::printf(
        "relay 1.2 from nginx, 1 GiB over TLS: %.1f MB/s, process CPU %.3f ms/MB; curl -o /dev/null: %.1f MB/s, "
        "CPU %.3f ms/MB\n",
        t.relayMBps, t.relayCpuMsPerMB, t.curlMBps, t.curlCpuMsPerMB);
    std::printf("ratio throughput relay / curl: %.2f (goal >= 0.8)\n", t.relayMBps / t.curlMBps);
  }
  benchmark::Shutdown();
  return 0;
}
