/*
 * Runs a helper program with its stdin and stdout on pipes and makes sure it is gone afterwards.
 * Stop closes the child's stdin as the request to end, then turns to signals if it stays.
 * startCoapServer builds on this: it picks a free port, starts the server there and returns it
 * once the port is bound.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "tests/support/loopback_udp.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace zeltest {
namespace {

// Waits up to waitMs of real time for the child to end; true once reaped.
bool reap(pid_t pid, int waitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    // ECHILD means there is no such child left to wait for, which counts as ended.
    if (done == pid || (done < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv) {
  int toChild[2];
  int fromChild[2];
  // With O_CLOEXEC the child keeps only the two ends duplicated below. If it inherited the write
  // end of its own stdin, closing stdinFd_ would never give it end of file.
  if (argv.empty() || pipe2(toChild, O_CLOEXEC) != 0) return;
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    return;
  }
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);

  // posix_spawn rather than fork: the test process already runs threads.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
  const int spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends, so reading stdoutFd_ can reach end of file when the child
  // exits.
  close(toChild[0]);
  close(fromChild[1]);
  stdinFd_ = toChild[1];
  stdoutFd_ = fromChild[0];
  // posix_spawn may leave pid_ unspecified on failure; -1 makes Stop skip the waiting and the
  // signals.
  if (spawned != 0) pid_ = -1;
}

ChildProcess::~ChildProcess() {
  Stop();
  if (stdoutFd_ >= 0) close(stdoutFd_);
}

// Allows 3 seconds after end of file and 3 more after SIGTERM before SIGKILL. A second call does
// nothing, as both members are reset.
void ChildProcess::Stop() {
  if (stdinFd_ >= 0) {
    close(stdinFd_);
    stdinFd_ = -1;
  }
  if (pid_ <= 0) return;
  if (!reap(pid_, 3000)) {
    kill(pid_, SIGTERM);
    if (!reap(pid_, 3000)) {
      kill(pid_, SIGKILL);
      reap(pid_, 10000);
    }
  }
  pid_ = -1;
}

std::unique_ptr<ChildProcess> startCoapServer(int* port) {
  // Another process can take the port between closing the probe and the server's bind, so a failed
  // start is retried with a new probe.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int probe = loopbackUdpSocket(port);
    if (probe < 0) continue;
    ::close(probe);
    auto server = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/coap-server-notls", "-A", "127.0.0.1", "-p", std::to_string(*port)});
    if (server->running() && waitFor([&] { return udpLoopbackPortBound(*port); }, 2000)) return server;
  }
  return nullptr;
}

}  // namespace zeltest
