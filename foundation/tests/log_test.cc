#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "tests/support/test_support.h"

namespace vutil {
namespace {

// 2024-01-02 03:04:05 UTC, in seconds since 1970.
constexpr int64_t kStampSeconds = 1704164645;

// Every line of these tests is stamped 2024-01-02 03:04:05.006.007 (plus
// 300 ns that the stamp must not show), read in UTC.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    hadTz_ = tz != nullptr;
    if (hadTz_) savedTz_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (hadTz_) {
      setenv("TZ", savedTz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  ManualClock clock_;
  const bool stampSet_ = (clock_.SetSystemTicks100ns(kStampSeconds * 10000000 + 60073), true);
  ScopedClockOverride override_{clock_};
  bool hadTz_ = false;
  std::string savedTz_;
};

constexpr char kStamp[] = "2024-01-02 03:04:05.006.007 ";

// Colour only for a person at a terminal: a file or a pipe gets the same
// line without escape codes, and the host's standard output gets nothing.
TEST_F(LogTest, DebugLineMatchesByteForByteOnAFileAndOnATerminal) {
  std::string onFile;
  const std::string onStdout =
      zeltest::captureStdout([&] { onFile = zeltest::captureStderr([] { logPrint(kLogDebug, "GT", "x=%d", 5); }); });
  EXPECT_EQ(onFile, "2024-01-02 03:04:05.006.007 D/GT: x=5\n");
  EXPECT_EQ(onStdout, "");
  const std::string onTerminal = zeltest::captureStderr([] { logPrint(kLogDebug, "GT", "x=%d", 5); }, true);
  EXPECT_EQ(onTerminal, "2024-01-02 03:04:05.006.007 \x1b[34mD/GT: x=5\x1b[0m\n");
}

TEST_F(LogTest, EachLevelHasItsLetterAndColourAndVerboseIsDropped) {
  const struct {
    int level;
    const char* colour;  // null: nothing printed
    char letter;
  } cases[] = {
      {kLogVerbose, nullptr, 0}, {-1, nullptr, 0},       {kLogDebug, "34", 'D'}, {kLogInfo, "32", 'I'},
      {kLogWarning, "33", 'W'},  {kLogError, "31", 'E'}, {9, "31", 'E'},  // no caller passes it; it prints as an error
  };
  for (const auto& c : cases) {
    for (const bool terminal : {false, true}) {
      const std::string out = zeltest::captureStderr([&] { logPrint(c.level, "Tag", "m"); }, terminal);
      std::string expected;
      if (c.colour != nullptr) {
        const std::string body = std::string(1, c.letter) + "/Tag: m";
        expected =
            std::string(kStamp) + (terminal ? "\x1b[" + std::string(c.colour) + "m" + body + "\x1b[0m\n" : body + "\n");
      }
      EXPECT_EQ(out, expected) << "level " << c.level << (terminal ? " on a terminal" : " on a file");
    }
  }
}

TEST_F(LogTest, WarningFromGatewayAndFormatWithItsOwnLineFeed) {
  const std::string out = zeltest::captureStderr([] {
    logPrint(kLogWarning, "GT", "{HS} retry %d of %s", 2, "api");
    logPrint(kLogWarning, "GT", "done\n");
  });
  EXPECT_EQ(out, std::string(kStamp) + "W/GT: {HS} retry 2 of api\n" + kStamp + "W/GT: done\n\n");
}

// The stamp's fields are zero-padded to their widths at both ends of their
// ranges, the year is not.
TEST_F(LogTest, StampPadsEveryFieldButTheYear) {
  const struct {
    int64_t ticks100ns;
    const char* stamp;
  } cases[] = {
      {0, "1970-01-01 00:00:00.000.000 "},
      {10, "1970-01-01 00:00:00.000.001 "},
      {4102444799LL * 10000000 + 9999999, "2099-12-31 23:59:59.999.999 "},
      {253402300799LL * 10000000 + 10000, "9999-12-31 23:59:59.001.000 "},
      {253402300800LL * 10000000, "10000-01-01 00:00:00.000.000 "},
  };
  for (const auto& c : cases) {
    clock_.SetSystemTicks100ns(c.ticks100ns);
    const std::string out = zeltest::captureStderr([] { logPrint(kLogInfo, "T", "m"); });
    EXPECT_EQ(out, std::string(c.stamp) + "I/T: m\n") << c.ticks100ns;
  }
}

TEST_F(LogTest, LongMessagesArriveWhole) {
  // Lengths around the formatter's first buffer and around a pipe's atomic
  // write size, so both formatting passes and a long write are exercised.
  for (const size_t length : {511u, 512u, 513u, 4096u, 100000u}) {
    std::string message;
    for (size_t i = 0; i < length; ++i) message.push_back(static_cast<char>('a' + i % 26));
    const std::string out =
        zeltest::captureStderr([&] { logPrint(kLogInfo, "Big", "<%s|%zu>", message.c_str(), length); });
    EXPECT_EQ(out, std::string(kStamp) + "I/Big: <" + message + "|" + std::to_string(length) + ">\n")
        << "length " << length;
  }
}

TEST_F(LogTest, TestSinkTakesWholeColouredLinesInsteadOfStandardError) {
  std::string lines;
  const std::string out = zeltest::captureStderr([&] {
    Log::Instance().SetSinkForTesting([&](std::string_view line) { lines.append(line); });
    logPrint(kLogError, "S", "a%c", 'b');
    logPrint(kLogVerbose, "S", "dropped");
    Log::Instance().SetSinkForTesting({});
    logPrint(kLogError, "S", "back");
  });
  EXPECT_EQ(lines, std::string(kStamp) + "\x1b[31mE/S: ab\x1b[0m\n");
  EXPECT_EQ(out, std::string(kStamp) + "E/S: back\n");
}

// The default build keeps debug lines; a line below the minimum is never
// formatted: %n, which stores how far formatting got, stays untouched.
TEST_F(LogTest, LinesBelowTheBuildMinimumAreNeverFormatted) {
  EXPECT_EQ(Log::MinimumLevel(), kLogDebug);
  int dropped = -1;
  int printed = -1;
  const std::string out = zeltest::captureStderr([&] {
    logPrint(Log::MinimumLevel() - 1, "T", "abc%n", &dropped);
    logPrint(Log::MinimumLevel(), "T", "abc%n", &printed);
  });
  EXPECT_EQ(dropped, -1);
  EXPECT_EQ(printed, 3);
  EXPECT_EQ(out, std::string(kStamp) + "D/T: abc\n");
}

}  // namespace
}  // namespace vutil
