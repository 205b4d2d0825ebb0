/*
 * Shows video frames by writing each one into an off-screen DirectDraw surface and
 * stretch-blitting that onto the screen's primary surface. init picks the surface format from what
 * the driver reports, begin makes whichever surfaces are missing, upload fills the off-screen one
 * under its lock, and present paints the bars and blits. resize and setSourceRect only move the
 * source and destination rectangles that present reads, apart from resize also dropping the
 * off-screen surface. begin therefore has to run again after a resize, before the next upload.
 * Lost surfaces are noticed in upload and present, and the frame at hand is not shown again from
 * here.
 */
#include "media/render/ddraw_display.h"

#include <algorithm>

#include "foundation/log.h"
#include "media/formats/frame_convert.h"

namespace vmedia::render {

namespace vp = vutil::platform;
using vp::FAILED;
using vp::SUCCEEDED;

namespace {

constexpr const char* kTag = "DDrawDisplay";

// The shorter record GetDisplayMode is called with.
constexpr uint32_t kSurfaceDescSize = 108;

}  // namespace

// Names its own class because overrides of a derived class can no longer be reached from a
// destructor.
DDrawDisplay::~DDrawDisplay() { DDrawDisplay::uninit(); }

// Returns -1 on failure without undoing the earlier steps; what was created by then stays until
// uninit. The cooperative level is set here because DirectDraw demands it before a surface is
// created, which begin does.
int DDrawDisplay::init(vp::NativeWindow window) {
  Display::init(window);
  if (loadDwmApi() == -1) return -1;
  void* object = nullptr;
  if (FAILED(vp::DirectDrawCreateEx(nullptr, &object, vp::IID_IDirectDraw7, nullptr))) return -1;
  ddraw_ = static_cast<vp::IDirectDraw7*>(object);
  vp::DDCAPS caps;
  ddraw_->GetCaps(&caps, nullptr);
  blitDest_ = {0, 0, clientWidth_, clientHeight_};
  inputFormats_.clear();
  // The first call only asks for the number of codes, so that the list can be sized before the
  // second call fills it. The second resize cuts the list to the count that call reports.
  uint32_t count = 0;
  ddraw_->GetFourCCCodes(&count, nullptr);
  const uint32_t stretch = vp::DDFXCAPS_BLTSTRETCHX | vp::DDFXCAPS_BLTSTRETCHY;
  // Both stretch directions are needed, since the picture is scaled by the blit itself. Without
  // either one, or without any codes, frames are converted to BGRA in software.
  if (count != 0 && (caps.dwFXCaps & stretch) == stretch) {
    fourccBlit_ = true;
    inputFormats_.resize(count);
    ddraw_->GetFourCCCodes(&count, inputFormats_.data());
    inputFormats_.resize(count);
  } else {
    fourccBlit_ = false;
    inputFormats_ = {vp::kFourccBGRA};
  }
  const vp::HRESULT hr = ddraw_->SetCooperativeLevel(window_, vp::DDSCL_NORMAL | vp::DDSCL_MULTITHREADED);
  if (FAILED(hr)) {
    vutil::logPrint(vutil::kLogDebug, kTag, "SetCooperativeLevel Failed, hr=%d", static_cast<int>(hr));
    return -1;
  }
  if (!fourccBlit_) return setSurfaceFormat(vp::kFourccBGRA);
  // YV12 is tried first because an I420 frame then needs a plane copy and no pixel conversion;
  // YUY2 is taken only when YV12 is refused.
  if (setSurfaceFormat(vp::kFourccYV12) == 0) return 0;
  return setSurfaceFormat(vp::kFourccYUY2);
}

// A refused code leaves the former format in place. Settle the format before begin, because begin
// builds the surface from it and upload chooses its copy routine by it.
int DDrawDisplay::setSurfaceFormat(uint32_t code) {
  if (hasFormat(false, code) != 0) return -1;
  surfaceFormat_ = code;
  return 0;
}

// Asks the surface itself instead of reading desc_, which begin and each lock attempt in upload
// overwrite.
void DDrawDisplay::offscreenSize(int* width, int* height) {
  *width = 0;
  *height = 0;
  vp::DDSURFACEDESC2 desc;
  if (offscreen_ != nullptr && SUCCEEDED(offscreen_->GetSurfaceDesc(&desc))) {
    *width = static_cast<int>(desc.dwWidth);
    *height = static_cast<int>(desc.dwHeight);
  }
}

// Can be called before every frame: a surface that exists is kept, and only a missing one is made.
// The off-screen size comes from sourceRect_, so the source size must be known by then.
int DDrawDisplay::begin() {
  if (ddraw_ == nullptr) return -1;
  if (primary_ == nullptr) {
    desc_ = vp::DDSURFACEDESC2{};
    desc_.dwFlags = vp::DDSD_CAPS;
    desc_.dwCaps = vp::DDSCAPS_PRIMARYSURFACE;
    bool ok = SUCCEEDED(ddraw_->CreateSurface(&desc_, &primary_, nullptr));
    ok = ok && SUCCEEDED(ddraw_->CreateClipper(0, &clipper_, nullptr));
    ok = ok && SUCCEEDED(clipper_->SetHWnd(0, window_));
    ok = ok && SUCCEEDED(primary_->SetClipper(clipper_));
    // A half-built primary is dropped together with its clipper, so that the next call starts from
    // the beginning and never blits without clipping to the window.
    if (!ok) {
      vp::safeRelease(&clipper_);
      vp::safeRelease(&primary_);
      return -1;
    }
  }
  if (offscreen_ != nullptr) return 0;
  desc_ = vp::DDSURFACEDESC2{};
  desc_.dwCaps = vp::DDSCAPS_OFFSCREENPLAIN;
  const int sourceWidth = sourceRect_.right - sourceRect_.left;
  const int sourceHeight = sourceRect_.bottom - sourceRect_.top;
  if (fourccBlit_) {
    desc_.dwFlags = vp::DDSD_CAPS | vp::DDSD_WIDTH | vp::DDSD_HEIGHT | vp::DDSD_PIXELFORMAT;
    desc_.dwWidth = static_cast<uint32_t>(sourceWidth);
    desc_.dwHeight = static_cast<uint32_t>(sourceHeight);
    desc_.ddpfPixelFormat.dwFlags = vp::DDPF_FOURCC;
    desc_.ddpfPixelFormat.dwFourCC = surfaceFormat_;
    desc_.ddpfPixelFormat.dwRGBBitCount = 8;
  } else {
    vp::DDSURFACEDESC2 mode;
    mode.dwSize = kSurfaceDescSize;
    if (FAILED(ddraw_->GetDisplayMode(&mode))) {
      vutil::logPrint(vutil::kLogDebug, kTag, "GetDisplayMode Failed, ddrval=%d", -1);
      mode.dwWidth = 0;
      mode.dwHeight = 0;
    }
    // The smallest of source, window and screen is taken for each direction separately. A
    // 1920x1080 source in a 1280x720 window on a 1920x1080 screen gives a 1280x720 surface, and
    // the blit source shrinks to match it.
    const int width = std::min({sourceWidth, clientWidth_, static_cast<int>(mode.dwWidth)});
    const int height = std::min({sourceHeight, clientHeight_, static_cast<int>(mode.dwHeight)});
    // The primary's own pixel format: no pixel format in the request.
    desc_.dwFlags = vp::DDSD_CAPS | vp::DDSD_WIDTH | vp::DDSD_HEIGHT;
    desc_.dwWidth = static_cast<uint32_t>(std::max(width, 0));
    desc_.dwHeight = static_cast<uint32_t>(std::max(height, 0));
    blitSource_.right = blitSource_.left + width;
    blitSource_.bottom = blitSource_.top + height;
  }
  return SUCCEEDED(ddraw_->CreateSurface(&desc_, &offscreen_, nullptr)) ? 0 : -1;
}

int DDrawDisplay::upload(Frame* frame) {
  if (frame == nullptr || offscreen_ == nullptr) return -1;
  // The BGRA surface is limited by the window's size, so a changed window calls for a new one
  // before this frame is converted. A minimised window with an empty client area is ignored and
  // keeps the old surface.
  if (!fourccBlit_) {
    vp::WindowRect rect;
    if (vp::getClientRect(window_, &rect) && rect.Width() > 0 && rect.Height() > 0 && clientWidth_ > 0 &&
        clientHeight_ > 0 && (rect.Width() != clientWidth_ || rect.Height() != clientHeight_)) {
      clientWidth_ = rect.Width();
      clientHeight_ = rect.Height();
      vp::safeRelease(&offscreen_);
      if (begin() != 0) return -1;
    }
  }
  vp::HRESULT hr;
  // The descriptor is cleared for every attempt because Lock writes its results into it. From here
  // on, each return has to unlock the surface first.
  do {
    desc_ = vp::DDSURFACEDESC2{};
    hr = offscreen_->Lock(nullptr, &desc_, vp::DDLOCK_WAIT | vp::DDLOCK_WRITEONLY, nullptr);
  } while (hr == vp::DDERR_WASSTILLDRAWING);
  if (FAILED(hr)) return -1;
  // A restored surface has lost its pixels, and nothing is written to it on this pass. When the
  // display mode has changed, Restore cannot help, so the surface is released and begin makes a
  // new one.
  if (primary_ != nullptr && primary_->IsLost() != vp::S_OK) {
    if (primary_->Restore() == vp::DDERR_WRONGMODE) vp::safeRelease(&primary_);
  } else if (offscreen_->IsLost() != vp::S_OK) {
    if (offscreen_->Restore() == vp::DDERR_WRONGMODE) {
      offscreen_->Unlock(nullptr);
      vp::safeRelease(&offscreen_);
      return -1;
    }
  } else if (desc_.lpSurface != nullptr) {
    const int width = static_cast<int>(desc_.dwWidth);
    const int height = static_cast<int>(desc_.dwHeight);
    // The copy routines step forward by the pitch, so a negative pitch or one shorter than a row
    // would make them write outside the surface.
    if (desc_.lPitch < 0 || desc_.lPitch < width) {
      vutil::logPrint(vutil::kLogDebug, kTag, "FillSurface Lock Wrong, ddsd.lPitch=%d", static_cast<int>(desc_.lPitch));
      offscreen_->Unlock(nullptr);
      return -1;
    }
    auto* bits = static_cast<uint8_t*>(desc_.lpSurface);
    int result = -1;
    if (surfaceFormat_ == vp::kFourccYV12) {
      result = copyI420ToYV12(frame->avFrame, bits, width, height, desc_.lPitch);
    } else {
      // YUY2 and BGRA are packed in a single plane, so only the first pointer and pitch are filled
      // in.
      uint8_t* planes[4] = {bits, nullptr, nullptr, nullptr};
      const int pitches[4] = {desc_.lPitch, 0, 0, 0};
      const AVPixelFormat format = surfaceFormat_ == vp::kFourccYUY2 ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_BGRA;
      result = codec::displayVideoFrame(*frame, width, height, format, planes, pitches) == 0 ? 0 : -1;
    }
    if (result != 0) {
      offscreen_->Unlock(nullptr);
      return -1;
    }
  }
  return FAILED(offscreen_->Unlock(nullptr)) ? -1 : 0;
}

int DDrawDisplay::present() {
  updatePresentParameters();
  vp::WindowRect screen;
  if (!vp::getWindowRect(window_, &screen)) return -1;
  // Without surfaces there is nothing to show yet, which does not count as an error.
  if (primary_ == nullptr || offscreen_ == nullptr) return 0;
  vp::DDBLTFX fill;
  fill.dwFillColor = 0;
  const uint32_t fillFlags = vp::DDBLT_COLORFILL | vp::DDBLT_WAIT;
  const int width = clientWidth_;
  const int height = clientHeight_;
  // The primary surface covers the whole screen, so window positions are shifted by the window's
  // corner. With the window at 100,50, a width of 1280 and a picture from 160 to 1120, the side
  // bars run from 100 to 260 and from 1220 to 1380 on the screen.
  auto bar = [&](int left, int top, int right, int bottom) {
    const vp::RECT r{screen.left + left, screen.top + top, screen.left + right, screen.top + bottom};
    return primary_->Blt(&r, nullptr, nullptr, fillFlags, &fill);
  };
  vp::HRESULT hr = vp::S_OK;
  if (blitDest_.left != 0) {
    hr = bar(0, 0, blitDest_.left, height);
    if (SUCCEEDED(hr)) hr = bar(blitDest_.right, 0, width, height);
  }
  if (SUCCEEDED(hr) && blitDest_.top != 0) {
    hr = bar(0, 0, width, blitDest_.top);
    if (SUCCEEDED(hr)) hr = bar(0, blitDest_.bottom, width, height);
  }
  if (SUCCEEDED(hr)) {
    const vp::RECT dest{screen.left + blitDest_.left, screen.top + blitDest_.top, screen.left + blitDest_.right,
                        screen.top + blitDest_.bottom};
    hr = primary_->Blt(&dest, offscreen_, &blitSource_, vp::DDBLT_WAIT, nullptr);
  }
  if (SUCCEEDED(hr)) return 0;
  vutil::logPrint(vutil::kLogDebug, kTag, "ddrawDisplay processVideo fail hr=%ld", static_cast<long>(hr));
  if (hr == vp::DDERR_EXCEPTION) return -2;
  // Restoring brings back the memory but not the picture, so this frame still fails and the
  // surface has to be filled again.
  if (hr == vp::DDERR_SURFACELOST) ddraw_->RestoreAllSurfaces();
  return -1;
}

int DDrawDisplay::resize(int width, int height) {
  if (width < 0 || height < 0) return -1;
  sourceRect_.right = sourceRect_.left + width;
  sourceRect_.bottom = sourceRect_.top + height;
  // The surface has the old source size, so it goes here and the next begin makes one to fit.
  vp::safeRelease(&offscreen_);
  blitSource_ = {sourceRect_.left, sourceRect_.top, sourceRect_.right, sourceRect_.bottom};
  reapplyZoom();
  return applyView() == -1 ? -1 : 0;
}

int DDrawDisplay::setSourceRect(const ViewRects& rects) {
  int width = sourceRect_.right - sourceRect_.left;
  int height = sourceRect_.bottom - sourceRect_.top;
  // The blit reads from the off-screen surface, so the rectangle must be in that surface's pixels.
  // For a 1920x1080 source held in a 1280x720 surface, the view is computed on 1280x720.
  if (!fourccBlit_ && offscreen_ != nullptr) {
    int w = 0;
    int h = 0;
    offscreenSize(&w, &h);
    if (w < width) {
      width = w;
      height = h;
    }
  }
  const PixelRect source = sourceRectPixels(rects, width, height);
  if (source.right <= source.left || source.bottom <= source.top) return -1;
  // Stored before the destination is checked: an empty destination gives -1 with the new source
  // rectangle already in force.
  blitSource_ = {source.left, source.top, source.right, source.bottom};
  vp::WindowRect client;
  vp::getClientRect(window_, &client);
  const PixelRect dest = destRectPixels(rects, client.Width(), client.Height());
  if (dest.right <= dest.left || dest.bottom <= dest.top) return -1;
  blitDest_ = {dest.left, dest.top, dest.right, dest.bottom};
  return 0;
}

int DDrawDisplay::updateLayout() {
  reapplyZoom();
  const int view = applyView();
  // The redraw runs even when the view could not be applied, and either failure is reported
  // afterwards.
  const int drawn = redraw();
  return view == -1 || drawn == -1 ? -1 : 0;
}

void DDrawDisplay::uninit() {
  Display::uninit();
  vp::safeRelease(&ddraw_);
  vp::safeRelease(&offscreen_);
  vp::safeRelease(&primary_);
  vp::safeRelease(&clipper_);
}

}  // namespace vmedia::render
