/*
 * Blurs an RGB image or a texture by drawing a full-screen quad repeatedly, each pass reading what
 * the one before it wrote. init must succeed and setSize must be called before a blur, since the
 * targets are made on first use at the stored size. blurImage uploads pixels and hands over to
 * blurTexture, which leaves the result's name for resultTexture. The framebuffer, viewport and
 * program stay changed afterwards, so a caller that goes on drawing must set its own.
 */
#include "media/render/gl_blur_shader.h"

#include <algorithm>
#include <cstring>

#include "foundation/log.h"
#include "media/render/gl_shader_utils.h"

namespace vmedia::render {

namespace {
constexpr std::string_view kTag = "Shader";
void check(const char* label) { gl::checkGlError(label, kTag); }
}  // namespace

// The prefix is ten characters long, so es[10] is the first digit of the version: "OpenGL ES 3.2"
// gives '3' and true, "OpenGL ES 2.0" gives '2' and false. Without a current context glGetString
// returns null, which counts as no.
bool contextIsEs3() {
  const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  if (version == nullptr) return false;
  const char* es = std::strstr(version, "OpenGL ES ");
  return es != nullptr && es[10] >= '3' && es[10] <= '9';
}

bool Shader::initProgram() {
  const std::string vertex = vertexSource();
  const std::string fragment = fragmentSource();
  program_ = gl::createProgram(vertex.c_str(), fragment.c_str());
  if (program_ == 0) return false;
  position_ = gl::attributeLocation(program_, "vPosition");
  texCoords_ = gl::attributeLocation(program_, "vTexCoords");
  return true;
}

void Shader::releaseProgram() {
  gl::deleteProgram(program_);
  if (vertexArray_ != 0) glDeleteVertexArrays(1, &vertexArray_);
  if (vertexBuffer_ != 0) glDeleteBuffers(1, &vertexBuffer_);
  if (texCoordBuffer_ != 0) glDeleteBuffers(1, &texCoordBuffer_);
  program_ = vertexArray_ = vertexBuffer_ = texCoordBuffer_ = 0;
}

void Shader::use() {
  glUseProgram(program_);
  check("glUseProgram");
}

// On success the new framebuffer and the texture stay bound, so blurTexture has to bind its input
// after this call, not before.
GLuint Shader::createFramebuffer(int width, int height, GLuint* texture) {
  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  check("Shader::glGenFramebuffers");
  if (*texture == 0) glGenTextures(1, texture);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glBindTexture(GL_TEXTURE_2D, *texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  gl::setTexture2DefaultParameters();
  check("setTexture2DefaultParameters");
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *texture, 0);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) return framebuffer;
  vutil::logPrint(vutil::kLogError, kTag, "Framebuffer is not complete!\n");
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteTextures(1, texture);
  *texture = 0;
  glDeleteFramebuffers(1, &framebuffer);
  check("glDeleteFramebuffers");
  return 0;
}

std::string BoxBlurShader::vertexSource() const {
  return "#version 300 es\n"
         "precision highp float;\nin vec4 vPosition;\nin vec2 vTexCoords;\nout vec2 tc;\nvoid main() {\n"
         "gl_Position = vPosition;\ntc = vTexCoords;\n}\n";
}

// The loop starts at 1 and stops before radius, so the centre is read once and each side radius -
// 1 times. With radius 3 that is 1 + 2 + 2 = 5 taps, and the weight 1/5 keeps the brightness
// unchanged.
std::string BoxBlurShader::fragmentSource() const {
  return "#version 300 es\n"
         "precision highp float;\nin vec2 tc;\nout vec4 fragColor;\nuniform sampler2D tex_src;\n"
         "uniform sampler2D image;\nuniform bool horizontal;\nuniform vec2 tex_offset;\nuniform int radius;\n"
         "uniform float weight;\nvoid main(){\n"
         "vec2 d = horizontal ? vec2(tex_offset.x, 0.0) : vec2(0.0, tex_offset.y);\n"
         "vec3 result = texture(image, tc).rgb;\n"
         "for (int i = 1; i < radius; ++i) {\n"
         "result += texture(image, tc + float(i) * d).rgb + texture(image, tc - float(i) * d).rgb;\n}\n"
         "result = result * weight;\n"
         "fragColor = vec4(result, 1.0);\n}\n";
}

bool BoxBlurShader::init() {
  if (!initProgram()) return false;
  image_ = gl::uniformLocation(program_, "image");
  horizontal_ = gl::uniformLocation(program_, "horizontal");
  radiusLocation_ = gl::uniformLocation(program_, "radius");
  texOffset_ = gl::uniformLocation(program_, "tex_offset");
  weightLocation_ = gl::uniformLocation(program_, "weight");
  return true;
}

// The quad is built on the first call and only bound later. Its corner (-1, -1) reads the texture
// at (0, 1), so each pass turns the picture upside down.
void BoxBlurShader::bindQuad() {
  if (vertexArray_ == 0) {
    static constexpr float kPositions[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
    static constexpr float kTexCoords[8] = {0, 1, 1, 1, 0, 0, 1, 0};
    glGenVertexArrays(1, &vertexArray_);
    check("glGenVertexArrays");
    glBindVertexArray(vertexArray_);
    check("glBindVertexArray");
    gl::attributeBuffer(&vertexBuffer_, kPositions, sizeof kPositions, position_, 2);
    check("glGenBuffers");
    vutil::logPrint(vutil::kLogDebug, kTag, "generate a vbo for vertexCoords: %u\n", vertexBuffer_);
    gl::attributeBuffer(&texCoordBuffer_, kTexCoords, sizeof kTexCoords, texCoords_, 2);
    check(":glGenBuffers");
    vutil::logPrint(vutil::kLogDebug, kTag, "generate a vbo for texCoords: %u\n", texCoordBuffer_);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
  glBindVertexArray(vertexArray_);
  check("glBindVertexArray");
}

void BoxBlurShader::unbindQuad() { glBindVertexArray(0); }

void BoxBlurShader::setSize(int width, int height) {
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  allocateTargets();
}

// New storage goes under the same texture names, so the framebuffers stay attached to them. Names
// still 0 are skipped: createFramebuffer makes those at the new size when a pass first needs them.
void BoxBlurShader::allocateTargets() {
  for (GLuint texture : textures_) {
    if (texture == 0) continue;
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width_, height_, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl::setTexture2DefaultParameters();
  }
}

void BoxBlurShader::blurImage(int width, int height, const uint8_t* pixels, bool toExternal) {
  if (source_ == 0) {
    glGenTextures(1, &source_);
    check("glGenTextures");
  }
  glBindTexture(GL_TEXTURE_2D, source_);
  // RGB rows come without padding: a width of 5 takes 15 bytes, where the default alignment of 4
  // would step 16 and skew the picture.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, width, height, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels);
  gl::setTexture2DefaultParameters();
  blurTexture(width, height, source_, toExternal);
}

void BoxBlurShader::blurTexture(int width, int height, GLuint texture, bool toExternal) {
  if (width <= 0 || height <= 0) return;
  glViewport(0, 0, width_, height_);
  use();
  bindQuad();
  // A width of 640 and a fraction of 0.01 give 6.4, cut to 6, and the weight 1/11. At the lower
  // bound of 1 only the centre tap is left, with weight 1, which is a plain copy.
  radius_ = std::max(1, static_cast<int>(static_cast<float>(width) * radiusFraction_));
  weight_ = 1.0f / static_cast<float>(2 * radius_ - 1);
  glUniform1i(radiusLocation_, radius_);
  check("glUniform1i radius");
  glUniform1f(weightLocation_, weight_);
  check("glUniform1f weight");
  glUniform2f(texOffset_, static_cast<float>(offsetScale_) / static_cast<float>(width),
              static_cast<float>(offsetScale_) / static_cast<float>(height));
  check("glUniform2f offset");
  horizontalPass_ = true;
  GLuint input = texture;
  // The count is even, so the flips made by the quad cancel out and the result stands the way the
  // source did.
  const int passes = 2 * passPairs_;
  for (int pass = 0; pass < passes; ++pass) {
    // Horizontal passes write slot 1, vertical ones slot 0. The second pass reads slot 1 and
    // writes slot 0, the third does the reverse, so they do not sample the texture they draw into,
    // which GL leaves undefined.
    const int index = horizontalPass_ ? 1 : 0;
    GLuint target = 0;
    if (toExternal && pass == passes - 1) {
      target = targetFramebuffer_;
    } else {
      if (framebuffers_[index] == 0) framebuffers_[index] = createFramebuffer(width_, height_, &textures_[index]);
      target = framebuffers_[index];
    }
    glBindFramebuffer(GL_FRAMEBUFFER, target);
    glUniform1i(horizontal_, horizontalPass_ ? 1 : 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, input);
    glUniform1i(image_, 0);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glFinish();
    input = textures_[index];
    lastTexture_ = textures_[index];
    horizontalPass_ = !horizontalPass_;
  }
  unbindQuad();
}

// width_ and height_ survive, so after another init a blur makes new targets of the same size
// without a setSize call.
void BoxBlurShader::release() {
  releaseProgram();
  for (GLuint& framebuffer : framebuffers_) {
    if (framebuffer != 0) glDeleteFramebuffers(1, &framebuffer);
    framebuffer = 0;
  }
  check("glDeleteFramebuffers");
  for (GLuint& texture : textures_) {
    if (texture != 0) glDeleteTextures(1, &texture);
    texture = 0;
  }
  check("glDeleteTextures");
  if (source_ != 0 && !sourceExternal_) glDeleteTextures(1, &source_);
  source_ = 0;
  lastTexture_ = 0;
}

}  // namespace vmedia::render
