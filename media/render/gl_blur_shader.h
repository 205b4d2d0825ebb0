// BoxBlurShader: an off-screen separable box blur of an RGB image, through
// two ping-pong framebuffers, whose result texture the GL program shows
// where its privacy mask is set. Each pass pair blurs horizontally, then
// vertically; the radius is a fraction of the image width (at least 1) and
// every tap has the weight 1 / (2 radius - 1).
//
// Needs OpenGL ES 3.0 (vertex array objects, "#version 300 es"); the
// program makes it only on such a context.
// Threads: the thread whose GL context is current. Its GL objects are
// reclaimed with the context (release deletes them while it is current).
#pragma once

#include <GLES3/gl3.h>

#include <cstdint>
#include <string>

namespace vmedia::render {

// The full-screen quad and program of an off-screen pass.
class Shader {
 public:
  virtual ~Shader() = default;
  Shader() = default;
  Shader(const Shader&) = delete;
  Shader& operator=(const Shader&) = delete;

  // A framebuffer drawing into texture (made when it has no name) of the
  // size; 0, with the texture deleted, when it is not complete.
  static GLuint createFramebuffer(int width, int height, GLuint* texture);

 protected:
  bool initProgram();
  void releaseProgram();
  void use();
  virtual std::string vertexSource() const = 0;
  virtual std::string fragmentSource() const = 0;

  GLuint program_ = 0;
  GLint position_ = -1, texCoords_ = -1;
  GLuint vertexArray_ = 0, vertexBuffer_ = 0, texCoordBuffer_ = 0;
};

class BlurShader : public Shader {
 public:
  virtual bool init() = 0;
  virtual void release() = 0;
  virtual void setSize(int width, int height) = 0;
  virtual GLuint resultTexture() const = 0;
  virtual void blurImage(int width, int height, const uint8_t* pixels, bool toExternal) = 0;
  virtual void blurTexture(int width, int height, GLuint texture, bool toExternal) = 0;
};

class BoxBlurShader : public BlurShader {
 public:
  BoxBlurShader(int passPairs, int offsetScale, float radiusFraction)
      : passPairs_(passPairs), offsetScale_(offsetScale), radiusFraction_(radiusFraction) {}

  bool init() override;
  void release() override;
  void setSize(int width, int height) override;
  GLuint resultTexture() const override { return lastTexture_; }
  void blurImage(int width, int height, const uint8_t* pixels, bool toExternal) override;
  void blurTexture(int width, int height, GLuint texture, bool toExternal) override;

  // Where the last pass writes when toExternal is set.
  void setTargetFramebuffer(GLuint framebuffer) { targetFramebuffer_ = framebuffer; }
  // The values of the last blur.
  int radius() const { return radius_; }
  float weight() const { return weight_; }
  GLuint pingPongFramebuffer(int i) const { return framebuffers_[i]; }

 protected:
  std::string vertexSource() const override;
  std::string fragmentSource() const override;

 private:
  void bindQuad();
  void unbindQuad();
  void allocateTargets();

  int width_ = 0, height_ = 0;
  GLuint targetFramebuffer_ = 0;
  GLuint source_ = 0;
  bool sourceExternal_ = false;
  int passPairs_, offsetScale_;
  float radiusFraction_;
  GLint image_ = -1, horizontal_ = -1, radiusLocation_ = -1, texOffset_ = -1, weightLocation_ = -1;
  GLuint textures_[2] = {0, 0};
  GLuint framebuffers_[2] = {0, 0};
  bool horizontalPass_ = true;
  GLuint lastTexture_ = 0;
  int radius_ = 0;
  float weight_ = 0;
};

// True when the current context offers OpenGL ES 3.0 or later.
bool contextIsEs3();

}  // namespace vmedia::render
