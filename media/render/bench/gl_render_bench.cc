// Milliseconds per frame of the GL display on llvmpipe (upload, draw and
// present into a virtual window) at 720p and 1080p in display modes 0, 1,
// 6 and 8, beside a minimal loop in the same context: three plane
// textures allocated once and refreshed with glTexSubImage2D, one quad
// drawn with a bare I420 shader and read back as the present does. The
// gap is what the program's full glTexImage2D per plane, its glFinish per
// view and its projection cost. Each case reports both figures and their
// ratio (goal in mode 0: at most 1.5).
#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "media/frame/frame.h"
#include "media/render/angle_display.h"
#include "standins/window/native_window.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

namespace wp = vutil::platform;
using vmedia::render::AngleDisplay;

// Compile status is not queried here; the returned shader name is handed straight to
// glAttachShader.
GLuint compile(GLenum type, const char* text) {
  GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  return shader;
}

// The least a frame needs: new plane bytes, one draw, the read-back.
class MinimalLoop {
 public:
  // Makes GL calls at once, so a context has to be current before one of these is built.
  // Afterwards only plane bytes change: program, textures and the read-back buffer (1920 x 1080 x
  // 4 = 8294400 bytes at 1080p) are reused by every frame() call.
  MinimalLoop(int width, int height)
      : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height * 4) {
    const char* vertex =
        "attribute vec4 p;\nattribute vec2 t;\nvarying vec2 tc;\nvoid main(){gl_Position = p; tc = t;}\n";
    // GLSL fills mat3 column by column, so the columns are the weights of Y, U and V: R = Y +
    // 1.13983 V, G = Y - 0.39465 U - 0.58060 V, B = Y + 2.03211 U. Chroma is centred by
    // subtracting 0.5 first.
    const char* fragment =
        "precision highp float;\nvarying vec2 tc;\nuniform sampler2D y;\nuniform sampler2D u;\nuniform sampler2D v;\n"
        "void main(){vec3 c = vec3(texture2D(y, tc).x, texture2D(u, tc).x - 0.5, texture2D(v, tc).x - 0.5);\n"
        "gl_FragColor = vec4(mat3(1, 1, 1, 0, -0.39465, 2.03211, 1.13983, -0.58060, 0) * c, 1.0);}\n";
    program_ = glCreateProgram();
    glAttachShader(program_, compile(GL_VERTEX_SHADER, vertex));
    glAttachShader(program_, compile(GL_FRAGMENT_SHADER, fragment));
    glLinkProgram(program_);
    glGenTextures(3, textures_);
    for (int plane = 0; plane < 3; ++plane) {
      const int d = plane == 0 ? 1 : 2;
      glBindTexture(GL_TEXTURE_2D, textures_[plane]);
      // A null pointer reserves storage without filling it; frame() supplies the bytes. At 720p
      // that is 1280 x 720 for Y and 640 x 360 for each chroma plane.
      glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, width / d, height / d, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
      // GL's default minifying filter expects mipmaps. With only level 0 present the texture would
      // be incomplete and sample as black.
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
  }

  void frame(const uint8_t* const planes[3]) {
    static constexpr float kQuad[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
    // Texture rows run opposite to GL's y axis: the bottom-left corner (-1, -1) samples (0, 1),
    // the last row of the plane, so the first row ends up at the top of the view.
    static constexpr float kTex[8] = {0, 1, 1, 1, 0, 0, 1, 0};
    glViewport(0, 0, width_, height_);
    // Program, texture units and vertex state are set again on each call, because the display
    // draws in the same context between two calls.
    glUseProgram(program_);
    const char* names[3] = {"y", "u", "v"};
    for (int plane = 0; plane < 3; ++plane) {
      const int d = plane == 0 ? 1 : 2;
      glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + plane));
      glBindTexture(GL_TEXTURE_2D, textures_[plane]);
      // Rows are read as tightly packed. The widths in use, 1280 and 1920 with chroma 640 and 960,
      // are multiples of 4 and so fit GL's default unpack alignment.
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width_ / d, height_ / d, GL_LUMINANCE, GL_UNSIGNED_BYTE, planes[plane]);
      glUniform1i(glGetUniformLocation(program_, names[plane]), plane);
    }
    const GLint p = glGetAttribLocation(program_, "p");
    const GLint t = glGetAttribLocation(program_, "t");
    // With no buffer bound, the two pointers below are read as client memory. If a buffer were
    // still bound, GL would take them as offsets into it.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glVertexAttribPointer(static_cast<GLuint>(p), 2, GL_FLOAT, GL_FALSE, 0, kQuad);
    glEnableVertexAttribArray(static_cast<GLuint>(p));
    glVertexAttribPointer(static_cast<GLuint>(t), 2, GL_FLOAT, GL_FALSE, 0, kTex);
    glEnableVertexAttribArray(static_cast<GLuint>(t));
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // Reading back makes GL finish the draw first, so the time measured around frame() includes
    // rendering and not merely queuing the commands.
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
  }

 private:
  int width_, height_;
  GLuint program_ = 0;
  GLuint textures_[3] = {0, 0, 0};
  std::vector<uint8_t> pixels_;
};

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_GlFrame(benchmark::State& state) {
  const int height = static_cast<int>(state.range(0));
  const int width = height * 16 / 9;
  const int mode = static_cast<int>(state.range(1));
  wp::NativeWindow window = wp::createVirtualWindow(width, height);
  auto display = std::make_shared<AngleDisplay>();
  if (display->init(window) != 0) {
    state.SkipWithError("no EGL display");
    wp::destroyVirtualWindow(window);
    return;
  }
  display->setDisplayMode(mode);
  // Each chroma plane has a quarter of the luma samples: at 720p 921600 bytes of Y and 230400 each
  // of U and V.
  std::vector<uint8_t> y(static_cast<size_t>(width) * height), u(y.size() / 4), v(y.size() / 4);
  for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i * 7);
  for (size_t i = 0; i < u.size(); ++i)
    u[i] = static_cast<uint8_t>(100 + i % 50), v[i] = static_cast<uint8_t>(150 - i % 40);
  vmedia::Frame frame;
  frame.SetWidth(width);
  frame.SetHeight(height);
  frame.avFrame->format = AV_PIX_FMT_YUV420P;
  uint8_t* planes[3] = {y.data(), u.data(), v.data()};
  for (int i = 0; i < 3; ++i) {
    // The frame only borrows the vectors' memory, so y, u and v must outlive its use. The pointers
    // are cleared again at the end.
    frame.avFrame->data[i] = planes[i];
    frame.avFrame->linesize[i] = i == 0 ? width : width / 2;
  }
  display->displayFrame(&frame);  // builds the program
  MinimalLoop minimal(width, height);
  double ours = 0;
  double baseline = 0;
  int64_t frames = 0;
  // Both loops run in every iteration, one after the other, so a change in the machine's load
  // touches both sums alike.
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    display->displayFrame(&frame);
    const double one = msSince(start);
    ours += one;
    // Manual time is given in seconds, hence the division by 1000. Only the display's share is
    // reported as iteration time; the minimal loop appears in the counters alone.
    state.SetIterationTime(one / 1000);
    start = std::chrono::steady_clock::now();
    minimal.frame(planes);
    baseline += msSince(start);
    ++frames;
  }
  if (frames > 0) {
    state.counters["ms_frame"] = ours / static_cast<double>(frames);
    state.counters["ms_minimal"] = baseline / static_cast<double>(frames);
    // A ratio of sums, not a mean of ratios: 90 ms against 60 ms over 30 frames gives 1.5.
    state.counters["ratio"] = baseline > 0 ? ours / baseline : 0;
    std::printf("%dp mode %d: %.2f ms per frame, minimal loop %.2f ms, ratio %.2f\n", height, mode,
                ours / static_cast<double>(frames), baseline / static_cast<double>(frames),
                baseline > 0 ? ours / baseline : 0);
  }
  for (auto& d : frame.avFrame->data) d = nullptr;
  // The display is let go while its window still exists; the window is destroyed last.
  display.reset();
  wp::destroyVirtualWindow(window);
}

BENCHMARK(BM_GlFrame)
    ->ArgsProduct({{720, 1080}, {0, 1, 6, 8}})
    ->ArgNames({"height", "mode"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
