// The boxes drawn over the picture of a GL program: outlines and filled,
// possibly translucent rectangles. Their corners are device coordinates
// relative to view 0, so they follow that view's zoom and pan; they are
// drawn only in the plain display mode.
//
// Threads: the GL program's (the thread whose context is current). The
// model owns its GL buffers and program.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <GLES2/gl2.h>

namespace vmedia::render {

struct GLBoxInfo {
  float points[8] = {};  // four corners (x, y), in order round the box
  int32_t kind = 0;      // 0 outline, 1 filled; others are not drawn
  int32_t lineWidth = 3;
  float color[4] = {0, 0, 0, 1};  // red, green, blue, alpha in 0..1
  // Carried with the box, not drawn here; a text only turns blending on.
  float color2[4] = {0, 0, 0, 1};
  int32_t size = 12;
  std::wstring text;
};

class GLBoxModel {
 public:
  // Vertex positions and colours of one kind of box, in GL buffers.
  class BoxContext {
   public:
    BoxContext(int positionFloats, int colorFloats, GLint positionLocation, GLint colorLocation)
        : positionFloats_(positionFloats),
          colorFloats_(colorFloats),
          positionLocation_(positionLocation),
          colorLocation_(colorLocation) {}
    virtual ~BoxContext();
    BoxContext(const BoxContext&) = delete;
    BoxContext& operator=(const BoxContext&) = delete;
    virtual void add(const float points[8], const float color[4]) = 0;
    virtual void draw();
    // Room for n boxes; the added count starts again at 0.
    void reserve(int n);
    void clear() {
      count_ = 0;
      dirty_ = true;
    }
    void forgetBuffers() { positionBuffer_ = colorBuffer_ = 0; }
    int capacity() const { return capacity_; }
    int count() const { return count_; }
    bool ready() const { return capacity_ > 0 && !positions_.empty() && !colors_.empty(); }
    const std::vector<float>& positions() const { return positions_; }

   protected:
    void put(const float* xy, int vertices, const float color[4]);
    int positionFloats_, colorFloats_;
    int capacity_ = 0;
    GLuint positionBuffer_ = 0, colorBuffer_ = 0;
    bool dirty_ = true;
    int count_ = 0;
    std::vector<float> positions_, colors_;
    GLint positionLocation_, colorLocation_;
  };

  class BorderBoxContext : public BoxContext {
   public:
    BorderBoxContext(GLint positionLocation, GLint colorLocation)
        : BoxContext(16, 32, positionLocation, colorLocation) {}
    void add(const float points[8], const float color[4]) override;
    void draw() override;
    void setLineWidth(int width) { lineWidth_ = width; }
    int lineWidth() const { return lineWidth_; }

   private:
    int lineWidth_ = 3;
  };

  class FillBoxContext : public BoxContext {
   public:
    FillBoxContext(GLint positionLocation, GLint colorLocation) : BoxContext(12, 24, positionLocation, colorLocation) {}
    void add(const float points[8], const float color[4]) override;
    void draw() override;
  };

  GLBoxModel() = default;
  ~GLBoxModel();
  GLBoxModel(const GLBoxModel&) = delete;
  GLBoxModel& operator=(const GLBoxModel&) = delete;
  // Forgets the GL names (the context is gone or not current).
  void forgetGlObjects();

  GLuint boxProgramHandle = 0;
  GLint positionLocation = -1, colorLocation = -1;
  std::unique_ptr<BorderBoxContext> border;
  std::unique_ptr<FillBoxContext> fill;
  std::vector<GLBoxInfo> boxes;
};

}  // namespace vmedia::render
