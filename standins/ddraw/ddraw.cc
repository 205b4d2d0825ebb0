/*
 * Implements the DirectDraw 7 objects that turn fills and picture blits into pixels in an X11 or
 * virtual window. SetCooperativeLevel must succeed before CreateSurface can. Off-screen surfaces
 * hold CPU pixels that the caller fills between Lock and Unlock; the primary surface has none and
 * finds its window through the clipper at each Blt. Blt either has the X server copy shared pixels
 * or draws into the PresentTarget's buffer and puts the part it touched.
 */
#include "standins/ddraw/ddraw.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cstddef>

namespace vutil::platform {

constinit const Guid IID_IDirectDraw7 =
    Guid{0x15e65ec0, 0x3b9c, 0x11d2, {0xb9, 0x2f, 0x00, 0x60, 0x97, 0x97, 0xea, 0x5b}};

namespace {

constexpr uint32_t kFourccCodes[] = {kFourccYV12, kFourccYUY2};

// A virtual screen big enough for any virtual window.
constexpr uint32_t kVirtualScreenWidth = 3840;
constexpr uint32_t kVirtualScreenHeight = 2160;

}  // namespace

HRESULT DirectDrawCreateEx(const Guid* device, void** out, const Guid& iid, void* outer) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (device != nullptr || outer != nullptr) return E_INVALIDARG;
  if (!(iid == IID_IDirectDraw7)) return E_NOINTERFACE;
  *out = new IDirectDraw7;
  return S_OK;
}

// A record passed in must already carry its dwSize; assigning a fresh DDCAPS clears the rest and
// sets dwSize again. With the stretch knob off dwFXCaps stays 0, so no scaling is offered.
HRESULT IDirectDraw7::GetCaps(DDCAPS* driver, DDCAPS* emulation) {
  if (driver == nullptr && emulation == nullptr) return E_INVALIDARG;
  const GraphicsKnobs knobs = graphicsKnobs();
  for (DDCAPS* caps : {driver, emulation}) {
    if (caps == nullptr) continue;
    if (caps->dwSize != sizeof(DDCAPS)) return E_INVALIDARG;
    *caps = DDCAPS{};
    if (knobs.ddrawStretch) caps->dwFXCaps = DDFXCAPS_BLTSTRETCHX | DDFXCAPS_BLTSTRETCHY;
  }
  return S_OK;
}

// On entry *count is the room in codes, on return the number on offer, which can be larger. With
// room for 1 and both codes offered, one code is written and *count becomes 2.
HRESULT IDirectDraw7::GetFourCCCodes(uint32_t* count, uint32_t* codes) {
  if (count == nullptr) return E_INVALIDARG;
  const uint32_t offered = graphicsKnobs().ddrawFourcc ? static_cast<uint32_t>(std::size(kFourccCodes)) : 0;
  if (codes != nullptr) std::copy_n(kFourccCodes, std::min(*count, offered), codes);
  *count = offered;
  return S_OK;
}

HRESULT IDirectDraw7::SetCooperativeLevel(NativeWindow window, uint32_t flags) {
  WindowRect rect;
  if (window == nullptr || !getClientRect(window, &rect) || (flags & DDSCL_NORMAL) == 0) return E_INVALIDARG;
  window_ = window;
  return S_OK;
}

HRESULT IDirectDraw7::CreateSurface(DDSURFACEDESC2* desc, IDirectDrawSurface7** surface, void* outer) {
  if (desc == nullptr || surface == nullptr || outer != nullptr) return E_INVALIDARG;
  *surface = nullptr;
  if (window_ == nullptr) return E_INVALIDARG;
  // The primary surface needs neither size nor format in desc and gets no pixels, so methods that
  // use pixels_ have to deal with primary_ first.
  if ((desc->dwFlags & DDSD_CAPS) != 0 && (desc->dwCaps & DDSCAPS_PRIMARYSURFACE) != 0) {
    *surface = new IDirectDrawSurface7(true, nullptr);
    return S_OK;
  }
  if ((desc->dwFlags & (DDSD_WIDTH | DDSD_HEIGHT)) != (DDSD_WIDTH | DDSD_HEIGHT)) return E_INVALIDARG;
  // Without a pixel format the surface is 32-bit BGRA. A four-character code must be in
  // kFourccCodes with the knob on; a pixel format without DDPF_FOURCC passes only at 32 bits, and
  // its colour masks are not compared.
  D3DFORMAT format = kFourccBGRA;
  if ((desc->dwFlags & DDSD_PIXELFORMAT) != 0 && (desc->ddpfPixelFormat.dwFlags & DDPF_FOURCC) != 0) {
    format = desc->ddpfPixelFormat.dwFourCC;
    if (!graphicsKnobs().ddrawFourcc ||
        std::find(std::begin(kFourccCodes), std::end(kFourccCodes), format) == std::end(kFourccCodes)) {
      return E_INVALIDARG;
    }
  } else if ((desc->dwFlags & DDSD_PIXELFORMAT) != 0 && desc->ddpfPixelFormat.dwRGBBitCount != 32) {
    return E_INVALIDARG;
  }
  if (surfaceFormatRefused(format)) return E_INVALIDARG;
  // An RGB surface on an X window is blitted by the server, from a segment
  // of its own.
  IDirect3DSurface9* pixels = format == kFourccBGRA && isX11Window(window_)
                                  ? IDirect3DSurface9::CreateShown(desc->dwWidth, desc->dwHeight, format)
                                  : IDirect3DSurface9::Create(desc->dwWidth, desc->dwHeight, format);
  if (pixels == nullptr) return E_INVALIDARG;
  *surface = new IDirectDrawSurface7(false, pixels);
  return S_OK;
}

HRESULT IDirectDraw7::CreateClipper(uint32_t, IDirectDrawClipper** clipper, void* outer) {
  if (clipper == nullptr || outer != nullptr) return E_INVALIDARG;
  *clipper = new IDirectDrawClipper;
  return S_OK;
}

HRESULT IDirectDraw7::GetDisplayMode(DDSURFACEDESC2* desc) {
  // Accepts a record that reaches at least up to dwCaps, which lies 52 bytes in. Nothing from
  // dwCaps on may be written below, since a shorter record ends there.
  if (desc == nullptr || desc->dwSize < offsetof(DDSURFACEDESC2, dwCaps)) return E_INVALIDARG;
  uint32_t width = kVirtualScreenWidth;
  uint32_t height = kVirtualScreenHeight;
  if (isX11Window(window_)) {
    auto* display = static_cast<::Display*>(x11Display());
    if (display == nullptr) return E_FAIL;
    XLockDisplay(display);
    width = static_cast<uint32_t>(DisplayWidth(display, DefaultScreen(display)));
    height = static_cast<uint32_t>(DisplayHeight(display, DefaultScreen(display)));
    XUnlockDisplay(display);
  }
  desc->dwFlags = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
  desc->dwWidth = width;
  desc->dwHeight = height;
  desc->ddpfPixelFormat = DDPIXELFORMAT{};
  desc->ddpfPixelFormat.dwFlags = DDPF_RGB;
  desc->ddpfPixelFormat.dwRGBBitCount = 32;
  return S_OK;
}

HRESULT IDirectDraw7::RestoreAllSurfaces() { return S_OK; }

HRESULT IDirectDrawClipper::SetHWnd(uint32_t, NativeWindow window) {
  WindowRect rect;
  if (window == nullptr || !getClientRect(window, &rect)) return E_INVALIDARG;
  window_ = window;
  return S_OK;
}

IDirectDrawSurface7::~IDirectDrawSurface7() {
  safeRelease(&pixels_);
  safeRelease(&clipper_);
}

HRESULT IDirectDrawSurface7::Lock(const RECT* rect, DDSURFACEDESC2* desc, uint32_t, HANDLE) {
  // The primary_ test also guards the uses of pixels_ below, which is null on a primary surface.
  if (rect != nullptr || desc == nullptr || primary_) return E_INVALIDARG;
  if (locked_) return DDERR_WASSTILLDRAWING;
  locked_ = true;
  desc->dwFlags = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT;
  desc->dwWidth = pixels_->Width();
  desc->dwHeight = pixels_->Height();
  // Under the knob a surface 640 pixels wide reports a pitch of 320, while lpSurface still points
  // at rows of the real pitch. A caller has to compare lPitch with the row size it needs before it
  // writes.
  desc->lPitch = graphicsKnobs().ddrawShortPitch ? static_cast<int32_t>(pixels_->Width() / 2) : pixels_->Pitch();
  desc->lpSurface = pixels_->Bits();
  desc->ddpfPixelFormat = DDPIXELFORMAT{};
  if (pixels_->Format() == kFourccBGRA) {
    desc->ddpfPixelFormat.dwFlags = DDPF_RGB;
    desc->ddpfPixelFormat.dwRGBBitCount = 32;
  } else {
    desc->ddpfPixelFormat.dwFlags = DDPF_FOURCC;
    desc->ddpfPixelFormat.dwFourCC = pixels_->Format();
  }
  return S_OK;
}

HRESULT IDirectDrawSurface7::Unlock(const RECT*) {
  if (!locked_) return E_INVALIDARG;
  locked_ = false;
  return S_OK;
}

HRESULT IDirectDrawSurface7::IsLost() { return S_OK; }
HRESULT IDirectDrawSurface7::Restore() { return S_OK; }

HRESULT IDirectDrawSurface7::SetClipper(IDirectDrawClipper* clipper) {
  // AddRef comes before the release so that setting the clipper already held cannot destroy it: a
  // count of 1 goes to 2 and back to 1.
  if (clipper != nullptr) clipper->AddRef();
  safeRelease(&clipper_);
  clipper_ = clipper;
  return S_OK;
}

HRESULT IDirectDrawSurface7::GetSurfaceDesc(DDSURFACEDESC2* desc) {
  if (desc == nullptr) return E_INVALIDARG;
  if (primary_) {
    desc->dwFlags = DDSD_CAPS | DDSD_PIXELFORMAT;
    desc->dwCaps = DDSCAPS_PRIMARYSURFACE;
    desc->ddpfPixelFormat = DDPIXELFORMAT{};
    desc->ddpfPixelFormat.dwFlags = DDPF_RGB;
    desc->ddpfPixelFormat.dwRGBBitCount = 32;
    return S_OK;
  }
  desc->dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
  desc->dwCaps = DDSCAPS_OFFSCREENPLAIN;
  desc->dwWidth = pixels_->Width();
  desc->dwHeight = pixels_->Height();
  return S_OK;
}

// Returns null bits when there is no clipper, window or client area. The caller must check that
// before reading screen, which is written only at the end: the outer rectangle's top left corner
// with the client area's size. Sizes are read anew at each call, so the buffer follows a resized
// window.
PixelBuffer IDirectDrawSurface7::windowPixels(RECT* screen) {
  PixelBuffer out;
  if (clipper_ == nullptr || clipper_->Window() == nullptr) return out;
  NativeWindow window = clipper_->Window();
  WindowRect client;
  WindowRect outer;
  if (!getWindowRects(window, &client, &outer) || client.Width() <= 0 || client.Height() <= 0) {
    return out;
  }
  if (!target_) target_ = std::make_unique<PresentTarget>(window);
  out.bits = target_->buffer(client.Width(), client.Height());
  out.pitch = target_->pitch();
  out.width = client.Width();
  out.height = client.Height();
  out.format = D3DFMT_X8R8G8B8;
  *screen = RECT{outer.left, outer.top, outer.left + client.Width(), outer.top + client.Height()};
  return out;
}

HRESULT IDirectDrawSurface7::Blt(const RECT* dest, IDirectDrawSurface7* source, const RECT* sourceRect, uint32_t flags,
                                 const DDBLTFX* fx) {
  // Only the display's two uses: colour fills and picture blits onto the
  // primary surface.
  if (!primary_) return E_NOTIMPL;
  RECT screen;
  PixelBuffer window = windowPixels(&screen);
  if (window.bits == nullptr) return DDERR_NOCLIPLIST;
  const RECT whole{0, 0, window.width, window.height};
  // Moves dest from screen to window coordinates: with the corner at (100, 50), a dest of (110,
  // 60)-(210, 160) becomes (10, 10)-(110, 110). It may still stick out of the window here.
  RECT d = dest != nullptr ? RECT{dest->left - screen.left, dest->top - screen.top, dest->right - screen.left,
                                  dest->bottom - screen.top}
                           : whole;
  if ((flags & DDBLT_COLORFILL) != 0) {
    if (fx == nullptr) return E_INVALIDARG;
    const uint32_t colour = fx->dwFillColor | 0xFF000000u;
    fillRect32(window.bits, window.pitch, window.width, window.height, d, colour);
  } else {
    if (source == nullptr || source->primary_ || source->pixels_ == nullptr) return E_INVALIDARG;
    if (graphicsKnobs().ddrawBltException) return DDERR_EXCEPTION;
    const PixelBuffer from = pixelsOf(source->pixels_);
    const RECT s = sourceRect != nullptr ? *sourceRect : RECT{0, 0, from.width, from.height};
    const SharedPixels* shared = source->pixels_->Shared();
    // Both rectangles must lie fully inside before show gets them as they are. The other cases go
    // to blitPixels, which clips and scales, such as a 640x480 picture stretched to 1280x960.
    auto inside = [](const RECT& r, const PixelBuffer& p) {
      return r.left >= 0 && r.top >= 0 && r.right <= p.width && r.bottom <= p.height;
    };
    // Unscaled and unclipped, the server copies the surface onto the window
    // itself. The window's buffer is then out of date under the picture, so
    // every put below shows only what its own blit has just drawn.
    if (shared != nullptr && s.Width() == d.Width() && s.Height() == d.Height() && !s.Empty() && inside(s, from) &&
        inside(d, window) && target_->show(*shared, s, d.left, d.top)) {
      ++shown_;
      return S_OK;
    }
    if (!blitPixels(cache_, from, s, window, d)) return E_INVALIDARG;
  }
  // Colour fills and converted pictures both end here. When the window is gone or has changed size
  // since windowPixels, the blit counts as lost and shown_ is not advanced.
  if (!target_->put(d)) return DDERR_SURFACELOST;
  ++shown_;
  return S_OK;
}

}  // namespace vutil::platform
