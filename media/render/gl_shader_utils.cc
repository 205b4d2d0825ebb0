/*
 * Compiles and links shader programs, looks up their variables and feeds them vertex data on the
 * current GL context. createProgram passes both sources through compileShader and hands the caller
 * one program, to be released with deleteProgram. An attribute's location then goes to
 * attributeBuffer. Failures show as 0 or -1 and in the log, and a failed build releases what it
 * had made.
 */
#include "media/render/gl_shader_utils.h"

#include "foundation/log.h"

namespace vmedia::render::gl {

namespace {
constexpr std::string_view kShaderTag = "Shader";
}  // namespace

void checkGlError(const char* label, std::string_view tag) {
  // GL may hold several error flags and each read clears one, so it is read until empty. An error
  // left by an earlier unchecked call appears under this label too.
  for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
    vutil::logPrint(vutil::kLogError, tag, "after %s() glError (0x%x)\n", label, error);
  }
}

GLuint compileShader(GLenum type, const char* source) {
  GLuint shader = glCreateShader(type);
  if (shader == 0) return 0;
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  // Starting from GL_FALSE makes a status query that writes nothing count as a failure.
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
    checkGlError("glAttachShader", kShaderTag);
    glAttachShader(program, fragment);
    checkGlError("glAttachShader", kShaderTag);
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
  // An attached shader is only marked here and lives until its program goes, so this suits a good
  // link as well as a failed one.
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  return program;
}

void deleteProgram(GLuint program) {
  if (program == 0) return;
  GLint deleted = GL_FALSE;
  glGetProgramiv(program, GL_DELETE_STATUS, &deleted);
  vutil::logPrint(vutil::kLogDebug, kShaderTag, "delete shader program(%u), GL_DELETE_STATUS = %d\n", program, deleted);
  // A program that is still current is only marked and goes once it is replaced; a marked one is
  // not deleted again.
  if (deleted != GL_TRUE) glDeleteProgram(program);
}

GLint uniformLocation(GLuint program, const char* name) {
  GLint location = glGetUniformLocation(program, name);
  checkGlError("glGetUniformLocation", kShaderTag);
  // A uniform that is declared but unused may also give -1, which the glUniform calls ignore.
  if (location == -1) vutil::logPrint(vutil::kLogDebug, kShaderTag, "Could not get uniform location for %s\n", name);
  return location;
}

GLint attributeLocation(GLuint program, const char* name) {
  GLint location = glGetAttribLocation(program, name);
  checkGlError("glGetAttribLocation", kShaderTag);
  if (location == -1) vutil::logPrint(vutil::kLogDebug, kShaderTag, "Could not get attribute location for %s\n", name);
  return location;
}

void setTexture2DefaultParameters() {
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // OpenGL ES 2.0 samples a texture whose sides are not powers of two as black unless it is
  // clamped and filtered without mipmaps.
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// The location must be valid: -1 would turn into a huge index that GL rejects.
void attributeBuffer(GLuint* buffer, const void* data, size_t bytes, GLint location, int components) {
  if (*buffer == 0) glGenBuffers(1, buffer);
  glBindBuffer(GL_ARRAY_BUFFER, *buffer);
  if (data != nullptr) glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), data, GL_STATIC_DRAW);
  // The null pointer means offset 0 in the buffer bound above, so the binding has to come first.
  glVertexAttribPointer(static_cast<GLuint>(location), components, GL_FLOAT, GL_FALSE,
                        static_cast<GLsizei>(components * sizeof(float)), nullptr);
  glEnableVertexAttribArray(static_cast<GLuint>(location));
}

}  // namespace vmedia::render::gl
