// TLS request/response round trips per second over one reused connection on
// loopback: the library's SSLClient against a plain libevent OpenSSL
// bufferevent client, both talking to the same in-process TLS echo server in
// the same run. Prints their ratio (goal: at least 0.8).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/bufferevent_ssl.h>
#include <event2/event.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/build_config.h"
#include "foundation/log.h"
#include "net/aio/host_info.h"
#include "net/aio/manager.h"
#include "net/aio/ssl_client.h"
#include "platform/signals.h"
#include "tests/support/bench_rounds.h"
#include "tests/support/test_ca.h"

namespace {

// The newline counts towards this size: runRoundTrips builds 63 letters and appends one.
constexpr size_t kMessageSize = 64;
// The trust pattern and the host entry set up in shared() must go on covering this name; the
// libevent client also uses it for SNI and the certificate name check.
const char* const kHost = "api.zelsim.test";

// Blocking TLS echo server, one thread per connection.
class EchoServer {
 public:
  // The socket is already listening when the constructor returns, so a client may connect before
  // the acceptor thread reaches accept: the kernel queues the connection.
  explicit EchoServer(const zeltest::TestLeaf& leaf) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(ctx_, leaf.certPath.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx_, leaf.keyPath.c_str(), SSL_FILETYPE_PEM);
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still zero from the initializer, so the kernel picks a free port, and
    // getsockname below reads back which one.
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 8);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  // Waits for the connections to end: a Serve thread leaves its loop only when SSL_read or
  // SSL_write fails, so clients have to close first. The acceptor is joined before connections_ is
  // walked because it alone appends to that vector, and ctx_ is freed last because Serve creates
  // its SSL objects from it.
  ~EchoServer() {
    // The flag alone cannot wake a blocked accept; the shutdown that follows makes it return an
    // error on Linux, and Accept then ends.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    acceptor_.join();
    for (auto& t : connections_) t.join();
    ::close(fd_);
    SSL_CTX_free(ctx_);
  }
  uint16_t port() const { return port_; }

 private:
  void Accept() {
    vutil::platform::blockSigpipeOnThisThread();
    while (!stop_) {
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      // A finished thread stays in the vector, unjoined, until the destructor runs.
      connections_.emplace_back([this, client] { Serve(client); });
    }
  }
  void Serve(int client) {
    // Writing to a connection the client has closed could otherwise raise SIGPIPE, which ends the
    // process by default.
    vutil::platform::blockSigpipeOnThisThread();
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, client);
    if (SSL_accept(ssl) == 1) {
      char buffer[4096];
      for (;;) {
        int n = SSL_read(ssl, buffer, sizeof buffer);
        // On a blocking socket without partial writes enabled, SSL_write sends all n bytes or
        // fails, so any other result ends the connection.
        if (n <= 0 || SSL_write(ssl, buffer, n) != n) break;
      }
    }
    SSL_free(ssl);
    ::close(client);
  }

  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> connections_;
};

// Counts echoed bytes and wakes the sender once a whole reply is back.
struct Replies {
  std::mutex mutex;
  std::condition_variable arrived;
  // A running total for the connection, not per trip, so a reply that comes in pieces adds up: the
  // second 64-byte trip waits for 128, and arrivals of 40 and 24 bytes after the first 64 satisfy
  // it.
  size_t bytes = 0;
  // Nothing clears this, so after one failure every later WaitFor returns false at once.
  bool failed = false;

  void Add(size_t n) {
    std::lock_guard<std::mutex> lock(mutex);
    bytes += n;
    arrived.notify_one();
  }
  void Fail() {
    std::lock_guard<std::mutex> lock(mutex);
    failed = true;
    arrived.notify_one();
  }
  // True once at least total bytes have come in; false after a failure, even if the bytes are
  // there, or when five seconds pass without them.
  bool WaitFor(size_t total) {
    std::unique_lock<std::mutex> lock(mutex);
    return arrived.wait_for(lock, std::chrono::seconds(5), [&] { return failed || bytes >= total; }) && !failed;
  }
};

struct Shared {
  zeltest::TestCa ca;
  std::unique_ptr<EchoServer> server;
  double oursPerSecond = 0;
  double baselinePerSecond = 0;
};

// Built on the first call and never deleted, so ~EchoServer does not run and the server's threads
// last until the process ends. Both benchmarks and main read and write the same rates through it.
Shared& shared() {
  static Shared* s = [] {
    auto* created = new Shared();
    created->server = std::make_unique<EchoServer>(created->ca.good());
    vutil::BuildConfig config;
    config.trustTable.push_back({"*.zelsim.test", {created->ca.rootPem()}});
    vutil::setBuildConfigForTesting(config);
    vnet::aio::createAioManagers();
    vnet::aio::HostInfo::Instance().AddAddress(kHost, "127.0.0.1", 2);
    return created;
  }();
  return *s;
}

// Sends one line at a time and waits for its whole echo before the next, so the rate reflects
// latency, not pipelined throughput. The return value is completed trips per second by this
// function's own clock: 20000 trips in 2 seconds give 10000.
double runRoundTrips(benchmark::State& state, const std::function<bool(const std::string&)>& send, Replies& replies) {
  const std::string message(kMessageSize - 1, 'q');
  const std::string line = message + "\n";
  size_t expected = replies.bytes;
  const auto start = std::chrono::steady_clock::now();
  int64_t trips = 0;
  for (auto _ : state) {
    expected += line.size();
    if (!send(line) || !replies.WaitFor(expected)) {
      state.SkipWithError("round trip failed");
      // The failed trip is not counted; the rate returned covers the trips completed before it.
      break;
    }
    ++trips;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(trips), benchmark::Counter::kIsRate);
  return seconds > 0 ? static_cast<double>(trips) / seconds : 0;
}

void BM_SslClientRoundTrip(benchmark::State& state) {
  auto& s = shared();
  // The callbacks capture replies and connected by reference, so both are declared ahead of client
  // and destroyed after it.
  Replies replies;
  std::atomic<bool> connected{false};
  auto client = vnet::aio::SSLClient::Create();
  vnet::aio::InstanceCallbacks callbacks;
  callbacks.onConnected = [&] { connected = true; };
  callbacks.onError = [&](int) { replies.Fail(); };
  callbacks.onData = [&](const char*, int length) {
    replies.Add(static_cast<size_t>(length));
    return length;
  };
  client->SetCallbacks(callbacks);
  client->SetReadTimeout(0);
  if (client->Connect(kHost, s.server->port()) != 0) {
    state.SkipWithError("connect failed");
    return;
  }
  // Up to 5000 sleeps of 1 ms, so roughly five seconds or a little more. Waiting here keeps the
  // handshake out of the timed trips.
  for (int i = 0; i < 5000 && !connected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!connected) {
    state.SkipWithError("no handshake");
    return;
  }
  s.oursPerSecond = runRoundTrips(
      state, [&](const std::string& line) { return client->Send(line.data(), static_cast<int>(line.size())).ok(); },
      replies);
  client->Close();
}

// The anchor: libevent's own OpenSSL bufferevent on a loop thread of its
// own, driven the same way.
void BM_LibeventRoundTrip(benchmark::State& state) {
  auto& s = shared();
  Replies replies;
  event_base* base = event_base_new();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // The handshake succeeds only if the server's certificate chains to the test CA's root, added
  // below, and carries kHost as a name.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  BIO* bio = BIO_new_mem_buf(s.ca.rootPem().data(), static_cast<int>(s.ca.rootPem().size()));
  X509* root = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), root);
  // The store keeps its own reference to the certificate, so this one can be dropped.
  X509_free(root);
  BIO_free(bio);
  SSL* ssl = SSL_new(ctx);
  SSL_set_tlsext_host_name(ssl, kHost);
  SSL_set1_host(ssl, kHost);
  // BEV_OPT_CLOSE_ON_FREE makes the bufferevent free ssl and close the socket, hence no SSL_free
  // below. The -1 leaves creating the socket to bufferevent_socket_connect.
  // BEV_OPT_UNLOCK_CALLBACKS requires BEV_OPT_DEFER_CALLBACKS.
  bufferevent* bev = bufferevent_openssl_socket_new(
      base, -1, ssl, BUFFEREVENT_SSL_CONNECTING,
      BEV_OPT_CLOSE_ON_FREE | BEV_OPT_THREADSAFE | BEV_OPT_DEFER_CALLBACKS | BEV_OPT_UNLOCK_CALLBACKS);
  std::atomic<bool> connected{false};
  struct Context {
    Replies* replies;
    std::atomic<bool>* connected;
  } context{&replies, &connected};
  bufferevent_setcb(
      bev,
      [](bufferevent* b, void* arg) {
        evbuffer* input = bufferevent_get_input(b);
        size_t n = evbuffer_get_length(input);
        evbuffer_drain(input, n);
        static_cast<Context*>(arg)->replies->Add(n);
      },
      nullptr,
      [](bufferevent*, short events, void* arg) {
        auto* c = static_cast<Context*>(arg);
        if (events & BEV_EVENT_CONNECTED) {
          *c->connected = true;
        } else {
          // Any other event, such as an end of stream or an error, is final here and wakes a
          // waiting trip.
          c->replies->Fail();
        }
      },
      &context);
  bufferevent_enable(bev, EV_READ | EV_WRITE);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(s.server->port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bufferevent_socket_connect(bev, reinterpret_cast<sockaddr*>(&address), sizeof address);
  std::atomic<bool> quit{false};
  std::thread loop([&] {
    vutil::platform::blockSigpipeOnThisThread();
    while (!quit) event_base_loop(base, EVLOOP_NO_EXIT_ON_EMPTY);
  });
  for (int i = 0; i < 5000 && !connected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (connected) {
    s.baselinePerSecond = runRoundTrips(
        state, [&](const std::string& line) { return bufferevent_write(bev, line.data(), line.size()) == 0; }, replies);
  } else {
    state.SkipWithError("no handshake");
  }
  // Set before the loopbreak, so that the loop thread finds it true when event_base_loop returns
  // and does not go round again.
  quit = true;
  event_base_loopbreak(base);
  loop.join();
  // Freed after the join, when the loop thread can no longer run its callbacks, and before the
  // base it belongs to.
  bufferevent_free(bev);
  event_base_free(base);
  SSL_CTX_free(ctx);
}

// A fixed count gives both clients the same work and spares the trial runs Google Benchmark would
// use to find one, each with its own handshake. Real time is measured because part of the work is
// done on other threads, whose CPU time would not show in this one's.
BENCHMARK(BM_LibeventRoundTrip)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_SslClientRoundTrip)->Iterations(20000)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The client logs a debug line per write, as its transport is meant to;
  // formatted as always but not written, so that where standard output
  // goes (a terminal, a pipe) does not set the pace of the comparison.
  vutil::Log::Instance().SetSinkForTesting([](std::string_view) {});
  // Five rounds, the two clients back to back in each.
  auto& s = shared();
  const zeltest::BenchSpread spread = zeltest::runBenchRounds(
      5, [&] { s.baselinePerSecond = s.oursPerSecond = 0; },
      [&]() -> std::optional<double> {
        // A rate is still zero when its benchmark returned before runRoundTrips; such a pair
        // yields no ratio instead of a division by zero.
        if (s.baselinePerSecond <= 0 || s.oursPerSecond <= 0) return std::nullopt;
        return s.oursPerSecond / s.baselinePerSecond;
      });
  benchmark::Shutdown();
  vutil::Log::Instance().SetSinkForTesting(nullptr);
  if (spread.rounds > 0) {
    std::printf(
        "TLS round trips/s: SSLClient %.0f, libevent bufferevent %.0f (last round); ratio over %zu rounds "
        "min %.3f median %.3f max %.3f (goal >= 0.8)\n",
        s.oursPerSecond, s.baselinePerSecond, spread.rounds, spread.min, spread.median, spread.max);
  }
  // The exit status is 0 whatever the ratio; the goal is only printed.
  return 0;
}
