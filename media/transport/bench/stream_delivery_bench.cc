// Master-thread delivery cost: multipart media parts through the real
// multipart framing and the business into 1, 2 and 4 clients' buffers
// (ProcessRecv + DeliverData), beside copying the same bytes into as many
// buffers, measured in the same run; and the codec's start request and
// message parsing beside nlohmann parsing and dumping the same text.
// Prints the ratios (goals: delivery at least 0.5 of the copy with one
// client; codec at most 1.5 times nlohmann).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/log.h"
#include "media/transport/net_device_business.h"
#include "media/transport/stream_data_handlers.h"
#include "media/transport/stream_request_fields.h"
#include "media/transport/tests/transport_doubles.h"
#include "tests/support/bench_rounds.h"
#include "tests/support/fake_pipe_manager.h"

namespace {

using namespace vmedia::transport;
using vutil::container::SystemBuffer;

constexpr int kPartBody = 16384;
constexpr int kPartsPerRound = 32;
constexpr const char* kDeviceBoundary = "devbound";

std::map<std::string, double>& figures() {
  static std::map<std::string, double> f;
  return f;
}

std::shared_ptr<SystemBuffer> ring(int size) {
  auto buffer = std::make_shared<SystemBuffer>();
  buffer->Allocate(size);
  return buffer;
}

// One media part as the device writes it.
std::string mediaPart() {
  const std::string body(kPartBody, '\x5A');
  return std::string("--") + kDeviceBoundary + "\r\nX-Session-Id: 17\r\nContent-Type: video/mp2t\r\n" +
         "Content-Length: " + std::to_string(kPartBody) + "\r\n\r\n" + body + "\r\n";
}

// A playback business on a built pipe with the real multipart framing, its
// session answered as device session 17.
struct DeliveryWorld {
  zeltest::FakePipeManager fake;
  std::shared_ptr<SystemBuffer> recv = ring(4 << 20);
  std::shared_ptr<SystemBuffer> send = ring(1 << 20);
  std::vector<std::shared_ptr<SessionLinker>> linkers;
  std::shared_ptr<NetDeviceBusiness> business;

  explicit DeliveryWorld(int clients) {
    auto param = test::makeParam("dev", kSessionPlayback, "1.5", 2, {1});
    fields::clientId(*param.args) = "1";
    business = std::make_shared<NetDeviceBusiness>(&fake, param, 0, makeStreamDataHandler);
    for (int i = 0; i < clients; ++i) {
      auto linker = std::make_shared<SessionLinker>();
      linker->id = nextLinkerId();
      linker->dataBuffer = ring(4 << 20);
      linkers.push_back(linker);
      business->StartSession(param, linker, i == 0 ? -1 : 0, nullptr, 0);
    }
    auto built = test::builtPipe(2);
    built.connection = recv;
    built.companion = send;
    fake.FireResult(business->pipeId(), built);
    vnet::npm::PipeAdditionalInfos infos;
    infos.kind = 2;
    infos.headers["Content-Type"] = std::string("multipart/mixed; boundary=") + kDeviceBoundary;
    fake.FireAdditionalInfos(business->pipeId(), infos);
    fake.Flush();
    business->Step();
    business->OnCommandData(-1, R"({"type":"response","seq":0,"params":{"error_code":0,"session_id":"17"}})");
  }
};

void BM_Deliver(benchmark::State& state) {
  DeliveryWorld world(static_cast<int>(state.range(0)));
  const std::string part = mediaPart();
  std::string round;
  for (int p = 0; p < kPartsPerRound; ++p) round += part;
  for (auto _ : state) {
    // The network's write into the receive buffer is not the master
    // thread's work, and the copy it is measured against starts from bytes
    // already in memory too: the round's parts are put in untimed.
    state.PauseTiming();
    world.recv->Write(round.data(), static_cast<int>(round.size()));
    state.ResumeTiming();
    for (int steps = 0; world.recv->Size() > 0 && steps < 100 * kPartsPerRound; ++steps) world.business->Step();
    for (auto& linker : world.linkers) linker->dataBuffer->Consume(linker->dataBuffer->Size());
  }
  state.SetBytesProcessed(state.iterations() * kPartsPerRound * kPartBody);
}

void BM_CopyBaseline(benchmark::State& state) {
  std::vector<std::shared_ptr<SystemBuffer>> buffers;
  for (int i = 0; i < state.range(0); ++i) buffers.push_back(ring(4 << 20));
  // The same bytes as the delivery's: the bodies of a round of parts, read
  // where they lie, not one hot body again and again.
  const std::string part = mediaPart();
  const size_t bodyAt = part.size() - 2 - kPartBody;
  std::string round;
  for (int p = 0; p < kPartsPerRound; ++p) round += part;
  for (auto _ : state) {
    for (int p = 0; p < kPartsPerRound; ++p) {
      const char* body = round.data() + p * part.size() + bodyAt;
      for (auto& buffer : buffers) buffer->Write(body, kPartBody);
    }
    for (auto& buffer : buffers) buffer->Consume(buffer->Size());
  }
  state.SetBytesProcessed(state.iterations() * kPartsPerRound * kPartBody);
}

class NullDelegate : public NetDeviceCmdHandler::Delegate {
 public:
  vutil::Result<int32_t> SendRequest(const CmdRequestInfo&, const std::string& text) override {
    last = text;
    return vutil::Result<int32_t>::Ok(static_cast<int32_t>(text.size()));
  }
  int OnMessage(const CmdRequestInfo&, int32_t, const Json& params) override { return params.is_object() ? 1 : 0; }
  std::string last;
};

SessionParam startParam() {
  auto param = test::makeParam("dev", kSessionPlayback, "1.5", 2, {1, 2, 3, 4});
  param.protocolVersion = "1.1";  // the second playback form, with its texts
  fields::clientId(*param.args) = "client-1";
  fields::scale(*param.args) = "1/1";
  fields::startTime(*param.args) = 1767225600000;
  fields::endTime(*param.args) = 1767229200000;
  fields::eventTypes(*param.args) = {1, 2, 5};
  return param;
}

// A notification carries the same params as a start answer without needing
// a pending request per iteration.
const std::string kResponse =
    R"({"type":"notification","params":{"event_type":"channel_preview_params","error_code":0,"session_id":"17","av_config":[{"channel":0,)"
    R"("video_codec":"H264","audio_codec":"AAC","audio_sampling_rate":"16","audio_bitwidth":"16",)"
    R"("audio_channels":"1","extra_data":{"audio_fmtp":"profile=2;size-length=13;"}}],)"
    R"("interleaved":[{"channel":0,"interleaved_id":"2-3"}]}})";

void BM_BuildStartRequest(benchmark::State& state) {
  NullDelegate delegate;
  const SessionParam param = startParam();
  for (auto _ : state) {
    NetDeviceCmdHandler codec(&delegate);
    benchmark::DoNotOptimize(codec.BuildStartRequest(0, param));
  }
}

void BM_ParseMessage(benchmark::State& state) {
  NullDelegate delegate;
  NetDeviceCmdHandler codec(&delegate);
  for (auto _ : state) benchmark::DoNotOptimize(codec.ParseMessage(17, kResponse));
}

void nlohmannRoundTrip(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto parsed = Json::parse(text);
    benchmark::DoNotOptimize(parsed.dump());
  }
}

void BM_NlohmannStartRequest(benchmark::State& state) {
  NullDelegate delegate;
  NetDeviceCmdHandler codec(&delegate);
  codec.BuildStartRequest(0, startParam());
  nlohmannRoundTrip(state, delegate.last);
}

void BM_NlohmannResponse(benchmark::State& state) { nlohmannRoundTrip(state, kResponse); }

BENCHMARK(BM_Deliver)->Arg(1)->Arg(2)->Arg(4)->MinTime(0.5);
BENCHMARK(BM_CopyBaseline)->Arg(1)->Arg(2)->Arg(4)->MinTime(0.5);
BENCHMARK(BM_BuildStartRequest)->MinTime(0.3);
BENCHMARK(BM_NlohmannStartRequest)->MinTime(0.3);
BENCHMARK(BM_ParseMessage)->MinTime(0.3);
BENCHMARK(BM_NlohmannResponse)->MinTime(0.3);

// Keeps each benchmark's mean CPU time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      figures()[run.benchmark_name()] = run.GetAdjustedCPUTime();  // CPU: the machine is shared
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The codec logs each message it sends or reads; what a terminal or pipe
  // costs to take the line is not the codec's, so lines are formatted and
  // dropped.
  vutil::Log::Instance().SetSinkForTesting([](std::string_view) {});
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  auto& f = figures();
  const zeltest::BenchSpread spread = zeltest::runBenchRounds(
                                          5, reporter, [&] { f.clear(); },
                                          [&]() -> std::vector<std::optional<double>> {
                                            const double deliver = f["BM_Deliver/1/min_time:0.500"];
                                            const double copy = f["BM_CopyBaseline/1/min_time:0.500"];
                                            if (deliver <= 0 || copy <= 0) return {std::nullopt};
                                            return {copy / deliver};
                                          })
                                          .front();
  benchmark::Shutdown();
  const double mb = static_cast<double>(kPartsPerRound) * kPartBody / 1e6;
  if (spread.rounds > 0) {
    std::printf("delivery to 1 linker over %zu rounds: ratio min %.2f median %.2f max %.2f of a copy (goal >= 0.5)\n",
                spread.rounds, spread.min, spread.median, spread.max);
  }
  for (const char* n : {"1", "2", "4"}) {
    const double deliver = f["BM_Deliver/" + std::string(n) + "/min_time:0.500"];
    const double copy = f["BM_CopyBaseline/" + std::string(n) + "/min_time:0.500"];
    if (deliver <= 0 || copy <= 0) continue;
    std::printf("delivery to %s linker(s): %.0f MB/s, copy into %s buffer(s): %.0f MB/s, ratio %.2f%s\n", n,
                mb / (deliver * 1e-9), n, mb / (copy * 1e-9), copy / deliver,
                std::string(n) == "1" ? " (goal >= 0.5)" : "");
  }
  const double build = f["BM_BuildStartRequest/min_time:0.300"];
  const double buildBase = f["BM_NlohmannStartRequest/min_time:0.300"];
  const double parse = f["BM_ParseMessage/min_time:0.300"];
  const double parseBase = f["BM_NlohmannResponse/min_time:0.300"];
  if (build > 0 && buildBase > 0) {
    std::printf("BuildStartRequest %.0f ns, nlohmann parse+dump of its text %.0f ns, ratio %.2f (goal <= 1.5)\n", build,
                buildBase, build / buildBase);
  }
  if (parse > 0 && parseBase > 0) {
    std::printf("ParseMessage %.0f ns, nlohmann parse+dump of the text %.0f ns, ratio %.2f (goal <= 1.5)\n", parse,
                parseBase, parse / parseBase);
  }
  return 0;
}
