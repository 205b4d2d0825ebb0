// An independent route to the digests the signing code computes: the
// openssl command line, run on the exact bytes through a temporary file.
#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace gatewaytest {

inline std::string hexOfText(const std::string& text) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Runs `openssl <args> FILE` (FILE holding message) and returns its standard
// output with the trailing new line removed.
inline std::string runOpenssl(const std::string& args, const std::string& message) {
  zeltest::ScopedTempDir dir;
  const auto file = dir.path() / "message";
  {
    std::ofstream out(file, std::ios::binary);
    out << message;
  }
  const std::string command = "openssl " + args + " '" + file.string() + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "popen failed: " << command;
    return std::string();
  }
  std::string output;
  char buffer[512];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << command;
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return output;
}

// Lower-case hex of HMAC-<digest>(key given as hex, message).
inline std::string opensslHmacHex(const std::string& digest, const std::string& hexKey, const std::string& message) {
  const std::string line = runOpenssl("dgst -" + digest + " -mac HMAC -macopt hexkey:" + hexKey + " -r", message);
  return line.substr(0, line.find(' '));
}

inline std::string opensslDigestHex(const std::string& digest, const std::string& message) {
  const std::string line = runOpenssl("dgst -" + digest + " -r", message);
  return line.substr(0, line.find(' '));
}

// base64 of the raw MD5 of message, through a second openssl run.
inline std::string opensslMd5Base64(const std::string& message) {
  zeltest::ScopedTempDir dir;
  const auto file = dir.path() / "message";
  {
    std::ofstream out(file, std::ios::binary);
    out << message;
  }
  const std::string command = "openssl dgst -md5 -binary '" + file.string() + "' | openssl base64 -A";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::string();
  std::string output;
  char buffer[128];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0);
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

// "K1=v1,K2=v2" -> the value of key, or "" when absent.
inline std::string fieldOf(const std::string& authorization, const std::string& key) {
  std::stringstream parts(authorization);
  std::string part;
  while (std::getline(parts, part, ',')) {
    if (part.rfind(key + "=", 0) == 0) return part.substr(key.size() + 1);
  }
  return std::string();
}

}  // namespace gatewaytest
