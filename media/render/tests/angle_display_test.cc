#include "media/render/angle_display.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "media/render/display_factory.h"
#include "media/render/render_manager_windows.h"
#include "media/render/tests/gl_test_util.h"
#include "standins/egl/egl_platform.h"
#include "standins/window/native_window.h"
#include "tests/support/mesa_gl.h"

namespace vmedia::render {
namespace {

using testing::I420Picture;
namespace wp = vutil::platform;

class AngleDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override { zeltest::keepMesaLoaded(); }
  void TearDown() override {
    GLProgram::setMaxTextureSizeForTest(0);
    if (window_ != nullptr) wp::destroyVirtualWindow(window_);
  }

  std::shared_ptr<AngleDisplay> open(int width, int height) {
    window_ = wp::createVirtualWindow(width, height);
    auto display = std::make_shared<AngleDisplay>();
    EXPECT_EQ(display->init(window_), 0);
    return display;
  }

  int show(AngleDisplay& display, const I420Picture& picture) {
    Frame frame;
    picture.fill(frame);
    int result = display.displayFrame(&frame);
    I420Picture::release(frame);
    return result;
  }

  // Every window pixel against the picture point it shows, stretched over
  // the whole window; returns the largest channel difference.
  int worstDifference(const I420Picture& picture, double texWidth) {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels = wp::readVirtualWindowPixels(window_, &width, &height);
    int worst = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        int rgb[3];
        picture.expected((x + 0.5) / width, (y + 0.5) / height, texWidth, rgb);
        for (int c = 0; c < 3; ++c) {
          int d = std::abs(rgb[c] - pixels[(static_cast<size_t>(y) * width + x) * 4 + c]);
          worst = std::max(worst, d);
        }
      }
    }
    return worst;
  }

  wp::NativeWindow window_ = nullptr;
};

// The video render's default type constructs this display.
TEST_F(AngleDisplayTest, IsTheDefaultDisplayType) {
  ASSERT_EQ(defaultDisplayTypes(), std::vector<int>{kDisplayEgl});
  std::shared_ptr<Display> display = constructDisplay(kDisplayEgl);
  ASSERT_NE(display, nullptr);
  EXPECT_EQ(display->getType(), kDisplayEgl);
  EXPECT_EQ(display->init(nullptr), -1);
}

// Every flip and quarter turn of the plain mode compiles and links, as one
// program whose plane samplers are found.
TEST_F(AngleDisplayTest, EveryPlainVariantBuilds) {
  auto display = open(64, 64);
  I420Picture picture(32, 32, 32, testing::rampColours);
  ASSERT_EQ(show(*display, picture), 0);
  GLProgramI420 program;
  for (int flips = 0; flips < 4; ++flips) {
    for (int rotation = 0; rotation < 4; ++rotation) {
      SCOPED_TRACE(::testing::Message() << "flips " << flips << " rotation " << rotation);
      GLDisplayOption option;
      option.flipHorizontal = flips & 1;
      option.flipVertical = (flips >> 1) & 1;
      option.rotation = rotation;
      ASSERT_EQ(program.BuildProgram(&option), 0);
      ASSERT_EQ(program.programCount(), 1);
      EXPECT_NE(program.slot(0)->handle, 0u);
      EXPECT_NE(program.slot(0)->texY, -1);
      EXPECT_NE(program.slot(0)->texV, -1);
      // Declared only by the fish-eye shaders: never looked up into a send.
      EXPECT_EQ(program.slot(0)->heightOverWidthOfVideo, -1);
    }
  }
  program.release(true);
}

// Plain mode on pixels, stretched: pictures whose stride exceeds the width
// show exactly their width (the padding would show as magenta), and a
// picture larger than the largest texture is halved and still shown whole.
TEST_F(AngleDisplayTest, PlainModeMatchesTheColourMatrix) {
  struct Case {
    int width, height, stride, maxTexture, windowW, windowH, uploadedStride;
  } cases[] = {
      {320, 180, 320, 0, 320, 180, 320},
      {318, 180, 384, 0, 318, 180, 384},
      {640, 360, 704, 0, 200, 120, 704},
      {4096, 360, 4096, 2048, 512, 90, 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " stride " << c.stride);
    GLProgram::setMaxTextureSizeForTest(c.maxTexture);
    auto display = open(c.windowW, c.windowH);
    display->setScaleMode(kScaleFill, 0);
    I420Picture picture(c.width, c.height, c.stride, testing::rampColours);
    ASSERT_EQ(show(*display, picture), 0);
    ASSERT_NE(display->program(), nullptr);
    EXPECT_EQ(display->program()->uploadedStride(), c.uploadedStride);
    const double expectedTexWidth = c.stride == c.width ? 1.0 : (c.width - 1.0) / c.stride;
    EXPECT_NEAR(display->program()->texWidth(), expectedTexWidth, 1e-6);
    // The halved picture is filtered twice (scaler, then sampler), and the
    // studio-range stretch magnifies that by 255/219: a level more.
    EXPECT_LE(worstDifference(picture, expectedTexWidth), c.maxTexture > 0 ? 3 : 2);
    display->uninit();
    wp::destroyVirtualWindow(window_);
    window_ = nullptr;
  }
}

// One display through a stream of frames: each shows itself, not the one
// before, whether it keeps the last frame's size (the planes' storage is
// reused) or changes it (and then changes back).
TEST_F(AngleDisplayTest, EachFrameReplacesTheLastAcrossSizes) {
  auto reversed = [](double s, double t, uint8_t* y, uint8_t* u, uint8_t* v) {
    testing::rampColours(1.0 - s, 1.0 - t, y, u, v);
  };
  struct Step {
    int width, height, stride;
    bool reverse;
  } steps[] = {
      {320, 180, 320, false}, {320, 180, 320, true}, {320, 180, 320, false},
      {318, 180, 384, true},  {160, 90, 160, false}, {320, 180, 320, true},
  };
  auto display = open(320, 180);
  display->setScaleMode(kScaleFill, 0);
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::Message() << step.width << "x" << step.height << " stride " << step.stride
                                      << (step.reverse ? " reversed" : ""));
    I420Picture picture = step.reverse ? I420Picture(step.width, step.height, step.stride, reversed)
                                       : I420Picture(step.width, step.height, step.stride, testing::rampColours);
    ASSERT_EQ(show(*display, picture), 0);
    const double texWidth = step.stride == step.width ? 1.0 : (step.width - 1.0) / step.stride;
    EXPECT_LE(worstDifference(picture, texWidth), 2);
  }
}

// Displays of one process share the platform's EGL display: one that goes
// (a player stopped) must leave the others drawing, in whichever order
// they were made.
TEST_F(AngleDisplayTest, ADisplayThatGoesLeavesTheOthersDrawing) {
  for (const bool firstGoes : {true, false}) {
    SCOPED_TRACE(firstGoes ? "the first made goes" : "the last made goes");
    auto first = open(160, 90);
    wp::NativeWindow firstWindow = window_;
    auto second = open(160, 90);
    wp::NativeWindow secondWindow = window_;
    I420Picture picture(160, 90, 160, testing::rampColours);
    for (auto* display : {first.get(), second.get()}) {
      display->setScaleMode(kScaleFill, 0);
      ASSERT_EQ(show(*display, picture), 0);
    }
    std::shared_ptr<AngleDisplay>& going = firstGoes ? first : second;
    std::shared_ptr<AngleDisplay>& staying = firstGoes ? second : first;
    going->uninit();
    going.reset();
    wp::destroyVirtualWindow(firstGoes ? firstWindow : secondWindow);
    window_ = firstGoes ? secondWindow : firstWindow;
    I420Picture next(160, 90, 160, [](double s, double t, uint8_t* y, uint8_t* u, uint8_t* v) {
      testing::rampColours(1.0 - s, t, y, u, v);
    });
    ASSERT_EQ(show(*staying, next), 0);
    EXPECT_LE(worstDifference(next, 1.0), 2);
    // A display made after the others went draws too.
    staying->uninit();
    staying.reset();
    wp::destroyVirtualWindow(window_);
    auto later = open(160, 90);
    later->setScaleMode(kScaleFill, 0);
    ASSERT_EQ(show(*later, picture), 0);
    EXPECT_LE(worstDifference(picture, 1.0), 2);
    later->uninit();
    wp::destroyVirtualWindow(window_);
    window_ = nullptr;
  }
}

// A start's window has its platform display set up off the caller's
// thread, before any render or frame exists; the display made afterwards
// draws on it.
TEST_F(AngleDisplayTest, AStartSetsUpThePlatformDisplayBeforeTheRender) {
  vutil::platform::releaseKeptEglDisplays();
  window_ = wp::createVirtualWindow(64, 36);
  ASSERT_FALSE(vutil::platform::keptEglDisplayReady(window_));
  RenderManagerWindows manager;
  manager.prepareDisplay(nullptr);
  manager.prepareDisplay(window_);
  manager.prepareDisplay(window_);
  manager.joinDisplayPreparation();
  EXPECT_TRUE(vutil::platform::keptEglDisplayReady(window_));
  AngleDisplay display;
  ASSERT_EQ(display.init(window_), 0);
  display.setScaleMode(kScaleFill, 0);
  I420Picture picture(64, 36, 64, testing::rampColours);
  ASSERT_EQ(show(display, picture), 0);
  EXPECT_LE(worstDifference(picture, 1.0), 2);
}

// Fitted into a wider window, the picture keeps its aspect and the bars
// beside it are the transparent background.
TEST_F(AngleDisplayTest, FitLeavesBackgroundBesideThePicture) {
  auto display = open(400, 100);
  display->setScaleMode(kScaleFrameAspect, 0);
  I420Picture picture(200, 100, 200, testing::rampColours);
  ASSERT_EQ(show(*display, picture), 0);
  int width = 0;
  std::vector<uint8_t> pixels = wp::readVirtualWindowPixels(window_, &width);
  auto pixel = [&](int x, int y) { return &pixels[(static_cast<size_t>(y) * width + x) * 4]; };
  for (int x : {0, 99, 300, 399}) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(pixel(x, 50)[c], 0) << x;
  }
  // The ramps' darkest red is well above black.
  EXPECT_GT(pixel(100, 50)[0], 60);
  EXPECT_GT(pixel(299, 50)[0], 60);
}

// A display mode and transform set before the first frame are built with
// it; transform 6 is a horizontal flip with a 270-degree turn, which shows
// the picture transposed.
TEST_F(AngleDisplayTest, TransformSetBeforeTheFirstFrameApplies) {
  auto display = open(64, 64);
  display->setScaleMode(kScaleFill, 0);
  display->setTransformType(6);
  display->setDisplayMode(0);
  // Quadrants: dark top-left, bright top-right, mid bottom-left.
  I420Picture picture(64, 64, 64, [](double s, double t, uint8_t* y, uint8_t* u, uint8_t* v) {
    *y = t < 0.5 ? (s < 0.5 ? 40 : 220) : (s < 0.5 ? 130 : 40);
    *u = 128;
    *v = 128;
  });
  ASSERT_EQ(show(*display, picture), 0);
  ASSERT_NE(display->program(), nullptr);
  EXPECT_EQ(display->program()->option().flipHorizontal, 1);
  EXPECT_EQ(display->program()->option().rotation, 3);
  int width = 0;
  std::vector<uint8_t> pixels = wp::readVirtualWindowPixels(window_, &width);
  auto luma = [&](int x, int y) { return testing::lumaOfGrey(pixels[(static_cast<size_t>(y) * width + x) * 4]); };
  EXPECT_NEAR(luma(8, 8), 40, 3);    // picture top-left stays
  EXPECT_NEAR(luma(56, 8), 130, 3);  // window top-right shows picture bottom-left
  EXPECT_NEAR(luma(8, 56), 220, 3);  // window bottom-left shows picture top-right
}

// Every transform, changed between frames, rebuilds the program and turns
// the picture as its flip and quarter turn say: each window quadrant shows
// the picture quadrant the transform maps it to.
TEST_F(AngleDisplayTest, EveryTransformTurnsThePicture) {
  auto quadrantLuma = [](double s, double t) { return t < 0.5 ? (s < 0.5 ? 40 : 220) : (s < 0.5 ? 130 : 90); };
  I420Picture picture(64, 64, 64, [&](double s, double t, uint8_t* y, uint8_t* u, uint8_t* v) {
    *y = static_cast<uint8_t>(quadrantLuma(s, t));
    *u = 128;
    *v = 128;
  });
  struct Case {
    int transform;
    double (*s)(double u, double v);
    double (*t)(double u, double v);
  } cases[] = {
      {0, [](double u, double) { return u; }, [](double, double v) { return v; }},
      {1, [](double, double v) { return v; }, [](double u, double) { return 1 - u; }},
      {2, [](double u, double) { return 1 - u; }, [](double, double v) { return 1 - v; }},
      {3, [](double, double v) { return 1 - v; }, [](double u, double) { return u; }},
      {4, [](double u, double) { return 1 - u; }, [](double, double v) { return v; }},
      {5, [](double u, double) { return u; }, [](double, double v) { return 1 - v; }},
      {6, [](double, double v) { return v; }, [](double u, double) { return u; }},
  };
  auto display = open(64, 64);
  display->setScaleMode(kScaleFill, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "transform " << c.transform);
    display->setTransformType(c.transform);
    ASSERT_EQ(show(*display, picture), 0);
    int width = 0;
    std::vector<uint8_t> pixels = wp::readVirtualWindowPixels(window_, &width);
    for (double u : {0.125, 0.875}) {
      for (double v : {0.125, 0.875}) {
        const int x = static_cast<int>(u * 64);
        const int y = static_cast<int>(v * 64);
        EXPECT_NEAR(testing::lumaOfGrey(pixels[(static_cast<size_t>(y) * width + x) * 4]),
                    quadrantLuma(c.s(u, v), c.t(u, v)), 3)
            << u << "," << v;
      }
    }
  }
}

// The picture drawn twice the window's height (bottom -2, height 4): the
// window shows frame rows 180 to 540 of a 1280 x 720 picture.
TEST_F(AngleDisplayTest, WindowPointsMapThroughThePictureRect) {
  auto display = open(1280, 960);
  Point out;
  display->windowToFramePoint(out, Point{10, 10});
  EXPECT_EQ(out, (Point{0, 0}));  // no frame yet
  display->setScaleMode(kScaleFill, 0);
  I420Picture picture(1280, 720, 1280, testing::rampColours);
  ASSERT_EQ(show(*display, picture), 0);
  struct Case {
    float left, bottom, width, height;
    Point in, out;
  } cases[] = {
      {-1, -2, 2, 4, {0, 0}, {0, 180}},
      {-1, -2, 2, 4, {0, 960}, {0, 540}},
      {-1, -2, 2, 4, {640, 480}, {640, 360}},
      {-1, -1, 2, 2, {1280, 960}, {1280, 720}},
      // Letterboxed, half the window wide: the margins clamp, the middle
      // of the window is the middle of the frame.
      {-0.5f, -1, 1, 2, {100, 0}, {0, 0}},
      {-0.5f, -1, 1, 2, {640, 480}, {640, 360}},
      {-0.5f, -1, 1, 2, {960, 960}, {1280, 720}},
      {-0.5f, -1, 1, 2, {1200, 0}, {1280, 0}},
  };
  for (const Case& c : cases) {
    display->onPictureRect(c.left, c.bottom, c.width, c.height);
    display->windowToFramePoint(out, c.in);
    EXPECT_EQ(out, c.out) << c.left << " " << c.bottom << " " << c.in.x << "," << c.in.y;
  }
}

// Without a new frame nothing animates in the plain mode: no redraw asked.
TEST_F(AngleDisplayTest, FramelessDrawWithoutAnimationPresentsNothing) {
  auto display = open(32, 32);
  EXPECT_EQ(display->displayFrame(nullptr), 0);  // no program yet
  I420Picture picture(32, 32, 32, testing::rampColours);
  ASSERT_EQ(show(*display, picture), 0);
  wp::writeVirtualWindowPixels(window_, std::vector<uint8_t>(32 * 32 * 4, 7).data(), 32 * 4, 32, 32);
  EXPECT_EQ(display->displayFrame(nullptr), 0);
  EXPECT_EQ(wp::readVirtualWindowPixels(window_)[0], 7);
  EXPECT_EQ(display->updateLayout(), 0);
}

DrawRectInfo rectAt(int left, int top, int right, int bottom, int kind, int width, Colour colour) {
  DrawRectInfo r;
  r.x0 = left;
  r.y0 = top;
  r.x1 = right;
  r.y1 = top;
  r.x2 = right;
  r.y2 = bottom;
  r.x3 = left;
  r.y3 = bottom;
  r.kind = kind;
  r.style1 = width;
  r.colour = colour;
  return r;
}

// Boxes offered before the first frame are drawn with it; all outlines take
// the first one's width, a box of kind 2 is neither counted nor drawn, an
// opaque list leaves blending off and a translucent box turns it on; the
// boxes follow a zoom, and no other display mode draws them.
TEST_F(AngleDisplayTest, BoxesDrawOverThePlainPicture) {
  auto display = open(64, 64);
  display->setScaleMode(kScaleFill, 0);
  I420Picture grey(64, 64, 64, [](double, double, uint8_t* y, uint8_t* u, uint8_t* v) {
    *y = 128;
    *u = 128;
    *v = 128;
  });
  const Colour red{255, 0, 0, 100};
  std::vector<DrawRectInfo> rects = {
      rectAt(4, 4, 20, 20, 0, 5, red),   rectAt(40, 4, 60, 20, 0, 2, red),  rectAt(4, 40, 20, 60, 0, 1, red),
      rectAt(30, 30, 50, 50, 2, 3, red), rectAt(40, 40, 56, 56, 1, 3, red),
  };
  EXPECT_FALSE(display->setDrawRects(rects));  // no program yet: kept
  ASSERT_EQ(show(*display, grey), 0);
  const GLProgram* program = display->program();
  ASSERT_TRUE(program->hasBoxes());
  const GLBoxModel* model = program->boxModel();
  EXPECT_EQ(model->border->count(), 3);
  EXPECT_EQ(model->border->lineWidth(), 5);
  EXPECT_EQ(model->fill->count(), 1);
  EXPECT_FALSE(program->blendEnabled());
  int width = 0;
  std::vector<uint8_t> pixels = wp::readVirtualWindowPixels(window_, &width);
  auto at = [&](int x, int y) { return &pixels[(static_cast<size_t>(y) * width + x) * 4]; };
  EXPECT_GT(at(48, 48)[0], 240);  // inside the filled box: red
  EXPECT_LT(at(48, 48)[1], 20);
  EXPECT_NEAR(at(40, 35)[1], 128, 3);  // inside the kind-2 box: picture
  EXPECT_GT(at(12, 4)[0], 240);        // on the first outline's top edge
  EXPECT_NEAR(at(12, 12)[1], 128, 3);  // inside it: picture

  // A translucent box blends with the picture.
  rects.push_back(rectAt(24, 24, 36, 36, 1, 3, Colour{0, 0, 255, 50}));
  EXPECT_TRUE(display->setDrawRects(rects));
  EXPECT_TRUE(display->program()->blendEnabled());
  ASSERT_EQ(show(*display, grey), 0);
  pixels = wp::readVirtualWindowPixels(window_, &width);
  EXPECT_NEAR(at(26, 26)[2], (255 + 128) / 2, 4);
  EXPECT_NEAR(at(26, 26)[0], 128 / 2, 4);

  // The boxes follow the picture as view 0 zooms.
  model = display->program()->boxModel();
  const float before = model->fill->positions()[0];
  MouseEvent wheel;
  wheel.type = kMouseZoomAt;
  wheel.x = 32;
  wheel.y = 32;
  wheel.zoomSteps = 2;
  display->mouseEvent(wheel);
  EXPECT_NEAR(display->program()->boxModel()->fill->positions()[0], before * 1.21f, 1e-4);

  // A transform change rebuilds the program; the boxes are given again.
  display->setTransformType(4);
  ASSERT_EQ(show(*display, grey), 0);
  EXPECT_TRUE(display->program()->hasBoxes());

  // Another display mode draws none and makes no box program.
  display->setDisplayMode(7);
  ASSERT_EQ(show(*display, grey), 0);
  EXPECT_FALSE(display->program()->hasBoxes());
  EXPECT_EQ(display->program()->boxModel()->boxProgramHandle, 0u);
}

// The view state of the current mode is what a query reads; while a new
// mode waits to be built the query reads nothing.
TEST_F(AngleDisplayTest, QueryReadsTheViewState) {
  auto display = open(64, 48);
  auto param = std::make_shared<DisplayParam>();
  param->size = 99;
  display->queryDisplayParam(param);
  EXPECT_EQ(param->size, 0);
  display->setDisplayMode(6);
  I420Picture picture(64, 64, 64, testing::rampColours);
  ASSERT_EQ(show(*display, picture), 0);
  display->queryDisplayParam(param);
  EXPECT_EQ(param->size, 132);
  EXPECT_EQ(param->param[3], 6);
  display->setDisplayMode(7);
  display->queryDisplayParam(param);
  EXPECT_EQ(param->size, 0);
  ASSERT_EQ(show(*display, picture), 0);
  display->queryDisplayParam(param);
  EXPECT_EQ(param->size, 36);
  // A fish-eye description set before the mode reaches the program.
  auto info = std::make_shared<FishEyeDisplayInfo>();
  info->type = 1;
  display->setDisplayInfo(info);
  EXPECT_EQ(display->program()->winPlaneProjModeDefault(), 4);
}

// Window pixels reach the program as device coordinates of the client
// rectangle: a drag of a quarter of the window's width across the
// panorama of mode 1 turns it by that share of its width.
TEST_F(AngleDisplayTest, MouseDragTurnsThePanorama) {
  auto display = open(200, 100);
  display->setDisplayMode(1);
  I420Picture picture(100, 100, 100, testing::rampColours);
  ASSERT_EQ(show(*display, picture), 0);
  const float width = display->program()->zoom(0)->width;
  MouseEvent press;
  press.type = 0;
  press.x = 150;
  press.y = 50;
  display->mouseEvent(press);
  MouseEvent move = press;
  move.type = 1;
  move.x = 100;  // 0.5 to 0 in device coordinates
  display->mouseEvent(move);
  EXPECT_NEAR(display->program()->zoom(0)->fAngle, 2 * 3.1415926f / width * 0.5f, 1e-4);
  move.type = 2;
  display->mouseEvent(move);
  EXPECT_EQ(display->zoomToRect(ZoomRect{0, 0, 10, 10, 0, 0, 0, 0}), 0);  // no effect, even on an empty reference
  display->resetZoom();                                                   // nothing to reset in an unzoomed panorama
  EXPECT_EQ(display->program()->zoomState(0), 0);
}

}  // namespace
}  // namespace vmedia::render
