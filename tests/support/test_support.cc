/*
 * Lets tests observe output, log lines, thread names and open descriptors of their own process,
 * and run shell commands. The two stream captures point a standard descriptor elsewhere with dup2,
 * run the callback, flush, put the saved descriptor back and return the bytes. Descriptors and the
 * logger's sink belong to the whole process, so what other threads write meanwhile is captured
 * too. The socket and descriptor probes read /proc and so need Linux.
 */
#include "tests/support/test_support.h"

#include "foundation/log.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zeltest {

ScopedTempDir::ScopedTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zeltest-XXXXXX").string();
  // mkdtemp writes the final name over the X characters in place, so pattern must be writable and
  // names the real folder afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ignored;
  // The error_code overload reports a failed removal through ignored instead of throwing a
  // filesystem error out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

int runCommand(const std::string& command, std::string* output) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
  const int status = pclose(pipe);
  // A command that ends with "exit 3" gives 3; a shell ended by a signal has no exit status and
  // gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string shellQuoted(const std::string& text) { return "'" + text + "'"; }

std::string captureStdout(const std::function<void()>& fn) {
  ScopedTempDir dir;
  const std::string file = (dir.path() / "stdout").string();
  // Text buffered before the switch would otherwise be flushed into the capture file.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, STDOUT_FILENO);
  close(fd);
  fn();
  // Must come before descriptor 1 is restored, or what fn left in the stdio buffer would go to the
  // real output and be lost here.
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

namespace {

// Every byte readable from fd now (it is non-blocking), appended to out.
void drainInto(int fd, std::string* out) {
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out->append(buffer, static_cast<size_t>(n));
}

}  // namespace

std::string captureStderr(const std::function<void()>& fn, bool terminal) {
  ScopedTempDir dir;
  const std::string file = (dir.path() / "stderr").string();
  int master = -1;
  int target = -1;
  if (terminal) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return "no pseudo-terminal";
    target = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    termios raw{};
    ::tcgetattr(target, &raw);
    ::cfmakeraw(&raw);  // no "\r" put before each "\n"
    ::tcsetattr(target, TCSANOW, &raw);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  } else {
    target = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(target, STDERR_FILENO);
  ::close(target);
  // Descriptor 2 now leads to a file or a pseudo-terminal, so the logger has to drop its earlier
  // answer before fn logs.
  vutil::Log::Instance().RecheckTerminalForTesting();
  std::string captured;
  if (terminal) {
    // A pseudo-terminal holds only a few KiB: read while fn writes.
    std::atomic<bool> done{false};
    std::thread reader([&] {
      while (!done.load()) {
        drainInto(master, &captured);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    fn();
    std::fflush(stderr);
    // Leaves the reader time to pick up the last bytes before it is told to stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    done = true;
    // captured has no lock: only the reader appends to it until this join, and only this thread
    // afterwards. The drain that follows takes what arrived after the reader's last pass.
    reader.join();
    drainInto(master, &captured);
  } else {
    fn();
    std::fflush(stderr);
  }
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  vutil::Log::Instance().RecheckTerminalForTesting();
  if (terminal) {
    ::close(master);
    return captured;
  }
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool waitFor(const std::function<bool()>& pred, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    // A last look after the deadline, so a state reached during the final sleep still counts as
    // success.
    if (std::chrono::steady_clock::now() >= end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::string currentThreadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

LogCapture::LogCapture() {
  vutil::Log::Instance().SetSinkForTesting([this](std::string_view line) {
    // Lets a line arrive on one thread while another calls Count, Lines or Clear. The line is a
    // view, so its text is copied into lines_.
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(line);
  });
}

// The sink holds this, so it is taken out before the mutex and the lines are destroyed.
LogCapture::~LogCapture() { vutil::Log::Instance().SetSinkForTesting(nullptr); }

int LogCapture::Count(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  // Adds one for each matching line, however often text occurs in it; an empty text matches every
  // line.
  for (const std::string& line : lines_) n += line.find(text) != std::string::npos;
  return n;
}

std::vector<std::string> LogCapture::Lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

bool udpLoopbackPortBound(int port) {
  std::ifstream table("/proc/net/udp");
  char wanted[32];
  std::snprintf(wanted, sizeof(wanted), "0100007F:%04X", static_cast<unsigned>(port) & 0xFFFFu);
  std::string line;
  std::getline(table, line);  // the column heads
  while (std::getline(table, line)) {
    // "  sl  local_address rem_address ...": the second field.
    std::istringstream fields(line);
    std::string slot, local;
    if (fields >> slot >> local && local == wanted) return true;
  }
  return false;
}

int openDescriptorCount() {
  std::error_code error;
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd", error),
                                        std::filesystem::directory_iterator()));
}

int openSocketCount() {
  int count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code linkError;
    // A socket's link reads like "socket:[12345]". A descriptor closed since the listing yields an
    // empty path and is not counted.
    if (std::filesystem::read_symlink(entry.path(), linkError).string().starts_with("socket:")) ++count;
  }
  return count;
}

}  // namespace zeltest
