// The picture conversion of the video processors: libswscale with one
// context kept per source and target size and format (made again only when
// either changes), so a steady stream does not build a scaler per frame.
// A source already at the target size and format is passed on by
// reference. A hardware picture (NV12 in device memory) is read in place
// under its lock. One scaler serves one processor on the thread of its
// chain.
#pragma once

#include <cstdint>

#include "media/frame/frame.h"

struct SwsContext;

namespace vmedia::avprocess {

class VideoPictureScaler {
 public:
  VideoPictureScaler() = default;
  ~VideoPictureScaler();
  VideoPictureScaler(const VideoPictureScaler&) = delete;
  VideoPictureScaler& operator=(const VideoPictureScaler&) = delete;

  // Gives dst a width × height picture of format converted from src's
  // picture (or its hardware picture). false when src has none, a format
  // FFmpeg does not know, or the conversion fails.
  bool Convert(const Frame& src, Frame& dst, int width, int height, AVPixelFormat format);

 private:
  // referable: the frame dst may refer to instead of converting, or null.
  bool Scale(const AVFrame* in, const Frame* referable, Frame& dst, int width, int height, AVPixelFormat format);

  SwsContext* context_ = nullptr;
  AVFrame* view_ = nullptr;
};

}  // namespace vmedia::avprocess
