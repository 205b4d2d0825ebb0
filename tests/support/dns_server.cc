#include "tests/support/dns_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <resolv.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace zeltest {
namespace {

std::string scriptPath() { return std::string(ZEL_SOURCE_DIR) + "/tests/sim/dns/dns_server.py"; }

}  // namespace

std::vector<std::string> DnsServer::CommandLine(const std::vector<std::string>& records, int delayMs) {
  std::vector<std::string> args = {"/usr/bin/python3", scriptPath(), "--delay-ms=" + std::to_string(delayMs)};
  args.insert(args.end(), records.begin(), records.end());
  return args;
}

DnsServer::DnsServer(const std::vector<std::string>& records, int delayMs) : child_(CommandLine(records, delayMs)) {
  if (!child_.running()) return;
  reader_ = std::thread([this] { ReadOutput(); });
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, std::chrono::seconds(10), [this] { return reportedPort_ != 0 || outputEnded_; });
  port_ = reportedPort_;
}

DnsServer::~DnsServer() {
  child_.Stop();
  if (reader_.joinable()) reader_.join();
}

void DnsServer::ReadOutput() {
  std::string pending;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(child_.outputFd(), chunk, sizeof chunk);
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

bool DnsServer::WaitForQueries(const std::string& name, const std::string& type, int count, int timeoutMs) {
  const std::string wanted = name + " " + type;
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return std::count(queries_.begin(), queries_.end(), wanted) >= count; });
}

DnsServer::Lookup DnsServer::Resolver(int timeoutSeconds, int attempts) const {
  const uint16_t port = port_;
  return [port, timeoutSeconds, attempts](const char* node, const char* service, const addrinfo* hints,
                                          addrinfo** result) {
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
