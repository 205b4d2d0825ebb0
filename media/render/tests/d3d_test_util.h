// Helpers of the Direct3D and DirectDraw display tests: testsrc2 frames
// decoded from the fixtures, a four-colour picture for the transforms, and
// the PSNR of what a window shows against swscale's own conversion of the
// frame.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/formats/decoder_ffmpeg.h"
#include "media/formats/tests/mft_support.h"
#include "media/frame/frame.h"
#include "media/render/tests/gl_test_util.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace vmedia::render::testing {

// The first picture of a fixture stream, decoded by libavcodec (YUV 4:2:0).
inline bool firstFrame(const char* name, Frame& out) {
  const auto units = zelmedia::accessUnits(zelmedia::mftFixtureDir() / name, AV_CODEC_ID_H264);
  codec::DecoderFFMpeg decoder;
  if (units.empty() || decoder.OpenVideo(codec::VideoInfo{100, 0, 0, 25}, nullptr, 1) != 0) return false;
  bool got = false;
  zelmedia::decodeStream(decoder, units, [&](Frame& f) {
    if (!got) out.MoveFrom(f);
    got = true;
  });
  return got;
}

// Red, green, blue and white quadrants (top-left, top-right, bottom-right,
// bottom-left), BT.601 limited range.
inline std::unique_ptr<I420Picture> quadrantPicture(int width, int height) {
  return std::make_unique<I420Picture>(
      width, height, width, [](double s, double t, uint8_t* y, uint8_t* u, uint8_t* v) {
        static constexpr uint8_t kYuv[4][3] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {235, 128, 128}};
        const int quadrant = t < 0.5 ? (s < 0.5 ? 0 : 1) : (s < 0.5 ? 3 : 2);
        *y = kYuv[quadrant][0];
        *u = kYuv[quadrant][1];
        *v = kYuv[quadrant][2];
      });
}

// 'R', 'G', 'B', 'W' or 'K' (black) for an RGBA pixel, '?' otherwise.
inline char colourName(const uint8_t* rgba) {
  auto near = [&](int r, int g, int b) {
    return std::abs(rgba[0] - r) < 40 && std::abs(rgba[1] - g) < 40 && std::abs(rgba[2] - b) < 40;
  };
  if (near(255, 0, 0)) return 'R';
  if (near(0, 255, 0)) return 'G';
  if (near(0, 0, 255)) return 'B';
  if (near(255, 255, 255)) return 'W';
  if (near(0, 0, 0)) return 'K';
  return '?';
}

// The colours at the window's corners (a few pixels in), top-left first,
// clockwise.
inline std::string cornerColours(const std::vector<uint8_t>& rgba, int width, int height) {
  const int in = 4;
  const int points[4][2] = {{in, in}, {width - 1 - in, in}, {width - 1 - in, height - 1 - in}, {in, height - 1 - in}};
  std::string out;
  for (const auto& p : points) out += colourName(&rgba[(static_cast<size_t>(p[1]) * width + p[0]) * 4]);
  return out;
}

// PSNR in dB of rgba's rectangle (x, y, w, h) of a picture `stride` pixels
// wide against swscale converting the whole frame to RGBA at w x h.
inline double psnrAgainstSws(const Frame& frame, const std::vector<uint8_t>& rgba, int stride, int x, int y, int w,
                             int h) {
  std::vector<uint8_t> reference(static_cast<size_t>(w) * h * 4);
  SwsContext* sws = sws_getContext(frame.Width(), frame.Height(), static_cast<AVPixelFormat>(frame.avFrame->format), w,
                                   h, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  uint8_t* planes[4] = {reference.data(), nullptr, nullptr, nullptr};
  const int pitches[4] = {w * 4, 0, 0, 0};
  sws_scale(sws, frame.avFrame->data, frame.avFrame->linesize, 0, frame.Height(), planes, pitches);
  sws_freeContext(sws);
  double squared = 0;
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      const uint8_t* got = &rgba[(static_cast<size_t>(r + y) * stride + c + x) * 4];
      const uint8_t* want = &reference[(static_cast<size_t>(r) * w + c) * 4];
      for (int k = 0; k < 3; ++k) squared += (got[k] - want[k]) * (got[k] - want[k]);
    }
  }
  const double mse = squared / (3.0 * w * h);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Rows of rgba (stride pixels wide) that are black from end to end.
inline int blackRows(const std::vector<uint8_t>& rgba, int width, int height) {
  int rows = 0;
  for (int r = 0; r < height; ++r) {
    bool black = true;
    for (int c = 0; c < width && black; ++c) black = colourName(&rgba[(static_cast<size_t>(r) * width + c) * 4]) == 'K';
    rows += black ? 1 : 0;
  }
  return rows;
}

}  // namespace vmedia::render::testing
