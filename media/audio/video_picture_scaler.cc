#include "media/audio/video_picture_scaler.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include "foundation/mutex.h"

namespace vmedia::avprocess {

VideoPictureScaler::~VideoPictureScaler() {
  sws_freeContext(context_);
  av_frame_free(&view_);
}

bool VideoPictureScaler::Convert(const Frame& src, Frame& dst, int width, int height, AVPixelFormat format) {
  if (vutil::platform::HwSample* hw = src.MFSample(); hw != nullptr) {
    // A hardware picture is read in place through a view of its NV12 planes
    // while its lock is held; the view cannot be referenced, so it is always
    // converted.
    if (view_ == nullptr && (view_ = av_frame_alloc()) == nullptr) return false;
    vutil::MutexLock hold(*src.SampleLock());
    view_->format = AV_PIX_FMT_NV12;
    view_->width = hw->Width();
    view_->height = hw->Height();
    for (int i = 0; i < 2; ++i) {
      view_->data[i] = const_cast<uint8_t*>(hw->Plane(i));
      view_->linesize[i] = hw->Pitch(i);
    }
    const bool ok = Scale(view_, nullptr, dst, width, height, format);
    view_->data[0] = view_->data[1] = nullptr;
    return ok;
  }
  return Scale(src.avFrame, &src, dst, width, height, format);
}

bool VideoPictureScaler::Scale(const AVFrame* in, const Frame* referable, Frame& dst, int width, int height,
                               AVPixelFormat format) {
  if (in == nullptr || in->data[0] == nullptr || in->width <= 0 || in->height <= 0 || width <= 0 || height <= 0) {
    return false;
  }
  const auto inFormat = static_cast<AVPixelFormat>(in->format);
  if (inFormat == AV_PIX_FMT_NONE || format == AV_PIX_FMT_NONE) return false;
  av_frame_unref(dst.avFrame);
  dst.bufferSize = 0;
  if (referable != nullptr && inFormat == format && in->width == width && in->height == height) {
    dst.RefFrom(*referable);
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
