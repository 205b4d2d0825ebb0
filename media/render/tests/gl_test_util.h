// I420 pictures and their expected colours for the GL display's tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "media/frame/frame.h"
#include "media/render/display_types.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace vmedia::render::testing {

// A picture of width x height with luma stride `stride`; the padding
// columns hold a bright, saturated value that must never show.
struct I420Picture {
  int width = 0, height = 0, stride = 0;
  std::vector<uint8_t> y, u, v;

  I420Picture(int w, int h, int s, const std::function<void(double, double, uint8_t*, uint8_t*, uint8_t*)>& at)
      : width(w), height(h), stride(s) {
    y.assign(static_cast<size_t>(s) * h, 255);
    u.assign(static_cast<size_t>(s / 2) * (h / 2), 0);
    v.assign(static_cast<size_t>(s / 2) * (h / 2), 255);
    for (int r = 0; r < h; ++r) {
      for (int c = 0; c < w; ++c) {
        uint8_t yy, uu, vv;
        at((c + 0.5) / w, (r + 0.5) / h, &yy, &uu, &vv);
        y[static_cast<size_t>(r) * s + c] = yy;
        if (r % 2 == 0 && c % 2 == 0) {
          u[static_cast<size_t>(r / 2) * (s / 2) + c / 2] = uu;
          v[static_cast<size_t>(r / 2) * (s / 2) + c / 2] = vv;
        }
      }
    }
  }

  // A Frame viewing these planes (the picture keeps the bytes).
  void fill(Frame& frame) const {
    frame.SetWidth(width);
    frame.SetHeight(height);
    frame.avFrame->format = AV_PIX_FMT_YUV420P;
    frame.avFrame->data[0] = const_cast<uint8_t*>(y.data());
    frame.avFrame->data[1] = const_cast<uint8_t*>(u.data());
    frame.avFrame->data[2] = const_cast<uint8_t*>(v.data());
    frame.avFrame->linesize[0] = stride;
    frame.avFrame->linesize[1] = stride / 2;
    frame.avFrame->linesize[2] = stride / 2;
  }
  static void release(Frame& frame) {
    for (auto& d : frame.avFrame->data) d = nullptr;
  }

  // Linear filtering with clamped edges of one plane at texture coordinate
  // (s, t) of a texture texW x texH (as GL_LINEAR with CLAMP_TO_EDGE).
  static double sample(const std::vector<uint8_t>& plane, int texW, int texH, double s, double t) {
    double x = s * texW - 0.5;
    double yy = t * texH - 0.5;
    int x0 = static_cast<int>(std::floor(x));
    int y0 = static_cast<int>(std::floor(yy));
    double fx = x - x0;
    double fy = yy - y0;
    auto px = [&](int cx, int cy) {
      cx = std::clamp(cx, 0, texW - 1);
      cy = std::clamp(cy, 0, texH - 1);
      return static_cast<double>(plane[static_cast<size_t>(cy) * texW + cx]);
    };
    return (px(x0, y0) * (1 - fx) + px(x0 + 1, y0) * fx) * (1 - fy) +
           (px(x0, y0 + 1) * (1 - fx) + px(x0 + 1, y0 + 1) * fx) * fy;
  }

  // The RGB of picture point (s, t) in [0, 1] (t = 0 the top row) as the
  // shader computes it: the crop of the stride, then the colour matrix.
  void expected(double s, double t, double texWidth, int rgb[3]) const {
    const double cs = s * texWidth;
    // BT.601 in studio range: Y 16-235 and C 16-240 stretched over 0-255.
    const double yv = (sample(y, stride, height, cs, t) - 16) / 219.0;
    const double uv = (sample(u, stride / 2, height / 2, cs, t) - 128) / 224.0;
    const double vv = (sample(v, stride / 2, height / 2, cs, t) - 128) / 224.0;
    const double r = yv + 1.402 * vv;
    const double g = yv - 0.344136 * uv - 0.714136 * vv;
    const double b = yv + 1.772 * uv;
    const double c[3] = {r, g, b};
    for (int i = 0; i < 3; ++i) rgb[i] = static_cast<int>(std::lround(std::clamp(c[i], 0.0, 1.0) * 255));
  }
};

// A lens circle centred in the picture, radius as a fraction of its width.
inline std::shared_ptr<FishEyeDisplayInfo> centredCircle(float radius) {
  auto info = std::make_shared<FishEyeDisplayInfo>();
  info->type = 1;
  info->bCircle = true;
  info->fCenterX = 0.5f;
  info->fCenterY = 0.5f;
  info->fRadius = radius;
  return info;
}

// The luma a grey (neutral chroma) studio-range pixel shows as red.
inline double lumaOfGrey(int red) { return red * 219.0 / 255.0 + 16; }

// Smooth ramps, so that filtering differences stay well inside a step.
inline void rampColours(double s, double t, uint8_t* y, uint8_t* u, uint8_t* v) {
  *y = static_cast<uint8_t>(30 + 190 * s);
  *u = static_cast<uint8_t>(80 + 100 * t);
  *v = static_cast<uint8_t>(180 - 90 * s);
}

}  // namespace vmedia::render::testing
