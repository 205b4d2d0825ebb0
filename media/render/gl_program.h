// GLProgram: draws one decoded picture into the current OpenGL ES 2.0
// context, with one shader program per on-screen view. GLProgramI420 is the
// three-plane 4:2:0 texture set, the only concrete kind.
//
// Built here: the plain display mode (0) with the flips and quarter-turn
// rotations of the window's transform, the crop that hides the columns of
// the stride beyond the picture width, the fit of the picture into the
// viewport by scale mode, and the halving of pictures larger than the
// largest texture. Other display modes are refused by BuildProgram (-1).
//
// Threads: every call runs on the thread whose EGL context is current (the
// video render thread of the GL display); no locks. The object owns its GL
// programs, buffers and textures; the caller keeps the context alive until
// the object is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/render/display_types.h"

namespace vmedia::render {

// What a build makes, copied into the program by BuildProgram.
struct GLDisplayOption {
  uint8_t flipVertical = 0;
  uint8_t flipHorizontal = 0;
  uint8_t dewarp = 0;
  uint8_t mask = 0;
  int32_t rotation = 0;     // quarter turns: 0, 1 (90), 2 (180), 3 (270)
  int32_t displayMode = 0;  // 0 plain
};

class GLProgram {
 public:
  // The picture rectangle of a view in device coordinates (left, bottom,
  // width, height), reported whenever its vertex data is refilled.
  using ViewRectCallback = std::function<void(float x, float y, float width, float height)>;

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
    int32_t heightOverWidthOfVideo = -1;
    bool videoRatioDirty = true;
    int32_t texMask = -1, texBlur = -1;
  };

  // Geometry of a view in device coordinates, and its GL buffers.
  struct ViewGeometry {
    float x = 0, y = 0, width = 0, height = 0;
    float baseWidth = 0, baseHeight = 0;
    float heightOverWidthOfScreen = 0;
    bool hasQuad = false;
    float vertices[8] = {};
    uint32_t vertexBuffer = 0, texCoordBuffer = 0;
  };

  virtual ~GLProgram();
  GLProgram(const GLProgram&) = delete;
  GLProgram& operator=(const GLProgram&) = delete;

  // 0 built, -1 when a shader failed to compile or link or the display mode
  // is not one this program draws. A null option makes the GL objects again
  // for the current option (after a lost context).
  int BuildProgram(const GLDisplayOption* option);
  // planes: Y, U, V; stride is the luma line size in pixels, the chroma
  // line sizes are half of it. Nothing happens without plane pointers.
  virtual void uploadFrame(int width, int height, int stride, const uint8_t* const planes[3]);
  // 0: nothing animating (the only status of the plain mode).
  int draw();
  bool hasFrame() const { return hasFrame_; }
  void setViewport(int x, int y, int width, int height);
  // Scale mode as the display's (0 stretch, 1/2 fit, 3 fill, 4 native),
  // aspect (height over width; <= 0 takes the picture's), yOffset in
  // device units (stored doubled).
  void setScaleMode(int mode, float aspect, float yOffset);
  void setViewRectCallback(ViewRectCallback callback) { onViewRect_ = std::move(callback); }

  // Forgets every GL name without deleting it (the context is gone).
  virtual void resetGlState();
  void release(bool deleteGlObjects);

  int programCount() const { return static_cast<int>(slots_.size()); }
  const ProgramSlot* slot(int view) const;
  const ViewGeometry* geometry(int view) const;
  const GLDisplayOption& option() const { return option_; }
  float texLeft() const { return texLeft_; }
  float texWidth() const { return texWidth_; }
  int uploadedWidth() const { return frameWidth_; }
  int uploadedHeight() const { return frameHeight_; }
  int uploadedStride() const { return frameStride_; }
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
  std::vector<ViewGeometry> views_;
  bool hasFrame_ = false;
  int32_t frameWidth_ = 0, frameHeight_ = 0, frameStride_ = 0;

 private:
  bool InitProgram(int view);
  void updateTailor();
  void updateLayout();
  void fitViewRect(int view, float x, float y, float width, float height, float screen, float aspect,
                   float yOffset, int type);
  void clampViewRect(int view);
  void updateViewGeometry(int view);
  void sendUniforms(int view);

  float texLeft_ = 0, texWidth_ = 1, texTop_ = 0, texHeight_ = 1;
  int32_t scaleMode_ = 1;
  float scaleAspect_ = 0;
  float yOffset_ = 0;
  float heightOverWidthOfScreen_ = 0;
  float heightOverWidthOfVideo_ = 0;
  int32_t viewportWidth_ = 0, viewportHeight_ = 0;
  float backgroundColor_[4] = {0, 0, 0, 0};
  uint32_t texCoordsMade_ = 0;
  ViewRectCallback onViewRect_;
};

class GLProgramI420 : public GLProgram {
 public:
  GLProgramI420();
  ~GLProgramI420() override;
  void uploadFrame(int width, int height, int stride, const uint8_t* const planes[3]) override;
  void resetGlState() override;

 protected:
  std::string textureUniformDeclarations() const override;
  std::string textureSampling() const override;
  void locateTextureUniforms(int view) override;
  int bindTextures(int view) override;

 private:
  uint32_t textures_[3] = {0, 0, 0};
};

}  // namespace vmedia::render
