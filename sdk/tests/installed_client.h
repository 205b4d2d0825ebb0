// A C program built the way an integrator builds one: the library installed
// into a prefix and the program compiled through pkg-config against that
// prefix alone.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace vsdk::test {

inline std::string sanitizerFlags() {
  const std::string sanitize = ZEL_SDK_SANITIZE;
  if (sanitize == "address") return " -fsanitize=address,undefined -fsanitize-link-c++-runtime -lstdc++";
  if (sanitize == "thread") return " -fsanitize=thread -fsanitize-link-c++-runtime -lstdc++";
  return "";
}

// What a C program that draws through Mesa needs beside it in a sanitized
// build: tests/keep_mesa_loaded.c (Mesa's kept allocations then match the
// leak suppressions) and ZEL_SANITIZED_CLIENT defined. Empty otherwise.
inline std::string drawingClientFlags() {
  if (std::string(ZEL_SDK_SANITIZE).empty()) return "";
  return " -DZEL_SANITIZED_CLIENT " +
         zeltest::shellQuoted(std::string(ZEL_SDK_SOURCE_DIR) + "/tests/keep_mesa_loaded.c") + " -ldl";
}

// Installs the library under dir/prefix and builds tests/<source> to
// dir/client with extraFlags (more pkg-config packages or libraries).
// Returns the program's path; fails the test and returns "" when a step
// fails. *libdir (when given) receives the installed library folder.
inline std::string installAndBuildClient(const std::string& dir, const std::string& source,
                                         const std::string& extraFlags = "", std::string* libdirOut = nullptr) {
  const std::string prefix = dir + "/prefix";
  std::string output;
  if (zeltest::runCommand(
          "cmake --install " + zeltest::shellQuoted(ZEL_SDK_BINARY_DIR) + " --prefix " + zeltest::shellQuoted(prefix),
          &output) != 0) {
    ADD_FAILURE() << output;
    return "";
  }
  const std::string pkgConfig = "PKG_CONFIG_PATH=" + zeltest::shellQuoted(prefix + "/lib/pkgconfig") + " pkg-config ";
  std::string libdir;
  if (zeltest::runCommand(pkgConfig + "--variable=libdir ZELCloudSDK", &libdir) != 0) {
    ADD_FAILURE() << libdir;
    return "";
  }
  libdir.erase(libdir.find_last_not_of("\n") + 1);
  if (libdirOut != nullptr) *libdirOut = libdir;
  const std::string client = dir + "/client";
  output.clear();
  if (zeltest::runCommand(std::string(ZEL_SDK_C_COMPILER) + " -std=c99 -pedantic -Wall -Wextra -Werror" +
                              sanitizerFlags() + " " +
                              zeltest::shellQuoted(std::string(ZEL_SDK_SOURCE_DIR) + "/tests/" + source) + " -o " +
                              zeltest::shellQuoted(client) + " $(" + pkgConfig + "--cflags --libs ZELCloudSDK) " +
                              extraFlags + " -lpthread -Wl,-rpath," + zeltest::shellQuoted(libdir),
                          &output) != 0) {
    ADD_FAILURE() << output;
    return "";
  }
  return client;
}

}  // namespace vsdk::test
