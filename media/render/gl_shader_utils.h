// Shader and texture helpers shared by the GL program, its box overlay and
// its blur filter. Each GL call they make is followed by an error check that
// drains glGetError and logs every error with the call's label.
//
// Threads: the thread whose GL context is current.
#pragma once

#include <GLES2/gl2.h>

#include <cstddef>
#include <string_view>

namespace vmedia::render::gl {

// Logs "after <label>() glError (0x..)" for every pending error.
void checkGlError(const char* label, std::string_view tag = "GLProgram");
// 0 when a source is null or a shader fails to compile or the program to
// link (the compiler's or linker's log is written at error level).
GLuint createProgram(const char* vertexSource, const char* fragmentSource);
GLuint compileShader(GLenum type, const char* source);
void deleteProgram(GLuint program);
// -1 (logged at debug) when the program does not declare the name.
GLint uniformLocation(GLuint program, const char* name);
GLint attributeLocation(GLuint program, const char* name);
// Points the attribute at `location` to the float array buffer *buffer
// (generated when it has no name) of `components` per vertex, loading
// `bytes` of data first when data is not null; the array buffer binding is
// left on the buffer.
void attributeBuffer(GLuint* buffer, const void* data, size_t bytes, GLint location, int components);
// Linear filters and clamped edges on the bound 2D texture.
void setTexture2DefaultParameters();

}  // namespace vmedia::render::gl
