// VideoScale: gives every frame a fixed width and height (in its own pixel
// format). A frame it cannot convert stops it with kProcessFailed; the frame
// stays queued.
#pragma once

#include "media/audio/processor.h"
#include "media/audio/video_picture_scaler.h"

namespace vmedia::avprocess {

class VideoScale : public VideoProcessor {
 public:
  VideoScale(int32_t width, int32_t height) : width_(width), height_(height) {}
  int32_t GetType() const override { return kTypeVideoScale; }
  int32_t Process() override;

 private:
  const int32_t width_;
  const int32_t height_;
  VideoPictureScaler scaler_;
};

// VideoPixelFormatConvert: gives every frame a fixed pixel format (the own
// format numbering of Frame), keeping its size. A frame it cannot convert is
// logged and dropped, and the processor goes on.
class VideoPixelFormatConvert : public VideoProcessor {
 public:
  explicit VideoPixelFormatConvert(int32_t format) : format_(format) {}
  int32_t GetType() const override { return kTypeVideoPixelFormatConvert; }
  int32_t Process() override;

 private:
  const int32_t format_;
  VideoPictureScaler scaler_;
};

}  // namespace vmedia::avprocess
