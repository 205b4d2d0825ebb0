/*
 * Runs one nginx child on a loopback port and reads its access log. The constructor issues the
 * leaf, then lets TryPort write the configuration, start the child and poll its pid file and error
 * log until it listens or fails. A port lost to another process leads to a new attempt on a new
 * port, with one deadline over all attempts. port_ is set only on success, so every other way out
 * of the constructor leaves the server not started, with the reason in error_.
 */
#include "tests/support/nginx_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

namespace zeltest {
namespace {

// A file that cannot be opened reads as "", so the polling in TryPort needs no separate case for a
// pid file or log that nginx has not created yet.
std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A port the kernel just handed out on 127.0.0.1; 0 when none. Another
// process may take it before nginx binds, hence the retries below.
uint16_t freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  uint16_t port = 0;
  // sin_port is still zero here, which asks the kernel to choose a port; getsockname then tells
  // which one it chose.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// Makes a bare TCP connection and closes it, with no TLS handshake and no request.
bool accepts(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

NginxServer::NginxServer(TestCa& ca, int timeoutMs) {
  if (!ca.ok()) {
    error_ = "the test CA is not usable";
    return;
  }
  // The process id and a counter keep leaf names apart between processes and between servers of
  // one process: the second server of process 4120 asks for "nginx-4120-2". The counter is atomic
  // since servers may be built on several threads.
  static std::atomic<int> servers{0};
  if (!ca.Issue("nginx-" + std::to_string(getpid()) + "-" + std::to_string(++servers), kServerName, {kServerName},
                false, &leaf_)) {
    error_ = "could not issue the certificate for " + std::string(kServerName);
    return;
  }
  if (::access(kBinary, X_OK) != 0) {
    error_ = std::string(kBinary) + " is missing (scripts/install-deps.sh installs nginx)";
    return;
  }
  // All attempts share this deadline. With 10000 ms and a first attempt that used 400, the second
  // gets about 9600.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (int attempt = 0; attempt < 5; ++attempt) {
    const uint16_t port = freeLoopbackPort();
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (port == 0 || left <= 0) break;
    switch (TryPort(port, static_cast<int>(left))) {
      case Outcome::kListening:
        // A non-zero port_ is what started() reports, so it is set only once TryPort has seen
        // nginx listen.
        port_ = port;
        error_.clear();
        return;
      case Outcome::kPortTaken:
        // Continues the for loop, not the switch: the next attempt asks for another port. TryPort
        // sets no error_ in this case, so five taken ports end in the general message below the
        // loop.
        continue;
      case Outcome::kFailed:
        // TryPort has already put the reason in error_. Another port would not cure it, so there
        // is no retry.
        return;
    }
  }
  if (error_.empty()) error_ = "nginx found no free port in time";
}

NginxServer::~NginxServer() { StopProcess(); }

// Does nothing without a process, so the destructor may call it after a failed TryPort has already
// done so.
void NginxServer::StopProcess() {
  if (!process_) return;
  // nginx ignores its closed standard input; SIGTERM ends it at once, and
  // ChildProcess still escalates and reaps if it lingers.
  if (process_->running()) ::kill(process_->pid(), SIGTERM);
  process_.reset();
}

// Rewrites nginx.conf from scratch for each attempt, since the port is part of it.
bool NginxServer::WriteConfig(uint16_t port) const {
  const std::string d = folder();
  std::error_code ignored;
  std::filesystem::create_directories(StaticFolder(), ignored);
  std::ofstream out(d + "/nginx.conf", std::ios::trunc);
  // The first two directives keep nginx in the very process ChildProcess started, so the pid it
  // writes is the one TryPort compares. ConnectionsSince relies on $connection being the first
  // field of the log format. kCannedBody is put between single quotes in a value where nginx
  // expands variables, so it must contain neither a single quote nor a dollar sign.
  out << "daemon off;\n"
         "master_process off;\n"
         "worker_processes 1;\n"
         "pid "
      << d << "/nginx.pid;\n"
      << "error_log " << d << "/error.log warn;\n"
      << "events { worker_connections 256; }\n"
         "http {\n"
         "  log_format requests '$connection $connection_requests $status';\n"
         "  access_log "
      << d << "/access.log requests;\n"
      << "  client_body_temp_path " << d << "/client_body;\n"
      << "  proxy_temp_path " << d << "/proxy;\n"
      << "  fastcgi_temp_path " << d << "/fastcgi;\n"
      << "  uwsgi_temp_path " << d << "/uwsgi;\n"
      << "  scgi_temp_path " << d << "/scgi;\n"
      << "  keepalive_requests 100000;\n"
         "  keepalive_timeout 300s;\n"
         "  server {\n"
         "    listen 127.0.0.1:"
      << port << " ssl;\n"
      << "    server_name " << kServerName << ";\n"
      << "    ssl_certificate " << leaf_.certPath << ";\n"
      << "    ssl_certificate_key " << leaf_.keyPath << ";\n"
      << "    default_type application/json;\n"
         "    location /static/ {\n"
         "      alias "
      << StaticFolder() << "/;\n"
      << "      default_type application/octet-stream;\n"
         // Lets a relay client take a served file as its relay stream.
         "      add_header X-Client-Id relay-client-nginx always;\n"
         "    }\n"
         "    location / {\n"
         "      if ($request_method != POST) { return 405; }\n"
         "      return 200 '"
      << kCannedBody << "';\n"
      << "    }\n"
         "  }\n"
         "}\n";
  // Closing flushes the buffered text, so the stream state tested next also covers a write that
  // fails only at the end.
  out.close();
  return static_cast<bool>(out);
}

size_t NginxServer::AccessLogOffset() const { return readText(folder() + "/access.log").size(); }

size_t NginxServer::ConnectionsSince(size_t offset) const {
  const std::string log = readText(folder() + "/access.log");
  std::set<std::string> connections;
  // substr throws for an offset beyond the end, hence the test; a log that has not grown gives no
  // lines and a count of 0.
  std::istringstream lines(offset < log.size() ? log.substr(offset) : std::string());
  // Only the first field of a line counts. After the mark, the lines "7 1 200", "7 2 200" and "9 1
  // 200" give the set {7, 9}, so the result is 2.
  std::string connection, rest;
  while (lines >> connection && std::getline(lines, rest)) connections.insert(connection);
  return connections.size();
}

NginxServer::Outcome NginxServer::TryPort(uint16_t port, int timeoutMs) {
  const std::string d = folder();
  // Files of an earlier attempt must go first: an old "Address already in use" in error.log would
  // make this attempt look as if its port were taken too.
  std::remove((d + "/nginx.pid").c_str());
  std::remove((d + "/error.log").c_str());
  if (!WriteConfig(port)) {
    error_ = "could not write " + d + "/nginx.conf";
    return Outcome::kFailed;
  }
  // -e: the log nginx writes before it has read the configuration.
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{kBinary, "-p", d + "/", "-c", d + "/nginx.conf", "-e", d + "/error.log"});
  if (!process_->running()) {
    process_.reset();
    error_ = "could not start " + std::string(kBinary);
    return Outcome::kFailed;
  }
  const std::string ownPid = std::to_string(process_->pid());
  // nginx writes its pid file only after it has bound the port, so a pid
  // file naming our child and a connection that goes through mean our nginx
  // listens, not some other process that took the port.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string pid = readText(d + "/nginx.pid");
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == '\r')) pid.pop_back();
    if (pid == ownPid && accepts(port)) return Outcome::kListening;
    const std::string log = readText(d + "/error.log");
    // nginx logs at this level when it cannot start, so there is no point in waiting for the
    // deadline. Only a taken port is worth another attempt; any other cause is reported with the
    // log text.
    if (log.find("[emerg]") != std::string::npos) {
      StopProcess();
      if (log.find("Address already in use") != std::string::npos) return Outcome::kPortTaken;
      error_ = "nginx refused to start: " + log;
      return Outcome::kFailed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The child is stopped before the log is read, so the message also holds what nginx wrote while
  // ending.
  StopProcess();
  error_ = "nginx did not listen in time: " + readText(d + "/error.log");
  return Outcome::kFailed;
}

}  // namespace zeltest
