/*
 * Checks the parsers for kernel release, os-release text and architecture on fixed inputs, then
 * asks the running machine for its name and version, where only their presence can be checked.
 */
#include "platform/os_info.h"

#include <gtest/gtest.h>

namespace vutil::platform {
namespace {

TEST(OsInfoTest, KernelReleaseGivesMajorMinorBuild) {
  struct Case {
    const char* release;
    bool parsed;
    unsigned major, minor, build;
  };
  // Missing components count as 0, and whatever follows the third number is ignored. 99999999999
  // exceeds the 32-bit maximum and is held at 4294967295, while the components after it are still
  // read.
  const Case cases[] = {
      {"6.1.0-18-amd64", true, 6, 1, 0},
      {"5.15.133.1-microsoft-standard-WSL2", true, 5, 15, 133},
      {"5.10", true, 5, 10, 0},
      {"4", true, 4, 0, 0},
      {"99999999999.1.2", true, 4294967295u, 1, 2},  // saturates
      {"", false, 0, 0, 0},
      {"v6.1", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    auto version = parseKernelRelease(c.release);
    ASSERT_EQ(version.has_value(), c.parsed) << c.release;
    // Rejected releases have no numbers to compare.
    if (!version) continue;
    EXPECT_EQ(version->major, c.major) << c.release;
    EXPECT_EQ(version->minor, c.minor) << c.release;
    EXPECT_EQ(version->build, c.build) << c.release;
  }
}

TEST(OsInfoTest, OsReleaseNamePrefersPrettyNameAndUnquotes) {
  // NAME comes first in this text, so the result shows preference by key and not by position.
  EXPECT_EQ(parseOsReleaseName("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
            "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(parseOsReleaseName("NAME=Alpine\nID=alpine\n"), "Alpine");
  // Within single quotes a backslash is an ordinary character, so the value keeps both the
  // backslash and the n.
  EXPECT_EQ(parseOsReleaseName("PRETTY_NAME='Single quoted \\n kept'\n"), "Single quoted \\n kept");
  // Within double quotes \" yields a plain quote, and the carriage return before the line end is
  // not part of the value.
  EXPECT_EQ(parseOsReleaseName("PRETTY_NAME=\"Say \\\"hi\\\"\"\r\n"), "Say \"hi\"");
  EXPECT_EQ(parseOsReleaseName("ID=none\n"), "");
}

TEST(OsInfoTest, ArchitectureSuffix) {
  EXPECT_EQ(archSuffix("x86_64"), " x64");
  EXPECT_EQ(archSuffix("ia64"), " x64");
  EXPECT_EQ(archSuffix("i686"), " x86");
  EXPECT_EQ(archSuffix("i386"), " x86");
  EXPECT_EQ(archSuffix("aarch64"), " aarch64");
}

TEST(OsInfoTest, ThisMachineHasANameAndAVersion) {
  const std::string name = osName();
  EXPECT_FALSE(name.empty());
  // The architecture suffix begins with a blank, so one must be present even if the system's name
  // is a single word.
  EXPECT_NE(name.find(' '), std::string::npos) << name;  // the suffix at least
  EXPECT_TRUE(osVersion().has_value());
}

}  // namespace
}  // namespace vutil::platform
