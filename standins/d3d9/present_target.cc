#include "standins/d3d9/present_target.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZEL_X86_VECTORS 1
#endif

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

// A MIT-SHM image of width x height in the screen's default format, its
// segment attached by the server; false when the server has no MIT-SHM or
// will not attach. The display is locked by the caller.
bool attachSharedImage(::Display* display, int width, int height, XImage** out, XShmSegmentInfo* shm) {
  if (!XShmQueryExtension(display)) return false;
  const int screen = DefaultScreen(display);
  XImage* image =
      XShmCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                      ZPixmap, nullptr, shm, static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (image == nullptr) return false;
  bool attached = false;
  shm->shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * height, IPC_CREAT | 0600);
  if (shm->shmid >= 0) {
    shm->shmaddr = static_cast<char*>(shmat(shm->shmid, nullptr, 0));
    // Marked for removal now: the segment goes when both sides detach, even
    // if we crash.
    shmctl(shm->shmid, IPC_RMID, nullptr);
    if (shm->shmaddr != reinterpret_cast<char*>(-1)) {
      image->data = shm->shmaddr;
      shm->readOnly = False;
      XErrorHandler previous = XSetErrorHandler(ignoreXError);
      attached = XShmAttach(display, shm) != 0;
      XSync(display, False);
      XSetErrorHandler(previous);
      if (!attached) shmdt(shm->shmaddr);
    }
  }
  if (!attached) {
    image->data = nullptr;
    XDestroyImage(image);
    return false;
  }
  *out = image;
  return true;
}

// The display is locked by the caller.
void detachSharedImage(::Display* display, XImage* image, XShmSegmentInfo* shm) {
  XShmDetach(display, shm);
  XSync(display, False);
  // The data is the segment, not Xlib's to free.
  image->data = nullptr;
  XDestroyImage(image);
  shmdt(shm->shmaddr);
}

}  // namespace

struct SharedPixels::Segment {
  ::Display* display = nullptr;
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  // A show of the pixels is queued and not known to be done, as request
  // shownRequest of the display.
  bool shown = false;
  unsigned long shownRequest = 0;
};

SharedPixels::SharedPixels(std::unique_ptr<Segment> segment) : segment_(std::move(segment)) {}

SharedPixels::~SharedPixels() {
  XLockDisplay(segment_->display);
  detachSharedImage(segment_->display, segment_->image, &segment_->shm);
  XUnlockDisplay(segment_->display);
}

uint8_t* SharedPixels::bits() const { return reinterpret_cast<uint8_t*>(segment_->shm.shmaddr); }

void SharedPixels::settle() const {
  if (!segment_->shown) return;
  XLockDisplay(segment_->display);
  // Any reply since (a window query of the next frame, say) says the
  // server is past the show already.
  if (LastKnownRequestProcessed(segment_->display) < segment_->shownRequest) XSync(segment_->display, False);
  XUnlockDisplay(segment_->display);
  segment_->shown = false;
}

std::unique_ptr<SharedPixels> SharedPixels::create(int pitch, int height) {
  if (pitch <= 0 || pitch % 4 != 0 || height <= 0) return nullptr;
  auto* display = static_cast<::Display*>(x11Display());
  if (display == nullptr) return nullptr;
  auto segment = std::make_unique<Segment>();
  segment->display = display;
  XLockDisplay(display);
  bool ok = attachSharedImage(display, pitch / 4, height, &segment->image, &segment->shm);
  // The surface's rows must be the image's rows, BGRX.
  if (ok && (segment->image->bits_per_pixel != 32 || segment->image->bytes_per_line != pitch)) {
    detachSharedImage(display, segment->image, &segment->shm);
    ok = false;
  }
  XUnlockDisplay(display);
  if (!ok) return nullptr;
  return std::unique_ptr<SharedPixels>(new SharedPixels(std::move(segment)));
}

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
      detachSharedImage(x.display, x.image, &x.shm);
    } else if (x.image != nullptr) {
      // The data is own_, not Xlib's to free.
      x.image->data = nullptr;
      XDestroyImage(x.image);
    }
    if (x.gc != nullptr) XFreeGC(x.display, x.gc);
    XUnlockDisplay(x.display);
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
    x->gc = XCreateGC(display, x->window, 0, nullptr);
    x->shared = attachSharedImage(display, width, height, &x->image, &x->shm);
    if (!x->shared) {
      const int screen = DefaultScreen(display);
      own_.reset(new uint8_t[static_cast<size_t>(width) * 4 * height]);
      x->image =
          XCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                       ZPixmap, 0, reinterpret_cast<char*>(own_.get()), static_cast<unsigned>(width),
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

bool PresentTarget::putX11(int x, int y, int width, int height) {
  X11Image& image = *image_;
  XLockDisplay(image.display);
  if (image.shared) {
    XShmPutImage(image.display, image.window, image.gc, image.image, x, y, x, y, static_cast<unsigned>(width),
                 static_cast<unsigned>(height), False);
  } else {
    XPutImage(image.display, image.window, image.gc, image.image, x, y, x, y, static_cast<unsigned>(width),
              static_cast<unsigned>(height));
  }
  // The shared segment is rewritten by the next frame: the server must be
  // done reading it first.
  XSync(image.display, False);
  XUnlockDisplay(image.display);
  return true;
}

bool PresentTarget::put(const RECT& area) {
  if (width_ == 0) return false;
  if (!image_) return put();
  const RECT a{std::max(0, area.left), std::max(0, area.top), std::min(width_, area.right),
               std::min(height_, area.bottom)};
  return a.Empty() || putX11(a.left, a.top, a.Width(), a.Height());
}

bool PresentTarget::show(const SharedPixels& pixels, const RECT& src, int x, int y) {
  if (width_ == 0 || !image_ || !image_->shared || pixels.segment_->display != image_->display) return false;
  SharedPixels::Segment& from = *pixels.segment_;
  const RECT s{std::max(0, src.left), std::max(0, src.top), std::min(from.image->width, src.right),
               std::min(from.image->height, src.bottom)};
  if (s.Empty()) return true;
  X11Image& to = *image_;
  XLockDisplay(to.display);
  from.shownRequest = NextRequest(to.display);
  XShmPutImage(to.display, to.window, to.gc, from.image, s.left, s.top, x + s.left - src.left, y + s.top - src.top,
               static_cast<unsigned>(s.Width()), static_cast<unsigned>(s.Height()), False);
  // Sent, not waited for: the next frame decodes and converts while the
  // server copies, and whoever writes the surface next settles it first.
  XFlush(to.display);
  XUnlockDisplay(to.display);
  from.shown = true;
  return true;
}

bool PresentTarget::put() {
  if (width_ == 0) return false;
  if (image_) return putX11(0, 0, width_, height_);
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

SwsContext* ScaleCache::get(int srcWidth, int srcHeight, int srcFormat, int dstWidth, int dstHeight, int dstFormat) {
  context_ =
      sws_getCachedContext(context_, srcWidth, srcHeight, static_cast<AVPixelFormat>(srcFormat), dstWidth, dstHeight,
                           static_cast<AVPixelFormat>(dstFormat), SWS_BILINEAR, nullptr, nullptr, nullptr);
  return context_;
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

// YUY2 to BGRX, BT.601 limited range, in 16-bit fixed point with three
// fraction bits: luma is Y * 256 times 1.164 * 8 * 256 in the high half of an
// unsigned multiply, chroma (C - 128) * 256 times each coefficient * 2048 in
// the high half of a signed one; the luma offset and the rounding half are
// one constant. Every path computes exactly this, so the vector loops and
// the scalar tail give the same pixels, within one level of the exact
// formula.
constexpr int kLumaGain = 2384;     // 1.164
constexpr int kLumaBias = 4 - 149;  // half, less 16 * 1.164 * 8
constexpr int kRedFromV = 3269;     // 1.596
constexpr int kGreenFromU = 803;    // 0.392
constexpr int kGreenFromV = 1665;   // 0.813
constexpr int kBlueFromU = 4131;    // 2.017

int highHalf(int a, int b) { return (a * b) >> 16; }

uint8_t toByte(int eighths) { return static_cast<uint8_t>(std::clamp(eighths >> 3, 0, 255)); }

// count (1 or 2) pixels of one Y0 U Y1 V group.
void yuy2PairToBgrx(const uint8_t* in, uint8_t* out, int count) {
  const int u = (in[1] - 128) * 256;
  const int v = (in[3] - 128) * 256;
  const int red = highHalf(v, kRedFromV);
  const int green = -highHalf(u, kGreenFromU) - highHalf(v, kGreenFromV);
  const int blue = highHalf(u, kBlueFromU);
  for (int i = 0; i < count; ++i, out += 4) {
    const int y = highHalf(in[2 * i] * 256, kLumaGain) + kLumaBias;
    out[0] = toByte(y + blue);
    out[1] = toByte(y + green);
    out[2] = toByte(y + red);
    out[3] = 0xFF;
  }
}

void yuy2RowScalar(const uint8_t* in, uint8_t* out, int width) {
  for (int x = 0; x < width; x += 2) yuy2PairToBgrx(in + 2 * x, out + 4 * x, std::min(2, width - x));
}

#if defined(ZEL_X86_VECTORS)
// Sixteen pixels a step with SSE2 (every x86-64).
int yuy2RowSse2(const uint8_t* in, uint8_t* out, int width) {
  const __m128i highBytes = _mm_set1_epi16(static_cast<short>(0xFF00));
  const __m128i signBit = _mm_set1_epi16(static_cast<short>(0x8000));
  const __m128i alpha = _mm_set1_epi8(static_cast<char>(0xFF));
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    __m128i channels[2][3];  // blue, green, red of pixels 0-7 and 8-15
    for (int h = 0; h < 2; ++h) {
      // 16-bit lanes of (Y, C): Y * 256 and (C - 128) * 256.
      const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * x + 16 * h));
      const __m128i y = _mm_add_epi16(_mm_mulhi_epu16(_mm_slli_epi16(group, 8), _mm_set1_epi16(kLumaGain)),
                                      _mm_set1_epi16(kLumaBias));
      // U0 V0 U1 V1 ..., each chroma sample then doubled for its two pixels.
      const __m128i uv = _mm_xor_si128(_mm_and_si128(group, highBytes), signBit);
      const __m128i u = _mm_shufflehi_epi16(_mm_shufflelo_epi16(uv, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
      const __m128i v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(uv, _MM_SHUFFLE(3, 3, 1, 1)), _MM_SHUFFLE(3, 3, 1, 1));
      channels[h][0] = _mm_srai_epi16(_mm_add_epi16(y, _mm_mulhi_epi16(u, _mm_set1_epi16(kBlueFromU))), 3);
      channels[h][1] = _mm_srai_epi16(_mm_sub_epi16(_mm_sub_epi16(y, _mm_mulhi_epi16(u, _mm_set1_epi16(kGreenFromU))),
                                                    _mm_mulhi_epi16(v, _mm_set1_epi16(kGreenFromV))),
                                      3);
      channels[h][2] = _mm_srai_epi16(_mm_add_epi16(y, _mm_mulhi_epi16(v, _mm_set1_epi16(kRedFromV))), 3);
    }
    const __m128i b = _mm_packus_epi16(channels[0][0], channels[1][0]);
    const __m128i g = _mm_packus_epi16(channels[0][1], channels[1][1]);
    const __m128i r = _mm_packus_epi16(channels[0][2], channels[1][2]);
    const __m128i bgLow = _mm_unpacklo_epi8(b, g);
    const __m128i bgHigh = _mm_unpackhi_epi8(b, g);
    const __m128i raLow = _mm_unpacklo_epi8(r, alpha);
    const __m128i raHigh = _mm_unpackhi_epi8(r, alpha);
    auto* o = reinterpret_cast<__m128i*>(out + 4 * x);
    _mm_storeu_si128(o, _mm_unpacklo_epi16(bgLow, raLow));
    _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(bgLow, raLow));
    _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(bgHigh, raHigh));
    _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(bgHigh, raHigh));
  }
  return x;
}

// Blue, green and red of sixteen pixels (eight groups), in 128-bit halves of
// eight pixels each; as the SSE2 step, with byte shuffles for the doubling.
__attribute__((target("avx2"), always_inline)) inline void yuy2ChannelsAvx2(__m256i group, __m256i channels[3]) {
  const __m256i y = _mm256_add_epi16(_mm256_mulhi_epu16(_mm256_slli_epi16(group, 8), _mm256_set1_epi16(kLumaGain)),
                                     _mm256_set1_epi16(kLumaBias));
  const __m256i uv = _mm256_xor_si256(_mm256_and_si256(group, _mm256_set1_epi16(static_cast<short>(0xFF00))),
                                      _mm256_set1_epi16(static_cast<short>(0x8000)));
  const __m256i doubleU = _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13, 0, 1, 0, 1, 4, 5, 4, 5,
                                           8, 9, 8, 9, 12, 13, 12, 13);
  const __m256i doubleV = _mm256_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15, 2, 3, 2, 3, 6, 7, 6,
                                           7, 10, 11, 10, 11, 14, 15, 14, 15);
  const __m256i u = _mm256_shuffle_epi8(uv, doubleU);
  const __m256i v = _mm256_shuffle_epi8(uv, doubleV);
  channels[0] = _mm256_srai_epi16(_mm256_add_epi16(y, _mm256_mulhi_epi16(u, _mm256_set1_epi16(kBlueFromU))), 3);
  channels[1] =
      _mm256_srai_epi16(_mm256_sub_epi16(_mm256_sub_epi16(y, _mm256_mulhi_epi16(u, _mm256_set1_epi16(kGreenFromU))),
                                         _mm256_mulhi_epi16(v, _mm256_set1_epi16(kGreenFromV))),
                        3);
  channels[2] = _mm256_srai_epi16(_mm256_add_epi16(y, _mm256_mulhi_epi16(v, _mm256_set1_epi16(kRedFromV))), 3);
}

// Thirty-two pixels a step, where the processor has AVX2.
__attribute__((target("avx2"))) int yuy2RowAvx2(const uint8_t* in, uint8_t* out, int width) {
  const __m256i alpha = _mm256_set1_epi8(static_cast<char>(0xFF));
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    __m256i first[3];
    __m256i second[3];
    yuy2ChannelsAvx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * x)), first);
    yuy2ChannelsAvx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * x + 32)), second);
    // Packing and unpacking stay within 128-bit lanes: q0 holds pixels 0-3
    // and 8-11, q1 4-7 and 12-15, q2 16-19 and 24-27, q3 20-23 and 28-31.
    const __m256i b = _mm256_packus_epi16(first[0], second[0]);
    const __m256i g = _mm256_packus_epi16(first[1], second[1]);
    const __m256i r = _mm256_packus_epi16(first[2], second[2]);
    const __m256i bgLow = _mm256_unpacklo_epi8(b, g);
    const __m256i bgHigh = _mm256_unpackhi_epi8(b, g);
    const __m256i raLow = _mm256_unpacklo_epi8(r, alpha);
    const __m256i raHigh = _mm256_unpackhi_epi8(r, alpha);
    const __m256i q0 = _mm256_unpacklo_epi16(bgLow, raLow);
    const __m256i q1 = _mm256_unpackhi_epi16(bgLow, raLow);
    const __m256i q2 = _mm256_unpacklo_epi16(bgHigh, raHigh);
    const __m256i q3 = _mm256_unpackhi_epi16(bgHigh, raHigh);
    auto* o = reinterpret_cast<__m256i*>(out + 4 * x);
    _mm256_storeu_si256(o, _mm256_permute2x128_si256(q0, q1, 0x20));
    _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(q0, q1, 0x31));
    _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(q2, q3, 0x20));
    _mm256_storeu_si256(o + 3, _mm256_permute2x128_si256(q2, q3, 0x31));
  }
  return x;
}

bool cpuHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}
#endif

void convertYuy2ToBgrx(const uint8_t* in, int inPitch, uint8_t* out, int outPitch, int width, int height) {
#if defined(ZEL_X86_VECTORS)
  static const bool avx2 = cpuHasAvx2();
#endif
  for (int row = 0; row < height; ++row) {
    const uint8_t* from = in + static_cast<size_t>(row) * inPitch;
    uint8_t* to = out + static_cast<size_t>(row) * outPitch;
    int done = 0;
#if defined(ZEL_X86_VECTORS)
    done = avx2 ? yuy2RowAvx2(from, to, width) : 0;
    done += yuy2RowSse2(from + 2 * done, to + 4 * done, width - done);
#endif
    yuy2RowScalar(from + 2 * done, to + 4 * done, width - done);
  }
}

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
    // swscale has no unscaled converter from packed 4:2:2 to RGB: its general
    // path is several times slower than this one pass.
    convertYuy2ToBgrx(sp[0], ss[0], dp[0], ds[0], s.Width(), s.Height());
    return true;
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
