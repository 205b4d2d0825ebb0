// The window end of the Direct3D and DirectDraw stand-ins: a BGRX buffer of
// the window's client size that put() shows. For an X window the buffer is
// the MIT-SHM image itself when the server has the extension (no copy before
// XShmPutImage), else an XImage over our own bytes for XPutImage; for a
// virtual window it is converted into the window's RGBA buffer. Surfaces
// that live in MIT-SHM segments of their own (SharedPixels) are shown
// straight from there, the server doing the copy a video card's blit would.
//
// Also the cached colour conversion every blit of the stand-ins goes through.
//
// Thread safety: one user at a time (the owning device or surface).
#pragma once

#include <cstdint>
#include <memory>

#include "standins/d3d9/d3d9.h"

struct SwsContext;

namespace vutil::platform {

// The pixels of a 32-bit surface in a MIT-SHM segment that the X server has
// attached, so that a PresentTarget can have the server copy them onto its
// window (show) instead of copying them into its buffer first.
class SharedPixels {
 public:
  // pitch bytes (a multiple of 4) per row; null without an X display that
  // has MIT-SHM at 32 bits per pixel, where surfaces keep plain memory.
  static std::unique_ptr<SharedPixels> create(int pitch, int height);
  ~SharedPixels();
  SharedPixels(const SharedPixels&) = delete;
  SharedPixels& operator=(const SharedPixels&) = delete;
  uint8_t* bits() const;
  // Waits until the server is done with a show of these pixels (a
  // PresentTarget's show only queues it, so that the next frame's work
  // runs while the server copies this one); at once when none is queued.
  // Whoever writes the pixels calls it first.
  void settle() const;

 private:
  friend class PresentTarget;
  struct Segment;
  explicit SharedPixels(std::unique_ptr<Segment> segment);
  std::unique_ptr<Segment> segment_;
};

class PresentTarget {
 public:
  explicit PresentTarget(NativeWindow window);
  ~PresentTarget();
  PresentTarget(const PresentTarget&) = delete;
  PresentTarget& operator=(const PresentTarget&) = delete;

  // A buffer of width x height BGRX pixels (kept while the size stays);
  // null when the window cannot take one.
  uint8_t* buffer(int width, int height);
  int pitch() const { return pitch_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // Shows the buffer; false when the window is gone or its size changed.
  bool put();
  // Shows the part of the buffer in area (an X window; a virtual window
  // takes the whole buffer).
  bool put(const RECT& area);
  // Has the server copy src of pixels to (x, y) of the window, without
  // waiting for it: pixels.settle() does, before they are written again.
  // false when put() does not go through MIT-SHM on the display that holds
  // pixels: the caller then copies into buffer() and puts.
  bool show(const SharedPixels& pixels, const RECT& src, int x, int y);
  // Whether put() uses MIT-SHM.
  bool sharedMemory() const;

 private:
  struct X11Image;
  void dropImage();
  bool putX11(int x, int y, int width, int height);

  NativeWindow window_;
  int width_ = 0;
  int height_ = 0;
  int pitch_ = 0;
  std::unique_ptr<X11Image> image_;
  std::unique_ptr<uint8_t[]> own_;
  std::unique_ptr<uint8_t[]> rgba_;
};

// One cached swscale context: get() re-creates it only when a size or format
// changes. Conversions from YUV assume BT.601 with limited range.
class ScaleCache {
 public:
  ScaleCache() = default;
  ~ScaleCache();
  ScaleCache(const ScaleCache&) = delete;
  ScaleCache& operator=(const ScaleCache&) = delete;
  SwsContext* get(int srcWidth, int srcHeight, int srcFormat, int dstWidth, int dstHeight, int dstFormat);

 private:
  SwsContext* context_ = nullptr;
};

// The FFmpeg pixel format of a surface format, -1 when there is none.
int surfacePixelFormat(D3DFORMAT format);

// Pixels laid out as a surface of format: luma or packed rows of pitch
// bytes, chroma planes after `height` rows.
struct PixelBuffer {
  uint8_t* bits = nullptr;
  int pitch = 0;
  int width = 0;
  int height = 0;
  D3DFORMAT format = D3DFMT_UNKNOWN;
};
PixelBuffer pixelsOf(IDirect3DSurface9* surface);

// Plane pointers and pitches starting at (x, y) (rounded down to even for
// subsampled formats).
void surfacePlanes(const PixelBuffer& pixels, int x, int y, uint8_t* planes[4], int pitches[4]);

// Converts and scales src's srcRect into dst's dstRect (both clipped to
// their buffers). false when a format has no conversion or a rect is empty.
// YUY2 to 32 bits at one size is converted directly, BT.601 limited range
// to within one level of the exact formula.
bool blitPixels(ScaleCache& cache, const PixelBuffer& src, const RECT& srcRect, const PixelBuffer& dst,
                const RECT& dstRect);
inline bool blitSurface(ScaleCache& cache, IDirect3DSurface9* src, const RECT& srcRect, IDirect3DSurface9* dst,
                        const RECT& dstRect) {
  return blitPixels(cache, pixelsOf(src), srcRect, pixelsOf(dst), dstRect);
}

// Fills rect of a 32-bit buffer with colour (BGRX in memory order).
void fillRect32(uint8_t* bits, int pitch, int width, int height, const RECT& rect, uint32_t colour);

}  // namespace vutil::platform
