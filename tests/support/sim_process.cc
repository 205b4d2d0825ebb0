/*
 * Starts the simulator script for the chosen services and waits until it prints "ready",
 * collecting the endpoints it announces on the way. From then on a thread keeps reading the output
 * into laterLines_, which mutex_ guards, so the child does not block on a full pipe. The
 * destructor stops the child first, which lets that thread finish.
 */
#include "tests/support/sim_process.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <sstream>

namespace zeltest {
namespace {

// Splits complete lines off the front of pending.
bool takeLine(std::string& pending, std::string& line) {
  // Without a newline pending stays as it is, waiting for more bytes. From "a 1\nrea" the line is
  // "a 1" and "rea" remains.
  const size_t end = pending.find('\n');
  if (end == std::string::npos) return false;
  line = pending.substr(0, end);
  pending.erase(0, end + 1);
  return true;
}

}  // namespace

std::string SimProcess::ScriptPath() { return std::string(ZEL_SOURCE_DIR) + "/tests/sim/zelsim.py"; }

// Options are placed right after the service they belong to, so {"relay"} gives the script path,
// "relay", its CA folder and its media folder.
std::vector<std::string> SimProcess::CommandLine(const std::vector<std::string>& services) {
  std::vector<std::string> args = {"/usr/bin/python3", ScriptPath()};
  for (const auto& service : services) {
    args.push_back(service);
    // The cloud issues its server certificate from this build's CA, which
    // the library trusts by default; so does a relay given no leaf.
    if (service == "cloud" || service == "stats" || service == "relay") args.push_back("--ca-dir=" ZEL_SIM_CA_DIR);
    // The world's films, made when the build was configured.
    if (service == "relay") args.push_back("--media-dir=" ZEL_SIM_MEDIA_DIR);
  }
  return args;
}

SimProcess::SimProcess(const std::vector<std::string>& services, int timeoutMs) : child_(CommandLine(services)) {
  if (!child_.running()) {
    error_ = "cannot start /usr/bin/python3";
    return;
  }
  const int output = child_.outputFd();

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
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      error_ = "no \"ready\" within " + std::to_string(timeoutMs) + " ms";
      break;
    }
    pollfd watch{output, POLLIN, 0};
    const int polled = poll(&watch, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    // A timeout goes back to the top, where the deadline check sets the error and ends the wait.
    if (polled <= 0) continue;
    const ssize_t n = read(output, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      error_ = "the simulator ended before \"ready\" (see its standard error)";
      break;
    }
    pending.append(chunk, static_cast<size_t>(n));
  }
  if (!ready_) return;
  {
    // One read may bring lines printed after "ready" too. They are stored before the thread
    // starts, so they stay ahead of what it adds.
    std::lock_guard<std::mutex> lock(mutex_);
    while (takeLine(pending, line)) laterLines_.push_back(line);
  }
  // The unfinished last line goes along, so a line split between two reads is still put together.
  drainer_ = std::thread([this, rest = std::move(pending)]() mutable { Drain(std::move(rest)); });
}

SimProcess::~SimProcess() {
  child_.Stop();
  // The child is gone, so its end of the pipe is closed and Drain sees EOF.
  if (drainer_.joinable()) drainer_.join();
}

// Takes the lock only after a read returns; holding it while waiting for output would block
// OutputLines.
void SimProcess::Drain(std::string pending) {
  std::string line;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(child_.outputFd(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    pending.append(chunk, static_cast<size_t>(n));
    std::lock_guard<std::mutex> lock(mutex_);
    while (takeLine(pending, line)) laterLines_.push_back(line);
  }
}

// Needs no lock: endpoints_ is filled in the constructor before the thread starts, and Drain does
// not touch it. An unknown name gives a default Endpoint.
SimProcess::Endpoint SimProcess::Find(const std::string& name) const {
  const auto found = endpoints_.find(name);
  return found == endpoints_.end() ? Endpoint{} : found->second;
}

std::vector<std::string> SimProcess::OutputLines() const {
  // The result is a copy made under the lock, since the thread may add lines at any moment.
  std::lock_guard<std::mutex> lock(mutex_);
  return laterLines_;
}

}  // namespace zeltest
