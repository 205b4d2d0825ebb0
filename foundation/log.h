// The tagged logger every component reports through.
//
//   logPrint(kLogWarning, "GT", "{HS}[%p] retry %d", this, n);
//
// prints one line to standard error, where a library's lines belong (a host
// whose standard output carries data must not find ours inside it):
//   2024-03-05 09:07:02.045.123 <ESC>[33mW/GT: {HS}[0x...] retry 2<ESC>[0m\n
// in colour only when standard error is a terminal (asked once, at the first
// line); into a file or a pipe the same line goes without escape codes:
//   2024-03-05 09:07:02.045.123 W/GT: {HS}[0x...] retry 2\n
// Levels are 0 verbose, 1 debug, 2 info, 3 warning, 4 error. The minimum is
// fixed at build time (ZEL_LOG_MIN_LEVEL, debug unless the build says
// otherwise): a line below it returns before anything is formatted, stamped
// or locked. A line is formatted into one buffer and written whole, so lines
// of different threads never interleave.
//
// Never log request bodies, passwords, keys, tokens or received payloads:
// log lengths and codes instead.
//
// Thread safety: logPrint may be called from any thread.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vutil {

enum LogLevel : int {
  kLogVerbose = 0,
  kLogDebug = 1,
  kLogInfo = 2,
  kLogWarning = 3,
  kLogError = 4,
};

// The process-wide logger, created on first use and never replaced.
class Log {
 public:
  static Log& Instance();
  virtual ~Log();

  // The build's minimum level.
  static int MinimumLevel();
  void Write(int level, std::string_view tag, const char* format, va_list args);

  // Tests only: receive each complete line, coloured, instead of standard
  // error. An empty function restores standard error. The sink runs under
  // the logger's lock, one line at a time, and must not log itself.
  void SetSinkForTesting(std::function<void(std::string_view)> sink);
  // Tests only: standard error was replaced; ask again whether it is a
  // terminal at the next line.
  void RecheckTerminalForTesting();

 private:
  Log() = default;
};

void logPrint(int level, std::string_view tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
void logPrintV(int level, std::string_view tag, const char* format, va_list args);

// The line logPrint writes to a terminal, without the time stamp: exposed so
// that the layout has one definition (tests compare against it byte for byte).
std::string formatLogBody(int level, std::string_view tag, const char* format, va_list args);

}  // namespace vutil
