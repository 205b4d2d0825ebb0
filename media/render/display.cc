/*
 * Carries the window side of video drawing: it turns frame size, window size, scale mode, zoom and
 * pan into source and destination rectangles, and runs a frame through begin, upload and present.
 * The view is an offset and a scale per axis, as fractions of the client area: computeScaleView
 * fits the picture, zoomAt and mouse drags change it, and applyView converts it into the
 * rectangles given to setSourceRect. Changes to the view are copied by publishView under a lock,
 * and windowToFramePoint works from that copy. The DWM entry points are process-wide and stay null
 * until loadDwmApi finds them, so their users test for null first.
 */
#include "media/render/display.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/symbol_table.h"
#include "standins/dwm/dwm_api.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace vmedia::render {

namespace {

using vutil::platform::DwmGetCompositionTimingInfoFunction;
using vutil::platform::DwmIsCompositionEnabledFunction;
using vutil::platform::DwmPresentParameters;
using vutil::platform::DwmSetPresentParametersFunction;
using vutil::platform::DwmTimingInfo;

// Written by every back-end's init with the same values, read by presents.
std::atomic<DwmIsCompositionEnabledFunction*> gIsCompositionEnabled{nullptr};
std::atomic<DwmGetCompositionTimingInfoFunction*> gGetCompositionTimingInfo{nullptr};
std::atomic<DwmSetPresentParametersFunction*> gSetPresentParameters{nullptr};

// A fraction of a size in pixels. A view built from a zero-size window can
// hold infinities; those give an empty rectangle, which back-ends refuse,
// instead of an out-of-range conversion.
int32_t fractionToPixels(double fraction, int size) {
  // Truncates towards zero: 0.3 of 1001 pixels is 300.3 and gives 300. The finite test must come
  // before the clamp, since a NaN would pass through std::clamp unchanged.
  double v = fraction * size;
  if (!std::isfinite(v)) return 0;
  v = std::clamp(v, -2147483648.0, 2147483647.0);
  return static_cast<int32_t>(v);
}

}  // namespace

// Returns 0 only when all three functions are found. Each lookup is stored before it is tested, so
// a missing function leaves null in its global, and the search ends at the first one missing.
int loadDwmApi() {
  vutil::platform::loadDwmLibrary();
  auto& table = vutil::platform::SymbolTable::Instance();
  if (!table.HasLibrary(vutil::platform::kDwmApiLibrary)) return -1;
  auto* enabled = table.FindFunction<DwmIsCompositionEnabledFunction>(vutil::platform::kDwmApiLibrary,
                                                                      vutil::platform::kDwmIsCompositionEnabledName);
  gIsCompositionEnabled.store(enabled);
  if (enabled == nullptr) return -1;
  auto* timing = table.FindFunction<DwmGetCompositionTimingInfoFunction>(
      vutil::platform::kDwmApiLibrary, vutil::platform::kDwmGetCompositionTimingInfoName);
  gGetCompositionTimingInfo.store(timing);
  if (timing == nullptr) return -1;
  auto* present = table.FindFunction<DwmSetPresentParametersFunction>(vutil::platform::kDwmApiLibrary,
                                                                      vutil::platform::kDwmSetPresentParametersName);
  gSetPresentParameters.store(present);
  return present == nullptr ? -1 : 0;
}

// The size query may fail without failing init; the client size then keeps its earlier value.
int Display::init(vutil::platform::NativeWindow window) {
  window_ = window;
  surfaceFormat_ = 0;
  refreshClientSize();
  publishView();
  return 0;
}

bool Display::refreshClientSize() {
  vutil::platform::WindowRect rect;
  if (!vutil::platform::getClientRect(window_, &rect)) return false;
  clientWidth_ = rect.Width();
  clientHeight_ = rect.Height();
  return true;
}

// A frame whose size differs from the source rectangle goes through resize first: with a rectangle
// of 0,0 to 1920,1080, a 1280x720 frame calls resize(1280, 720). Only -1 from begin stops the
// frame, while any non-zero value from upload does.
int Display::displayFrame(Frame* frame) {
  if (frame == nullptr) return -1;
  if (frame->Width() + sourceRect_.left != sourceRect_.right ||
      frame->Height() + sourceRect_.top != sourceRect_.bottom) {
    resize(frame->Width(), frame->Height());
  }
  if (begin() == -1) return -1;
  if (upload(frame) != 0) return -1;
  return present();
}

void Display::uninit() {
  if (auto* set = gSetPresentParameters.load()) {
    // Queued presentation off for the window.
    DwmPresentParameters params{};
    params.size = sizeof params;
    set(window_, &params);
  }
  inputFormats_.clear();
  outputFormats_.clear();
}

// Draws the queue's kept frame again, so a changed view shows without a new frame. The queue stays
// locked until the draw ends because kept is a bare pointer into it. The result is -1 only without
// a frame source; having no kept frame, or failing to draw it, still gives 0.
int Display::redraw() {
  if (!frameSource_) return -1;
  frameSource_->Lock();
  Frame* kept = frameSource_->PeekKept();
  if (kept != nullptr) displayFrame(kept);
  frameSource_->Unlock();
  return 0;
}

void Display::setDisplayMode(int) {}

void Display::setFrameSource(const std::shared_ptr<FrameQueue>& queue) { frameSource_ = queue; }

int Display::setTransformType(const int&) { return -2; }

void Display::setCruise(int) {}

void Display::setDisplayInfo(std::shared_ptr<DisplayInfo>) {}

void Display::queryDisplayParam(std::shared_ptr<DisplayParam>) {}

bool Display::setDrawRects(const std::vector<DrawRectInfo>&) { return false; }

int Display::setSurfaceFormat(uint32_t code) {
  surfaceFormat_ = code;
  return 0;
}

// These defaults do nothing and report success, so displayFrame passes through any step left as it
// is here.
int Display::resize(int, int) { return 0; }
int Display::begin() { return 0; }
int Display::upload(Frame*) { return 0; }
int Display::present() { return 0; }
int Display::setSourceRect(const ViewRects&) { return 0; }

// Returns 0 for found and -1 for not found, so the result must not be tested as a bool.
int Display::hasFormat(bool output, uint32_t code) const {
  const std::vector<uint32_t>& list = output ? outputFormats_ : inputFormats_;
  return std::find(list.begin(), list.end(), code) != list.end() ? 0 : -1;
}

// Returns 0 only when a DWM call fails; missing functions and composition being off both count as
// success. The parameters are set once, and composition going off clears the flag so that they are
// set again when it returns.
int Display::updatePresentParameters() {
  auto* enabled = gIsCompositionEnabled.load();
  if (enabled == nullptr) return 1;
  int32_t on = 0;
  if (enabled(&on) < 0) return 0;
  if (on == 0) {
    presentParametersSet_ = false;
    return 1;
  }
  auto* timing = gGetCompositionTimingInfo.load();
  auto* set = gSetPresentParameters.load();
  if (presentParametersSet_ || timing == nullptr || set == nullptr) return 1;
  DwmTimingInfo info{};
  info.size = sizeof info;
  if (timing(nullptr, &info) < 0) return 0;
  DwmPresentParameters params{};
  params.size = sizeof params;
  params.queue = 1;
  // Queued presentation starts at the refresh after the one just reported.
  params.refreshStart = info.refreshCount + 1;
  params.bufferCount = 4;
  params.useSourceRate = 0;
  params.refreshesPerFrame = 1;
  params.sampling = 0;
  if (set(window_, &params) < 0) return 0;
  presentParametersSet_ = true;
  return 1;
}

PixelRect Display::sourceRectPixels(const ViewRects& view, int width, int height) {
  return {fractionToPixels(view.srcLeft, width), fractionToPixels(view.srcTop, height),
          fractionToPixels(view.srcRight, width), fractionToPixels(view.srcBottom, height)};
}

PixelRect Display::destRectPixels(const ViewRects& view, int width, int height) {
  return {fractionToPixels(view.dstLeft, width), fractionToPixels(view.dstTop, height),
          fractionToPixels(view.dstRight, width), fractionToPixels(view.dstBottom, height)};
}

// Fits the picture afresh, dropping zoom and pan. A 16:9 picture in a 1000x1000 window has r = 1
// below 1.778, so scaleY_ is 0.5625 and offsetY_ 0.21875, leaving equal bars above and below.
void Display::computeScaleView() {
  zoomLevel_ = 0;
  vutil::platform::WindowRect rect;
  vutil::platform::getClientRect(window_, &rect);
  const double w = rect.Width();
  const double h = rect.Height();
  const double srcW = sourceRect_.right - sourceRect_.left;
  const double srcH = sourceRect_.bottom - sourceRect_.top;
  if (scaleMode_ == kScaleFrameAspect && srcH != 0) aspectRatio_ = srcW / srcH;
  if (scaleMode_ == kScaleNative) {
    if (srcW != 0 && srcH != 0) {
      nativeSizeActive_ = true;
      // Native size may exceed the window: a 3840 wide source in a 1920 wide window gives scale 2
      // and offset -0.5, which centres it with both sides cut off.
      scaleX_ = srcW / w;
      scaleY_ = srcH / h;
      offsetX_ = (1 - scaleX_) * 0.5;
      offsetY_ = (1 - scaleY_) * 0.5;
    }
  } else {
    const double r = w / h;
    if (scaleMode_ == kScaleFill || std::fabs(aspectRatio_ - r) < 1e-6) {
      offsetX_ = 0;
      offsetY_ = 0;
      scaleX_ = 1;
      scaleY_ = 1;
    } else if (r < aspectRatio_) {
      scaleY_ = r / aspectRatio_;
      offsetY_ = (1 - scaleY_) * 0.5;
      scaleX_ = 1;
      offsetX_ = 0;
    } else if (r > aspectRatio_) {
      scaleY_ = 1;
      offsetY_ = 0;
      scaleX_ = aspectRatio_ / r;
      offsetX_ = (1 - scaleX_) * 0.5;
    }
  }
  publishView();
}

// Outside native size, an axis that fits is centred, and one larger than the window is held
// between 1 - scale and 0 so that no gap opens at an edge.
int Display::applyView() {
  if (!nativeSizeActive_) {
    auto centreOrClamp = [](double scale, double& offset) {
      if (scale <= 1) {
        offset = (1 - scale) * 0.5;
      } else {
        offset = std::clamp(offset, 1 - scale, 0.0);
      }
    };
    centreOrClamp(scaleX_, offsetX_);
    centreOrClamp(scaleY_, offsetY_);
  }
  ViewRects rects;
  // The part of the picture outside the window is cut from the source. With scale 2 and offset
  // -0.5 the source runs from 0.25 to 0.75 and the destination from 0 to 1.
  rects.srcLeft = (std::max(offsetX_, 0.0) - offsetX_) / scaleX_;
  rects.srcTop = (std::max(offsetY_, 0.0) - offsetY_) / scaleY_;
  rects.srcRight = std::min(1 - offsetX_, scaleX_) / scaleX_;
  rects.srcBottom = std::min(1 - offsetY_, scaleY_) / scaleY_;
  rects.dstLeft = std::max(offsetX_, 0.0);
  rects.dstTop = std::max(offsetY_, 0.0);
  rects.dstRight = std::min(1.0, offsetX_ + scaleX_);
  rects.dstBottom = std::min(1.0, offsetY_ + scaleY_);
  publishView();
  return setSourceRect(rects) == -1 ? -1 : 0;
}

// Each step scales by 1.1, and the factor comes from the clamped level, so steps beyond the limits
// have no effect. Zooming out at level 0 is ignored.
void Display::zoomAt(int x, int y, int steps) {
  if (!((steps > 0 && zoomLevel_ < kMaxZoomLevel) || (steps <= 0 && zoomLevel_ > 0))) return;
  if (zoomLevel_ == 0) computeScaleView();
  const int old = zoomLevel_;
  const int next = std::clamp(zoomLevel_ + steps, 0, kMaxZoomLevel);
  const double factor = std::pow(1.1, next - old);
  zoomLevel_ = next;
  if (next > 0) {
    scaleX_ *= factor;
    scaleY_ *= factor;
    const double u = static_cast<double>(x) / clientWidth_;
    const double v = static_cast<double>(y) / clientHeight_;
    // Keeps the picture point under x, y in place. With u = 0.25, offset 0 and four steps (factor
    // 1.4641), the offset becomes about -0.116, and (0.25 + 0.116) / 1.4641 is 0.25 again.
    offsetX_ = u - (u - offsetX_) * factor;
    offsetY_ = v - (v - offsetY_) * factor;
  } else {
    // Back at level 0 the fit is computed anew instead of divided down, which also drops any pan.
    computeScaleView();
  }
  publishView();
}

// Rebuilds the view for the present window while keeping the zoom level and the picture point at
// the anchor, which is the top left corner for active native size and otherwise the centre. Level
// and point are read first because computeScaleView overwrites them.
void Display::reapplyZoom() {
  const double a = (scaleMode_ == kScaleNative && nativeSizeActive_) ? 0.0 : 0.5;
  const int level = zoomLevel_;
  const double u = (a - offsetX_) / scaleX_;
  const double v = (a - offsetY_) / scaleY_;
  computeScaleView();
  zoomAt(static_cast<int>(clientWidth_ * a), static_cast<int>(clientHeight_ * a), level);
  // Replaces the offsets zoomAt chose: with a = 0.5, u = 0.65 and a new scale of 3, the offset is
  // 0.5 - 1.95 = -1.45.
  offsetX_ = a - u * scaleX_;
  offsetY_ = a - v * scaleY_;
  publishView();
}

void Display::mouseEvent(const MouseEvent& event) {
  switch (event.type) {
    case kMousePress:
      lastMouseX_ = event.x;
      lastMouseY_ = event.y;
      break;
    case kMouseDrag: {
      vutil::platform::WindowRect rect;
      vutil::platform::getClientRect(window_, &rect);
      if (rect.Width() > 0 && rect.Height() > 0) {
        // Movement counts as a fraction of the window, so 96 pixels in a 1920 wide window add
        // 0.05. The last position is renewed after each drag, so an event adds only its own
        // distance.
        offsetX_ += static_cast<double>(event.x - lastMouseX_) / rect.Width();
        offsetY_ += static_cast<double>(event.y - lastMouseY_) / rect.Height();
      }
      applyView();
      redraw();
      lastMouseX_ = event.x;
      lastMouseY_ = event.y;
      break;
    }
    case kMouseWheel:
      if (event.wheelDirection == 1) zoomAt(event.x, event.y, 4);
      if (event.wheelDirection == 2) zoomAt(event.x, event.y, -4);
      applyView();
      redraw();
      break;
    case kMouseZoomAt:
      zoomAt(event.x, event.y, event.zoomSteps);
      applyView();
      redraw();
      break;
    default:
      break;
  }
}

// Crops directly through setSourceRect: 480 to 960 of a 1920 wide reference becomes 0.25 to 0.5.
// The zoom level, offsets and scales stay as they were, so a later applyView passes rectangles
// computed from those instead.
int Display::zoomToRect(const ZoomRect& zoom) {
  const double rw = zoom.refRight - zoom.refLeft;
  const double rh = zoom.refBottom - zoom.refTop;
  ViewRects rects;
  rects.srcLeft = zoom.left / rw;
  rects.srcTop = zoom.top / rh;
  rects.srcRight = zoom.right / rw;
  rects.srcBottom = zoom.bottom / rh;
  if (setSourceRect(rects) == -1) return -1;
  return redraw() == -1 ? -1 : 0;
}

int Display::resetZoom() {
  computeScaleView();
  if (applyView() == -1) return -1;
  return redraw() == -1 ? -1 : 0;
}

int Display::setScaleMode(int mode, double ratio) {
  if (mode == kScaleNative) {
    computeScaleView();
    nativeSizeActive_ = false;
  }
  // In frame-aspect mode computeScaleView replaces this ratio with that of the source rectangle,
  // provided its height is not zero.
  aspectRatio_ = ratio;
  scaleMode_ = mode;
  return updateLayout() == -1 ? -1 : 0;
}

// Undoes offset and scale: in a 1000 wide window with offset 0.25 and scale 0.5, x = 500 of a 1920
// wide source gives 960. Points on the bars go to the nearest picture edge, and an unknown size
// gives 0,0. As out is cleared before in is read, the two must be different objects.
void Display::windowToFramePoint(Point& out, const Point& in) {
  const DisplayView v = view();
  out = {0, 0};
  if (v.sourceWidth <= 0 || v.sourceHeight <= 0 || v.clientWidth <= 0 || v.clientHeight <= 0) return;
  double x = (static_cast<double>(in.x) / v.clientWidth - v.offsetX) * v.sourceWidth / v.scaleX;
  double y = (static_cast<double>(in.y) / v.clientHeight - v.offsetY) * v.sourceHeight / v.scaleY;
  x = std::clamp(x, 0.0, static_cast<double>(v.sourceWidth));
  y = std::clamp(y, 0.0, static_cast<double>(v.sourceHeight));
  out = {static_cast<int32_t>(x), static_cast<int32_t>(y)};
}

// The working fields are read as they stand; the lock covers only the copy that view() hands out,
// so a reader gets offsets, scales and sizes that belong together.
void Display::publishView() {
  vutil::MutexLock lock(viewMutex_);
  published_ = {offsetX_,
                offsetY_,
                scaleX_,
                scaleY_,
                zoomLevel_,
                clientWidth_,
                clientHeight_,
                sourceRect_.right - sourceRect_.left,
                sourceRect_.bottom - sourceRect_.top};
}

DisplayView Display::view() const {
  vutil::MutexLock lock(viewMutex_);
  return published_;
}

// YV12 stores V before U, so plane 2 is copied before plane 1. The destination needs pitch *
// height * 3 / 2 bytes: at 640x480 without padding, V starts at 307200, U at 384000, and the end
// is 460800.
int copyI420ToYV12(const AVFrame* frame, uint8_t* dst, int width, int height, int pitch) {
  if (frame == nullptr || frame->width != width || dst == nullptr || frame->data[0] == nullptr ||
      frame->data[1] == nullptr || frame->data[2] == nullptr) {
    return -1;
  }
  const size_t lumaSize = static_cast<size_t>(width) * height;
  // When luma rows have no padding on either side, each plane goes in one copy, with chroma rows
  // taken as width / 2 bytes.
  if (frame->linesize[0] == width && width == pitch) {
    std::memcpy(dst, frame->data[0], lumaSize);
    std::memcpy(dst + lumaSize, frame->data[2], lumaSize / 4);
    std::memcpy(dst + lumaSize + lumaSize / 4, frame->data[1], lumaSize / 4);
    return 0;
  }
  // With padding, rows are copied singly and out runs on through all three planes, stepping by
  // pitch for luma and half of it for chroma.
  uint8_t* out = dst;
  for (int y = 0; y < height; ++y, out += pitch) std::memcpy(out, frame->data[0] + y * frame->linesize[0], width);
  const int chromaPitch = pitch / 2;
  for (int plane : {2, 1}) {
    for (int y = 0; y < height / 2; ++y, out += chromaPitch) {
      std::memcpy(out, frame->data[plane] + y * frame->linesize[plane], width / 2);
    }
  }
  return 0;
}

}  // namespace vmedia::render
