// Starts the simulated platform (tests/sim/zelsim.py) with the sub-services
// a test asks for, and stops it when the object goes.
//
//   zeltest::SimProcess sim({"echo"});
//   ASSERT_TRUE(sim.ready()) << sim.error();
//   uint16_t port = sim.Port("echo-udp");
//
// The constructor waits (up to timeoutMs of real time) until the program has
// announced every endpoint ("NAME HOST PORT" lines) and said "ready". Lines
// the program prints after that are kept and can be read with OutputLines().
// The destructor closes the program's standard input, which ends it, and
// reaps it (SIGTERM, then SIGKILL, if it lingers).
//
// Thread safety: every const method may be called from any thread once the
// constructor returned.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"

namespace zeltest {

class SimProcess {
 public:
  struct Endpoint {
    std::string host;
    uint16_t port = 0;
  };

  explicit SimProcess(const std::vector<std::string>& services, int timeoutMs = 10000);
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // True once the program said "ready" in time.
  bool ready() const { return ready_; }
  // Why the program is not ready (empty when it is).
  const std::string& error() const { return error_; }

  // The endpoint announced under name ("echo-udp"); port 0 when none was.
  Endpoint Find(const std::string& name) const;
  uint16_t Port(const std::string& name) const { return Find(name).port; }
  std::string Host(const std::string& name) const { return Find(name).host; }

  // The program's process, for tests that signal it (a relay killed or
  // frozen mid-stream).
  pid_t pid() const { return child_.pid(); }

  // Lines the program printed after "ready", so far.
  std::vector<std::string> OutputLines() const;

  // The path of zelsim.py in the source tree this build was configured from.
  static std::string ScriptPath();

 private:
  // Reads the rest of the output; pending is a partial line read already.
  void Drain(std::string pending);

  static std::vector<std::string> CommandLine(const std::vector<std::string>& services);

  ChildProcess child_;
  bool ready_ = false;
  std::string error_;
  std::map<std::string, Endpoint> endpoints_;  // written only by the constructor
  std::thread drainer_;                        // keeps reading after "ready" so the program never blocks on a full pipe

  mutable std::mutex mutex_;
  std::vector<std::string> laterLines_;  // guarded by mutex_
};

}  // namespace zeltest
