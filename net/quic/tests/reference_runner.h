// Runs the independent Python reference (tests/quic_reference.py) and
// returns what it printed; empty when it could not run.
#pragma once

#include <array>
#include <cstdio>
#include <string>

#include "net/quic/wire.h"

namespace vnet::quic::testing {

inline std::string runReference(const std::string& args) {
  const std::string command = std::string("/usr/bin/python3 ") + QUIC_REFERENCE_SCRIPT + " " + args;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  std::array<char, 4096> buf;
  size_t n = 0;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  return pclose(pipe) == 0 ? out : std::string();
}

inline std::string hexOf(ByteView bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

inline Bytes bytesOf(const std::string& hex) {
  Bytes out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return out;
}

}  // namespace vnet::quic::testing
