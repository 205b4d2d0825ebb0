// Signed cloud API requests per second through the service gateway against
// a plain libevent OpenSSL bufferevent client sending the same requests
// unsigned, both one at a time over kept-alive TLS connections to the same
// nginx (a canned JSON answer for every POST) in the same run. Prints the
// ratio gateway/plain (goal: at least 0.8) and the latency the gateway adds
// per request at p50 and p99, and the gateway thread's own preparation and
// signing of one request beside the signed request's median.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/bufferevent_ssl.h>
#include <event2/event.h>
#include <event2/thread.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/build_config.h"
#include "foundation/log.h"
#include "foundation/net_address.h"
#include "net/aio/host_info.h"
#include "net/aio/manager.h"
#include "net/gateway/request.h"
#include "net/gateway/service_gateway.h"
#include "net/gateway/zel_cloud_service.h"
#include "platform/signals.h"
#include "tests/support/bench_rounds.h"
#include "tests/support/nginx_server.h"
#include "tests/support/test_ca.h"

namespace {

constexpr int64_t kRequests = 20000;
constexpr int64_t kBudgetSeconds = 8;  // per side
constexpr int kWarmUp = 200;           // not measured: connection set-up, first-use costs
const char* const kPath = "/wexa/open/resource/v1/getPagedRootRegions";
const char* const kBody = R"({"page":1,"size":20,"parentId":""})";
const char* const kServiceKey = "service.zelAPICloud";
// A key pair of this benchmark only: nginx checks no signature, but the
// gateway computes a real one for every request.
const char* const kAccessKey = "bench-access-key-0001";
const char* const kSecretKey = "bench-secret-key-0001";
const char* const kTerminalId = "6f1c2a4e-0b7d-4c1e-9a35-2d8e7f60b4a1";

// Wakes the sender once the answer to its request has fully arrived.
class Answers {
 public:
  void Arrived(bool good) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++arrived_;
    failed_ = failed_ || !good;
    cv_.notify_one();
  }
  // Waits for the answer numbered `count` (from 1); false on a bad answer or
  // after 10 s.
  bool WaitFor(int64_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return failed_ || arrived_ >= count; }) && !failed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int64_t arrived_ = 0;
  bool failed_ = false;
};

struct Figures {
  size_t requests = 0;
  double perSecond = 0;
  double p50Us = 0;
  double p99Us = 0;
  bool ok() const { return perSecond > 0; }
};

struct Shared {
  zeltest::TestCa ca;
  std::unique_ptr<zeltest::NginxServer> nginx;
  Figures plain;
  Figures gateway;
  double prepareUs = 0;  // one signed request's preparation
};

Shared& shared() {
  static Shared* s = [] {
    auto* created = new Shared();
    created->nginx = std::make_unique<zeltest::NginxServer>(created->ca);
    if (!created->nginx->started()) std::fprintf(stderr, "nginx: %s\n", created->nginx->error().c_str());
    return created;
  }();
  return *s;
}

// Nearest-rank percentile of sorted samples.
double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const auto rank = static_cast<size_t>(std::ceil(p * static_cast<double>(sorted.size())));
  return sorted[std::min(sorted.size(), std::max<size_t>(rank, 1)) - 1];
}

// Runs the measured requests, one at a time: exchange() sends one request and
// returns once its whole answer is back (false on failure). The whole series
// is the benchmark's one iteration; it ends after kRequests requests or
// kBudgetSeconds, whichever comes first, so that a slow side cannot stretch
// the run.
Figures measure(benchmark::State& state, const std::function<bool()>& exchange) {
  const size_t logMark = shared().nginx->AccessLogOffset();
  for (int i = 0; i < kWarmUp; ++i) {
    if (!exchange()) {
      state.SkipWithError("warm-up request failed");
      return {};
    }
  }
  std::vector<double> latencies;
  latencies.reserve(static_cast<size_t>(kRequests));
  const auto start = std::chrono::steady_clock::now();
  const auto budgetEnd = start + std::chrono::seconds(kBudgetSeconds);
  for (auto _ : state) {
    for (int64_t i = 0; i < kRequests; ++i) {
      const auto sent = std::chrono::steady_clock::now();
      if (sent >= budgetEnd) break;
      if (!exchange()) {
        state.SkipWithError("request failed");
        return {};
      }
      latencies.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - sent).count());
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::sort(latencies.begin(), latencies.end());
  Figures figures;
  figures.requests = latencies.size();
  figures.perSecond = seconds > 0 ? static_cast<double>(latencies.size()) / seconds : 0;
  figures.p50Us = percentile(latencies, 0.50);
  figures.p99Us = percentile(latencies, 0.99);
  state.counters["requests"] = static_cast<double>(latencies.size());
  state.counters["requests_per_s"] = figures.perSecond;
  state.counters["p50_us"] = figures.p50Us;
  state.counters["p99_us"] = figures.p99Us;
  // Warm-up included: every connection the client opened.
  state.counters["tls_connections"] = static_cast<double>(shared().nginx->ConnectionsSince(logMark));
  return figures;
}

// The anchor: one kept-alive TLS connection through libevent's own OpenSSL
// bufferevent on a loop thread of its own, with just enough HTTP to find the
// end of each answer.
class PlainClient {
 public:
  PlainClient(const std::string& rootPem, uint16_t port) : port_(port) {
    base_ = event_base_new();
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    BIO* bio = BIO_new_mem_buf(rootPem.data(), static_cast<int>(rootPem.size()));
    X509* root = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    if (root != nullptr) X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_), root);
    X509_free(root);
    BIO_free(bio);
    SSL* ssl = SSL_new(ctx_);
    SSL_set_tlsext_host_name(ssl, zeltest::NginxServer::kServerName);
    SSL_set1_host(ssl, zeltest::NginxServer::kServerName);
    bev_ = bufferevent_openssl_socket_new(
        base_, -1, ssl, BUFFEREVENT_SSL_CONNECTING,
        BEV_OPT_CLOSE_ON_FREE | BEV_OPT_THREADSAFE | BEV_OPT_DEFER_CALLBACKS | BEV_OPT_UNLOCK_CALLBACKS);
    bufferevent_setcb(bev_, &PlainClient::OnRead, nullptr, &PlainClient::OnEvent, this);
    bufferevent_enable(bev_, EV_READ | EV_WRITE);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bufferevent_socket_connect(bev_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    loop_ = std::thread([this] {
      vutil::platform::blockSigpipeOnThisThread();
      while (!quit_) event_base_loop(base_, EVLOOP_NO_EXIT_ON_EMPTY);
    });
    // The same request line and headers the cloud service writes, less the
    // signature.
    const std::string host = zeltest::NginxServer::kServerName;
    const std::string body = kBody;
    request_ = std::string("POST ") + kPath + " HTTP/1.1\r\nHost: " + host +
               "\r\nUser-Agent: VELTRIX APP\r\nContent-Type: application/json; charset=UTF-8\r\n"
               "Connection: keep-alive\r\nReferer: https://" +
               host + ":" + std::to_string(port_) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body;
  }

  ~PlainClient() {
    quit_ = true;
    event_base_loopbreak(base_);
    loop_.join();
    bufferevent_free(bev_);
    event_base_free(base_);
    SSL_CTX_free(ctx_);
  }

  bool Exchange() {
    const int64_t next = ++sent_;
    return bufferevent_write(bev_, request_.data(), request_.size()) == 0 && answers_.WaitFor(next);
  }

 private:
  // Loop thread. Takes every complete answer off the input.
  static void OnRead(bufferevent* bev, void* arg) {
    auto* self = static_cast<PlainClient*>(arg);
    evbuffer* input = bufferevent_get_input(bev);
    for (;;) {
      if (self->bodyLeft_ < 0) {
        const evbuffer_ptr end = evbuffer_search(input, "\r\n\r\n", 4, nullptr);
        if (end.pos < 0) return;
        std::string head(static_cast<size_t>(end.pos) + 4, '\0');
        evbuffer_remove(input, head.data(), head.size());
        self->status_ = head.compare(0, 9, "HTTP/1.1 ") == 0 ? std::atoi(head.c_str() + 9) : 0;
        self->bodyLeft_ = contentLength(head);
        if (self->bodyLeft_ < 0) {
          self->answers_.Arrived(false);
          return;
        }
        self->body_.clear();
      }
      const size_t available = evbuffer_get_length(input);
      if (available < static_cast<size_t>(self->bodyLeft_)) return;
      self->body_.resize(static_cast<size_t>(self->bodyLeft_));
      evbuffer_remove(input, self->body_.data(), self->body_.size());
      self->bodyLeft_ = -1;
      self->answers_.Arrived(self->status_ == 200 && self->body_ == zeltest::NginxServer::kCannedBody);
    }
  }

  static void OnEvent(bufferevent*, short events, void* arg) {
    if (events & (BEV_EVENT_ERROR | BEV_EVENT_EOF | BEV_EVENT_TIMEOUT)) {
      static_cast<PlainClient*>(arg)->answers_.Arrived(false);
    }
  }

  // The value of "Content-Length" in an answer's head, or -1.
  static int64_t contentLength(const std::string& head) {
    size_t at = head.find("\r\n");
    while (at != std::string::npos && at + 2 < head.size()) {
      const size_t begin = at + 2;
      at = head.find("\r\n", begin);
      constexpr size_t kNameLength = 15;  // "Content-Length:"
      if (at - begin > kNameLength && strncasecmp(head.c_str() + begin, "Content-Length:", kNameLength) == 0) {
        return std::strtoll(head.c_str() + begin + kNameLength, nullptr, 10);
      }
    }
    return -1;
  }

  uint16_t port_;
  event_base* base_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  bufferevent* bev_ = nullptr;
  std::thread loop_;
  std::atomic<bool> quit_{false};
  std::string request_;
  int64_t sent_ = 0;
  Answers answers_;
  // Loop thread only.
  int64_t bodyLeft_ = -1;
  int status_ = 0;
  std::string body_;
};

void BM_PlainLibeventRequest(benchmark::State& state) {
  auto& s = shared();
  if (!s.nginx->started()) {
    state.SkipWithError("nginx did not start");
    return;
  }
  PlainClient client(s.ca.rootPem(), s.nginx->port());
  s.plain = measure(state, [&] { return client.Exchange(); });
}

// The gateway: a cloud API service on a gateway thread, each request
// signed (scheme 2) and sent over the service's pooled kept-alive TLS
// connections; the caller posts one and waits for its completion on the
// gateway thread before the next.
void BM_GatewaySignedRequest(benchmark::State& state) {
  using namespace vnet::gateway;
  auto& s = shared();
  if (!s.nginx->started()) {
    state.SkipWithError("nginx did not start");
    return;
  }
  vutil::BuildConfig config = vutil::buildConfig();
  config.trustTable = {{zeltest::NginxServer::kServerName, {s.ca.rootPem()}}};
  vutil::ScopedBuildConfigOverride trust(config);
  static const bool managers = [] {
    vnet::aio::createAioManagers();
    return true;
  }();
  (void)managers;
  // nginx listens on IPv4 loopback only; "localhost" may resolve to ::1 first.
  vnet::aio::HostInfo::Instance().AddAddress(zeltest::NginxServer::kServerName, "127.0.0.1", vutil::kAddressFamilyIPv4);

  auto gateway = std::make_shared<ServiceGateway>();
  if (!gateway->Start()) {
    state.SkipWithError("gateway did not start");
    return;
  }
  gateway->RegisterService(
      kServiceKey, makeZELCloudService(std::string("https://") + zeltest::NginxServer::kServerName, s.nginx->port()));
  auto credentials = std::make_shared<ZELAPICloudMsg>();
  credentials->AK = kAccessKey;
  credentials->SK = kSecretKey;
  credentials->terminalId = kTerminalId;
  credentials->authMode = ZELAPICloudAdaptor::kAuthSignature;
  gateway->PostServiceConfig(kServiceKey, credentials);

  // Shared with the handler: a completion that comes late (after a failed
  // wait) must not find it gone.
  auto answers = std::make_shared<Answers>();
  const CompletionHandler done = [answers](uint32_t, Error error, std::shared_ptr<Response> response,
                                           std::shared_ptr<std::string> body) {
    const auto* http = dynamic_cast<const HTTPResponse*>(response.get());
    answers->Arrived(error.code == 0 && http != nullptr && http->statusCode == 200 && body &&
                     *body == zeltest::NginxServer::kCannedBody);
  };
  int64_t sent = 0;
  s.gateway = measure(state, [&] {
    auto request = std::make_shared<ZELCloudRequest>();
    request->timeoutMs = ZELCloudRequest::kTimeoutMs;
    request->path = kPath;
    request->body = std::make_shared<std::string>(kBody);
    const int64_t next = ++sent;
    gateway->SendRequest(kServiceKey, request, done);
    return answers->WaitFor(next);
  });
  if (s.plain.ok() && s.gateway.ok()) {
    state.counters["ratio_to_plain"] = s.gateway.perSecond / s.plain.perSecond;
    state.counters["added_p50_us"] = s.gateway.p50Us - s.plain.p50Us;
    state.counters["added_p99_us"] = s.gateway.p99Us - s.plain.p99Us;
  }
  gateway->Stop();
}

// The gateway thread's own work for one signed request, alone: the
// preparation the cloud API service runs before each send (fixed headers,
// nonce, scheme-2 signature over the body). Printed at the end as a share
// of the signed request's median time.
void BM_PrepareSignedRequest(benchmark::State& state) {
  using namespace vnet::gateway;
  ZELAPICloudAdaptor adaptor;
  ZELAPICloudCredentials credentials;
  credentials.AK = kAccessKey;
  credentials.SK = kSecretKey;
  credentials.terminalId = kTerminalId;
  credentials.authMode = ZELAPICloudAdaptor::kAuthSignature;
  adaptor.SetCredentials(credentials);
  const CloudApiServiceEndpoint endpoint{std::string("https://") + zeltest::NginxServer::kServerName, 443};
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    ZELCloudRequest request;
    request.path = kPath;
    request.body = std::make_shared<std::string>(kBody);
    if (prepareCloudApiRequest(request, adaptor, std::string(), endpoint) != 0 ||
        request.GetHeader("X-Authorization").empty()) {
      state.SkipWithError("preparation failed");
      break;
    }
    benchmark::DoNotOptimize(request.headers);
  }
  const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  if (state.iterations() > 0) shared().prepareUs = us / static_cast<double>(state.iterations());
}

// The anchor runs first, so the gateway's row can carry the comparison.
BENCHMARK(BM_PlainLibeventRequest)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GatewaySignedRequest)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrepareSignedRequest)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  evthread_use_pthreads();
  // The library logs each request at debug level. The lines are still
  // formatted (that cost is the gateway's), but only warnings and errors
  // reach the terminal, so that its speed does not enter the figures.
  vutil::Log::Instance().SetSinkForTesting([](std::string_view line) {
    if (line.find("mW/") != std::string_view::npos || line.find("mE/") != std::string_view::npos) {
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
  });
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  auto& s = shared();
  const zeltest::BenchSpread spread = zeltest::runBenchRounds(
      5, [&] { s.plain = s.gateway = {}; },
      [&]() -> std::optional<double> {
        if (!s.plain.ok() || !s.gateway.ok()) return std::nullopt;
        return s.gateway.perSecond / s.plain.perSecond;
      });
  benchmark::Shutdown();
  if (spread.rounds > 0) {
    std::printf("Cloud requests/s, signed over plain, over %zu rounds: min %.3f median %.3f max %.3f (goal >= 0.8)\n",
                spread.rounds, spread.min, spread.median, spread.max);
  }
  if (s.plain.ok() && s.gateway.ok()) {
    std::printf(
        "Cloud requests/s: gateway (signed) %.0f, plain libevent (unsigned) %.0f, ratio %.3f (goal >= 0.8); "
        "added latency p50 %.1f us (gateway %.1f, plain %.1f), p99 %.1f us (gateway %.1f, plain %.1f); "
        "%zu and %zu requests\n",
        s.gateway.perSecond, s.plain.perSecond, s.gateway.perSecond / s.plain.perSecond,
        s.gateway.p50Us - s.plain.p50Us, s.gateway.p50Us, s.plain.p50Us, s.gateway.p99Us - s.plain.p99Us,
        s.gateway.p99Us, s.plain.p99Us, s.gateway.requests, s.plain.requests);
  }
  if (s.prepareUs > 0) {
    std::printf("Preparing and signing one request: %.2f us on the gateway thread", s.prepareUs);
    if (s.gateway.ok())
      std::printf(", %.1f%% of the signed request's median %.1f us", 100 * s.prepareUs / s.gateway.p50Us,
                  s.gateway.p50Us);
    std::printf("\n");
  }
  s.nginx.reset();
  vutil::Log::Instance().SetSinkForTesting({});
  return 0;
}
