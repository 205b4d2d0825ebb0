// Scramble texts of the tests' own (never the devices'), shared by the
// Digest suites and handed to the simulated device as hex.
#pragma once

#include <string>

#include "foundation/build_config.h"
#include "foundation/hex.h"
#include "net/p2p/signalling/digest_auth.h"

namespace vnet::p2p::test {

inline DigestScramble testScramble() {
  DigestScramble scramble;
  scramble.key = "k3y-of-the-test";
  scramble.filler = "\x5c";
  for (int i = 0; i < 255; ++i) scramble.table.push_back(static_cast<char>(33 + (i * 37) % 94));
  return scramble;
}

inline std::string hexOf(const std::string& bytes) {
  std::string hex;
  vutil::hexEncode(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()), hex);
  return hex;
}

// "--digest-scramble=KEY:FILLER:TABLE" for the simulated device.
inline std::string simScrambleOption() {
  const DigestScramble s = testScramble();
  return "--digest-scramble=" + hexOf(s.key) + ":" + hexOf(s.filler) + ":" + hexOf(s.table);
}

// A build configuration carrying the test's scramble texts.
inline vutil::BuildConfig configWithScramble() {
  vutil::BuildConfig config = vutil::buildConfig();
  const DigestScramble s = testScramble();
  config.digestScrambleKey = s.key;
  config.digestScrambleFiller = s.filler;
  config.digestScrambleTable = s.table;
  return config;
}

}  // namespace vnet::p2p::test
