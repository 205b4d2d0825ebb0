// Display: the video output bound to one native window, the part every
// back-end shares.
//
// A VideoRender owns one display at a time and calls it from its render
// thread only, in command order; the exceptions are windowToFramePoint and
// queryDisplayParam, which callers' threads use while the render thread may
// be changing the view. The geometry they read is published as one value
// under a lock whenever it changes, so they see a consistent view.
//
// The base holds the window and its client size, the frame source used for
// repaints, the surface format lists, the scale mode and the view (offset
// and scale of the picture as fractions of the window), the mouse zoom and
// pan, and the window manager's present parameters. A back-end supplies
// resize, begin, upload, present, updateLayout, getType and the mapping of
// the view onto its rectangles (setSourceRect).
//
// Results: 0 success, -1 failure, -2 not supported by this back-end (the
// video render then falls back to the GL display).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/mutex.h"
#include "media/frame/frame.h"
#include "media/frame/frame_queue.h"
#include "media/render/display_types.h"
#include "standins/window/native_window.h"

struct AVFrame;

namespace vmedia::render {

// Display types, the numbering of the video render's display choice.
enum DisplayType : int32_t {
  kDisplayNone = 0,
  kDisplayDxvaHd = 1,
  kDisplayDxva2 = 2,
  kDisplayDDraw = 3,
  kDisplayEgl = 4,
};

enum ScaleMode : int32_t {
  kScaleFill = 0,
  kScaleFrameAspect = 1,
  kScaleGivenAspect = 2,
  kScaleGivenAspectAlt = 3,
  kScaleNative = 4,
};

constexpr int kMaxZoomLevel = 16;

// The view as last published, for readers on other threads.
struct DisplayView {
  double offsetX = 0, offsetY = 0, scaleX = 1, scaleY = 1;
  int32_t zoomLevel = 0;
  int32_t clientWidth = 0, clientHeight = 0;
  int32_t sourceWidth = 0, sourceHeight = 0;
};

class Display {
 public:
  Display() = default;
  virtual ~Display() = default;
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  virtual int init(vutil::platform::NativeWindow window);
  virtual int displayFrame(Frame* frame);
  virtual void uninit();
  virtual int updateLayout() = 0;
  virtual int redraw();
  virtual void setDisplayMode(int mode);
  virtual void setFrameSource(const std::shared_ptr<FrameQueue>& queue);
  virtual void mouseEvent(const MouseEvent& event);
  virtual int zoomToRect(const ZoomRect& zoom);
  virtual int resetZoom();
  virtual int setTransformType(const int& type);
  virtual void setCruise(int cruise);
  virtual void setDisplayInfo(std::shared_ptr<DisplayInfo> info);
  virtual int setScaleMode(int mode, double ratio);
  virtual void queryDisplayParam(std::shared_ptr<DisplayParam> param);
  virtual int getType() = 0;
  virtual void windowToFramePoint(Point& out, const Point& in);
  virtual bool setDrawRects(const std::vector<DrawRectInfo>& rects);
  virtual int setSurfaceFormat(uint32_t code);
  virtual int resize(int width, int height);
  virtual int begin();
  virtual int upload(Frame* frame);
  virtual int present();
  virtual int setSourceRect(const ViewRects& rects);

  // 0 when code is in the output (output true) or input format list.
  int hasFormat(bool output, uint32_t code) const;
  // Called by every present before it shows a frame; see display.cc.
  int updatePresentParameters();

  DisplayView view() const;
  vutil::platform::NativeWindow window() const { return window_; }

  static PixelRect sourceRectPixels(const ViewRects& view, int width, int height);
  static PixelRect destRectPixels(const ViewRects& view, int width, int height);

 protected:
  // Geometry, as back-ends rebuild it.
  void computeScaleView();
  int applyView();
  void zoomAt(int x, int y, int steps);
  void reapplyZoom();
  // Re-reads the client rectangle into clientWidth_/clientHeight_.
  bool refreshClientSize();
  void publishView();

  uint32_t surfaceFormat_ = 0;
  std::vector<uint32_t> inputFormats_;
  std::vector<uint32_t> outputFormats_;
  bool presentParametersSet_ = false;
  vutil::platform::NativeWindow window_ = nullptr;
  std::shared_ptr<FrameQueue> frameSource_;
  int32_t scaleMode_ = kScaleFill;
  int32_t transformType_ = 0;
  double aspectRatio_ = 0;
  int32_t clientWidth_ = 0;
  int32_t clientHeight_ = 0;
  PixelRect sourceRect_;
  double offsetX_ = 0;
  double offsetY_ = 0;
  double scaleX_ = 1;
  double scaleY_ = 1;
  int32_t zoomLevel_ = 0;
  int32_t lastMouseX_ = 0;
  int32_t lastMouseY_ = 0;
  bool nativeSizeActive_ = false;

 private:
  mutable vutil::Mutex viewMutex_;
  DisplayView published_ ZEL_GUARDED_BY(viewMutex_);
};

// Loads "dwmapi.dll" and looks its three presentation functions up; 0 when
// all three were found, else -1 (a later one missing is left unset). Every
// Direct3D and DirectDraw back-end calls it in its init.
int loadDwmApi();

// Copies a planar 4:2:0 picture into a YV12 surface (Y, then V, then U) of
// the given pitch; -1 for a missing frame, plane or destination, or a width
// that is not the frame's.
int copyI420ToYV12(const AVFrame* frame, uint8_t* dst, int width, int height, int pitch);

}  // namespace vmedia::render
