// One Binding exchange against stund on loopback: the STUN client from
// creation to its mapped address (a fresh transport and socket each time,
// as a punching protocol uses it), beside the distribution's `stun` client
// running its first test against the same server in the same run (a
// process of its own, socket, one request and answer). Prints their ratio
// (goal: at most 1.5).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "foundation/semaphore.h"
#include "net/aio/manager.h"
#include "net/p2p/stun/stun_client.h"
#include "tests/support/stun_peers.h"

extern char** environ;

namespace {

struct Figures {
  double clientNs = 0;
  double referenceNs = 0;
};

Figures& figures() {
  static Figures f;
  return f;
}

zeltest::StunServer& server() {
  static auto* s = new zeltest::StunServer(zeltest::StunServer::kStund);
  return *s;
}

double elapsedNs(std::chrono::steady_clock::time_point start) {
  return static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
}

void BM_StunClientBinding(benchmark::State& state) {
  if (!server().started()) {
    state.SkipWithError("stund did not start");
    return;
  }
  vnet::aio::createAioManagers();
  std::shared_ptr<vutil::threads::Semaphore> signal = vutil::threads::makeSemaphore();
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto client = vnet::p2p::makeStunClient(0);
    client->SetServer("127.0.0.1", server().port());
    client->SetDataSignal(signal);
    std::string ip;
    int port = 0;
    int result = vnet::p2p::kStunInProgress;
    while ((result = client->GetMappedAddress(ip, port)) == vnet::p2p::kStunInProgress) {
      signal->WaitFor(std::min<int64_t>(client->GetNextTimeout(), 1000), [&] { return client->GetNextTimeout() > 0; });
    }
    const double ns = elapsedNs(start);
    if (result != 0) {
      state.SkipWithError("the exchange failed");
      break;
    }
    total += ns;
    state.SetIterationTime(ns / 1e9);
  }
  if (state.iterations() > 0) figures().clientNs = total / static_cast<double>(state.iterations());
}

void BM_StunCommandBinding(benchmark::State& state) {
  if (!server().started()) {
    state.SkipWithError("stund did not start");
    return;
  }
  const std::string target = "127.0.0.1:" + std::to_string(server().port());
  double total = 0;
  for (auto _ : state) {
    char program[] = "/usr/bin/stun";
    char test[] = "1";
    std::string host = target;
    char* argv[] = {program, host.data(), test, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
    int status = 0;
    if (spawned == 0) waitpid(pid, &status, 0);
    const double ns = elapsedNs(start);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0 || !WIFEXITED(status)) {
      state.SkipWithError("stun did not run");
      break;
    }
    total += ns;
    state.SetIterationTime(ns / 1e9);
  }
  if (state.iterations() == 0) return;
  Figures& f = figures();
  f.referenceNs = total / static_cast<double>(state.iterations());
  if (f.clientNs > 0) {
    state.counters["client_over_stun"] = f.clientNs / f.referenceNs;
    std::printf("StunClient binding %.0f ns, stun client binding %.0f ns, ratio %.2f (goal <= 1.5)\n", f.clientNs,
                f.referenceNs, f.clientNs / f.referenceNs);
  }
}

}  // namespace

BENCHMARK(BM_StunClientBinding)->Iterations(300)->UseManualTime();
BENCHMARK(BM_StunCommandBinding)->Iterations(100)->UseManualTime();

BENCHMARK_MAIN();
