#include "foundation/log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <new>

#include "foundation/local_time.h"
#include "foundation/mutex.h"
#include "foundation/thread_annotations.h"
#include "zel_build_config.h"

namespace vutil {
namespace {

// Levels above error print as errors; below verbose never get past the
// minimum level.
int tableIndex(int level) { return level < kLogVerbose ? kLogVerbose : (level > kLogError ? kLogError : level); }

// Appends printf output to `out` in one pass when it fits the spare room,
// else in a second pass into exactly the size needed: messages are unbounded.
void appendFormatted(std::string& out, const char* format, va_list args) {
  char stack[512];
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(stack, sizeof stack, format, copy);
  va_end(copy);
  if (n <= 0) return;
  if (static_cast<size_t>(n) < sizeof stack) {
    out.append(stack, static_cast<size_t>(n));
    return;
  }
  const size_t at = out.size();
  out.resize(at + static_cast<size_t>(n) + 1);
  va_copy(copy, args);
  std::vsnprintf(out.data() + at, static_cast<size_t>(n) + 1, format, copy);
  va_end(copy);
  out.resize(at + static_cast<size_t>(n));
}

// Where finished lines go. Never destroyed, like the logger: threads may log
// during exit.
struct Output {
  Mutex mutex;
  std::function<void(std::string_view)> testSink ZEL_GUARDED_BY(mutex);
  // Read without the lock while a line is built; a line built just as a
  // sink comes or goes only has its colour decided the old way.
  std::atomic<bool> sinkInstalled{false};
  // Whether standard error is a terminal: -1 until the first line asks.
  std::atomic<int> terminal{-1};
};

Output& output() {
  static Output* instance = new Output();
  return *instance;
}

void writeAll(std::string_view line) {
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the console cannot take it: the line is lost, the caller is not told
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// Escape codes only where a person reads them: a host's stderr that goes
// to a file or a pipe gets plain lines. Test sinks get the coloured form.
bool colourLines(Output& out) {
  if (out.sinkInstalled.load(std::memory_order_relaxed)) return true;
  int terminal = out.terminal.load(std::memory_order_relaxed);
  if (terminal < 0) {
    terminal = ::isatty(STDERR_FILENO) == 1 ? 1 : 0;
    out.terminal.store(terminal, std::memory_order_relaxed);
  }
  return terminal == 1;
}

// Every line pays for its stamp and prefix, also where the line goes nowhere
// (a test sink, a build logging at debug), so both are laid out by hand: a
// printf of eight numbers cost more than most messages themselves.
constexpr size_t kStampBytes = 27;  // "2024-03-05 09:07:02.045.123 "

// value in decimal with at least width digits, zero-padded (printf's %0*d
// for value >= 0).
char* putDecimal(char* p, unsigned value, int width) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = n; i < width; ++i) *p++ = '0';
  while (n > 0) *p++ = digits[--n];
  return p;
}

void appendStamp(std::string& line, const LocalTime& now) {
  char stamp[48];
  const int fields[] = {now.year,   now.month,  now.day,         now.hour,
                        now.minute, now.second, now.millisecond, now.microsecond};
  bool plain = true;
  for (int field : fields) plain = plain && field >= 0;
  if (!plain) {  // a clock before year 0 or a broken field: printf says what it is
    const int n = std::snprintf(stamp, sizeof stamp, "%d-%02d-%02d %02d:%02d:%02d.%03d.%03d ", now.year, now.month,
                                now.day, now.hour, now.minute, now.second, now.millisecond, now.microsecond);
    line.append(stamp, static_cast<size_t>(n));
    return;
  }
  constexpr int kWidths[] = {1, 2, 2, 2, 2, 2, 3, 3};
  constexpr char kAfter[] = {'-', '-', ' ', ':', ':', '.', '.', ' '};
  char* p = stamp;
  for (size_t i = 0; i < std::size(fields); ++i) {
    p = putDecimal(p, static_cast<unsigned>(fields[i]), kWidths[i]);
    *p++ = kAfter[i];
  }
  line.append(stamp, static_cast<size_t>(p - stamp));
}

// Per level: "<ESC>[33mW/" and the like with colour, "W/" without.
constexpr std::string_view kColourPrefixes[] = {"\x1b[37mV/", "\x1b[34mD/", "\x1b[32mI/", "\x1b[33mW/", "\x1b[31mE/"};
constexpr std::string_view kPlainPrefixes[] = {"V/", "D/", "I/", "W/", "E/"};

void appendBody(std::string& line, int level, std::string_view tag, const char* format, va_list args, bool colour) {
  const int index = tableIndex(level);
  line.append(colour ? kColourPrefixes[index] : kPlainPrefixes[index]);
  line.append(tag);
  line.append(": ");
  appendFormatted(line, format, args);
  line.append(colour ? "\x1b[0m\n" : "\n");
}

}  // namespace

Log& Log::Instance() {
  static Log* instance = new Log();  // never destroyed: threads may log during exit
  return *instance;
}

Log::~Log() = default;

int Log::MinimumLevel() { return kZelLogMinLevel; }

std::string formatLogBody(int level, std::string_view tag, const char* format, va_list args) {
  std::string line;
  line.reserve(96 + tag.size());
  appendBody(line, level, tag, format, args, true);
  return line;
}

void Log::Write(int level, std::string_view tag, const char* format, va_list args) {
  if (level < kZelLogMinLevel) return;
  LocalTime now;
  getLocalTime(&now);
  Output& out = output();
  std::string line;
  try {
    line.reserve(kStampBytes + 96 + tag.size());
    appendStamp(line, now);
    appendBody(line, level, tag, format, args, colourLines(out));
  } catch (const std::bad_alloc&) {
    return;  // a line that cannot be built is lost; the caller never fails
  }

  // One write per line, under a lock so that even a partial write of a long
  // line is finished before another thread's line starts.
  MutexLock lock(out.mutex);
  if (out.testSink) {
    out.testSink(line);
  } else {
    writeAll(line);
  }
}

void Log::SetSinkForTesting(std::function<void(std::string_view)> sink) {
  Output& out = output();
  MutexLock lock(out.mutex);
  out.sinkInstalled.store(static_cast<bool>(sink), std::memory_order_relaxed);
  out.testSink = std::move(sink);
}

void Log::RecheckTerminalForTesting() { output().terminal.store(-1, std::memory_order_relaxed); }

void logPrintV(int level, std::string_view tag, const char* format, va_list args) {
  if (level < kZelLogMinLevel) return;
  Log::Instance().Write(level, tag, format, args);
}

void logPrint(int level, std::string_view tag, const char* format, ...) {
  // Before the logger is even looked up: a dropped line costs a comparison.
  if (level < kZelLogMinLevel) return;
  va_list args;
  va_start(args, format);
  Log::Instance().Write(level, tag, format, args);
  va_end(args);
}

}  // namespace vutil
