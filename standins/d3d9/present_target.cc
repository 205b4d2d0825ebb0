#include "standins/d3d9/present_target.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace vutil::platform {

namespace {

int align64(int value) { return (value + 63) & ~63; }

// MIT-SHM attach failures come back as X errors; they only mean "use
// XPutImage", so they are swallowed while we try.
int ignoreXError(::Display*, XErrorEvent*) { return 0; }

}  // namespace

struct PresentTarget::X11Image {
  ::Display* display = nullptr;
  Window window = 0;
  GC gc = nullptr;
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  bool shared = false;
};

PresentTarget::PresentTarget(NativeWindow window) : window_(window) {}

PresentTarget::~PresentTarget() { dropImage(); }

void PresentTarget::dropImage() {
  if (image_) {
    X11Image& x = *image_;
    XLockDisplay(x.display);
    if (x.shared) {
      XShmDetach(x.display, &x.shm);
      XSync(x.display, False);
    }
    if (x.image != nullptr) {
      // The data is ours (shared segment or own_), not Xlib's to free.
      x.image->data = nullptr;
      XDestroyImage(x.image);
    }
    if (x.gc != nullptr) XFreeGC(x.display, x.gc);
    XUnlockDisplay(x.display);
    if (x.shared) shmdt(x.shm.shmaddr);
    image_.reset();
  }
  own_.reset();
  rgba_.reset();
  width_ = height_ = pitch_ = 0;
}

bool PresentTarget::sharedMemory() const { return image_ && image_->shared; }

uint8_t* PresentTarget::buffer(int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  if (width == width_ && height == height_) {
    if (image_) return reinterpret_cast<uint8_t*>(image_->shared ? image_->shm.shmaddr : image_->image->data);
    return own_.get();
  }
  dropImage();
  if (isX11Window(window_)) {
    auto* display = static_cast<::Display*>(x11Display());
    if (display == nullptr) return nullptr;
    auto x = std::make_unique<X11Image>();
    x->display = display;
    x->window = static_cast<Window>(reinterpret_cast<uintptr_t>(window_));
    XLockDisplay(display);
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    const int depth = DefaultDepth(display, screen);
    x->gc = XCreateGC(display, x->window, 0, nullptr);
    if (XShmQueryExtension(display)) {
      x->image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &x->shm,
                                 static_cast<unsigned>(width), static_cast<unsigned>(height));
      if (x->image != nullptr) {
        x->shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(x->image->bytes_per_line) * height, IPC_CREAT | 0600);
        if (x->shm.shmid >= 0) {
          x->shm.shmaddr = static_cast<char*>(shmat(x->shm.shmid, nullptr, 0));
          // Marked for removal now: the segment goes when both sides detach,
          // even if we crash.
          shmctl(x->shm.shmid, IPC_RMID, nullptr);
          if (x->shm.shmaddr != reinterpret_cast<char*>(-1)) {
            x->image->data = x->shm.shmaddr;
            x->shm.readOnly = False;
            XErrorHandler previous = XSetErrorHandler(ignoreXError);
            const Status attached = XShmAttach(display, &x->shm);
            XSync(display, False);
            XSetErrorHandler(previous);
            x->shared = attached != 0;
            if (!x->shared) shmdt(x->shm.shmaddr);
          }
        }
        if (!x->shared) {
          x->image->data = nullptr;
          XDestroyImage(x->image);
          x->image = nullptr;
        }
      }
    }
    if (!x->shared) {
      own_.reset(new uint8_t[static_cast<size_t>(width) * 4 * height]);
      x->image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0,
                              reinterpret_cast<char*>(own_.get()), static_cast<unsigned>(width),
                              static_cast<unsigned>(height), 32, width * 4);
    }
    XUnlockDisplay(display);
    if (x->image == nullptr) {
      if (x->gc != nullptr) XFreeGC(display, x->gc);
      own_.reset();
      return nullptr;
    }
    pitch_ = x->image->bytes_per_line;
    image_ = std::move(x);
    width_ = width;
    height_ = height;
    return reinterpret_cast<uint8_t*>(image_->image->data);
  }
  if (!isVirtualWindow(window_)) return nullptr;
  pitch_ = align64(width * 4);
  own_.reset(new uint8_t[static_cast<size_t>(pitch_) * height]());
  rgba_.reset(new uint8_t[static_cast<size_t>(width) * 4 * height]);
  width_ = width;
  height_ = height;
  return own_.get();
}

bool PresentTarget::put() {
  if (width_ == 0) return false;
  if (image_) {
    X11Image& x = *image_;
    XLockDisplay(x.display);
    if (x.shared) {
      XShmPutImage(x.display, x.window, x.gc, x.image, 0, 0, 0, 0, static_cast<unsigned>(width_),
                   static_cast<unsigned>(height_), False);
    } else {
      XPutImage(x.display, x.window, x.gc, x.image, 0, 0, 0, 0, static_cast<unsigned>(width_),
                static_cast<unsigned>(height_));
    }
    // The shared segment is rewritten by the next frame: the server must be
    // done reading it first.
    XSync(x.display, False);
    XUnlockDisplay(x.display);
    return true;
  }
  for (int y = 0; y < height_; ++y) {
    const uint8_t* in = own_.get() + static_cast<size_t>(y) * pitch_;
    uint8_t* out = rgba_.get() + static_cast<size_t>(y) * width_ * 4;
    for (int x = 0; x < width_; ++x, in += 4, out += 4) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      out[3] = 0xFF;
    }
  }
  return writeVirtualWindowPixels(window_, rgba_.get(), width_ * 4, width_, height_);
}

ScaleCache::~ScaleCache() { sws_freeContext(context_); }

SwsContext* ScaleCache::get(int srcWidth, int srcHeight, int srcFormat, int dstWidth, int dstHeight,
                            int dstFormat) {
  context_ = sws_getCachedContext(context_, srcWidth, srcHeight, static_cast<AVPixelFormat>(srcFormat), dstWidth,
                                  dstHeight, static_cast<AVPixelFormat>(dstFormat), SWS_BILINEAR, nullptr, nullptr,
                                  nullptr);
  return context_;
}

ScaleCache& ScaleCache::second() {
  if (!second_) second_ = std::make_unique<ScaleCache>();
  return *second_;
}

uint8_t* ScaleCache::scratch(size_t bytes) {
  if (bytes > scratchBytes_) {
    scratch_.reset(new uint8_t[bytes]);
    scratchBytes_ = bytes;
  }
  return scratch_.get();
}

int surfacePixelFormat(D3DFORMAT format) {
  switch (format) {
    case kFourccNV12:
      return AV_PIX_FMT_NV12;
    case kFourccYV12:
    case kFourccIYUV:
      return AV_PIX_FMT_YUV420P;
    case kFourccYUY2:
      return AV_PIX_FMT_YUYV422;
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8R8G8B8:
    case kFourccBGRA:
      return AV_PIX_FMT_BGRA;
    default:
      return -1;
  }
}

PixelBuffer pixelsOf(IDirect3DSurface9* surface) {
  return {surface->Bits(), surface->Pitch(), static_cast<int>(surface->Width()), static_cast<int>(surface->Height()),
          surface->Format()};
}

void surfacePlanes(const PixelBuffer& pixels, int x, int y, uint8_t* planes[4], int pitches[4]) {
  for (int i = 0; i < 4; ++i) {
    planes[i] = nullptr;
    pitches[i] = 0;
  }
  uint8_t* bits = pixels.bits;
  const int pitch = pixels.pitch;
  const size_t rows = static_cast<size_t>(pixels.height);
  switch (pixels.format) {
    case kFourccNV12:
      x &= ~1;
      y &= ~1;
      planes[0] = bits + static_cast<size_t>(y) * pitch + x;
      planes[1] = bits + rows * pitch + static_cast<size_t>(y / 2) * pitch + x;
      pitches[0] = pitches[1] = pitch;
      break;
    case kFourccYV12:
    case kFourccIYUV: {
      x &= ~1;
      y &= ~1;
      const int half = pitch / 2;
      uint8_t* first = bits + rows * pitch;
      uint8_t* second = first + (rows + 1) / 2 * half;
      const size_t offset = static_cast<size_t>(y / 2) * half + x / 2;
      planes[0] = bits + static_cast<size_t>(y) * pitch + x;
      // YV12 keeps V before U; swscale's planar order is Y, U, V.
      const bool vFirst = pixels.format == kFourccYV12;
      planes[1] = (vFirst ? second : first) + offset;
      planes[2] = (vFirst ? first : second) + offset;
      pitches[0] = pitch;
      pitches[1] = pitches[2] = half;
      break;
    }
    case kFourccYUY2:
      x &= ~1;
      planes[0] = bits + static_cast<size_t>(y) * pitch + x * 2;
      pitches[0] = pitch;
      break;
    default:
      planes[0] = bits + static_cast<size_t>(y) * pitch + x * 4;
      pitches[0] = pitch;
      break;
  }
}

namespace {

RECT clipTo(const RECT& r, const PixelBuffer& p) {
  return RECT{std::max(0, r.left), std::max(0, r.top), std::min(p.width, r.right), std::min(p.height, r.bottom)};
}

bool is32(int format) { return format == AV_PIX_FMT_BGRA; }

}  // namespace

bool blitPixels(ScaleCache& cache, const PixelBuffer& src, const RECT& srcRect, const PixelBuffer& dst,
                const RECT& dstRect) {
  const int srcFormat = surfacePixelFormat(src.format);
  const int dstFormat = surfacePixelFormat(dst.format);
  if (srcFormat < 0 || dstFormat < 0 || src.bits == nullptr || dst.bits == nullptr) return false;
  const RECT s = clipTo(srcRect, src);
  const RECT d = clipTo(dstRect, dst);
  if (s.Empty() || d.Empty()) return false;
  uint8_t* sp[4];
  int ss[4];
  uint8_t* dp[4];
  int ds[4];
  surfacePlanes(src, s.left, s.top, sp, ss);
  surfacePlanes(dst, d.left, d.top, dp, ds);
  if (is32(srcFormat) && is32(dstFormat) && s.Width() == d.Width() && s.Height() == d.Height()) {
    // Same size, same layout: rows are copied as they are.
    for (int y = 0; y < s.Height(); ++y) {
      std::memcpy(dp[0] + static_cast<size_t>(y) * ds[0], sp[0] + static_cast<size_t>(y) * ss[0],
                  static_cast<size_t>(s.Width()) * 4);
    }
    return true;
  }
  if (srcFormat == AV_PIX_FMT_YUYV422 && is32(dstFormat) && s.Width() == d.Width() && s.Height() == d.Height()) {
    // Packed 4:2:2 to RGB has no fast path in swscale; unpacking to planar
    // 4:2:2 and converting that takes two of its quick unscaled ones.
    const int w = s.Width();
    const int h = s.Height();
    const int lumaPitch = (w + 63) & ~63;
    const int chromaPitch = ((w + 1) / 2 + 63) & ~63;
    uint8_t* planar = cache.scratch(static_cast<size_t>(lumaPitch + 2 * chromaPitch) * h);
    uint8_t* mid[4] = {planar, planar + static_cast<size_t>(lumaPitch) * h,
                       planar + static_cast<size_t>(lumaPitch + chromaPitch) * h, nullptr};
    const int midPitch[4] = {lumaPitch, chromaPitch, chromaPitch, 0};
    SwsContext* unpack = cache.get(w, h, srcFormat, w, h, AV_PIX_FMT_YUV422P);
    SwsContext* convert = cache.second().get(w, h, AV_PIX_FMT_YUV422P, w, h, dstFormat);
    if (unpack == nullptr || convert == nullptr) return false;
    return sws_scale(unpack, sp, ss, 0, h, mid, midPitch) > 0 && sws_scale(convert, mid, midPitch, 0, h, dp, ds) > 0;
  }
  SwsContext* context = cache.get(s.Width(), s.Height(), srcFormat, d.Width(), d.Height(), dstFormat);
  if (context == nullptr) return false;
  return sws_scale(context, sp, ss, 0, s.Height(), dp, ds) > 0;
}

void fillRect32(uint8_t* bits, int pitch, int width, int height, const RECT& rect, uint32_t colour) {
  const int left = std::max(0, rect.left);
  const int right = std::min(width, rect.right);
  const int top = std::max(0, rect.top);
  const int bottom = std::min(height, rect.bottom);
  if (left >= right) return;
  for (int y = top; y < bottom; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(bits + static_cast<size_t>(y) * pitch);
    std::fill(row + left, row + right, colour);
  }
}

}  // namespace vutil::platform
