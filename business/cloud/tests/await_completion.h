// Posts one operation with a completion that keeps what it receives, waits
// for it and hands it back: the code first, then the values.
//
//   auto [code, presets] = await<std::vector<PresetInfo>>(
//       [](auto done) { return getAllPresets("Q", "", 1, done); });
#pragma once

#include <cstdint>
#include <tuple>

#include <gtest/gtest.h>

#include "tests/support/fake_cloud.h"

namespace vbusiness::bizZELDevePlat::test {

template <typename... Values, typename Post>
std::tuple<int32_t, Values...> await(Post post) {
  std::tuple<int32_t, Values...> got{99, Values{}...};
  zeltest::Completed done;
  post([&got, &done](int32_t code, const Values&... values) {
    got = std::tuple<int32_t, Values...>{code, values...};
    done.Mark();
  });
  EXPECT_TRUE(done.Wait());
  EXPECT_EQ(done.calls(), 1);
  return got;
}

}  // namespace vbusiness::bizZELDevePlat::test
