#include "tests/support/dns_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <resolv.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

extern char** environ;

namespace zeltest {
namespace {

// The source tree: $ZELTEST_SOURCE_DIR when set, else the one the build tree
// of the running test program was configured from. (__FILE__ cannot serve:
// ccache makes it relative to a build folder the program does not run in.)
std::filesystem::path sourceRoot() {
  if (const char* env = std::getenv("ZELTEST_SOURCE_DIR"); env != nullptr && *env != '\0') return env;
  std::error_code error;
  std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
  for (; !error && !dir.empty(); dir = dir.parent_path()) {
    std::ifstream cache(dir / "CMakeCache.txt");
    constexpr std::string_view kKey = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    for (std::string line; cache && std::getline(cache, line);) {
      if (line.rfind(kKey, 0) == 0) return line.substr(kKey.size());
    }
    if (dir == dir.root_path()) break;
  }
  return {};
}

std::string scriptPath() { return (sourceRoot() / "tests" / "sim" / "dns" / "dns_server.py").string(); }

}  // namespace

DnsServer::DnsServer(const std::vector<std::string>& records, int delayMs) {
  int toChild[2];
  int fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0) return;
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    return;
  }

  std::vector<std::string> args = {"/usr/bin/python3", scriptPath(),
                                   "--delay-ms=" + std::to_string(delayMs)};
  args.insert(args.end(), records.begin(), records.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // posix_spawn rather than fork: the test process already runs threads.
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
    return;
  }

  reader_ = std::thread([this] { ReadOutput(); });
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, std::chrono::seconds(10),
                    [this] { return reportedPort_ != 0 || outputEnded_; });
  port_ = reportedPort_;
}

DnsServer::~DnsServer() {
  if (pid_ > 0) kill(pid_, SIGTERM);
  if (stdinFd_ >= 0) close(stdinFd_);
  if (pid_ > 0) {
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (reader_.joinable()) reader_.join();
  if (stdoutFd_ >= 0) close(stdoutFd_);
}

void DnsServer::ReadOutput() {
  std::string pending;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(stdoutFd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(chunk, static_cast<size_t>(n));
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      std::lock_guard<std::mutex> lock(mutex_);
      if (line.rfind("port ", 0) == 0) {
        reportedPort_ = static_cast<uint16_t>(std::stoi(line.substr(5)));
      } else if (line.rfind("query ", 0) == 0) {
        queries_.push_back(line.substr(6));
      }
      changed_.notify_all();
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  outputEnded_ = true;
  changed_.notify_all();
}

int DnsServer::QueryCount(const std::string& name, const std::string& type) {
  const std::string wanted = name + " " + type;
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count(queries_.begin(), queries_.end(), wanted));
}

bool DnsServer::WaitForQueries(const std::string& name, const std::string& type, int count,
                               int timeoutMs) {
  const std::string wanted = name + " " + type;
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    return std::count(queries_.begin(), queries_.end(), wanted) >= count;
  });
}

DnsServer::Lookup DnsServer::Resolver(int timeoutSeconds, int attempts) const {
  const uint16_t port = port_;
  return [port, timeoutSeconds, attempts](const char* node, const char* service,
                                          const addrinfo* hints, addrinfo** result) {
    // glibc keeps the resolver state per thread and uses a state the program
    // changed after res_init as it is, nameserver port included.
    res_init();
    _res.nscount = 1;
    std::memset(&_res.nsaddr_list[0], 0, sizeof _res.nsaddr_list[0]);
    _res.nsaddr_list[0].sin_family = AF_INET;
    _res.nsaddr_list[0].sin_port = htons(port);
    _res.nsaddr_list[0].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    _res.retrans = timeoutSeconds;
    _res.retry = attempts;
    return getaddrinfo(node, service, hints, result);
  };
}

}  // namespace zeltest
