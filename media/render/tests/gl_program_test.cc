// The GL program's builds, crop, view states, transitions and input, driven
// directly in a surfaceless Mesa context, with time on a manual clock.
#include "media/render/gl_program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "foundation/clock.h"
#include "media/render/angle_display.h"
#include "media/render/gl_blur_shader.h"
#include "media/render/tests/gl_test_util.h"
#include "standins/window/native_window.h"
#include "tests/support/mesa_gl.h"

namespace vmedia::render {
namespace {

using testing::I420Picture;
namespace wp = vutil::platform;

constexpr float kPi = 3.1415926f;

class GLProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zeltest::keepMesaLoaded();
    window_ = wp::createVirtualWindow(320, 180);
    // The display's init leaves its context current on this thread.
    display_ = std::make_shared<AngleDisplay>();
    ASSERT_EQ(display_->init(window_), 0);
    // Inertia start times count from 1 ms on.
    clock_.AdvanceMs(1000);
  }
  void TearDown() override {
    program_.release(true);
    display_.reset();
    wp::destroyVirtualWindow(window_);
  }

  // A program in `mode` over a picture of w x h, in a 320 x 180 viewport.
  void build(int mode, int w = 320, int h = 180, int rotation = 0) {
    GLDisplayOption option;
    option.displayMode = mode;
    option.rotation = rotation;
    ASSERT_EQ(program_.BuildProgram(&option), 0);
    upload(w, h);
    program_.setViewport(0, 0, 320, 180);
  }
  void upload(int w, int h) {
    I420Picture picture(w, h, w, testing::rampColours);
    const uint8_t* planes[3] = {picture.y.data(), picture.u.data(), picture.v.data()};
    program_.uploadFrame(w, h, w, planes);
  }
  void advance(int64_t ms) {
    clock_.AdvanceMs(ms);
    lastStatus_ = program_.draw();
  }

  wp::NativeWindow window_ = nullptr;
  std::shared_ptr<AngleDisplay> display_;
  vutil::ManualClock clock_;
  vutil::ScopedClockOverride override_{clock_};
  GLProgramI420 program_;
  int lastStatus_ = 0;
};

// Every variant compiles and links: each mode with every flip, quarter turn,
// mask and dewarp; mode 2 makes two programs, mode 6 four, the others one.
// A uniform the chosen shader does not declare has no location, so it is
// never sent.
TEST_F(GLProgramTest, EveryShaderVariantBuilds) {
  int built = 0;
  for (int mode = 0; mode <= 10; ++mode) {
    for (int variant = 0; variant < 64; ++variant) {
      GLDisplayOption option;
      option.displayMode = mode;
      option.flipHorizontal = variant & 1;
      option.flipVertical = (variant >> 1) & 1;
      option.rotation = (variant >> 2) & 3;
      option.mask = (variant >> 4) & 1;
      option.dewarp = (variant >> 5) & 1;
      option.dewarpParams =
          DewarpParams{{0.1f, -0.02f, 0.003f, 0}, {0.5f, 0.5f}, {0.4f, 0.4f}, {0.5f, 0.5f}, {0.45f, 0.45f}};
      ASSERT_EQ(program_.BuildProgram(&option), 0) << "mode " << mode << " variant " << variant;
      ASSERT_EQ(program_.programCount(), mode == 2 ? 2 : mode == 6 ? 4 : 1);
      for (int view = 0; view < program_.programCount(); ++view) {
        const GLProgram::ProgramSlot* s = program_.slot(view);
        ASSERT_NE(s->handle, 0u);
        EXPECT_NE(s->texY, -1);
        // Mode 5 declares fAngle but its fixed lens never reads it.
        EXPECT_EQ(s->fAngle != -1, mode == 1 || mode == 2 || mode == 3) << mode;
        EXPECT_EQ(s->alpha != -1, mode >= 6 && mode <= 8) << mode;
        EXPECT_EQ(s->unfoldPara != -1, mode == 3 || mode == 4 || mode == 9) << mode;
        EXPECT_EQ(s->texMask != -1, option.mask == 1) << mode;
      }
      ++built;
    }
  }
  EXPECT_EQ(built, 11 * 64);
  std::printf("%d variants built\n", built);
}

// Coefficients that are not finite give no dewarp function, and the shader
// still builds (without the call).
TEST_F(GLProgramTest, NonFiniteDewarpBuildsWithoutIt) {
  GLDisplayOption option;
  option.dewarp = 1;
  option.dewarpParams.k[1] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(dewarpFunction(option.dewarpParams), "");
  EXPECT_EQ(program_.buildFragmentShader(option, 0).find("dewarp"), std::string::npos);
  EXPECT_EQ(program_.BuildProgram(&option), 0);
  option.dewarpParams.k[1] = 0.01f;
  EXPECT_NE(program_.buildFragmentShader(option, 0).find("tc0 = dewarp(tc0);"), std::string::npos);
  option.displayMode = 11;
  EXPECT_EQ(program_.BuildProgram(&option), -1);
}

// The crop of the lens circle on a 1920 x 1080 picture.
TEST_F(GLProgramTest, LensDescriptionCropsThePicture) {
  struct Case {
    const char* name;
    bool circle, calibrated;
    float ratio, cx, cy, r;
    int left, right, top, bottom;
    float videoRatio;
  } cases[] = {
      {"circle inside", true, false, 0, 0.5f, 0.5f, 0.25f, 480, 480, 60, 60, 1.0f},
      {"cut circle, centre low", false, false, 0, 0.5f, 0.6f, 0.5f, 0, 0, 216, 0, 0.45f},
      {"cut circle, centre high", false, false, 0, 0.5f, 0.4f, 0.5f, 0, 0, 0, 216, 0.45f},
      {"centred circle", true, true, 0.1f, 0, 0, 0, 192, 192, 192, 192, 1.0f},
      {"centred cut circle", false, true, 0.1f, 0, 0, 0, 192, 192, 0, 0, 0.5625f * 1920 / 1536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = std::make_shared<FishEyeDisplayInfo>();
    info->type = 1;
    info->bCircle = c.circle;
    info->bCenterCalibration = c.calibrated;
    info->fInvalidPixelRatio = c.ratio;
    info->fCenterX = c.cx;
    info->fCenterY = c.cy;
    info->fRadius = c.r;
    program_.setDisplayInfo(info);
    build(7, 1920, 1080);
    EXPECT_NEAR(program_.texLeft(), c.left / 1920.0, 1e-6);
    EXPECT_NEAR(program_.texWidth(), (1920 - c.left - c.right) / 1920.0, 1e-6);
    EXPECT_NEAR(program_.texTop(), c.top / 1080.0, 1e-6);
    EXPECT_NEAR(program_.texHeight(), (1080 - c.top - c.bottom) / 1080.0, 1e-6);
    EXPECT_NEAR(program_.heightOverWidthOfVideo(), c.videoRatio, 1e-5);
    // A cut circle looks through the lens with a mixed model.
    EXPECT_EQ(program_.winPlaneProjModeDefault(), c.circle ? 0 : 4);
    EXPECT_EQ(program_.zoom(0)->winPlaneProjMode, c.circle ? 0 : 4);
  }
  // Type 1 of the wrong class leaves the crop as it was.
  const float left = program_.texLeft();
  auto wrong = std::make_shared<DisplayInfo>();
  wrong->type = 1;
  program_.setDisplayInfo(wrong);
  build(7, 1280, 720);
  EXPECT_EQ(program_.texLeft(), left);
}

// Each mode's view state saves at its size and restores into a build of
// the same mode; one of another mode or size restores nothing.
TEST_F(GLProgramTest, ViewStatesSaveAndRestore) {
  const int sizes[] = {52, 60, 20, 12, 52, 4, 132, 36, 36, 52, 4};
  for (int mode = 0; mode <= 10; ++mode) {
    SCOPED_TRACE(::testing::Message() << "mode " << mode);
    build(0);  // so that no panorama starts unfolding from mode 8
    build(mode);
    ASSERT_EQ(program_.viewStateSize(), sizes[mode]);
    // Move the view so that the state differs from a fresh build.
    program_.mouseEvent(0, 0.1f, 0.1f, 0);
    program_.mouseEvent(1, 0.3f, 0.2f, 0);
    program_.mouseEvent(2, 0.3f, 0.2f, 0);
    program_.mouseEvent(3, 0.0f, 0.0f, 1);
    uint8_t saved[256] = {};
    EXPECT_EQ(program_.saveViewState(sizes[mode] - 1, saved), -1);
    ASSERT_EQ(program_.saveViewState(sizeof saved, saved), sizes[mode]);
    EXPECT_EQ(saved[3], mode);  // big-endian mode first
    GLDisplayOption option;
    option.displayMode = mode;
    ASSERT_EQ(program_.BuildProgram(&option, saved, sizes[mode]), 0);
    uint8_t again[256] = {};
    ASSERT_EQ(program_.saveViewState(sizeof again, again), sizes[mode]);
    EXPECT_EQ(std::memcmp(saved, again, static_cast<size_t>(sizes[mode])), 0);
    for (int i = 4; i + 8 <= sizes[mode]; i += 8) {
      double a = 0, b = 0;
      std::memcpy(&a, saved + i, 8);
      std::memcpy(&b, again + i, 8);
      EXPECT_EQ(a, b) << "value at byte " << i;
    }
    EXPECT_FALSE(program_.restoreViewState(saved, sizes[mode] + 1));
    if (mode == 4 || mode == 9) {
      EXPECT_EQ(program_.zoom(0)->unfoldPara, 1.0f);
    }
  }
  // A mode-6 state offered to a mode-7 build is ignored.
  build(6);
  uint8_t quad[256] = {};
  ASSERT_EQ(program_.saveViewState(sizeof quad, quad), 132);
  GLDisplayOption seven;
  seven.displayMode = 7;
  ASSERT_EQ(program_.BuildProgram(&seven, quad, 132), 0);
  EXPECT_EQ(program_.zoom(0)->viewPointZ, 1.0f);
}

// Folding mode 4 back for mode 8 keeps the panorama for 0.5 s of frames,
// then builds mode 8; mode 8 back to 4 unfolds from 0.
TEST_F(GLProgramTest, PanoramaFoldsBeforeTheWallView) {
  build(4);
  program_.draw();
  GLDisplayOption eight;
  eight.displayMode = 8;
  ASSERT_EQ(program_.BuildProgram(&eight), 0);
  EXPECT_EQ(program_.option().displayMode, 4);
  EXPECT_EQ(program_.draw(), kGLDrawTransition);  // the first draw starts the clock
  for (int i = 0; i < 4; ++i) {
    advance(100);
    EXPECT_EQ(lastStatus_, kGLDrawTransition) << i;
    EXPECT_NEAR(program_.zoom(0)->unfoldPara, 1 - 0.2f * (i + 1), 1e-4);
    EXPECT_EQ(program_.option().displayMode, 4);
  }
  advance(100);  // 0.5 s: folded
  EXPECT_EQ(program_.option().displayMode, 8);
  EXPECT_EQ(program_.programCount(), 1);
  EXPECT_EQ(program_.zoom(0)->viewPointZ, 1.0f);
  GLDisplayOption four;
  four.displayMode = 4;
  ASSERT_EQ(program_.BuildProgram(&four), 0);
  EXPECT_EQ(program_.zoom(0)->unfoldPara, 0.0f);
  program_.draw();
  advance(250);
  EXPECT_NEAR(program_.zoom(0)->unfoldPara, 0.5f, 1e-4);
  advance(300);
  EXPECT_EQ(program_.zoom(0)->unfoldPara, 1.0f);
  EXPECT_EQ(lastStatus_, kGLDrawIdle);
}

// A plane transition turns beta the shorter way: 0.1 to 6.2 goes backwards
// through 0.
TEST(GLTransition, PlaneTurnsTheShorterWay) {
  struct Recorder : TransitionAnimation::Callback {
    void setUnfoldPara(int, float) override {}
    void setWinPlaneView(int, float, float b, float) override { betas.push_back(b); }
    void setViewRect(int, float, float, float, float, float, float, int) override {}
    std::vector<float> betas;
  } recorder;
  TransitionAnimationWinPlaneTop t(0, 0.1f, 1, 0, 6.2f, 1, &recorder, 0);
  EXPECT_EQ(t.betaDirection(), -1);
  EXPECT_FALSE(t.step(0.01f));
  EXPECT_NEAR(recorder.betas.back(), 0.1f - 0.0314159f, 1e-5);
  int steps = 1;
  while (!t.step(0.01f) && steps < 100) ++steps;
  EXPECT_EQ(recorder.betas.back(), 6.2f);
  EXPECT_LE(steps, 7);  // 0.18 rad at pi rad/s
  EXPECT_NEAR(wrapAngle(6.0f, 0.5f), 6.5f - kTwoPi, 1e-5);
  EXPECT_NEAR(wrapAngle(0.2f, -0.5f), kTwoPi - 0.3f, 1e-5);
}

// The wheel never zooms a view beyond five times its base width; zooming
// below the base size snaps back to the centred base rectangle.
TEST_F(GLProgramTest, WheelZoomIsCappedAndSnapsBack) {
  build(0);
  const float baseWidth = program_.zoom(0)->baseWidth;
  ASSERT_GT(baseWidth, 0);
  for (int i = 0; i < 40; ++i) program_.mouseEvent(3, 0.5f, 0.5f, 1);
  EXPECT_NEAR(program_.zoom(0)->width, 5 * baseWidth, 1e-4);
  EXPECT_NE(program_.zoomState(0), 0);
  program_.onWheel(0, 0, 2);  // already at the cap
  EXPECT_NEAR(program_.zoom(0)->width, 5 * baseWidth, 1e-4);
  for (int i = 0; i < 40; ++i) program_.mouseEvent(3, 0.5f, 0.5f, 2);
  EXPECT_EQ(program_.zoom(0)->width, baseWidth);
  EXPECT_FLOAT_EQ(program_.zoom(0)->x, -baseWidth / 2);
  EXPECT_EQ(program_.zoomState(0), 0);
  // Two wheel steps are 1.21.
  program_.onWheel(0, 0, 2);
  EXPECT_NEAR(program_.zoom(0)->width, 1.21f * baseWidth, 1e-4);
}

// In mode 6 a double click on the lower-right quadrant shows view 3 alone
// over the whole screen; a second one brings the four back.
TEST_F(GLProgramTest, DoubleClickShowsOneQuadrantAndBack) {
  build(6);
  const float quadrantX = program_.zoom(3)->x;
  const float quadrantWidth = program_.zoom(3)->width;
  EXPECT_EQ(program_.viewAlone(), -1);
  EXPECT_EQ(program_.onDoubleClick(0.5f, -0.5f, 0), 1);
  EXPECT_EQ(program_.viewAlone(), 3);
  EXPECT_FLOAT_EQ(program_.zoom(3)->width, 2);
  EXPECT_FLOAT_EQ(program_.zoom(3)->x, -1);
  EXPECT_EQ(program_.onDoubleClick(-0.5f, 0.5f, 0), 1);  // goes to the view shown
  EXPECT_EQ(program_.viewAlone(), -1);
  EXPECT_FLOAT_EQ(program_.zoom(3)->x, quadrantX);
  EXPECT_FLOAT_EQ(program_.zoom(3)->width, quadrantWidth);
  // Mode 2 ignores double clicks.
  build(2);
  EXPECT_EQ(program_.onDoubleClick(0, 0, 0), -1);
}

// Cruise swings the wall view between -pi/2 and pi/2, reversing at each
// end, and turns the panoramas and ceiling views without end.
TEST_F(GLProgramTest, CruiseSwingsOnTheWallAndTurnsElsewhere) {
  build(8);
  program_.setCruise(1);
  EXPECT_EQ(program_.draw(), kGLDrawCruise);
  float low = 0, high = 0;
  bool reversedAtTop = false;
  float previous = 0;
  for (int i = 0; i < 120; ++i) {  // 60 s: up, down and back
    advance(500);
    const float beta = program_.zoom(0)->beta;
    EXPECT_LE(beta, kPi / 2 + 1e-4f);
    EXPECT_GE(beta, -kPi / 2 - 1e-4f);
    if (beta < previous && previous > 1.5f) reversedAtTop = true;
    low = std::min(low, beta);
    high = std::max(high, beta);
    previous = beta;
    EXPECT_EQ(lastStatus_, kGLDrawCruise);
  }
  EXPECT_TRUE(reversedAtTop);
  EXPECT_LT(low, -1.5f);
  EXPECT_GT(high, 1.5f);
  for (int mode : {1, 2, 3, 6, 7}) {
    SCOPED_TRACE(::testing::Message() << "mode " << mode);
    build(mode);
    program_.setCruise(1);
    program_.draw();
    const float start = mode >= 6 ? program_.zoom(0)->beta : program_.zoom(0)->fAngle;
    float turned = 0;
    float last = start;
    for (int i = 0; i < 130; ++i) {  // 65 s: more than one full turn at pi/30 rad/s
      advance(500);
      const float now = mode >= 6 ? program_.zoom(0)->beta : program_.zoom(0)->fAngle;
      float step = last - now;
      if (step < 0) step += kTwoPi;
      turned += step;
      last = now;
    }
    EXPECT_NEAR(turned, 65 * 0.10471976f, 0.01f);
  }
  program_.setCruise(0x100);  // the low byte decides
  EXPECT_FALSE(program_.cruise());
}

// A drag that starts while a transition runs is ignored.
TEST_F(GLProgramTest, DragDuringTransitionIsIgnored) {
  build(7);
  program_.draw();
  EXPECT_EQ(program_.onDoubleClick(0.3f, 0.3f, 0), 1);  // starts the plane transition
  const float beta = program_.zoom(0)->beta;
  EXPECT_EQ(program_.SingleTouch(0, 0.1f, 0.1f, -1, true), -1);
  program_.SingleTouch(1, 0.5f, 0.4f, -1, true);
  EXPECT_EQ(program_.zoom(0)->beta, beta);
  for (int i = 0; i < 40 && program_.zoom(0)->transition; ++i) advance(100);
  ASSERT_EQ(program_.zoom(0)->transition, nullptr);
  EXPECT_NE(program_.SingleTouch(0, 0.1f, 0.1f, -1, true), -1);
}

// A tracked drag leaves an inertia that slows down: 20 rad/s stops after
// 2 s (deceleration 10), 4 rad/s after 0.5 s (deceleration 8).
TEST_F(GLProgramTest, InertiaStopsOnTime) {
  struct Case {
    float speed;
    int64_t stopMs;
  } cases[] = {{20, 2000}, {4, 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.speed << " rad/s");
    build(1);
    const float width = program_.zoom(0)->width;
    // One move of 10 ms turning speed x 0.01 rad: dx = angle x width / 2pi.
    const float dx = c.speed * 0.01f * width / (2 * kPi);
    const int64_t t0 = vutil::steadyClockMs();
    program_.SingleTouch(0, 0.5f, 0, t0, true);
    program_.SingleTouch(1, 0.5f - dx, 0, t0 + 10, true);
    program_.SingleTouch(2, 0.5f - dx, 0, t0 + 10, true);
    ASSERT_GE(program_.zoom(0)->startTimeOfInertia, 0);
    EXPECT_NEAR(program_.zoom(0)->fAngleIncrementForInertia, c.speed * 0.01f, 1e-4);
    program_.draw();
    int64_t elapsed = 0;
    while (program_.zoom(0)->startTimeOfInertia > 0 && elapsed < 5000) {
      advance(50);
      elapsed += 50;
    }
    EXPECT_NEAR(static_cast<double>(elapsed), static_cast<double>(c.stopMs), 50.0);
    advance(50);
    EXPECT_EQ(lastStatus_, kGLDrawIdle);
  }
}

// Under a quarter turn every layout of the same state fits the turned
// picture the same way: ten layouts, one rectangle.
TEST_F(GLProgramTest, RotatedLayoutsAgree) {
  build(0, 320, 180, 1);
  program_.setScaleMode(1, 0, 0);
  const float width = program_.zoom(0)->width;
  const float height = program_.zoom(0)->height;
  const float x = program_.zoom(0)->x;
  // A turned 16:9 picture is tall: 9/16 of the height over the width.
  EXPECT_NEAR(width, 2 * (180.0f / 320) * (180.0f / 320), 1e-4);
  for (int i = 0; i < 10; ++i) {
    program_.setViewport(0, 0, 320 + (i % 2), 180);
    program_.setViewport(0, 0, 320, 180);
    EXPECT_FLOAT_EQ(program_.zoom(0)->width, width) << i;
    EXPECT_FLOAT_EQ(program_.zoom(0)->height, height) << i;
    EXPECT_FLOAT_EQ(program_.zoom(0)->x, x) << i;
  }
}

// A clone is a new program of the same kind: built with the original's
// option and given the same picture it draws the same pixels, and its
// zoom and GL objects are its own.
TEST_F(GLProgramTest, ACloneDrawsAsTheOriginalAndKeepsItsOwnState) {
  build(0);
  auto readBack = [] {
    std::vector<uint8_t> pixels(320 * 180 * 4);
    glReadPixels(0, 0, 320, 180, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
  };
  auto drawn = [&](GLProgram& program) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    program.draw();
    return readBack();
  };
  const std::vector<uint8_t> original = drawn(program_);
  std::unique_ptr<GLProgram> copy = program_.clone();
  ASSERT_NE(dynamic_cast<GLProgramI420*>(copy.get()), nullptr);
  EXPECT_EQ(copy->programCount(), 0);
  EXPECT_FALSE(copy->hasFrame());
  ASSERT_EQ(copy->BuildProgram(&program_.option()), 0);
  I420Picture picture(320, 180, 320, testing::rampColours);
  const uint8_t* planes[3] = {picture.y.data(), picture.u.data(), picture.v.data()};
  copy->uploadFrame(320, 180, 320, planes);
  copy->setViewport(0, 0, 320, 180);
  EXPECT_EQ(drawn(*copy), original);
  copy->onWheel(0, 0, 3);
  EXPECT_NE(copy->zoomState(0), 0);
  EXPECT_EQ(program_.zoomState(0), 0);
  EXPECT_NE(drawn(*copy), original);
  copy->release(true);
  copy.reset();
  EXPECT_EQ(drawn(program_), original);
}

// With the mask flag, masked pixels show the blurred source: a 100-pixel
// wide source blurs with radius 7 and weight 1/13, a 10-pixel one with
// radius 1 and weight 1 (no blur).
TEST_F(GLProgramTest, MaskShowsTheBlurredSource) {
  ASSERT_TRUE(contextIsEs3());
  GLDisplayOption option;
  option.mask = 1;
  ASSERT_EQ(program_.BuildProgram(&option), 0);
  program_.setViewport(0, 0, 320, 180);
  program_.setScaleMode(0, 0, 0);
  I420Picture picture(320, 180, 320, testing::rampColours);
  const uint8_t* planes[3] = {picture.y.data(), picture.u.data(), picture.v.data()};
  std::vector<uint8_t> mask(320 * 180, 0);
  for (int y = 0; y < 180; ++y) {
    for (int x = 0; x < 160; ++x) mask[static_cast<size_t>(y) * 320 + x] = 255;
  }
  struct Case {
    int width;
    int radius;
    float weight;
  } cases[] = {{100, 7, 1.0f / 13}, {10, 1, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " px");
    std::vector<uint8_t> source(static_cast<size_t>(c.width) * 60 * 3);
    for (size_t i = 0; i < source.size(); i += 3) {
      source[i] = 10;
      source[i + 1] = 200;
      source[i + 2] = 60;
    }
    program_.uploadFrameWithMask(320, 180, 320, planes, GLImage{mask.data(), 320, 180},
                                 GLImage{source.data(), c.width, 60});
    ASSERT_NE(program_.blurShader(), nullptr);
    EXPECT_EQ(program_.blurShader()->radius(), c.radius);
    EXPECT_FLOAT_EQ(program_.blurShader()->weight(), c.weight);
    program_.draw();
    uint8_t left[4] = {}, right[4] = {};
    glReadPixels(40, 90, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, left);
    glReadPixels(280, 90, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, right);
    // A flat source stays flat through the box: the masked half is it.
    EXPECT_NEAR(left[0], 10, 3);
    EXPECT_NEAR(left[1], 200, 3);
    EXPECT_NEAR(left[2], 60, 3);
    int expected[3];
    picture.expected(280.5 / 320, 89.5 / 180, 1.0, expected);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(right[k], expected[k], 3) << k;
  }
}

// A framebuffer that cannot be complete (no size yet) is logged, deleted
// with its texture, and made again at the next blur.
TEST_F(GLProgramTest, IncompleteFramebufferIsRemade) {
  ASSERT_TRUE(contextIsEs3());
  BoxBlurShader blur(1, 2, 0.07f);
  ASSERT_TRUE(blur.init());
  std::vector<uint8_t> pixels(16 * 16 * 3, 128);
  blur.blurImage(16, 16, pixels.data(), false);  // target size still 0 x 0
  EXPECT_EQ(blur.pingPongFramebuffer(0), 0u);
  EXPECT_EQ(blur.pingPongFramebuffer(1), 0u);
  blur.setSize(16, 16);
  blur.blurImage(16, 16, pixels.data(), false);
  EXPECT_NE(blur.pingPongFramebuffer(0), 0u);
  EXPECT_NE(blur.pingPongFramebuffer(1), 0u);
  EXPECT_NE(blur.resultTexture(), 0u);
  blur.release();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace
}  // namespace vmedia::render
