// Live views over relay 1.3 pipes on loopback: the real pipe manager, the
// simulated relay over TLS joined to a simulated device session (its
// forward mode), the real business and framing. Over 30 sessions: from the
// pipe's build result (the business adopting it) to the client's
// first-data notice, and from StartSession to it, P50 and P95.
//
// Anchor, measured in the same run: three round trips of a bare OpenSSL
// client on a TLS connection to the same relay (TCP connect, TLS 1.3
// handshake, one relay control request and its answer), plus the device's
// own time from reading the start request to writing its first media part
// (it logs it). Prints the ratio of the first figure to the anchor (goal:
// at most 1.0).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/semaphore.h"
#include "media/transport/net_device_business.h"
#include "media/transport/stream_data_handlers.h"
#include "media/transport/stream_request_fields.h"
#include "net/p2p/tests/relay_fixture.h"
#include "net/p2p/tests/relay_pipe_road.h"
#include "tests/support/relay_sim_script.h"
#include "tests/support/relay_tls_round_trips.h"
#include "tests/support/sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using vmedia::transport::NetDeviceBusiness;

constexpr int kSessions = 30;

double msSince(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[at];
}

struct Rig {
  vnet::p2p::test::RelaySimPeer relay;
  zeltest::SimProcess device{{"device-session"}};
  std::string Problem() const {
    if (!relay.Problem().empty()) return relay.Problem();
    return device.ready() ? std::string() : device.error();
  }
};

Rig& rig() {
  static auto* r = new Rig();
  return *r;
}

struct Figures {
  std::vector<double> builtToFirstMs;
  std::vector<double> startToFirstMs;
  std::vector<double> tlsRoundTripsMs;
};

Figures& figures() {
  static Figures f;
  return f;
}

std::string mediaFile() {
  const auto file = std::filesystem::temp_directory_path() / "first_data_bench_media.bin";
  if (!std::filesystem::exists(file)) {
    std::string bytes(256 * 1024, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 23);
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  return file.string();
}

// One live view: the pipe manager is made before the clock starts.
bool oneSession(Rig& r, zeltest::RelayGateway& gateway) {
  using vnet::p2p::test::RelayPipeRoad;
  using namespace vmedia::transport;
  const std::string address = "relay.zelsim.test:" + std::to_string(r.relay.Port("relay"));
  const std::string forward = R"({"stream":[{"status":200,"headers":{"Content-Type":)"
                              R"("multipart/mixed; boundary=device-session-boundary"},"forward":{"port":)" +
                              std::to_string(r.device.Port("stream-device")) +
                              R"(,"scenario":{"mode":"device-session","version":3,"part_size":4096,"media":")" +
                              mediaFile() + R"("}}}]})";
  if (!zeltest::postRelayScript(r.relay.Port("relay-control"), forward)) return false;
  RelayPipeRoad road(address, gateway.ServerInfo("t")->gateway, zeltest::RelayGateway::kCloudKey,
                     zeltest::RelayGateway::kDeviceKey, zeltest::RelayGateway::kRelayMasterKey);
  if (!road.started()) return false;
  gateway.script().Answer(R"({"error_code":0,"result":{"cookie":"c","url":"https://)" + address +
                          R"(/relayservice?deviceid=dev-1"}})");
  SessionParam param;
  param.sessionType = kSessionPreview;
  param.args = RelayPipeRoad::PreviewArgs();
  param.args->channels = {1};
  param.devParam = RelayPipeRoad::RelayDevice("1.3", 0);
  param.devParam->device.localVersion = "1.5";
  fields::clientId(*param.args) = "8";
  // The business makes its framing when it adopts the built pipe.
  Clock::time_point built{};
  DataHandlerFactory framing = [&built](const DataHandlerSpec& handler,
                                        NetDeviceDataHandler::StatusListener* listener) {
    built = Clock::now();
    return makeStreamDataHandler(handler, listener);
  };
  auto business = std::make_shared<NetDeviceBusiness>(&road.manager(), param, 0, framing);
  std::shared_ptr<vutil::threads::Semaphore> wake = vutil::threads::makeSemaphore();
  business->SetWakeSemaphore(wake);
  auto linker = std::make_shared<SessionLinker>();
  linker->id = nextLinkerId();
  linker->dataBuffer = std::make_shared<vutil::container::SystemBuffer>();
  linker->dataBuffer->Allocate(1 << 20);
  Clock::time_point first{};
  linker->onSessionInfo = [&first](std::shared_ptr<const SessionInfo> info) {
    if (info->kind == kInfoFirstData) first = Clock::now();
  };
  const auto start = Clock::now();
  if (business->StartSession(param, linker, -1, nullptr, 0) != 0) return false;
  while (first == Clock::time_point{} && Clock::now() - start < std::chrono::seconds(10)) {
    business->Step();
    wake->WaitFor(5, [&] { return business->IsIdle(); });
  }
  if (first == Clock::time_point{} || built == Clock::time_point{}) return false;
  figures().builtToFirstMs.push_back(msSince(built, first));
  figures().startToFirstMs.push_back(msSince(start, first));
  business->StopSession(0, linker->id, 0);
  for (int i = 0; i < 100 && business->Step() >= 0; ++i) {
  }
  return true;
}

void BM_RelaySessionToFirstData(benchmark::State& state) {
  auto& r = rig();
  if (!r.Problem().empty()) {
    state.SkipWithError(r.Problem().c_str());
    return;
  }
  auto trust = r.relay.Trust();
  zeltest::RelayGateway gateway;
  for (auto _ : state) {
    for (int i = 0; i < kSessions; ++i) {
      if (!oneSession(r, gateway)) {
        state.SkipWithError("a relay session did not reach its first data");
        return;
      }
    }
  }
}
BENCHMARK(BM_RelaySessionToFirstData)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BareTlsRoundTrips(benchmark::State& state) {
  auto& r = rig();
  if (!r.Problem().empty()) {
    state.SkipWithError(r.Problem().c_str());
    return;
  }
  for (auto _ : state) {
    if (!zeltest::relayTlsRoundTripsRuns(kSessions, r.relay.Port("relay"), r.relay.ca.rootPath(), "relay.zelsim.test",
                                         &figures().tlsRoundTripsMs)) {
      state.SkipWithError("the bare TLS client did not reach the relay");
      return;
    }
  }
}
BENCHMARK(BM_BareTlsRoundTrips)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const Figures& f = figures();
  const std::vector<double> devicePartMs = zeltest::deviceFirstPartMs(rig().device.OutputLines());
  if (f.builtToFirstMs.empty() || f.tlsRoundTripsMs.empty() || devicePartMs.empty()) {
    std::printf("first data: no figures\n");
    return 1;
  }
  const double anchor = percentile(f.tlsRoundTripsMs, 0.5) + percentile(devicePartMs, 0.5);
  std::printf("build result -> first data: P50 %.2f ms, P95 %.2f ms (%zu sessions)\n",
              percentile(f.builtToFirstMs, 0.5), percentile(f.builtToFirstMs, 0.95), f.builtToFirstMs.size());
  std::printf("StartSession -> first data: P50 %.2f ms, P95 %.2f ms\n", percentile(f.startToFirstMs, 0.5),
              percentile(f.startToFirstMs, 0.95));
  std::printf("anchor: bare TLS 3 round trips P50 %.2f ms + device start->first part P50 %.2f ms = %.2f ms\n",
              percentile(f.tlsRoundTripsMs, 0.5), percentile(devicePartMs, 0.5), anchor);
  std::printf("ratio (build result -> first data P50 / anchor): %.2f (goal <= 1.0)\n",
              percentile(f.builtToFirstMs, 0.5) / anchor);
  return 0;
}
