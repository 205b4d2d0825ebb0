// One 64 MiB body over TLS on loopback from nginx: the library's HTTP client
// in incremental mode against curl fetching the same file from the same
// nginx in the same run. Each fetch opens its own connection (curl's start
// counts against curl). Prints MB/s of both and their ratio.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/build_config.h"
#include "foundation/log.h"
#include "foundation/net_address.h"
#include "net/aio/host_info.h"
#include "net/aio/http_client.h"
#include "net/aio/manager.h"
#include "tests/support/bench_rounds.h"
#include "tests/support/child_process.h"
#include "tests/support/nginx_server.h"
#include "tests/support/test_ca.h"

namespace {

// Both benchmarks pull the same file through measure(), which times a fetch function and turns it
// into MB/s, and each leaves its figure in the single Shared object. A figure of zero means that
// side failed or has not run, so ratios are formed only when ok() holds for both. curl is
// registered first because the client's row divides by the curl figure already stored. main hands
// runBenchRounds one function that clears both figures and one that yields their ratio, then
// prints the spread and the last figures.
constexpr size_t kBodySize = 64 * 1024 * 1024;
constexpr int kFetches = 5;  // per side
const char* const kFile = "body.bin";
const char* const kCurl = "/usr/bin/curl";

struct Figures {
  double megabytesPerSecond = 0;
  bool ok() const { return megabytesPerSecond > 0; }
};

struct Shared {
  zeltest::TestCa ca;
  std::unique_ptr<zeltest::NginxServer> nginx;
  std::string rootPath;
  Figures curl;
  Figures client;
};

// Built on the first call and never deleted. If nginx fails to start, the object comes back
// without the body file or rootPath, so the benchmarks check nginx->started() before they fetch.
// main calls this before the rounds, which keeps the file writing out of the timed fetches.
Shared& shared() {
  static Shared* s = [] {
    auto* created = new Shared();
    created->nginx = std::make_unique<zeltest::NginxServer>(created->ca);
    if (!created->nginx->started()) {
      std::fprintf(stderr, "nginx: %s\n", created->nginx->error().c_str());
      return created;
    }
    std::string body(kBodySize, '\0');
    // The pattern repeats every 251 bytes, so byte 251 is 0 again and it does not line up with
    // power-of-two blocks. The fetches check only the length, not these values.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i % 251);
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before nginx is asked for it.
    std::ofstream(created->nginx->StaticFolder() + "/" + kFile, std::ios::binary) << body;
    created->rootPath = created->nginx->folder() + "/root.pem";
    std::ofstream(created->rootPath) << created->ca.rootPem();
    return created;
  }();
  return *s;
}

std::string url() {
  return std::string("https://") + zeltest::NginxServer::kServerName + ":" + std::to_string(shared().nginx->port()) +
         "/static/" + kFile;
}

// Runs fetch kFetches times; MB/s over the whole time (10^6 bytes a MB).
Figures measure(benchmark::State& state, const std::function<bool()>& fetch) {
  Figures figures;
  double seconds = 0;
  int fetched = 0;
  for (auto _ : state) {
    for (int i = 0; i < kFetches; ++i) {
      const auto start = std::chrono::steady_clock::now();
      if (!fetch()) {
        // One failed fetch voids the whole run: the figures go back as zero, so no rate is
        // computed from the fetches that did succeed.
        state.SkipWithError("a fetch failed");
        return figures;
      }
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      ++fetched;
    }
  }
  // Five fetches taking 2 s in total give 67108864 * 5 / 2 / 1e6, about 167.8 MB/s.
  if (seconds > 0) figures.megabytesPerSecond = static_cast<double>(kBodySize) * fetched / seconds / 1e6;
  state.counters["MB_per_s"] = figures.megabytesPerSecond;
  return figures;
}

// curl writes the body to /dev/null and prints how many bytes it got.
bool curlFetch() {
  const std::string port = std::to_string(shared().nginx->port());
  zeltest::ChildProcess curl({kCurl, "--silent", "--show-error", "--output", "/dev/null", "--cacert", shared().rootPath,
                              "--resolve", std::string(zeltest::NginxServer::kServerName) + ":" + port + ":127.0.0.1",
                              "--write-out", "%{http_code} %{size_download}", url()});
  if (!curl.running()) return false;
  std::string out;
  char buffer[256];
  // Reads until end of file, which comes when curl has finished and closed its output, so the
  // timed fetch covers curl's whole transfer.
  for (ssize_t n; (n = ::read(curl.outputFd(), buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  curl.Stop();
  // The output has to be exactly "200 67108864"; another status, a short body or any extra text
  // counts as a failed fetch.
  return out == "200 " + std::to_string(kBodySize);
}

// Wakes the fetch once the body (or an error) has arrived.
struct Delivery {
  std::mutex mutex;
  std::condition_variable cv;
  size_t bytes = 0;
  int error = 0;
  bool done = false;
};

bool clientFetch() {
  // The callbacks hold their own reference, so a callback that arrives after this function has
  // returned, say after a timeout, still finds a live Delivery.
  auto delivery = std::make_shared<Delivery>();
  auto client = vnet::aio::HTTPClient::Create(vnet::aio::kTransportTls);
  client->SetDeliveryMode(vnet::aio::HttpDeliveryMode::kIncremental);
  vnet::aio::HttpCallbacks callbacks;
  callbacks.onData = [delivery](const char* data, int length) {
    if (data == nullptr) return;
    std::lock_guard<std::mutex> lock(delivery->mutex);
    delivery->bytes += static_cast<size_t>(length);
    // done is only ever raised, so data that arrives after an error cannot clear it.
    delivery->done = delivery->done || delivery->bytes >= kBodySize;
    delivery->cv.notify_one();
  };
  callbacks.onError = [delivery](int code) {
    std::lock_guard<std::mutex> lock(delivery->mutex);
    delivery->error = code;
    delivery->done = true;
    delivery->cv.notify_one();
  };
  client->SetCallbacks(callbacks, false);
  client->SetRequestHeader("Connection", "keep-alive");
  if (client->Connect(std::string("https://") + zeltest::NginxServer::kServerName, shared().nginx->port()) != 0) {
    return false;
  }
  if (client->SendRequest("GET", std::string("/static/") + kFile, nullptr, 0) < 0) return false;
  std::unique_lock<std::mutex> lock(delivery->mutex);
  // The predicate is tested before sleeping, so a body that arrived before the wait began is not
  // missed.
  const bool arrived = delivery->cv.wait_for(lock, std::chrono::seconds(60), [&] { return delivery->done; });
  // The wait ends at kBodySize bytes or more, but success needs exactly that many and no error.
  return arrived && delivery->error == 0 && delivery->bytes == kBodySize;
}

// The anchor runs first, so the client's row can carry the comparison.
void BM_CurlFetch(benchmark::State& state) {
  if (!shared().nginx->started()) {
    state.SkipWithError("nginx did not start");
    return;
  }
  shared().curl = measure(state, curlFetch);
}

void BM_HttpClientIncrementalFetch(benchmark::State& state) {
  auto& s = shared();
  if (!s.nginx->started()) {
    state.SkipWithError("nginx did not start");
    return;
  }
  vutil::BuildConfig config = vutil::buildConfig();
  // The client trusts the test CA for this server name only while the override lives, which is
  // until the function returns and so covers every fetch.
  config.trustTable = {{zeltest::NginxServer::kServerName, {s.ca.rootPem()}}};
  vutil::ScopedBuildConfigOverride trust(config);
  vnet::aio::createAioManagers();
  // nginx listens on IPv4 loopback only; "localhost" may resolve to ::1 first.
  vnet::aio::HostInfo::Instance().AddAddress(zeltest::NginxServer::kServerName, "127.0.0.1", vutil::kAddressFamilyIPv4);
  s.client = measure(state, clientFetch);
  if (s.client.ok() && s.curl.ok())
    state.counters["ratio_to_curl"] = s.client.megabytesPerSecond / s.curl.megabytesPerSecond;
}

// One iteration is already kFetches fetches. Real time is used because much of the work happens
// outside the benchmark thread.
BENCHMARK(BM_CurlFetch)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HttpClientIncrementalFetch)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Only warnings and errors reach the terminal, so that its speed does not
  // enter the figures.
  vutil::Log::Instance().SetSinkForTesting([](std::string_view line) {
    if (line.find("mW/") != std::string_view::npos || line.find("mE/") != std::string_view::npos) {
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
  });
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  auto& s = shared();
  const zeltest::BenchSpread spread = zeltest::runBenchRounds(
      5, [&] { s.client = s.curl = {}; },
      [&]() -> std::optional<double> {
        if (!s.client.ok() || !s.curl.ok()) return std::nullopt;
        return s.client.megabytesPerSecond / s.curl.megabytesPerSecond;
      });
  benchmark::Shutdown();
  if (spread.rounds > 0) {
    std::printf(
        "64 MiB over TLS, HTTP client (incremental) over curl, over %zu rounds: min %.3f median %.3f max %.3f "
        "(goal >= 0.8)\n",
        spread.rounds, spread.min, spread.median, spread.max);
  }
  // Every benchmark run overwrites these figures, so this line shows the last run and not the
  // median printed above.
  if (s.client.ok() && s.curl.ok()) {
    std::printf(
        "64 MiB over TLS on loopback from nginx: HTTP client (incremental) %.0f MB/s, curl %.0f MB/s, "
        "ratio %.3f; %d fetches each\n",
        s.client.megabytesPerSecond, s.curl.megabytesPerSecond, s.client.megabytesPerSecond / s.curl.megabytesPerSecond,
        kFetches);
  }
  // The Shared object is never deleted, so nginx has to be released here for its destructor to
  // run.
  s.nginx.reset();
  vutil::Log::Instance().SetSinkForTesting({});
  return 0;
}
