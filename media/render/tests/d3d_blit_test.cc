// The stand-ins' unscaled YUY2 to RGB blit, which the DXVA processors and
// DirectDraw run on every frame of a YUY2 surface: each pixel within one
// level of the exact BT.601 formula, whatever mix of its wide steps and tail
// a width takes, and nothing written outside the target rectangle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "standins/d3d9/present_target.h"

namespace vutil::platform {
namespace {

uint8_t exact(double value) { return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L)); }

TEST(Yuy2Blit, EveryPixelWithinOneLevelOfTheFormula) {
  const struct {
    int width, height;
    RECT from;  // in the source, its left even as YUY2 pairs are
    int toX, toY;
  } cases[] = {
      {2, 1, {0, 0, 2, 1}, 0, 0},    {5, 2, {0, 0, 5, 2}, 0, 0},   {16, 2, {0, 0, 16, 2}, 0, 0},
      {48, 3, {0, 0, 48, 3}, 0, 0},  {70, 2, {0, 0, 70, 2}, 0, 0}, {1920, 4, {0, 0, 1920, 4}, 0, 0},
      {100, 6, {2, 1, 82, 5}, 3, 2},  // a part, drawn into the middle of the target
  };
  std::mt19937 random(11);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " from " << c.from.left << "," << c.from.top);
    const int srcPitch = ((c.width + 1) / 2) * 4 + 32;
    std::vector<uint8_t> src(static_cast<size_t>(srcPitch) * c.height);
    for (auto& byte : src) byte = static_cast<uint8_t>(random());
    const int w = c.from.Width();
    const int h = c.from.Height();
    const int dstWidth = c.toX + w + 3;
    const int dstHeight = c.toY + h + 2;
    const int dstPitch = dstWidth * 4 + 64;
    std::vector<uint8_t> dst(static_cast<size_t>(dstPitch) * dstHeight, 0x5A);
    ScaleCache cache;
    const PixelBuffer in{src.data(), srcPitch, c.width, c.height, kFourccYUY2};
    const PixelBuffer out{dst.data(), dstPitch, dstWidth, dstHeight, D3DFMT_X8R8G8B8};
    ASSERT_TRUE(blitPixels(cache, in, c.from, out, RECT{c.toX, c.toY, c.toX + w, c.toY + h}));
    int wrong = 0;
    int worst = 0;
    for (int y = 0; y < dstHeight; ++y) {
      for (int x = 0; x < dstPitch / 4; ++x) {
        const uint8_t* got = &dst[static_cast<size_t>(y) * dstPitch + x * 4];
        const int sx = x - c.toX + c.from.left;
        const int sy = y - c.toY + c.from.top;
        if (x < c.toX || x >= c.toX + w || y < c.toY || y >= c.toY + h) {
          wrong += got[0] != 0x5A || got[1] != 0x5A || got[2] != 0x5A || got[3] != 0x5A;
          continue;
        }
        const uint8_t* pair = &src[static_cast<size_t>(sy) * srcPitch + (sx / 2) * 4];
        const double luma = 1.164 * (pair[(sx % 2) * 2] - 16);
        const double cb = pair[1] - 128;
        const double cr = pair[3] - 128;
        const uint8_t want[3] = {exact(luma + 2.017 * cb), exact(luma - 0.392 * cb - 0.813 * cr),
                                 exact(luma + 1.596 * cr)};
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(got[k] - want[k]));
        wrong += got[3] != 0xFF;
      }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_LE(worst, 1);
  }
}

}  // namespace
}  // namespace vutil::platform
