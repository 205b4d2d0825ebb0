// Small helpers several test suites share.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zeltest {

// A fresh folder under the system's temporary directory, removed with its
// contents when the object goes.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs fn with the process's standard output (file descriptor 1) sent to a
// file, and returns every byte fn wrote there.
std::string captureStdout(const std::function<void()>& fn);

// Runs fn with the process's standard error (file descriptor 2, where the
// logger writes) sent to a file, or with terminal set to a terminal of its
// own (a pseudo-terminal in raw mode), and returns every byte fn wrote
// there. The logger asks again whether its output is a terminal.
std::string captureStderr(const std::function<void()>& fn, bool terminal = false);

// Polls pred every millisecond of real time until it holds or timeoutMs of
// real time passed; returns its last value. For waiting on another thread to
// reach a state, never for measuring time.
bool waitFor(const std::function<bool()>& pred, int timeoutMs = 10000);

// Runs a shell command; returns its exit status (-1 when it did not exit)
// and appends everything it printed, standard error included, to output.
int runCommand(const std::string& command, std::string* output);

// text in single quotes for a shell command line; text must hold no quote.
std::string shellQuoted(const std::string& text);

// The calling thread's name, for checking which thread ran a completion.
std::string currentThreadName();

// Whether some socket of this network namespace is bound to UDP port on
// 127.0.0.1, read from /proc/net/udp. Unlike a trial bind it never holds
// the port, so it cannot make a server that binds at that moment fail.
bool udpLoopbackPortBound(int port);

// How many of the process's open descriptors are sockets. A leak check
// counts these rather than every descriptor: the library's runners and
// resolver keep event bases, pipes and eventfds whose number may change
// from one round to the next.
int openSocketCount();

// How many descriptors the process holds open.
int openDescriptorCount();

// Collects the lines the logger writes while it lives (the logger's test
// sink; one capture at a time).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Lines that contain text.
  int Count(std::string_view text);
  // Every line so far, in order.
  std::vector<std::string> Lines();
  // Forgets the lines so far, for a table of cases under one capture.
  void Clear();

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace zeltest
