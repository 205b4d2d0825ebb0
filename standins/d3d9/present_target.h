// The window end of the Direct3D and DirectDraw stand-ins: a BGRX buffer of
// the window's client size that put() shows. For an X window the buffer is
// the MIT-SHM image itself when the server has the extension (no copy before
// XShmPutImage), else an XImage over our own bytes for XPutImage; for a
// virtual window it is converted into the window's RGBA buffer.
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
  // Whether put() uses MIT-SHM.
  bool sharedMemory() const;

 private:
  struct X11Image;
  void dropImage();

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
  // A second context and a scratch picture, for conversions that are
  // quicker in two unscaled steps than in swscale's general path.
  ScaleCache& second();
  uint8_t* scratch(size_t bytes);

 private:
  SwsContext* context_ = nullptr;
  std::unique_ptr<ScaleCache> second_;
  std::unique_ptr<uint8_t[]> scratch_;
  size_t scratchBytes_ = 0;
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
bool blitPixels(ScaleCache& cache, const PixelBuffer& src, const RECT& srcRect, const PixelBuffer& dst,
                const RECT& dstRect);
inline bool blitSurface(ScaleCache& cache, IDirect3DSurface9* src, const RECT& srcRect, IDirect3DSurface9* dst,
                        const RECT& dstRect) {
  return blitPixels(cache, pixelsOf(src), srcRect, pixelsOf(dst), dstRect);
}

// Fills rect of a 32-bit buffer with colour (BGRX in memory order).
void fillRect32(uint8_t* bits, int pitch, int width, int height, const RECT& rect, uint32_t colour);

}  // namespace vutil::platform
