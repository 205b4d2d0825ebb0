// Starts the test DNS server (tests/sim/dns/dns_server.py) for one test and
// stops it when the object goes.
//
//   zeltest::DnsServer dns({"cam.zeltest.example=10.1.0.1,10.1.0.2"});
//   ASSERT_TRUE(dns.started());
//   info.SetResolverForTesting(dns.Resolver());
//
// The server listens on a free UDP port of 127.0.0.1 and answers A and AAAA
// questions from the records given ("NAME=ADDRESS[,ADDRESS...]"); with
// delayMs every answer leaves that much later. Resolver() gives a lookup with
// getaddrinfo's contract whose questions go to this server over a real
// socket: the host's resolver configuration is not touched, only the calling
// thread's resolver state is pointed at the server for that one call.
//
// Thread safety: every method may be called from any thread. The lookups
// Resolver() hands out must not outlive the object.
#pragma once

#include <netdb.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"

namespace zeltest {

class DnsServer {
 public:
  using Lookup = std::function<int(const char* node, const char* service, const addrinfo* hints, addrinfo** result)>;

  explicit DnsServer(const std::vector<std::string>& records, int delayMs = 0);
  ~DnsServer();
  DnsServer(const DnsServer&) = delete;
  DnsServer& operator=(const DnsServer&) = delete;

  // True once the server reported its port (within 10 s of real time).
  bool started() const { return port_ != 0; }
  uint16_t port() const { return port_; }

  // Questions for name of the given type ("A", "AAAA") that have reached the
  // server so far. Names compare as the resolver sent them.
  int QueryCount(const std::string& name, const std::string& type = "A");
  // Waits up to timeoutMs of real time until QueryCount reaches count.
  bool WaitForQueries(const std::string& name, const std::string& type, int count, int timeoutMs = 10000);

  // A getaddrinfo that asks only this server, waiting timeoutSeconds for
  // each of attempts tries (the resolver's own limits: 1..30 s, 1..5 tries).
  // Release its results with freeaddrinfo.
  Lookup Resolver(int timeoutSeconds = 5, int attempts = 1) const;

 private:
  void ReadOutput();

  static std::vector<std::string> CommandLine(const std::vector<std::string>& records, int delayMs);

  ChildProcess child_;
  uint16_t port_ = 0;  // set once by the constructor, read-only afterwards
  std::thread reader_;

  std::mutex mutex_;
  std::condition_variable changed_;
  uint16_t reportedPort_ = 0;         // guarded by mutex_; copied to port_ by the constructor
  bool outputEnded_ = false;          // guarded by mutex_
  std::vector<std::string> queries_;  // "NAME TYPE", guarded by mutex_
};

}  // namespace zeltest
