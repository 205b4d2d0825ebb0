// GLProgram: draws one decoded picture into the current OpenGL ES 2.0
// context, with one shader program per on-screen view. GLProgramI420 is the
// three-plane 4:2:0 texture set, the only concrete kind.
//
// A build makes the programs of one display mode (0 plain, 1 to 10 the
// fish-eye projections and panoramas; 2 views in mode 2, 4 in mode 6),
// with the flips and quarter turns of the window's transform and an
// optional lens undistortion. Each frame is uploaded at its full stride and
// cropped to the picture (or to the lens circle a fish-eye description
// gives); views are laid out and fitted by scale mode and moved by mouse,
// touch, wheel and double click, by the automatic turn (cruise), by the
// inertia after a drag and by the transition animations between modes.
//
// Time: draws and touches read vutil::steadyClockMs (tests install a
// manual clock).
// Threads: every call runs on the thread whose EGL context is current (the
// video render thread of the GL display); no locks. The object owns its GL
// programs, buffers and textures; the caller keeps the context alive until
// the object is gone.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/render/display_types.h"
#include "media/render/gl_box_model.h"
#include "media/render/gl_mode_shaders.h"
#include "media/render/gl_transition.h"
#include "media/render/gl_view_state.h"

namespace vmedia::render {

// What a build makes, copied into the program by BuildProgram.
struct GLDisplayOption {
  uint8_t flipVertical = 0;
  uint8_t flipHorizontal = 0;
  uint8_t dewarp = 0;
  uint8_t mask = 0;
  int32_t rotation = 0;     // quarter turns: 0, 1 (90), 2 (180), 3 (270)
  int32_t displayMode = 0;  // 0 to 10
  DewarpParams dewarpParams;
};

// An image handed to the masked upload: one byte per pixel for the mask,
// three (RGB) for the blur source.
struct GLImage {
  const uint8_t* data = nullptr;
  int32_t width = 0, height = 0;
};

class BoxBlurShader;

// Draw status: what keeps animating without new frames.
enum GLDrawStatus : int32_t {
  kGLDrawIdle = 0,
  kGLDrawTransition = 1,
  kGLDrawCruise = 2,
  kGLDrawInertia = 3,
};

class GLProgram : public TransitionAnimation::Callback {
 public:
  // The picture rectangle of a view in device coordinates (left, bottom,
  // width, height), reported whenever its vertex data is refilled.
  using ViewRectCallback = std::function<void(float x, float y, float width, float height)>;
  // A view's win-plane values as they are sent to its shader.
  using WinPlaneCallback = std::function<void(float alpha, float beta, float sizeOverPointZ, float viewPointZ)>;

  // Per view: the program and the locations its shaders declare (-1 when
  // not declared; such a uniform is never sent), and the dirty flags.
  struct ProgramSlot {
    uint32_t handle = 0;
    int32_t texY = -1, texU = -1, texV = -1;
    int32_t texLeft = -1, texWidth = -1, texTop = -1, texHeight = -1;
    bool cropDirty = true;
    int32_t backgroundColor = -1;
    bool backgroundDirty = true;
    int32_t position = -1, texCoords = -1;
    bool buffersDirty = true;
    int32_t heightOverWidthOfScreen = -1;
    bool screenRatioDirty = true;
    int32_t fAngle = -1;
    bool angleDirty = true;
    int32_t unfoldPara = -1;
    bool unfoldDirty = true;
    int32_t heightOverWidthOfVideo = -1;
    bool videoRatioDirty = true;
    int32_t alpha = -1, beta = -1, sizeOverPointZ = -1, viewPointZ = -1, projMode = -1, coefficient = -1;
    bool winPlaneDirty = true;
    int32_t texMask = -1, texBlur = -1;
    int32_t yuvToRgb = -1, yuvOffset = -1;
    bool colourDirty = true;
  };

  virtual ~GLProgram();
  GLProgram(const GLProgram&) = delete;
  GLProgram& operator=(const GLProgram&) = delete;

  // A new program of the same kind, with nothing built or uploaded: a
  // display that holds only the base type makes another for a second view
  // of its pictures.
  virtual std::unique_ptr<GLProgram> clone() const = 0;

  // 0 built, -1 when a shader failed to compile or link or the option asks
  // for a display mode that does not exist. A null option makes the GL
  // objects again for the current option (after a lost context). viewState
  // is a record saveViewState wrote; one of another mode is ignored.
  int BuildProgram(const GLDisplayOption* option, const uint8_t* viewState = nullptr, int viewStateLength = 0);
  // planes: Y, U, V; stride is the luma line size in pixels, the chroma
  // line sizes are half of it. Nothing happens without plane pointers.
  virtual void uploadFrame(int width, int height, int stride, const uint8_t* const planes[3]);
  // As uploadFrame; with the option's mask flag and both images, the mask
  // is loaded and the blur source blurred first, and the shader shows the
  // blurred picture where the mask is set. The blur needs an ES 3.0
  // context; on an ES 2 one it is off (logged once).
  void uploadFrameWithMask(int width, int height, int stride, const uint8_t* const planes[3], const GLImage& mask,
                           const GLImage& blurSource);
  // Draws textures the caller made instead of uploading; all of them stay
  // the caller's.
  virtual void useExternalTextures(int width, int height, int stride, const uint32_t planeTextures[3],
                                   uint32_t maskTexture, uint32_t blurTexture);
  // A GLDrawStatus.
  int draw();
  bool hasFrame() const { return hasFrame_; }
  // The range of the pictures uploaded from now on: false for studio range
  // (Y 16-235, C 16-240, what cameras send), true for full range (the JPEG
  // range of MJPEG). Until called, studio range.
  void setFullRange(bool fullRange);
  void setViewport(int x, int y, int width, int height);
  // Scale mode as the display's (0 stretch, 1/2 fit, 3 fill, 4 native),
  // aspect (height over width; <= 0 takes the picture's), yOffset in
  // device units (stored doubled).
  void setScaleMode(int mode, float aspect, float yOffset);
  void setViewRectCallback(ViewRectCallback callback) { onViewRect_ = std::move(callback); }
  void setWinPlaneCallback(WinPlaneCallback callback) { onWinPlaneChanged_ = std::move(callback); }
  // A fish-eye description sets the lens model new views start with and,
  // at the next build or picture-size change, the crop to the circle. An
  // empty pointer changes nothing.
  void setDisplayInfo(std::shared_ptr<DisplayInfo> info);
  // Replaces the overlay boxes (corners relative to view 0); the vector is
  // emptied. Drawn in display mode 0 only.
  void setBoxes(std::vector<GLBoxInfo>& boxes);
  bool hasBoxes() const;
  const GLBoxModel* boxModel() const { return boxModel_.get(); }
  bool blendEnabled() const { return blendEnabled_; }
  const BoxBlurShader* blurShader() const { return blurShader_.get(); }
  uint32_t maskTexture() const { return maskTexture_; }
  uint32_t blurTexture() const { return blurTexture_; }
  // The automatic turn: on when the low byte is not zero, which restarts
  // its clock and its direction.
  void setCruise(int value);
  bool cruise() const { return cruise_; }

  // View states (see gl_view_state.h) of the current mode.
  int viewStateSize() const;
  int saveViewState(int capacity, uint8_t* buffer) const;
  bool restoreViewState(const uint8_t* data, int length);

  // Input in device coordinates. mouseEvent types: 0 press, 1 move,
  // 2 release, 3 wheel step (kind 1 in, 2 out), 4 double click. Each
  // returns zoomState of the view addressed.
  int mouseEvent(int type, float x, float y, int kind);
  // Zoom by 1.1 per step about the screen centre.
  int onWheel(float x, float y, int steps);
  // action 0 press, 1 move, 2 release; a negative touchTime with tracking
  // takes the clock's.
  int SingleTouch(int action, float x, float y, int64_t touchTime, bool trackInertia);
  // 1 handled, 0 reset, -1 ignored.
  int onDoubleClick(float x, float y, int kind);
  void resetView(int view);
  // 0 not zoomed; 1, 2, 3 zoomed (with the picture's left or right edge
  // inside the screen for 2 and 3 in the rectangle modes).
  int zoomState(int view) const;

  // TransitionAnimation::Callback.
  void setUnfoldPara(int view, float value) override;
  void setWinPlaneView(int view, float alpha, float beta, float viewPointZ) override;
  void setViewRect(int view, float x, float y, float width, float height, float aspect, float yOffset,
                   int fitType) override;

  // Forgets every GL name without deleting it (the context is gone).
  virtual void resetGlState();
  void release(bool deleteGlObjects);

  int programCount() const { return static_cast<int>(slots_.size()); }
  const ProgramSlot* slot(int view) const;
  const GLZoom* zoom(int view) const;
  const GLDisplayOption& option() const { return option_; }
  int viewAlone() const { return viewAlone_; }
  float texLeft() const { return texLeft_; }
  float texWidth() const { return texWidth_; }
  float texTop() const { return texTop_; }
  float texHeight() const { return texHeight_; }
  float heightOverWidthOfVideo() const { return heightOverWidthOfVideo_; }
  float heightOverWidthOfScreen() const { return heightOverWidthOfScreen_; }
  float scaleAspect() const { return scaleAspect_; }
  int winPlaneProjModeDefault() const { return winPlaneProjModeDefault_; }
  float winPlaneCoefficientDefault() const { return winPlaneCoefficientDefault_; }
  int uploadedWidth() const { return frameWidth_; }
  int uploadedHeight() const { return frameHeight_; }
  int uploadedStride() const { return frameStride_; }
  float defaultWinPlaneAlpha() const;
  float longitudeUnfoldRatio() const;
  float latitudeUnfoldRatio() const;
  // The fragment shader a build would compile for the option and view.
  std::string buildFragmentShader(const GLDisplayOption& option, int view) const;

  // Tests: GL_MAX_TEXTURE_SIZE as the upload sees it (<= 0 reads GL's).
  static void setMaxTextureSizeForTest(int size);

 protected:
  GLProgram() = default;
  virtual std::string textureUniformDeclarations() const = 0;
  virtual std::string textureSampling() const = 0;
  virtual void locateTextureUniforms(int view) = 0;
  // Binds the view's textures; returns the number of texture units used.
  virtual int bindTextures(int view);
  // The base part of an upload; false when the picture cannot be shown.
  bool uploadFrameBase(int* width, int* height, int* stride);

  GLDisplayOption option_;
  std::vector<ProgramSlot> slots_;
  std::vector<GLZoom> views_;
  bool hasFrame_ = false;
  bool fullRange_ = false;
  int32_t frameWidth_ = 0, frameHeight_ = 0, frameStride_ = 0;

 private:
  bool InitProgram(int view);
  void applyProjModeDefaults();
  void updateTailor();
  void updateLayout();
  void fitViewRect(int view, float x, float y, float width, float height, float screen, float aspect, float yOffset,
                   int type);
  int clampViewRect(int view);
  void updateViewGeometry(int view);
  void updateBoxes(int view);
  void sendUniforms(int view);
  void flagWinPlane(int view) { slots_[static_cast<size_t>(view)].winPlaneDirty = true; }
  void startTransition(int view, std::unique_ptr<TransitionAnimation> transition);
  bool stepViews(float dt, bool* inertiaRan);
  bool stepInertia(int view, int64_t now, float dt);
  void HandleCruise(int view, float dt);
  // Input helpers (gl_program_input.cc).
  int addressedView(float x, float y) const;
  void scaleViewRect(int view, float factor, float px, float py, float qx, float qy);
  void zoomBy(int view, float factor, float px, float py);
  void zoomIn(int view, float x, float y, int kind);
  void drag(int view, float x0, float y0, float x1, float y1);
  void dragWinPlane(int view, float x0, float y0, float x1, float y1);
  void turnView(int view, float x0, float x1);
  bool hasTransition(int view) const;
  void quadrantRect(int view, float* x, float* y, float* width, float* height) const;
  template <typename F>
  void forTouched(int view, F&& f);

  float texLeft_ = 0, texWidth_ = 1, texTop_ = 0, texHeight_ = 1;
  int32_t scaleMode_ = 1;
  float scaleAspect_ = 0;
  float yOffset_ = 0;
  float heightOverWidthOfScreen_ = 0;
  float heightOverWidthOfVideo_ = 0;
  int32_t viewportWidth_ = 0, viewportHeight_ = 0;
  float backgroundColor_[4] = {0, 0, 0, 0};
  std::shared_ptr<DisplayInfo> displayInfo_;
  int32_t winPlaneProjModeDefault_ = 0;
  float winPlaneCoefficientDefault_ = 1.0f;
  int32_t iProgramInTouch_ = -2;
  int32_t touchStatus_ = 0;
  float lastTouchX_ = 0, lastTouchY_ = 0;
  int32_t viewAlone_ = 0;
  int64_t lastTouchTime_ = 0;
  int64_t lastDrawTime_ = 0;
  bool cruise_ = false;
  int32_t cruiseDirection_ = 1;
  ViewRectCallback onViewRect_;
  WinPlaneCallback onWinPlaneChanged_;
  std::unique_ptr<GLBoxModel> boxModel_;
  bool blendEnabled_ = false;
  std::unique_ptr<BoxBlurShader> blurShader_;
  uint32_t blurTexture_ = 0, maskTexture_ = 0;
  bool blurExternal_ = false, maskExternal_ = false;
  uint32_t framebuffer_ = 0;  // bound again after an off-screen pass
  bool blurUnavailableLogged_ = false;
};

class GLProgramI420 : public GLProgram {
 public:
  GLProgramI420();
  ~GLProgramI420() override;
  std::unique_ptr<GLProgram> clone() const override;
  void uploadFrame(int width, int height, int stride, const uint8_t* const planes[3]) override;
  void useExternalTextures(int width, int height, int stride, const uint32_t planeTextures[3], uint32_t maskTexture,
                           uint32_t blurTexture) override;
  void resetGlState() override;

 protected:
  std::string textureUniformDeclarations() const override;
  std::string textureSampling() const override;
  void locateTextureUniforms(int view) override;
  int bindTextures(int view) override;

 private:
  uint32_t textures_[3] = {0, 0, 0};
  bool external_[3] = {false, false, false};
  // The width and height each plane's texture storage was made with; zero
  // until it has one of this program's own.
  std::array<int, 2> textureSizes_[3] = {};
};

}  // namespace vmedia::render
