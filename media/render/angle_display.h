// AngleDisplay: the GL display (display type 4), which shows frames with
// OpenGL ES 2.0 through EGL on the caller's window and draws them with a
// GLProgramI420 made on the first frame.
//
// The display owns its EGL surface and context and the GL program, on the
// platform's EGL display that the process keeps (egl_platform.h); it keeps the display mode and transform that arrive
// before the program exists and applies them with the first frame. Window points map to frame points through the
// picture rectangle the program reports.
//
// Threads: only the owning video render's thread calls it. The context is
// made current before every draw and layout change, so several renders on
// one thread can each keep their own.
#pragma once

#include <EGL/egl.h>

#include <memory>

#include "foundation/mutex.h"
#include "media/render/display.h"
#include "media/render/gl_program.h"

namespace vmedia::render {

class AngleDisplay : public Display {
 public:
  AngleDisplay() = default;
  ~AngleDisplay() override;

  int init(vutil::platform::NativeWindow window) override;
  void uninit() override;
  // 1 while the program reports an animation (draw again without a frame),
  // 0 otherwise, -1 when the context cannot be made current.
  int displayFrame(Frame* frame) override;
  int updateLayout() override;
  void setDisplayMode(int mode) override;
  int setTransformType(const int& type) override;
  int setScaleMode(int mode, double ratio) override;
  void setDisplayInfo(std::shared_ptr<DisplayInfo> info) override;
  void setCruise(int cruise) override;
  int resetZoom() override;
  // The GL views zoom by their own input; a zoom rectangle does nothing.
  int zoomToRect(const ZoomRect&) override { return 0; }
  // Window pixels become device coordinates of the client rectangle; type 5
  // zooms by its steps, the others go to the program as press, move,
  // release, wheel and double click.
  void mouseEvent(const MouseEvent& event) override;
  // Boxes in frame pixels, drawn over the picture in display mode 0; kept
  // until the program and a frame exist (false), and given again after
  // every rebuild of the program.
  bool setDrawRects(const std::vector<DrawRectInfo>& rects) override;
  // Any thread: the view state as of the last draw or input (size 0 while
  // there is no program or a setting waits to be built).
  void queryDisplayParam(std::shared_ptr<DisplayParam> param) override;
  int getType() override { return kDisplayEgl; }

  // Any thread: the mapping as of the last draw, layout or picture rect.
  void windowToFramePoint(Point& out, const Point& in) override;
  // The picture rectangle as drawn, in device coordinates; the program
  // calls it whenever a view's quad is refilled.
  void onPictureRect(float left, float bottom, float width, float height);

  const GLProgram* program() const { return glProgram_.get(); }
  // The chosen config's sizes (after init).
  int32_t redSize() const { return red_; }
  int32_t alphaSize() const { return alpha_; }

 private:
  bool initEgl();
  void uninitEgl();
  void setFrameSize(const Frame& frame);
  void applySettings();
  bool makeCurrent();
  // Copies the program's view state for queryDisplayParam's readers.
  void publishViewState();
  // Copies what windowToFramePoint reads, for callers on other threads.
  void publishMapping();

  void* deviceContext_ = nullptr;
  std::unique_ptr<GLProgram> glProgram_;
  std::shared_ptr<DisplayInfo> displayInfo_;
  bool needsApply_ = true;
  int32_t displayMode_ = 0;
  EGLConfig config_ = nullptr;
  EGLDisplay eglDisplay_ = EGL_NO_DISPLAY;
  EGLSurface surface_ = EGL_NO_SURFACE;
  EGLContext context_ = EGL_NO_CONTEXT;
  int32_t red_ = -1, green_ = -1, blue_ = -1, alpha_ = -1, depth_ = -1, stencil_ = -1;
  bool sampleBuffers_ = false;
  int32_t frameWidth_ = 0, frameHeight_ = 0;
  std::vector<DrawRectInfo> pendingRects_;
  std::vector<DrawRectInfo> shownRects_;
  int32_t cropLeft_ = 0, cropTop_ = 0, visibleWidth_ = 0, visibleHeight_ = 0, marginLeft_ = 0, marginTop_ = 0;

  struct PublishedViewState {
    int32_t size = 0;
    uint8_t bytes[sizeof(DisplayParam::param)] = {};
  };
  struct PointMapping {
    int32_t frameWidth = 0, frameHeight = 0, clientWidth = 0, clientHeight = 0;
    int32_t cropLeft = 0, cropTop = 0, visibleWidth = 0, visibleHeight = 0, marginLeft = 0, marginTop = 0;
  };
  mutable vutil::Mutex stateMutex_;
  PublishedViewState published_ ZEL_GUARDED_BY(stateMutex_);
  PointMapping mapping_ ZEL_GUARDED_BY(stateMutex_);
};

}  // namespace vmedia::render
