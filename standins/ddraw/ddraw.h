// DirectDraw 7 on the CPU: the primary surface is the client area of the
// window its clipper names (shown after every blit onto it, through the
// same window end as the Direct3D stand-in), off-screen surfaces are CPU
// surfaces, and Blt converts and stretches with libswscale.
//
// Test knobs (graphicsKnobs): whether four-character-code surfaces and
// stretch blits are offered, a blit that raises DDERR_EXCEPTION, a lock that
// reports a pitch below the surface width.
//
// Thread safety: one user at a time (the owning display).
#pragma once

#include <cstdint>
#include <memory>

#include "standins/d3d9/d3d9.h"
#include "standins/d3d9/present_target.h"

namespace vutil::platform {

constexpr HRESULT makeDdResult(uint32_t code) { return static_cast<HRESULT>(0x88760000u + code); }
inline constexpr HRESULT DDERR_EXCEPTION = makeDdResult(55);
inline constexpr HRESULT DDERR_SURFACELOST = makeDdResult(450);
inline constexpr HRESULT DDERR_WASSTILLDRAWING = makeDdResult(540);
inline constexpr HRESULT DDERR_WRONGMODE = makeDdResult(587);
inline constexpr HRESULT DDERR_NOCLIPLIST = makeDdResult(205);

inline constexpr uint32_t DDSCL_NORMAL = 0x8;
inline constexpr uint32_t DDSCL_MULTITHREADED = 0x400;
inline constexpr uint32_t DDSCAPS_OFFSCREENPLAIN = 0x40;
inline constexpr uint32_t DDSCAPS_PRIMARYSURFACE = 0x200;
inline constexpr uint32_t DDSD_CAPS = 0x1;
inline constexpr uint32_t DDSD_HEIGHT = 0x2;
inline constexpr uint32_t DDSD_WIDTH = 0x4;
inline constexpr uint32_t DDSD_PITCH = 0x8;
inline constexpr uint32_t DDSD_PIXELFORMAT = 0x1000;
inline constexpr uint32_t DDPF_FOURCC = 0x4;
inline constexpr uint32_t DDPF_RGB = 0x40;
inline constexpr uint32_t DDLOCK_WAIT = 0x1;
inline constexpr uint32_t DDLOCK_WRITEONLY = 0x20;
inline constexpr uint32_t DDBLT_COLORFILL = 0x400;
inline constexpr uint32_t DDBLT_WAIT = 0x1000000;
inline constexpr uint32_t DDFXCAPS_BLTSTRETCHX = 0x00200000;
inline constexpr uint32_t DDFXCAPS_BLTSTRETCHY = 0x02000000;

struct DDPIXELFORMAT {
  uint32_t dwSize = sizeof(DDPIXELFORMAT);
  uint32_t dwFlags = 0;
  uint32_t dwFourCC = 0;
  uint32_t dwRGBBitCount = 0;
  uint32_t dwRBitMask = 0;
  uint32_t dwGBitMask = 0;
  uint32_t dwBBitMask = 0;
  uint32_t dwAlphaBitMask = 0;
};

struct DDSURFACEDESC2 {
  uint32_t dwSize = sizeof(DDSURFACEDESC2);
  uint32_t dwFlags = 0;
  uint32_t dwHeight = 0;
  uint32_t dwWidth = 0;
  int32_t lPitch = 0;
  DDPIXELFORMAT ddpfPixelFormat;
  uint32_t dwCaps = 0;
  void* lpSurface = nullptr;
};

// The caps record is read whole, as callers size it (380 bytes).
struct DDCAPS {
  uint32_t dwSize = sizeof(DDCAPS);
  uint32_t dwCaps = 0;
  uint32_t dwCaps2 = 0;
  uint32_t dwCKeyCaps = 0;
  uint32_t dwFXCaps = 0;
  uint32_t reserved[90] = {};
};
static_assert(sizeof(DDCAPS) == 380);

struct DDBLTFX {
  uint32_t dwSize = sizeof(DDBLTFX);
  uint32_t dwFillColor = 0;
};

class IDirectDrawClipper : public ComObject {
 public:
  HRESULT SetHWnd(uint32_t flags, NativeWindow window);
  NativeWindow Window() const { return window_; }

 private:
  friend class IDirectDraw7;
  IDirectDrawClipper() = default;
  NativeWindow window_ = nullptr;
};

class IDirectDrawSurface7 : public ComObject {
 public:
  // rect must be null (the whole surface).
  HRESULT Lock(const RECT* rect, DDSURFACEDESC2* desc, uint32_t flags, HANDLE event);
  HRESULT Unlock(const RECT* rect);
  HRESULT IsLost();
  HRESULT Restore();
  // Onto the primary surface dest is in screen coordinates; the window's
  // part is drawn and shown.
  HRESULT Blt(const RECT* dest, IDirectDrawSurface7* source, const RECT* sourceRect, uint32_t flags, const DDBLTFX* fx);
  HRESULT SetClipper(IDirectDrawClipper* clipper);
  HRESULT GetSurfaceDesc(DDSURFACEDESC2* desc);

  bool primary() const { return primary_; }
  // Blits onto the primary surface that reached the window (tests).
  int shownCount() const { return shown_; }

 private:
  friend class IDirectDraw7;
  IDirectDrawSurface7(bool primary, IDirect3DSurface9* pixels) : primary_(primary), pixels_(pixels) {}
  ~IDirectDrawSurface7() override;
  PixelBuffer windowPixels(RECT* screen);

  const bool primary_;
  IDirect3DSurface9* pixels_;  // off-screen surfaces
  IDirectDrawClipper* clipper_ = nullptr;
  std::unique_ptr<PresentTarget> target_;
  ScaleCache cache_;
  bool locked_ = false;
  int shown_ = 0;
};

class IDirectDraw7 : public ComObject {
 public:
  HRESULT GetCaps(DDCAPS* driver, DDCAPS* emulation);
  // codes null: *count receives the number of codes.
  HRESULT GetFourCCCodes(uint32_t* count, uint32_t* codes);
  HRESULT SetCooperativeLevel(NativeWindow window, uint32_t flags);
  HRESULT CreateSurface(DDSURFACEDESC2* desc, IDirectDrawSurface7** surface, void* outer);
  HRESULT CreateClipper(uint32_t flags, IDirectDrawClipper** clipper, void* outer);
  // The screen's size, 32 bits per pixel. desc->dwSize may be the shorter
  // DDSURFACEDESC record.
  HRESULT GetDisplayMode(DDSURFACEDESC2* desc);
  HRESULT RestoreAllSurfaces();

 private:
  friend HRESULT DirectDrawCreateEx(const Guid*, void**, const Guid&, void*);
  IDirectDraw7() = default;
  NativeWindow window_ = nullptr;
};

extern const Guid IID_IDirectDraw7;
HRESULT DirectDrawCreateEx(const Guid* device, void** out, const Guid& iid, void* outer);

}  // namespace vutil::platform
