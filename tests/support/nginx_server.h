// A real nginx on loopback for benchmarks: HTTPS with a leaf of the test CA
// for "localhost", kept-alive connections (up to 100000 requests each), and
// every POST, whatever its path, answered 200 with kCannedBody and its
// Content-Length. Other methods get 405, except that GET /static/NAME serves
// the file StaticFolder()/NAME with an "X-Client-Id" header (so a relay
// client can stream it).
//
//   zeltest::TestCa ca;
//   zeltest::NginxServer nginx(ca);
//   if (!nginx.started()) fail(nginx.error());
//   connect to 127.0.0.1:nginx.port(), verify "localhost" against ca's root
//
// Its configuration, certificate paths, logs, pid file and temporary folders
// all sit in a temporary folder of its own; it runs in the foreground as one
// process (no master), so the object owns exactly the process it started and
// stops it (SIGTERM, then the child's own escalation) in the destructor.
//
// Thread safety: construct and destroy on one thread; the accessors are
// const and may be read from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_support.h"

namespace zeltest {

class NginxServer {
 public:
  static constexpr const char* kBinary = "/usr/sbin/nginx";
  static constexpr const char* kCannedBody = R"({"code":0,"msg":"success","result":{}})";
  static constexpr const char* kServerName = "localhost";

  // Issues the server's leaf from ca (which must be ok()) and starts nginx,
  // waiting up to timeoutMs of real time for it to listen.
  explicit NginxServer(TestCa& ca, int timeoutMs = 10000);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  bool started() const { return port_ != 0; }
  uint16_t port() const { return port_; }
  // Why it did not start (empty when it did).
  const std::string& error() const { return error_; }
  // The folder holding its configuration and logs (error.log, access.log).
  std::string folder() const { return dir_.path().string(); }
  // Where the files served under /static/ live (made with the server).
  std::string StaticFolder() const { return folder() + "/static"; }

  // The access log names each request's connection, so that a benchmark can
  // show its client reused connections: AccessLogOffset marks where the log
  // ends now, ConnectionsSince counts the distinct connections of the
  // requests logged after such a mark.
  size_t AccessLogOffset() const;
  size_t ConnectionsSince(size_t offset) const;

 private:
  enum class Outcome { kListening, kPortTaken, kFailed };

  // One attempt on one port; leaves process_ running only on kListening.
  Outcome TryPort(uint16_t port, int timeoutMs);
  bool WriteConfig(uint16_t port) const;
  void StopProcess();

  ScopedTempDir dir_;
  TestLeaf leaf_;
  std::unique_ptr<ChildProcess> process_;
  uint16_t port_ = 0;
  std::string error_;
};

}  // namespace zeltest
