// DDrawDisplay (display type 3): the fallback for machines without usable
// DXVA. Each frame goes into a DirectDraw off-screen surface (YV12 or YUY2
// when the hardware stretch-blits four-character-code surfaces, else BGRA
// converted in software, no larger than the window) and is blitted onto the
// primary surface clipped to the window; the letterbox bars are painted
// black by colour fills. A blit that raises DDERR_EXCEPTION gives -2, on
// which the video render moves to the GL display.
//
// Threads: only the owning video render's thread calls it.
#pragma once

#include "media/render/display.h"
#include "standins/ddraw/ddraw.h"

namespace vmedia::render {

class DDrawDisplay : public Display {
 public:
  DDrawDisplay() = default;
  ~DDrawDisplay() override;

  int init(vutil::platform::NativeWindow window) override;
  void uninit() override;
  int updateLayout() override;
  int getType() override { return kDisplayDDraw; }
  int setSurfaceFormat(uint32_t code) override;
  int resize(int width, int height) override;
  int begin() override;
  int upload(Frame* frame) override;
  int present() override;
  int setSourceRect(const ViewRects& rects) override;

  // Tests.
  bool fourccBlit() const { return fourccBlit_; }
  uint32_t surfaceFormat() const { return surfaceFormat_; }
  // The off-screen surface's size, 0 x 0 without one.
  void offscreenSize(int* width, int* height);
  vutil::platform::IDirectDrawSurface7* primarySurface() const { return primary_; }

 private:
  bool fourccBlit_ = false;
  vutil::platform::RECT blitSource_;
  vutil::platform::RECT blitDest_;
  vutil::platform::IDirectDraw7* ddraw_ = nullptr;
  vutil::platform::IDirectDrawSurface7* primary_ = nullptr;
  vutil::platform::IDirectDrawSurface7* offscreen_ = nullptr;
  vutil::platform::DDSURFACEDESC2 desc_;
  vutil::platform::IDirectDrawClipper* clipper_ = nullptr;
};

}  // namespace vmedia::render
