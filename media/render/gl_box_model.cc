/*
 * Collects box corners as vertex lists in memory and sends them to GL buffers when drawn. reserve
 * sets the room, add expands a box through put, and draw uploads and issues the GL call, so
 * reserve must come before add. The box program must be in use when draw runs.
 */
#include "media/render/gl_box_model.h"

#include "media/render/gl_shader_utils.h"

namespace vmedia::render {

GLBoxModel::BoxContext::~BoxContext() {
  if (positionBuffer_ != 0) glDeleteBuffers(1, &positionBuffer_);
  if (colorBuffer_ != 0) glDeleteBuffers(1, &colorBuffer_);
}

// The arrays change only for a new positive n; with the same n, or with 0, the old room stays and
// just the count restarts.
void GLBoxModel::BoxContext::reserve(int n) {
  if (n > 0 && n != capacity_) {
    positions_.assign(static_cast<size_t>(n) * static_cast<size_t>(positionFloats_), 0.0f);
    colors_.assign(static_cast<size_t>(n) * static_cast<size_t>(colorFloats_), 0.0f);
    capacity_ = n;
  }
  count_ = 0;
  dirty_ = true;
}

// A box beyond the room is dropped silently. vertices must fill one box's share: 8 vertices make
// 16 position and 32 colour floats, 6 make 12 and 24.
void GLBoxModel::BoxContext::put(const float* xy, int vertices, const float color[4]) {
  if (count_ >= capacity_ || !ready()) return;
  float* p = positions_.data() + static_cast<size_t>(count_) * static_cast<size_t>(positionFloats_);
  float* c = colors_.data() + static_cast<size_t>(count_) * static_cast<size_t>(colorFloats_);
  for (int i = 0; i < vertices; ++i) {
    p[2 * i] = xy[2 * i];
    p[2 * i + 1] = xy[2 * i + 1];
    for (int k = 0; k < 4; ++k) c[4 * i + k] = color[k];
  }
  ++count_;
  dirty_ = true;
}

void GLBoxModel::BoxContext::draw() {
  gl::attributeBuffer(&positionBuffer_, dirty_ ? positions_.data() : nullptr, positions_.size() * sizeof(float),
                      positionLocation_, 2);
  gl::attributeBuffer(&colorBuffer_, dirty_ ? colors_.data() : nullptr, colors_.size() * sizeof(float), colorLocation_,
                      4);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  dirty_ = false;
}

void GLBoxModel::BorderBoxContext::add(const float points[8], const float color[4]) {
  // The four edges as line segments: p0-p1, p1-p2, p2-p3, p3-p0.
  float xy[16];
  for (int edge = 0; edge < 4; ++edge) {
    const int a = edge;
    const int b = (edge + 1) % 4;
    xy[4 * edge] = points[2 * a];
    xy[4 * edge + 1] = points[2 * a + 1];
    xy[4 * edge + 2] = points[2 * b];
    xy[4 * edge + 3] = points[2 * b + 1];
  }
  put(xy, 8, color);
}

void GLBoxModel::BorderBoxContext::draw() {
  BoxContext::draw();
  glLineWidth(static_cast<GLfloat>(lineWidth_));
  // The boxes added, not the room: a list with fewer boxes than before
  // must not show the old ones.
  glDrawArrays(GL_LINES, 0, count_ * 16 / 2);
  gl::checkGlError("glDrawBorderBoxArrays");
}

void GLBoxModel::FillBoxContext::add(const float points[8], const float color[4]) {
  // Two triangles: p0, p1, p2 and p2, p3, p0.
  const int order[6] = {0, 1, 2, 2, 3, 0};
  float xy[12];
  for (int i = 0; i < 6; ++i) {
    xy[2 * i] = points[2 * order[i]];
    xy[2 * i + 1] = points[2 * order[i] + 1];
  }
  put(xy, 6, color);
}

// A box has 12 floats, 2 to a vertex, so 3 boxes draw 18 vertices and an empty list draws nothing.
void GLBoxModel::FillBoxContext::draw() {
  BoxContext::draw();
  glDrawArrays(GL_TRIANGLES, 0, count_ * 12 / 2);
  gl::checkGlError("glDrawFillBoxArrays");
}

void GLBoxModel::forgetGlObjects() {
  boxProgramHandle = 0;
  if (border) border->forgetBuffers();
  if (fill) fill->forgetBuffers();
}

// The context must be current here, or forgetGlObjects called first: the members destroyed after
// this body delete their buffers too.
GLBoxModel::~GLBoxModel() { gl::deleteProgram(boxProgramHandle); }

}  // namespace vmedia::render
