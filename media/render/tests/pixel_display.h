// A display for tests that draws on pixels: each frame is cropped to the
// view's source rectangle and scaled with scaleVideoFrame into the view's
// destination rectangle of a virtual window, black around it. Geometry is
// then checked on what the window holds, not on the numbers that made it.
#pragma once

#include <atomic>
#include <cstring>
#include <vector>

#include "media/formats/frame_convert.h"
#include "media/render/display.h"
#include "standins/window/native_window.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace vmedia::render::testing {

class PixelDisplay : public Display {
 public:
  explicit PixelDisplay(int type = kDisplayEgl) : type_(type) {}

  int getType() override { return type_; }

  // Any window: geometry follows X11 windows too; pixels land only in a
  // virtual window's buffer.
  int init(vutil::platform::NativeWindow window) override {
    if (!vutil::platform::isVirtualWindow(window) && !vutil::platform::isX11Window(window)) return -1;
    return Display::init(window);
  }

  int resize(int width, int height) override {
    sourceRect_ = {0, 0, width, height};
    return updateLayout();
  }

  int updateLayout() override {
    refreshClientSize();
    if (zoomLevel_ > 0) {
      reapplyZoom();
    } else {
      computeScaleView();
    }
    return applyView();
  }

  int setSourceRect(const ViewRects& rects) override {
    ViewRects next = rects;
    if (rects.dstLeft == 0 && rects.dstTop == 0 && rects.dstRight == 0 && rects.dstBottom == 0) {
      next.dstLeft = rects_.dstLeft;
      next.dstTop = rects_.dstTop;
      next.dstRight = rects_.dstRight;
      next.dstBottom = rects_.dstBottom;
    }
    rects_ = next;
    return 0;
  }

  int upload(Frame* frame) override {
    const PixelRect src = sourceRectPixels(rects_, frame->Width(), frame->Height());
    const PixelRect dst = destRectPixels(rects_, clientWidth_, clientHeight_);
    std::vector<uint8_t> canvas(static_cast<size_t>(clientWidth_) * clientHeight_ * 4, 0);
    const int dw = dst.right - dst.left;
    const int dh = dst.bottom - dst.top;
    if (dw > 0 && dh > 0 && src.right > src.left && src.bottom > src.top) {
      Frame cropped;
      if (av_frame_ref(cropped.avFrame, frame->avFrame) < 0) return -1;
      cropped.avFrame->crop_left = src.left;
      cropped.avFrame->crop_top = src.top;
      cropped.avFrame->crop_right = frame->Width() - src.right;
      cropped.avFrame->crop_bottom = frame->Height() - src.bottom;
      if (av_frame_apply_cropping(cropped.avFrame, AV_FRAME_CROP_UNALIGNED) < 0) return -1;
      std::vector<uint8_t> scaled(static_cast<size_t>(dw) * dh * 4);
      uint8_t* planes[4] = {scaled.data(), nullptr, nullptr, nullptr};
      int lines[4] = {dw * 4, 0, 0, 0};
      if (codec::scaleVideoFrame(cropped, dw, dh, AV_PIX_FMT_RGBA, planes, lines) != 0) return -1;
      for (int y = 0; y < dh; ++y) {
        const int wy = dst.top + y;
        if (wy < 0 || wy >= clientHeight_) continue;
        for (int x = 0; x < dw; ++x) {
          const int wx = dst.left + x;
          if (wx < 0 || wx >= clientWidth_) continue;
          std::memcpy(&canvas[(static_cast<size_t>(wy) * clientWidth_ + wx) * 4], &scaled[(y * dw + x) * 4], 4);
        }
      }
    }
    vutil::platform::writeVirtualWindowPixels(window_, canvas.data(), clientWidth_ * 4, clientWidth_, clientHeight_);
    return 0;
  }

  int present() override {
    updatePresentParameters();
    shown_.fetch_add(1);
    return 0;
  }

  const ViewRects& rects() const { return rects_; }
  int shown() const { return shown_.load(); }
  // The protected geometry steps, for tests that drive them directly.
  using Display::applyView;
  using Display::computeScaleView;

 private:
  int type_;
  ViewRects rects_{0, 0, 1, 1, 0, 0, 1, 1};
  std::atomic<int> shown_{0};
};

// A planar 4:2:0 frame whose luma is luma(x, y) and whose chroma is neutral,
// so every pixel shows the grey (luma - 16) * 255 / 219.
template <typename LumaFn>
void fillGreyFrame(Frame& frame, int width, int height, LumaFn luma, int64_t pts = 0, int32_t clockRate = 90000) {
  av_frame_unref(frame.avFrame);
  frame.avFrame->format = AV_PIX_FMT_YUV420P;
  frame.avFrame->width = width;
  frame.avFrame->height = height;
  if (av_frame_get_buffer(frame.avFrame, 0) < 0) return;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) frame.avFrame->data[0][y * frame.avFrame->linesize[0] + x] = luma(x, y);
  }
  for (int plane : {1, 2}) {
    for (int y = 0; y < height / 2; ++y)
      std::memset(frame.avFrame->data[plane] + y * frame.avFrame->linesize[plane], 128, width / 2);
  }
  frame.format = 10;
  frame.clockRate = clockRate;
  frame.SetPts(pts);
  frame.ready = true;
}

inline int greyOfLuma(int luma) {
  int v = ((luma - 16) * 255 + 109) / 219;
  return v < 0 ? 0 : (v > 255 ? 255 : v);
}

}  // namespace vmedia::render::testing
