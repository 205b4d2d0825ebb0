#include "media/audio/video_picture_scaler.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace vmedia::avprocess {

VideoPictureScaler::~VideoPictureScaler() { sws_freeContext(context_); }

bool VideoPictureScaler::Convert(const Frame& src, Frame& dst, int width, int height, AVPixelFormat format) {
  const AVFrame* in = src.avFrame;
  if (in == nullptr || in->data[0] == nullptr || in->width <= 0 || in->height <= 0 || width <= 0 || height <= 0) {
    return false;
  }
  const auto inFormat = static_cast<AVPixelFormat>(in->format);
  if (inFormat == AV_PIX_FMT_NONE || format == AV_PIX_FMT_NONE) return false;
  av_frame_unref(dst.avFrame);
  dst.bufferSize = 0;
  if (inFormat == format && in->width == width && in->height == height) {
    dst.RefFrom(src);
    return dst.avFrame->data[0] != nullptr;
  }
  context_ = sws_getCachedContext(context_, in->width, in->height, inFormat, width, height, format, SWS_BICUBIC,
                                  nullptr, nullptr, nullptr);
  if (context_ == nullptr) return false;
  AVFrame* out = dst.avFrame;
  out->width = width;
  out->height = height;
  out->format = format;
  if (av_frame_get_buffer(out, 32) < 0) return false;
  if (sws_scale(context_, in->data, in->linesize, 0, in->height, out->data, out->linesize) != height) {
    av_frame_unref(out);
    return false;
  }
  return true;
}

}  // namespace vmedia::avprocess
