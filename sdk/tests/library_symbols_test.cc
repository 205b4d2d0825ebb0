/*
 * Compares the names the built library exports with its public interface, in both directions. The
 * helper runs nm on the library file and returns the names as a set, along with the raw output for
 * failure messages. The test then requires the ZELSDK prefix on every name and the presence of a
 * fixed list of functions.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

// The dynamic symbols the library defines, by name without version.
std::set<std::string> definedDynamicSymbols(const std::string& library, std::string* raw) {
  std::set<std::string> names;
  // -D reads the dynamic symbol table, and --defined-only leaves out what the library merely
  // imports.
  const std::string command = "nm -D --defined-only '" + library + "'";
  FILE* pipe = popen(command.c_str(), "r");
  // The empty set makes the caller's ASSERT_FALSE fail, so a command that could not start does not
  // pass.
  if (pipe == nullptr) return names;
  char line[1024];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    raw->append(line);
    std::istringstream fields(line);
    std::string address, type, name;
    // Lines without an address, a type and a name are skipped, though they stay in raw.
    if (!(fields >> address >> type >> name)) continue;
    // Cuts a version suffix: "name@@V1" becomes "name". Without an '@', find gives npos and substr
    // keeps the whole name.
    names.insert(name.substr(0, name.find('@')));
  }
  // pclose waits for nm and returns its exit status, so a failing nm fails the test even if it
  // printed some names.
  EXPECT_EQ(pclose(pipe), 0) << command;
  return names;
}

TEST(LibrarySymbolsTest, OnlyTheInterfaceLeavesTheLibrary) {
  std::string raw;
  const std::set<std::string> names = definedDynamicSymbols(ZEL_SDK_LIBRARY_FILE, &raw);
  // The loop below would pass on an empty set without checking anything.
  ASSERT_FALSE(names.empty()) << raw;
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  for (const std::string& name : names) EXPECT_EQ(name.rfind("ZELSDK", 0), 0u) << name << " is exported";
  // The prefix loop cannot notice a function that is missing, so these are looked up by name.
  for (const char* expected : {"ZELSDKCreateInstance",
                               "ZELSDKDestroyInstance",
                               "ZELSDKSetAKSK",
                               "ZELSDKAddRegion",
                               "ZELSDKGetPagedRootRegions",
                               "ZELSDKSearchVideo",
                               "ZELSDKGetStreamRequestUrl",
                               "ZELSDKCreatePlayer",
                               "ZELSDKDestroyPlayer",
                               "ZELSDKPlayerSetCallbackContext",
                               "ZELSDKPlayerStartPlay",
                               "ZELSDKPlayerStartPlayback",
                               "ZELSDKPlayerWindowSizeChanged",
                               "ZELSDKPlayerWindowRefreshPaint",
                               "ZELSDKPlayerSnapshot",
                               "ZELSDKPlayerStartRecord",
                               "ZELSDKPlayerStopRecord",
                               "ZELSDKPlayerPause",
                               "ZELSDKPlayerResume",
                               "ZELSDKPlayerSeek",
                               "ZELSDKPlayerSetSpeed",
                               "ZELSDKPlayerStopPlay",
                               "ZELSDKPlayerStartTalk",
                               "ZELSDKPlayerStopTalk",
                               "ZELSDKPlayerSetDisplayMode",
                               "ZELSDKPlayerSetDecodeMode",
                               "ZELSDKPlayerSetVolume"}) {
    EXPECT_EQ(names.count(expected), 1u) << expected << " missing:\n" << raw;
  }
}

}  // namespace
