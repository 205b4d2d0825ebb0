// The simulated device's LAN stream service (tests/sim stream_device.py) as
// a suite's peer: one device process per suite, with the Digest user admin
// and the test's password and scramble texts, and what it printed: its
// request lines as JSON and its "sent" lines, read from a given line on,
// and the digest it prints of what it sent.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/hex.h"
#include "foundation/hmac.h"
#include "net/aio/manager.h"
#include "net/p2p/tests/digest_scramble_fixture.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_support.h"

namespace vnet::p2p::test {

// The device's lines from index from on that begin with prefix, without
// it, once atLeast are there (or what there is after 5 s).
inline std::vector<std::string> deviceLines(const zeltest::SimProcess& sim, size_t from, const std::string& prefix,
                                            size_t atLeast = 0) {
  std::vector<std::string> out;
  zeltest::waitFor(
      [&] {
        out.clear();
        const auto all = sim.OutputLines();
        for (size_t i = from; i < all.size(); ++i) {
          if (all[i].rfind(prefix, 0) == 0) out.push_back(all[i].substr(prefix.size()));
        }
        return out.size() >= atLeast;
      },
      5000);
  return out;
}

// The LAN stream requests the device saw (method, path, headers, verdict).
inline std::vector<nlohmann::json> lanRequests(const zeltest::SimProcess& sim, size_t from, size_t atLeast) {
  std::vector<nlohmann::json> out;
  for (const std::string& line : deviceLines(sim, from, "stream-device lan {", atLeast)) {
    out.push_back(nlohmann::json::parse("{" + line, nullptr, false));
  }
  return out;
}

inline std::string sha256Hex(const std::string& bytes) {
  uint8_t digest[32];
  if (!vutil::sha256(bytes, digest)) return "";
  std::string hex;
  vutil::hexEncode(digest, 32, hex);
  return hex;
}

// Not ASCII, so the Digest answer's handling of the password's bytes shows.
inline constexpr const char* kLanDevicePassword = "s3cr\xC3\xA9t!";

class LanDeviceSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vnet::aio::createAioManagers();
    sim_ = new zeltest::SimProcess({"stream-device", "--digest-user=admin",
                                    std::string("--digest-password=") + kLanDevicePassword, simScrambleOption()});
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }

  static inline zeltest::SimProcess* sim_ = nullptr;
};

}  // namespace vnet::p2p::test
