// The GL program on an OpenGL ES 2.0 context. Mesa answers a request for
// 2.0 with a 3.2 context unless told otherwise, so this process tells it
// before its first context: the box blur (ES 3.0 only) is off, and masked
// areas show the picture itself.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "media/render/angle_display.h"
#include "media/render/gl_blur_shader.h"
#include "media/render/gl_program.h"
#include "media/render/tests/gl_test_util.h"
#include "standins/window/native_window.h"
#include "tests/support/mesa_gl.h"

namespace vmedia::render {
namespace {

using testing::I420Picture;
namespace wp = vutil::platform;

class GLProgramEs2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("MESA_GLES_VERSION_OVERRIDE", "2.0", 1);
    zeltest::keepMesaLoaded();
    window_ = wp::createVirtualWindow(320, 180);
    display_ = std::make_shared<AngleDisplay>();
    ASSERT_EQ(display_->init(window_), 0);
  }
  void TearDown() override {
    program_.release(true);
    display_.reset();
    wp::destroyVirtualWindow(window_);
    unsetenv("MESA_GLES_VERSION_OVERRIDE");
  }

  wp::NativeWindow window_ = nullptr;
  std::shared_ptr<AngleDisplay> display_;
  GLProgramI420 program_;
};

TEST_F(GLProgramEs2Test, MaskedAreasShowThePictureUnblurred) {
  const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  ASSERT_NE(version, nullptr);
  ASSERT_EQ(std::strncmp(version, "OpenGL ES 2.0", 13), 0) << version;
  ASSERT_FALSE(contextIsEs3());
  GLDisplayOption option;
  option.mask = 1;
  ASSERT_EQ(program_.BuildProgram(&option), 0);
  program_.setViewport(0, 0, 320, 180);
  program_.setScaleMode(0, 0, 0);
  I420Picture picture(320, 180, 320, testing::rampColours);
  const uint8_t* planes[3] = {picture.y.data(), picture.u.data(), picture.v.data()};
  std::vector<uint8_t> mask(320 * 180, 0);
  for (int y = 0; y < 180; ++y) std::memset(mask.data() + static_cast<size_t>(y) * 320, 255, 160);
  // A flat green source: were it shown, the masked half would be it.
  std::vector<uint8_t> source(100 * 60 * 3);
  for (size_t i = 0; i < source.size(); i += 3) {
    source[i] = 10;
    source[i + 1] = 200;
    source[i + 2] = 60;
  }
  // Twice: the second upload finds the blur still unavailable.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    program_.uploadFrameWithMask(320, 180, 320, planes, GLImage{mask.data(), 320, 180},
                                 GLImage{source.data(), 100, 60});
    EXPECT_EQ(program_.blurShader(), nullptr);
    EXPECT_EQ(program_.blurTexture(), 0u);
    EXPECT_TRUE(program_.hasFrame());
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    program_.draw();
    for (int x : {40, 280}) {
      SCOPED_TRACE(x);
      uint8_t pixel[4] = {};
      glReadPixels(x, 90, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
      int expected[3];
      picture.expected((x + 0.5) / 320, 89.5 / 180, 1.0, expected);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(pixel[k], expected[k], 3) << k;
    }
  }
}

}  // namespace
}  // namespace vmedia::render
