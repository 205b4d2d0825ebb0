#include "media/render/gl_program.h"

#include <GLES2/gl2.h>

#include <atomic>
#include <cmath>
#include <cstdio>

#include "foundation/log.h"
#include "media/formats/frame_convert.h"
#include "media/frame/frame.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace vmedia::render {

namespace {

constexpr std::string_view kTag = "GLProgram";
constexpr std::string_view kShaderTag = "Shader";
std::atomic<int> gMaxTextureSizeOverride{0};

void checkGlError(const char* label) {
  for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
    vutil::logPrint(vutil::kLogError, kTag, "after %s() glError (0x%x)\n", label, error);
  }
}

GLuint compileShader(GLenum type, const char* source) {
  GLuint shader = glCreateShader(type);
  if (shader == 0) return 0;
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint compiled = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled != GL_TRUE) {
    char log[2048] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    vutil::logPrint(vutil::kLogError, kShaderTag, "Could not compile shader %d:\n%s\n", static_cast<int>(type), log);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

GLuint createProgram(const char* vertexSource, const char* fragmentSource) {
  if (vertexSource == nullptr || fragmentSource == nullptr) return 0;
  vutil::logPrint(vutil::kLogDebug, kShaderTag, "vertexShader = %s\n", vertexSource);
  vutil::logPrint(vutil::kLogDebug, kShaderTag, "fragmentShader = %s\n", fragmentSource);
  GLuint vertex = compileShader(GL_VERTEX_SHADER, vertexSource);
  if (vertex == 0) return 0;
  GLuint fragment = compileShader(GL_FRAGMENT_SHADER, fragmentSource);
  if (fragment == 0) {
    glDeleteShader(vertex);
    return 0;
  }
  GLuint program = glCreateProgram();
  if (program == 0) {
    vutil::logPrint(vutil::kLogError, kShaderTag, "Could not create program\n");
  } else {
    glAttachShader(program, vertex);
    checkGlError("glAttachShader");
    glAttachShader(program, fragment);
    checkGlError("glAttachShader");
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
      char log[2048] = {};
      glGetProgramInfoLog(program, sizeof log, nullptr, log);
      vutil::logPrint(vutil::kLogError, kShaderTag, "Could not link program:\n%s\n", log);
      glDeleteProgram(program);
      program = 0;
    }
  }
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  return program;
}

void deleteProgram(GLuint program) {
  if (program == 0) return;
  GLint deleted = GL_FALSE;
  glGetProgramiv(program, GL_DELETE_STATUS, &deleted);
  vutil::logPrint(vutil::kLogDebug, kShaderTag, "delete shader program(%u), GL_DELETE_STATUS = %d\n", program, deleted);
  if (deleted != GL_TRUE) glDeleteProgram(program);
}

GLint uniformLocation(GLuint program, const char* name) {
  GLint location = glGetUniformLocation(program, name);
  checkGlError("glGetUniformLocation");
  if (location == -1) vutil::logPrint(vutil::kLogDebug, kShaderTag, "Could not get uniform location for %s\n", name);
  return location;
}

GLint attributeLocation(GLuint program, const char* name) {
  GLint location = glGetAttribLocation(program, name);
  checkGlError("glGetAttribLocation");
  if (location == -1) vutil::logPrint(vutil::kLogDebug, kShaderTag, "Could not get attribute location for %s\n", name);
  return location;
}

void setTexture2DefaultParameters() {
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

constexpr const char* kVertexShader =
    "#version 100\nprecision highp float;\n"
    "attribute vec4 vPosition;\nattribute vec2 vTexCoords;\nvarying vec2 tc;\nvoid main() {\n"
    "gl_Position = vPosition;\ntc = vTexCoords;\n}\n";

// Row 0 of the picture is texture y 0, so the bottom-left corner of a quad
// takes texture (0, 1) for an upright picture.
constexpr float kTexCoords[8] = {0, 1, 1, 1, 0, 0, 1, 0};

int evenHalf(int n) {
  int half = n / 2;
  return half - (half & 1);
}

}  // namespace

void GLProgram::setMaxTextureSizeForTest(int size) { gMaxTextureSizeOverride.store(size); }

GLProgram::~GLProgram() { release(false); }

const GLProgram::ProgramSlot* GLProgram::slot(int view) const {
  return view >= 0 && view < programCount() ? &slots_[static_cast<size_t>(view)] : nullptr;
}

const GLProgram::ViewGeometry* GLProgram::geometry(int view) const {
  return view >= 0 && view < static_cast<int>(views_.size()) ? &views_[static_cast<size_t>(view)] : nullptr;
}

std::string GLProgram::buildFragmentShader(const GLDisplayOption& option, int /*view*/) const {
  std::string text = "#version 100\nprecision highp float;\n";
  text +=
      "varying vec2 tc;\nuniform float texLeft;\nuniform float texWidth;\nuniform float texTop;\n"
      "uniform float texHeight;\nuniform vec4 vBackgroundColor;\n";
  text += textureUniformDeclarations();
  text += "void main(){\nvec3 yuv;\nvec3 rgb;\nvec2 tc0 = tc;\n";
  if (option.flipVertical) text += "tc0.y = 1.0 - tc0.y;\n";
  if (option.flipHorizontal) text += "tc0.x = 1.0 - tc0.x;\n";
  switch (option.rotation) {
    case 1: text += "vec2 tmp = tc0;tc0.x = 1.0 - tmp.y;tc0.y = tmp.x;\n"; break;
    case 2: text += "vec2 tmp = tc0;tc0.x = 1.0 - tmp.x;tc0.y = 1.0 - tmp.y;\n"; break;
    case 3: text += "vec2 tmp = tc0;tc0.x = tmp.y;tc0.y = 1.0 - tmp.x;\n"; break;
    default: break;
  }
  text += "tc0.x = tc0.x * texWidth + texLeft;\ntc0.y = tc0.y * texHeight + texTop;\n";
  text += textureSampling();
  text += "rgb = mat3(1, 1, 1, 0, -0.39465, 2.03211, 1.13983, -0.58060, 0)*yuv;\n";
  text +=
      "if (tc0.x < 0.0 || tc0.y < 0.0 || tc0.x > 1.0 || tc0.y > 1.0)\ngl_FragColor = vBackgroundColor;\n"
      "else \ngl_FragColor = vec4(rgb, 1.0);\n}\n";
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] length of fragment shader = %d\n", static_cast<const void*>(this),
                  static_cast<int>(text.size()));
  return text;
}

bool GLProgram::InitProgram(int view) {
  ProgramSlot& s = slots_[static_cast<size_t>(view)];
  s = ProgramSlot{};
  std::string fragment = buildFragmentShader(option_, view);
  s.handle = createProgram(kVertexShader, fragment.c_str());
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] ProgramHandle[%d] = %u\n", static_cast<void*>(this), view, s.handle);
  if (s.handle == 0) return false;
  s.texLeft = uniformLocation(s.handle, "texLeft");
  s.texWidth = uniformLocation(s.handle, "texWidth");
  s.texTop = uniformLocation(s.handle, "texTop");
  s.texHeight = uniformLocation(s.handle, "texHeight");
  s.position = attributeLocation(s.handle, "vPosition");
  s.texCoords = attributeLocation(s.handle, "vTexCoords");
  s.backgroundColor = uniformLocation(s.handle, "vBackgroundColor");
  s.heightOverWidthOfScreen = uniformLocation(s.handle, "heightOverWidthOfScreen");
  s.heightOverWidthOfVideo = uniformLocation(s.handle, "heightOverWidthOfVideo");
  s.texMask = uniformLocation(s.handle, "tex_mask");
  s.texBlur = uniformLocation(s.handle, "tex_blur");
  locateTextureUniforms(view);
  return true;
}

int GLProgram::BuildProgram(const GLDisplayOption* option) {
  if (option == nullptr) {
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p] BuildProgram without new option\n", static_cast<void*>(this));
    resetGlState();
    for (int view = 0; view < programCount(); ++view) {
      if (!InitProgram(view)) {
        vutil::logPrint(vutil::kLogError, kTag, "[%p] InitProgram failed\n", static_cast<void*>(this));
        return -1;
      }
      views_[static_cast<size_t>(view)].hasQuad = false;
      updateViewGeometry(view);
    }
    return 0;
  }
  release(true);
  if (option->displayMode != 0) {
    // Only the plain mode is drawn by this build; a mode it cannot draw
    // builds nothing rather than a picture that is wrong.
    vutil::logPrint(vutil::kLogError, kTag, "[%p] display mode %d is not available\n", static_cast<void*>(this),
                    option->displayMode);
    return -1;
  }
  option_ = *option;
  slots_.assign(1, ProgramSlot{});
  views_.assign(1, ViewGeometry{});
  updateTailor();
  for (int view = 0; view < programCount(); ++view) {
    if (!InitProgram(view)) return -1;
  }
  return 0;
}

void GLProgram::release(bool deleteGlObjects) {
  if (deleteGlObjects) {
    for (auto& s : slots_) deleteProgram(s.handle);
    for (auto& v : views_) {
      if (v.vertexBuffer != 0) glDeleteBuffers(1, &v.vertexBuffer);
      if (v.texCoordBuffer != 0) glDeleteBuffers(1, &v.texCoordBuffer);
    }
  }
  slots_.clear();
  views_.clear();
  option_ = GLDisplayOption{};
  heightOverWidthOfVideo_ = 0;
}

void GLProgram::resetGlState() {
  for (auto& v : views_) {
    v.vertexBuffer = 0;
    v.texCoordBuffer = 0;
  }
  hasFrame_ = false;
}

bool GLProgram::uploadFrameBase(int* width, int* height, int* stride) {
  hasFrame_ = true;
  int maxSize = gMaxTextureSizeOverride.load();
  if (maxSize <= 0) {
    GLint queried = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &queried);
    maxSize = queried;
  }
  while (maxSize > 0 && (*stride > maxSize || *height > maxSize)) {
    *width = evenHalf(*width);
    *height = evenHalf(*height);
    *stride = evenHalf(*stride);
  }
  if (*width <= 0 || *height <= 0 || *stride <= 0) return false;
  if (*width != frameWidth_ || *height != frameHeight_ || *stride != frameStride_) {
    frameWidth_ = *width;
    frameHeight_ = *height;
    frameStride_ = *stride;
    updateTailor();
  }
  return true;
}

void GLProgram::uploadFrame(int width, int height, int stride, const uint8_t* const /*planes*/[3]) {
  uploadFrameBase(&width, &height, &stride);
}

void GLProgram::updateTailor() {
  const int w = frameWidth_;
  const int h = frameHeight_;
  const int s = frameStride_;
  if (w == 0 || h == 0 || s == 0) return;
  const float ratio = static_cast<float>(h) / static_cast<float>(w);
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
  // Linear filtering at the last picture column would blend in the padding
  // beyond it; one more column off the right edge keeps it out.
  if (s != w) right += 1;
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] Tailor: left = %d, right = %d, top = %d, bottom = %d\n",
                  static_cast<void*>(this), left, right, top, bottom);
  texLeft_ = static_cast<float>(left) / static_cast<float>(s);
  texWidth_ = static_cast<float>(w - right - left) / static_cast<float>(s);
  texTop_ = static_cast<float>(top) / static_cast<float>(h);
  texHeight_ = static_cast<float>(h - bottom - top) / static_cast<float>(h);
  for (auto& slot : slots_) slot.cropDirty = true;
  if (ratio != heightOverWidthOfVideo_) {
    heightOverWidthOfVideo_ = ratio;
    if (heightOverWidthOfScreen_ > 0) updateLayout();
  }
}

void GLProgram::setViewport(int x, int y, int width, int height) {
  glViewport(x, y, width, height);
  checkGlError("glViewport");
  viewportWidth_ = width;
  viewportHeight_ = height;
  if (width <= 0) return;
  const float ratio = static_cast<float>(height) / static_cast<float>(width);
  if (ratio != heightOverWidthOfScreen_) {
    heightOverWidthOfScreen_ = ratio;
    for (auto& slot : slots_) slot.screenRatioDirty = true;
    if (heightOverWidthOfVideo_ > 0) updateLayout();
  }
}

void GLProgram::setScaleMode(int mode, float aspect, float yOffset) {
  scaleMode_ = mode;
  scaleAspect_ = aspect;
  yOffset_ = yOffset * 2;
  if (heightOverWidthOfScreen_ > 0 && heightOverWidthOfVideo_ > 0) updateLayout();
}

void GLProgram::updateLayout() {
  if (views_.empty()) return;
  float aspect = scaleAspect_;
  if (scaleMode_ == 4 || ((scaleMode_ == 1 || scaleMode_ == 3) && scaleAspect_ <= 0)) {
    aspect = heightOverWidthOfVideo_;
    scaleAspect_ = aspect;
  }
  // The picture turned a quarter is fitted by its turned shape; the stored
  // aspect stays as it was, so every layout of one state agrees.
  if ((option_.rotation == 1 || option_.rotation == 3) && aspect > 0) aspect = 1.0f / aspect;
  fitViewRect(0, -1, -1, 2, 2, heightOverWidthOfScreen_, aspect, yOffset_, scaleMode_);
}

void GLProgram::fitViewRect(int view, float x, float y, float width, float height, float screen, float aspect,
                            float yOffset, int type) {
  ViewGeometry& v = views_[static_cast<size_t>(view)];
  const float x0 = v.x;
  const float x1 = v.x + v.width;
  const float y0 = v.y;
  const float y1 = v.y + v.height;
  const bool previous = v.hasQuad;
  if (type == 1 || type == 2) {
    if (aspect <= screen) {
      float fitted = height * aspect / screen;
      y += (height - fitted) / 2;
      height = fitted;
    } else {
      float fitted = width * screen / aspect;
      x += (width - fitted) / 2;
      width = fitted;
    }
    y += yOffset;
  } else if (type == 3) {
    if (aspect <= screen) {
      float fitted = width * screen / aspect;
      if (previous) x = x0 - (fitted - (x1 - x0));
      width = fitted;
    } else {
      float fitted = height * aspect / screen;
      y += (height - fitted) / 2;
      if (previous) y = y0 - (fitted - (y1 - y0));
      height = fitted;
    }
  } else if (type == 4 && viewportWidth_ > 0 && viewportHeight_ > 0) {
    float fw = 2.0f * static_cast<float>(frameWidth_) / static_cast<float>(viewportWidth_);
    float fh = 2.0f * static_cast<float>(frameHeight_) / static_cast<float>(viewportHeight_);
    x = static_cast<float>(frameWidth_) * x / static_cast<float>(viewportWidth_);
    y = static_cast<float>(frameHeight_) * y / static_cast<float>(viewportHeight_);
    if (previous) {
      x = (fw - (x1 - x0)) + x0;
      y = (fh - (y1 - y0)) + y0;
    }
    width = fw;
    height = fh;
  }
  v.x = x;
  v.y = y;
  v.width = width;
  v.height = height;
  v.baseWidth = width;
  v.baseHeight = height;
  if (views_.size() == 1) {
    clampViewRect(view);
  } else {
    updateViewGeometry(view);
  }
}

void GLProgram::clampViewRect(int view) {
  ViewGeometry& v = views_[static_cast<size_t>(view)];
  if (v.width < v.baseWidth) {
    v.width = v.baseWidth;
    v.height = v.baseHeight;
    v.x = -v.baseWidth / 2;
    v.y = yOffset_ - v.baseHeight / 2;
  } else if (v.baseWidth < v.baseHeight && scaleMode_ != 4) {
    if (v.y > -1) {
      v.y = -1;
    } else if (v.y + v.height < 1) {
      v.y = 1 - v.height;
    }
    if (v.width <= 2) {
      v.x = -v.width / 2;
    } else if (v.x > -1) {
      v.x = -1;
    } else if (v.x + v.width < 1) {
      v.x = 1 - v.width;
    }
  } else {
    if (v.x > -1) {
      v.x = -1;
    } else if (v.x + v.width < 1) {
      v.x = 1 - v.width;
    }
    if (v.height < 2) {
      v.y = v.baseHeight == 2 ? -v.height / 2 : (2 - v.height) * yOffset_ / (2 - v.baseHeight) - v.height / 2;
    } else if (v.y > -1) {
      v.y = -1;
    } else if (v.y + v.height < 1) {
      v.y = 1 - v.height;
    }
  }
  updateViewGeometry(view);
}

void GLProgram::updateViewGeometry(int view) {
  ViewGeometry& v = views_[static_cast<size_t>(view)];
  const float quad[8] = {v.x, v.y, v.x + v.width, v.y, v.x, v.y + v.height, v.x + v.width, v.y + v.height};
  for (int i = 0; i < 8; ++i) v.vertices[i] = quad[i];
  v.hasQuad = true;
  slots_[static_cast<size_t>(view)].buffersDirty = true;
}

void GLProgram::sendUniforms(int view) {
  ProgramSlot& s = slots_[static_cast<size_t>(view)];
  ViewGeometry& v = views_[static_cast<size_t>(view)];
  if (s.cropDirty) {
    if (s.texLeft != -1) {
      glUniform1f(s.texLeft, texLeft_);
      checkGlError("glUniform1f for texLeft");
    }
    if (s.texWidth != -1) {
      glUniform1f(s.texWidth, texWidth_);
      checkGlError("glUniform1f for texWidth");
    }
    if (s.texTop != -1) {
      glUniform1f(s.texTop, texTop_);
      checkGlError("glUniform1f for texTop");
    }
    if (s.texHeight != -1) glUniform1f(s.texHeight, texHeight_);
    s.cropDirty = false;
  }
  if (s.backgroundDirty) {
    if (s.backgroundColor != -1) {
      glUniform4f(s.backgroundColor, backgroundColor_[0], backgroundColor_[1], backgroundColor_[2],
                  backgroundColor_[3]);
      checkGlError("glUniform4f for vBackgroundColor");
    }
    s.backgroundDirty = false;
  }
  if (s.screenRatioDirty) {
    if (s.heightOverWidthOfScreen != -1) {
      v.heightOverWidthOfScreen = heightOverWidthOfScreen_;
      glUniform1f(s.heightOverWidthOfScreen, v.heightOverWidthOfScreen);
      checkGlError("glUniform1f for HeightOverWidthOfScreen");
    }
    s.screenRatioDirty = false;
  }
  if (s.videoRatioDirty) {
    if (s.heightOverWidthOfVideo != -1) {
      glUniform1f(s.heightOverWidthOfVideo, heightOverWidthOfVideo_);
      checkGlError("glUniform1f for heightOverWidthOfVideo");
    }
    s.videoRatioDirty = false;
  }
}

int GLProgram::bindTextures(int /*view*/) { return 1; }

int GLProgram::draw() {
  glClearColor(backgroundColor_[0], backgroundColor_[1], backgroundColor_[2], backgroundColor_[3]);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  for (int view = 0; view < programCount(); ++view) {
    ProgramSlot& s = slots_[static_cast<size_t>(view)];
    ViewGeometry& v = views_[static_cast<size_t>(view)];
    if (s.handle == 0 || !v.hasQuad) continue;
    glUseProgram(s.handle);
    checkGlError("glUseProgram");
    if (!s.buffersDirty) {
      glBindBuffer(GL_ARRAY_BUFFER, v.vertexBuffer);
      glVertexAttribPointer(static_cast<GLuint>(s.position), 2, GL_FLOAT, GL_FALSE, 8, nullptr);
      glBindBuffer(GL_ARRAY_BUFFER, v.texCoordBuffer);
      glVertexAttribPointer(static_cast<GLuint>(s.texCoords), 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    } else {
      if (v.vertexBuffer == 0) {
        glGenBuffers(1, &v.vertexBuffer);
        vutil::logPrint(vutil::kLogDebug, kTag, "[%p] generate a vbo for vertexCoords: %u\n",
                        static_cast<void*>(this), v.vertexBuffer);
      }
      glBindBuffer(GL_ARRAY_BUFFER, v.vertexBuffer);
      glBufferData(GL_ARRAY_BUFFER, sizeof v.vertices, v.vertices, GL_STATIC_DRAW);
      glVertexAttribPointer(static_cast<GLuint>(s.position), 2, GL_FLOAT, GL_FALSE, 8, nullptr);
      checkGlError("glVertexAttribPointer iPositionHandle");
      glEnableVertexAttribArray(static_cast<GLuint>(s.position));
      if (onViewRect_) onViewRect_(v.x, v.y, v.width, v.height);
      if (v.texCoordBuffer == 0) {
        glGenBuffers(1, &v.texCoordBuffer);
        vutil::logPrint(vutil::kLogDebug, kTag, "[%p] generate a vbo for texCoords: %u\n", static_cast<void*>(this),
                        v.texCoordBuffer);
      }
      glBindBuffer(GL_ARRAY_BUFFER, v.texCoordBuffer);
      glBufferData(GL_ARRAY_BUFFER, sizeof kTexCoords, kTexCoords, GL_STATIC_DRAW);
      glVertexAttribPointer(static_cast<GLuint>(s.texCoords), 2, GL_FLOAT, GL_FALSE, 8, nullptr);
      checkGlError("glVertexAttribPointer iTexCoordsHandle");
      glEnableVertexAttribArray(static_cast<GLuint>(s.texCoords));
      s.buffersDirty = false;
    }
    sendUniforms(view);
    bindTextures(view);
    checkGlError("BindTexture");
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glFinish();
  }
  return 0;
}

// ---- I420 ----

GLProgramI420::GLProgramI420() { GLProgram::resetGlState(); }

GLProgramI420::~GLProgramI420() = default;

std::string GLProgramI420::textureUniformDeclarations() const {
  return "uniform sampler2D tex_y;\nuniform sampler2D tex_u;\nuniform sampler2D tex_v;\n";
}

std::string GLProgramI420::textureSampling() const {
  return "yuv.x = texture2D(tex_y, tc0).x;\nyuv.y = texture2D(tex_u, tc0).x - 0.5;\n"
         "yuv.z = texture2D(tex_v, tc0).x - 0.5;\n";
}

void GLProgramI420::locateTextureUniforms(int view) {
  ProgramSlot& s = slots_[static_cast<size_t>(view)];
  s.texY = uniformLocation(s.handle, "tex_y");
  s.texU = uniformLocation(s.handle, "tex_u");
  s.texV = uniformLocation(s.handle, "tex_v");
}

int GLProgramI420::bindTextures(int view) {
  const int base = GLProgram::bindTextures(view);
  const ProgramSlot& s = slots_[static_cast<size_t>(view)];
  const int32_t locations[3] = {s.texY, s.texU, s.texV};
  for (int plane = 0; plane < 3; ++plane) {
    const int unit = base + 1 + plane;
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
    glBindTexture(GL_TEXTURE_2D, textures_[plane]);
    if (locations[plane] != -1) glUniform1i(locations[plane], unit);
  }
  return base + 3;
}

void GLProgramI420::resetGlState() {
  GLProgram::resetGlState();
  for (auto& texture : textures_) texture = 0;
}

void GLProgramI420::uploadFrame(int width, int height, int stride, const uint8_t* const planes[3]) {
  if (planes == nullptr || planes[0] == nullptr || planes[1] == nullptr || planes[2] == nullptr) return;
  const int pictureStride = stride;
  const int pictureHeight = height;
  if (!uploadFrameBase(&width, &height, &stride)) return;
  const uint8_t* source[3] = {planes[0], planes[1], planes[2]};
  std::vector<uint8_t> scaled;
  if (frameStride_ != pictureStride || frameHeight_ != pictureHeight) {
    // Larger than the largest texture: scaled down to the halved size.
    Frame src;
    src.SetWidth(pictureStride);
    src.SetHeight(pictureHeight);
    src.avFrame->format = AV_PIX_FMT_YUV420P;
    for (int i = 0; i < 3; ++i) {
      src.avFrame->data[i] = const_cast<uint8_t*>(planes[i]);
      src.avFrame->linesize[i] = i == 0 ? pictureStride : pictureStride / 2;
    }
    const size_t lumaSize = static_cast<size_t>(frameStride_) * static_cast<size_t>(frameHeight_);
    scaled.resize(lumaSize + 2 * (lumaSize / 4));
    uint8_t* dst[3] = {scaled.data(), scaled.data() + lumaSize, scaled.data() + lumaSize + lumaSize / 4};
    const int lines[3] = {frameStride_, frameStride_ / 2, frameStride_ / 2};
    const int converted =
        codec::scaleVideoFrame(src, frameStride_, frameHeight_, AV_PIX_FMT_YUV420P, dst, lines);
    for (auto& data : src.avFrame->data) data = nullptr;
    if (converted != codec::kConvertOk) {
      vutil::logPrint(vutil::kLogError, "GLProgram", "[%p] scale frame failed when build texture.\n",
                      static_cast<void*>(this));
      return;
    }
    source[0] = dst[0];
    source[1] = dst[1];
    source[2] = dst[2];
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const int divisors[3] = {1, 2, 2};
  for (int plane = 0; plane < 3; ++plane) {
    if (textures_[plane] == 0) {
      glGenTextures(1, &textures_[plane]);
      vutil::logPrint(vutil::kLogDebug, "GLProgram", "[%p] glGenTextures[%d] = %u\n", static_cast<void*>(this), plane,
                      textures_[plane]);
      checkGlError("glGenTextures");
    }
    glBindTexture(GL_TEXTURE_2D, textures_[plane]);
    checkGlError("glBindTexture");
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, frameStride_ / divisors[plane], frameHeight_ / divisors[plane], 0,
                 GL_LUMINANCE, GL_UNSIGNED_BYTE, source[plane]);
    checkGlError("glTexImage2D");
    setTexture2DefaultParameters();
  }
}

}  // namespace vmedia::render
