/*
 * Shows decoded frames on a native window through an EGL surface and a GL ES 2 program.
 * displayFrame drives the work: it makes the context current, creates the program with the first
 * usable frame, applies waiting settings, uploads the planes, draws and swaps. Changes of mode or
 * transform just raise needsApply_ and are built into the program by a later displayFrame, while
 * scale and view input go straight to an existing program. The program answers through
 * onPictureRect, whose crop and margin values feed windowToFramePoint. The view state and the
 * point mapping are copied under stateMutex_, so other threads read snapshots and never touch GL.
 */
#include "media/render/angle_display.h"

#include <EGL/eglext.h>

#include <algorithm>
#include <cstring>

#include "foundation/log.h"
#include "standins/egl/egl_platform.h"
#include "standins/window/native_window.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace vmedia::render {

namespace {

constexpr std::string_view kTag = "AngleDisplay";

// Reading the EGL error also resets it, so this has to follow directly after the call named in
// step; another EGL call in between would replace the error.
bool eglOk(const char* step) {
  EGLint error = eglGetError();
  if (error == EGL_SUCCESS) return true;
  vutil::logPrint(vutil::kLogError, kTag, "%s failed (0x%x)\n", step, error);
  return false;
}

// The size fields start at -1, so an untouched display states no preference, while 0 is passed on
// as a real request.
EGLint sizeOrDontCare(int32_t size) { return size < 0 ? EGL_DONT_CARE : size; }

// The J formats are full range whatever the frame's range field says; any
// other picture is studio range unless it says otherwise.
bool isFullRange(const AVFrame& frame) {
  switch (frame.format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
      return true;
    default:
      return frame.color_range == AVCOL_RANGE_JPEG;
  }
}

}  // namespace

// After an explicit uninit the program, the EGL handles and the device context are already empty,
// so their release steps do nothing the second time.
AngleDisplay::~AngleDisplay() { AngleDisplay::uninit(); }

// Returns -1 for a null window, an X window that does not exist or an EGL failure. In the last
// case the surface and context are already gone, but the device context stays held until uninit.
int AngleDisplay::init(vutil::platform::NativeWindow window) {
  if (window == nullptr) return -1;
  // An X id the server has no window for would make the surface's creation
  // raise an X error, which ends the process unless someone traps it.
  vutil::platform::WindowRect rect;
  if (vutil::platform::isX11Window(window) && !vutil::platform::getClientRect(window, &rect)) {
    vutil::logPrint(vutil::kLogError, kTag, "the display has no window %p\n", window);
    return -1;
  }
  // initEgl and the later releaseDC work with window_ rather than the argument, so the base is
  // initialised first.
  Display::init(window);
  deviceContext_ = vutil::platform::getDC(window);
  return initEgl() ? 0 : -1;
}

bool AngleDisplay::initEgl() {
  // The platform display is chosen by the window (X11 or surfaceless) and
  // kept initialised for the process: only the surface and the context are
  // this display's own.
  eglDisplay_ = vutil::platform::keptEglDisplayForWindow(window_);
  // ok carries the result from stage to stage: after a failure the later stages are skipped, and
  // the block at the end releases whatever was made so far.
  bool ok = eglDisplay_ != EGL_NO_DISPLAY && eglBindAPI(EGL_OPENGL_ES_API) == EGL_TRUE && eglOk("eglBindAPI");
  if (ok) {
    const EGLint attributes[] = {EGL_RED_SIZE,       sizeOrDontCare(red_),   EGL_GREEN_SIZE,   sizeOrDontCare(green_),
                                 EGL_BLUE_SIZE,      sizeOrDontCare(blue_),  EGL_ALPHA_SIZE,   sizeOrDontCare(alpha_),
                                 EGL_DEPTH_SIZE,     sizeOrDontCare(depth_), EGL_STENCIL_SIZE, sizeOrDontCare(stencil_),
                                 EGL_SAMPLE_BUFFERS, sampleBuffers_ ? 1 : 0, EGL_NONE};
    EGLint count = 0;
    // Choosing can succeed and still match nothing, so the count is checked as well as the result.
    ok = vutil::platform::eglChooseConfigForWindow(eglDisplay_, window_, attributes, &config_, 1, &count) == EGL_TRUE &&
         count == 1;
    if (!ok) vutil::logPrint(vutil::kLogError, kTag, "no single config (%d)\n", count);
  }
  if (ok) {
    // The sizes of the chosen config overwrite the requested ones. uninit does not reset them, so
    // a second init asks for these sizes instead of EGL_DONT_CARE.
    struct {
      EGLint attribute;
      int32_t* field;
    } sizes[] = {{EGL_RED_SIZE, &red_},     {EGL_GREEN_SIZE, &green_}, {EGL_BLUE_SIZE, &blue_},
                 {EGL_ALPHA_SIZE, &alpha_}, {EGL_DEPTH_SIZE, &depth_}, {EGL_STENCIL_SIZE, &stencil_}};
    for (auto& size : sizes) {
      EGLint value = 0;
      eglGetConfigAttrib(eglDisplay_, config_, size.attribute, &value);
      *size.field = value;
    }
    const char* extensions = eglQueryString(eglDisplay_, EGL_EXTENSIONS);
    // The sub-buffer attribute is valid just where the display lists this extension; elsewhere it
    // would make the surface creation fail with a bad attribute.
    const bool postSubBuffer = extensions != nullptr && std::strstr(extensions, "EGL_NV_post_sub_buffer") != nullptr;
    const EGLint withSubBuffer[] = {EGL_POST_SUB_BUFFER_SUPPORTED_NV, EGL_TRUE, EGL_NONE};
    const EGLint plain[] = {EGL_NONE};
    surface_ = vutil::platform::eglCreateSurfaceForWindow(eglDisplay_, config_, window_,
                                                          postSubBuffer ? withSubBuffer : plain);
    ok = surface_ != EGL_NO_SURFACE && eglOk("eglCreateWindowSurface");
  }
  if (ok) {
    // Without a version EGL creates an ES 1 context, which has no shaders.
    const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    context_ = eglCreateContext(eglDisplay_, config_, EGL_NO_CONTEXT, version);
    ok = context_ != EGL_NO_CONTEXT && eglOk("eglCreateContext");
  }
  ok = ok && eglMakeCurrent(eglDisplay_, surface_, surface_, context_) == EGL_TRUE && eglOk("eglMakeCurrent");
  if (!ok) {
    uninitEgl();
    return false;
  }
  // Interval 0 lets a swap return without waiting for the screen's refresh, so one window does not
  // hold up others drawn on the same thread. It acts on the current context's surface and
  // therefore comes after eglMakeCurrent.
  eglSwapInterval(eglDisplay_, 0);
  return true;
}

void AngleDisplay::uninitEgl() {
  if (eglDisplay_ != EGL_NO_DISPLAY) {
    // Released from this thread first, so that both go now rather than
    // when the context stops being current; the display stays for others.
    eglMakeCurrent(eglDisplay_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (surface_ != EGL_NO_SURFACE) eglDestroySurface(eglDisplay_, surface_);
    if (context_ != EGL_NO_CONTEXT) eglDestroyContext(eglDisplay_, context_);
  }
  surface_ = EGL_NO_SURFACE;
  context_ = EGL_NO_CONTEXT;
  // With the display cleared, makeCurrent refuses and a repeated call skips the EGL work.
  eglDisplay_ = EGL_NO_DISPLAY;
}

// The order matters: the program is released while its context can be made current, and the base
// goes last because releaseDC still needs window_. shownRects_ survives, so a program made after a
// new init is given the same boxes.
void AngleDisplay::uninit() {
  // The program's GL objects go with the context it was made in.
  if (glProgram_ && makeCurrent()) glProgram_->release(true);
  glProgram_.reset();
  uninitEgl();
  if (deviceContext_ != nullptr) vutil::platform::releaseDC(window_, deviceContext_);
  deviceContext_ = nullptr;
  Display::uninit();
}

bool AngleDisplay::makeCurrent() {
  if (eglDisplay_ == EGL_NO_DISPLAY) return false;
  return eglMakeCurrent(eglDisplay_, surface_, surface_, context_) == EGL_TRUE && eglGetError() == EGL_SUCCESS;
}

int AngleDisplay::displayFrame(Frame* frame) {
  // The client size and mapping are renewed before the context is checked, so point mapping
  // follows a resize even if drawing fails.
  refreshClientSize();
  publishMapping();
  if (!makeCurrent()) return -1;
  if (frame == nullptr) {
    // A null frame asks for a redraw, which needs a picture uploaded earlier.
    if (!glProgram_ || !glProgram_->hasFrame()) return 0;
    if (needsApply_) applySettings();
    const int status = glProgram_->draw();
    const bool animating = status == 1 || status == 2;
    // Only an animation shows between frames; a still picture stays as it was.
    if (animating) vutil::platform::eglSwapForWindow(eglDisplay_, surface_, window_);
    publishViewState();
    return animating ? 1 : 0;
  }
  // A frame without a first plane is skipped before it can create the program or change the frame
  // size.
  if (frame->Data(0) == nullptr) return 0;
  if (!glProgram_) {
    glProgram_ = std::make_unique<GLProgramI420>();
    // Capturing this is sound because the display owns the program, so the callback cannot outlive
    // it.
    glProgram_->setViewRectCallback(
        [this](float x, float y, float width, float height) { onPictureRect(x, y, width, height); });
    // The size must be known before applySettings: with a width of 0, setDrawRects would park the
    // boxes again instead of drawing them.
    setFrameSize(*frame);
    glProgram_->setViewport(0, 0, clientWidth_, clientHeight_);
    glProgram_->setDisplayInfo(displayInfo_);
    needsApply_ = true;
    applySettings();
  } else if (needsApply_) {
    applySettings();
  }
  // A size change in mid-stream renews the ratio and mapping without a rebuild.
  if (frame->Width() != frameWidth_ || frame->Height() != frameHeight_) setFrameSize(*frame);
  const uint8_t* planes[3] = {frame->Data(0), frame->Data(1), frame->Data(2)};
  // Set with every upload, since the colour range can differ from one frame to the next.
  glProgram_->setFullRange(isFullRange(*frame->avFrame));
  glProgram_->uploadFrame(frame->Width(), frame->Height(), frame->LineSize(0), planes);
  const int status = glProgram_->draw();
  vutil::platform::eglSwapForWindow(eglDisplay_, surface_, window_);
  publishViewState();
  return status == 1 || status == 2 ? 1 : 0;
}

// In scale modes 2 and 3 the frame's height over width replaces the caller's ratio: 1920 x 1080
// gives 1080 / 1920 = 0.5625. aspectRatio_ keeps the caller's value for the other modes.
void AngleDisplay::setFrameSize(const Frame& frame) {
  frameWidth_ = frame.Width();
  frameHeight_ = frame.Height();
  double ratio = aspectRatio_;
  if ((scaleMode_ == 2 || scaleMode_ == 3) && frameWidth_ > 0) {
    ratio = static_cast<double>(frameHeight_) / frameWidth_;
  }
  if (glProgram_) glProgram_->setScaleMode(scaleMode_, static_cast<float>(ratio), 0);
  publishMapping();
}

// Rebuilds the program from the stored mode and transform. The context must be current, which is
// why the setters leave this to displayFrame.
void AngleDisplay::applySettings() {
  GLDisplayOption option;
  option.displayMode = displayMode_;
  // For types 1 to 3 the rotation is 4 minus the type, so type 1 gives 3. A type outside 1 to 6
  // leaves the option at its defaults.
  switch (transformType_) {
    case 1:
      option.rotation = 3;
      break;
    case 2:
      option.rotation = 2;
      break;
    case 3:
      option.rotation = 1;
      break;
    case 4:
      option.flipHorizontal = 1;
      break;
    case 5:
      option.flipVertical = 1;
      break;
    case 6:
      option.flipHorizontal = 1;
      option.rotation = 3;
      break;
    default:
      break;
  }
  if (glProgram_) glProgram_->BuildProgram(&option);
  // A build forgets the boxes; the ones shown are given again.
  std::vector<DrawRectInfo> rects = pendingRects_.empty() ? shownRects_ : std::move(pendingRects_);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly, and before
  // setDrawRects, which may fill it again.
  pendingRects_.clear();
  if (!rects.empty()) AngleDisplay::setDrawRects(rects);
  // Lowered before publishing, because publishViewState reports size 0 while the flag is up.
  needsApply_ = false;
  publishViewState();
}

// Fails until the first frame has made the program, which then takes its viewport from the client
// size. Nothing is drawn here; the new viewport shows with the next draw.
int AngleDisplay::updateLayout() {
  if (!glProgram_) return -1;
  if (!makeCurrent()) return -1;
  refreshClientSize();
  glProgram_->setViewport(0, 0, clientWidth_, clientHeight_);
  publishMapping();
  return 0;
}

void AngleDisplay::setDisplayMode(int mode) {
  displayMode_ = mode;
  needsApply_ = true;
  // With the flag just raised this publishes size 0, so readers do not get a view state that
  // belongs to the old mode.
  publishViewState();
}

int AngleDisplay::setTransformType(const int& type) {
  if (type != transformType_) {
    transformType_ = type;
    needsApply_ = true;
    publishViewState();
  }
  return 0;
}

// Needs no rebuild. The stored values also reach a program made later, through setFrameSize.
int AngleDisplay::setScaleMode(int mode, double ratio) {
  aspectRatio_ = ratio;
  scaleMode_ = mode;
  if (glProgram_) glProgram_->setScaleMode(mode, static_cast<float>(ratio), 0);
  return 0;
}

void AngleDisplay::setDisplayInfo(std::shared_ptr<DisplayInfo> info) {
  displayInfo_ = info;
  if (glProgram_) glProgram_->setDisplayInfo(std::move(info));
}

// Not stored: a call before the program exists has no effect.
void AngleDisplay::setCruise(int cruise) {
  if (glProgram_) glProgram_->setCruise(cruise);
}

int AngleDisplay::resetZoom() {
  if (glProgram_) {
    glProgram_->resetView(0);
    publishViewState();
  }
  return 0;
}

// Maps pixels to the range -1 to 1 with y pointing up: in an 800 x 600 client, (200, 150) becomes
// x = (400 - 800) / 800 = -0.5 and y = (600 - 300) / 600 = 0.5. The size check also prevents a
// division by zero.
void AngleDisplay::mouseEvent(const MouseEvent& event) {
  if (!glProgram_ || clientWidth_ <= 0 || clientHeight_ <= 0) return;
  const float width = static_cast<float>(clientWidth_);
  const float height = static_cast<float>(clientHeight_);
  const float x = (2 * static_cast<float>(event.x) - width) / width;
  const float y = (height - 2 * static_cast<float>(event.y)) / height;
  if (event.type == kMouseZoomAt) {
    glProgram_->onWheel(x, y, event.zoomSteps);
  } else {
    glProgram_->mouseEvent(event.type, x, y, event.wheelDirection);
  }
  publishViewState();
}

// Corners go from frame pixels to device coordinates: in a 1920 x 1080 frame, (480, 270) becomes
// (-0.5, 0.5). While the boxes are parked, a newer list replaces the older one.
bool AngleDisplay::setDrawRects(const std::vector<DrawRectInfo>& rects) {
  if (!glProgram_ || frameWidth_ <= 0 || frameHeight_ <= 0) {
    pendingRects_ = rects;
    return false;
  }
  const float fw = static_cast<float>(frameWidth_);
  const float fh = static_cast<float>(frameHeight_);
  std::vector<GLBoxInfo> boxes;
  boxes.reserve(rects.size());
  for (const DrawRectInfo& r : rects) {
    GLBoxInfo box;
    const int32_t corners[8] = {r.x0, r.y0, r.x1, r.y1, r.x2, r.y2, r.x3, r.y3};
    for (int i = 0; i < 4; ++i) {
      box.points[2 * i] = (2 * static_cast<float>(corners[2 * i]) - fw) / fw;
      box.points[2 * i + 1] = (fh - 2 * static_cast<float>(corners[2 * i + 1])) / fh;
    }
    box.kind = r.kind;
    // Styles of 0 or less keep the defaults of GLBoxInfo.
    if (r.style1 > 0) box.lineWidth = r.style1;
    if (r.style2 > 0) box.size = r.style2;
    const Colour* colours[2] = {&r.colour, &r.colour2};
    float* targets[2] = {box.color, box.color2};
    for (int c = 0; c < 2; ++c) {
      // Colour parts count to 255 but opacity is a percentage: red 51 gives 0.2, opacity 50 gives
      // 0.5.
      targets[c][0] = static_cast<float>(colours[c]->red) / 255.0f;
      targets[c][1] = static_cast<float>(colours[c]->green) / 255.0f;
      targets[c][2] = static_cast<float>(colours[c]->blue) / 255.0f;
      targets[c][3] = static_cast<float>(colours[c]->opacity) / 100.0f;
    }
    box.text = r.label;
    boxes.push_back(std::move(box));
  }
  // Kept in frame pixels, so a rebuild converts them with the frame size of that moment.
  shownRects_ = rects;
  glProgram_->setBoxes(boxes);
  return true;
}

// The state is gathered before the lock is taken, so readers wait just for the copy. It stays
// empty unless the program saves exactly the size it announced.
void AngleDisplay::publishViewState() {
  PublishedViewState state;
  if (glProgram_ && !needsApply_) {
    const int size = glProgram_->viewStateSize();
    if (size > 0 && glProgram_->saveViewState(static_cast<int>(sizeof state.bytes), state.bytes) == size) {
      state.size = size;
    }
  }
  vutil::MutexLock lock(stateMutex_);
  published_ = state;
}

void AngleDisplay::queryDisplayParam(std::shared_ptr<DisplayParam> param) {
  if (!param) return;
  vutil::MutexLock lock(stateMutex_);
  param->size = published_.size;
  // The published buffer is as large as param, so the copy fits; bytes past size keep what the
  // caller had there.
  std::copy(published_.bytes, published_.bytes + published_.size, param->param);
}

void AngleDisplay::windowToFramePoint(Point& out, const Point& in) {
  PointMapping m;
  {
    vutil::MutexLock lock(stateMutex_);
    m = mapping_;
  }
  out = Point{};
  // Until a frame and a client size are known, the answer is (0, 0).
  if (m.frameWidth <= 0 || m.frameHeight <= 0 || m.clientWidth <= 0 || m.clientHeight <= 0) return;
  // Points in the margins are clamped to the picture's edge. The upper limit is the frame size
  // itself, so x can equal frameWidth, one past the last column.
  out.x = std::clamp(m.cropLeft + m.visibleWidth * in.x / m.clientWidth - m.marginLeft, 0, m.frameWidth);
  out.y = std::clamp(m.cropTop + m.visibleHeight * in.y / m.clientHeight - m.marginTop, 0, m.frameHeight);
}

void AngleDisplay::publishMapping() {
  // Values are matched to PointMapping by position and share one type, so a reordered field would
  // still compile and swap them silently.
  const PointMapping m{frameWidth_, frameHeight_,  clientWidth_,   clientHeight_, cropLeft_,
                       cropTop_,    visibleWidth_, visibleHeight_, marginLeft_,   marginTop_};
  vutil::MutexLock lock(stateMutex_);
  mapping_ = m;
}

// Turns the drawn rectangle into frame pixels; on each axis the crop or the margin is 0. Take a
// 1600 x 800 frame in a square 800 x 800 window, with left -1, bottom -0.5, width 2 and height 1:
// both visible sizes are 1600 and marginTop_ is 0.5 * 800 / 1 = 400. Window point (400, 400) then
// maps to x = 800 and y = 800 - 400 = 400, the frame's middle.
void AngleDisplay::onPictureRect(float left, float bottom, float width, float height) {
  if (width <= 0 || height <= 0) return;
  const float fw = static_cast<float>(frameWidth_);
  const float fh = static_cast<float>(frameHeight_);
  // The window spans 2 / size picture widths; a picture fitted smaller
  // than the window spans more frame pixels than the frame has, which is
  // what the margins are measured against (capping it at the frame size
  // would map the middle of a letterboxed window to the frame's edge).
  visibleHeight_ = static_cast<int32_t>(2 * fh / height);
  visibleWidth_ = static_cast<int32_t>(2 * fw / width);
  const float l = -1 - left;
  if (l >= 0) {
    cropLeft_ = static_cast<int32_t>(l * fw / width);
    marginLeft_ = 0;
  } else {
    cropLeft_ = 0;
    marginLeft_ = static_cast<int32_t>((left + 1) * fw / width);
  }
  // Measured from the top edge, because frame rows count downwards while device y points up.
  const float t = bottom + height - 1;
  if (t >= 0) {
    cropTop_ = static_cast<int32_t>(t * fh / height);
    marginTop_ = 0;
  } else {
    cropTop_ = 0;
    marginTop_ = static_cast<int32_t>((1 - bottom - height) * fh / height);
  }
  publishMapping();
}

}  // namespace vmedia::render
