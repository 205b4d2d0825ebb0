#include "business/cloud/trim_device_id.h"

#include <gtest/gtest.h>

namespace vbusiness::discover {
namespace {

TEST(TrimDeviceId, CutsByLength) {
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"AABBCCDDEEFF0123", ""},                            // 16: too short
      {"AA-BB-CC-DD-EE-FF", "AA-BB-CC-DD-EE-FF"},          // 17: itself
      {"QR:AA-BB-CC-DD-EE", "QR:AA-BB-CC-DD-EE"},          // 17 with a prefix stays whole
      {"VX_AA-BB-CC-DD-EE-", "AA-BB-CC-DD-EE-"},           // 18: from the fourth on
      {"VX_AA-BB-CC-DD-EE-F", "AA-BB-CC-DD-EE-F"},         // 19: 16 characters left
      {"VX_AA-BB-CC-DD-EE-FF", "AA-BB-CC-DD-EE-FF"},       // 20: all 17
      {"VX_AA-BB-CC-DD-EE-FF#tail", "AA-BB-CC-DD-EE-FF"},  // longer: cut at 17
  };
  for (const auto& c : cases) EXPECT_EQ(trimDeviceId(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace vbusiness::discover
