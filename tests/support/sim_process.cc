#include "tests/support/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <sstream>

extern char** environ;

namespace zeltest {
namespace {

// Splits complete lines off the front of pending.
bool takeLine(std::string& pending, std::string& line) {
  const size_t end = pending.find('\n');
  if (end == std::string::npos) return false;
  line = pending.substr(0, end);
  pending.erase(0, end + 1);
  return true;
}

// Waits for the child up to waitMs of real time; true once it was reaped.
bool reap(pid_t pid, int waitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    usleep(5000);
  }
}

}  // namespace

std::string SimProcess::ScriptPath() { return std::string(ZEL_SOURCE_DIR) + "/tests/sim/zelsim.py"; }

SimProcess::SimProcess(const std::vector<std::string>& services, int timeoutMs) {
  int toChild[2];
  int fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    error_ = "pipe failed";
    return;
  }

  std::vector<std::string> args = {"/usr/bin/python3", ScriptPath()};
  args.insert(args.end(), services.begin(), services.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // posix_spawn rather than fork: the test process may already run threads.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
  const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(toChild[0]);
  close(fromChild[1]);
  stdinFd_ = toChild[1];
  stdoutFd_ = fromChild[0];
  if (spawned != 0) {
    pid_ = -1;
    error_ = "cannot start /usr/bin/python3";
    return;
  }

  // Timing a child process is real time, whatever clock the test installed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string pending;
  std::string line;
  char chunk[4096];
  while (!ready_) {
    while (!ready_ && takeLine(pending, line)) {
      if (line == "ready") {
        ready_ = true;
        break;
      }
      std::istringstream fields(line);
      std::string name;
      Endpoint endpoint;
      unsigned port = 0;
      if (fields >> name >> endpoint.host >> port && port > 0 && port <= 65535) {
        endpoint.port = static_cast<uint16_t>(port);
        endpoints_[name] = endpoint;
      }
    }
    if (ready_) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      error_ = "no \"ready\" within " + std::to_string(timeoutMs) + " ms";
      break;
    }
    pollfd watch{stdoutFd_, POLLIN, 0};
    const int polled = poll(&watch, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) continue;
    const ssize_t n = read(stdoutFd_, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      error_ = "the simulator ended before \"ready\" (see its standard error)";
      break;
    }
    pending.append(chunk, static_cast<size_t>(n));
  }
  if (!ready_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    while (takeLine(pending, line)) laterLines_.push_back(line);
  }
  drainer_ = std::thread([this, rest = std::move(pending)]() mutable { Drain(std::move(rest)); });
}

SimProcess::~SimProcess() {
  if (stdinFd_ >= 0) close(stdinFd_);
  if (pid_ > 0 && !reap(pid_, 3000)) {
    kill(pid_, SIGTERM);
    if (!reap(pid_, 3000)) {
      kill(pid_, SIGKILL);
      reap(pid_, 10000);
    }
  }
  // The child is gone, so its end of the pipe is closed and Drain sees EOF.
  if (drainer_.joinable()) drainer_.join();
  if (stdoutFd_ >= 0) close(stdoutFd_);
}

void SimProcess::Drain(std::string pending) {
  std::string line;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(stdoutFd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    pending.append(chunk, static_cast<size_t>(n));
    std::lock_guard<std::mutex> lock(mutex_);
    while (takeLine(pending, line)) laterLines_.push_back(line);
  }
}

SimProcess::Endpoint SimProcess::Find(const std::string& name) const {
  const auto found = endpoints_.find(name);
  return found == endpoints_.end() ? Endpoint{} : found->second;
}

std::vector<std::string> SimProcess::OutputLines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return laterLines_;
}

}  // namespace zeltest
