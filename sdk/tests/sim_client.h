// Running one of the tests' C client programs against the simulated world:
// the world's API keys in its environment, and what it printed itself kept
// apart from the library's log lines.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "tests/support/test_support.h"

namespace vsdk::test {

// What the program printed itself (and the sanitizers' reports), without the
// library's log lines: each starts with its date stamp and ends with a line
// of its own that resets the colour.
inline std::string withoutLogLines(const std::string& output) {
  static const std::regex stamp("^[0-9]{4}-[0-9]{2}-[0-9]{2} ");
  std::istringstream lines(output);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    if (line == "\x1b[0m" || std::regex_search(line, stamp)) continue;
    kept += line + "\n";
  }
  return kept;
}

// Runs the command line (program and arguments, already quoted) with the
// variables of environment ("NAME=value ", quoted) and the world's keys,
// its standard error with its output. Gives the program's own lines, with a
// failure unless it exited 0 after every check held ("ALL OK").
inline std::string runSimClient(const std::string& environment, const std::string& command) {
  std::ifstream worldFile(std::string(ZEL_SDK_SOURCE_DIR) + "/../tests/sim/world.json");
  const nlohmann::json keys = nlohmann::json::parse(worldFile)["credentials"]["api"];
  std::string everything;
  const int status = zeltest::runCommand(
      environment + "ZELSIM_ACCESS_KEY=" + zeltest::shellQuoted(keys["accessKey"].get<std::string>()) +
          " ZELSIM_SECRET_KEY=" + zeltest::shellQuoted(keys["secretKey"].get<std::string>()) + " " + command + " 2>&1",
      &everything);
  const std::string output = withoutLogLines(everything);
  // The checks that failed come first: a long output is cut in the middle
  // where it is shown, and they are what a reader looks for.
  std::string failed;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("FAILED", 0) == 0) failed += line + "\n";
  }
  EXPECT_EQ(status, 0) << failed << output;
  EXPECT_NE(output.find("ALL OK"), std::string::npos);
  if (status == 0) std::fputs(output.c_str(), stdout);
  return output;
}

}  // namespace vsdk::test
