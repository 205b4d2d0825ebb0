/*
 * Checks the geometry shared by the displays through a display whose output can be read back as
 * pixels. Most tests build a Screen, which draws one kept frame into a virtual window, then send
 * mouse events or zoom calls and compare the resulting view, rectangles or pixels with values
 * worked out by hand. Views are in fractions of the window, source rectangles in fractions of the
 * frame. The remaining tests cover the DWM present parameters, whose composition state and
 * recorded calls are global and so are reset around use, and the I420 to YV12 copy.
 */
#include "media/render/display.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "media/render/tests/pixel_display.h"
#include "platform/symbol_table.h"
#include "standins/dwm/dwm_api.h"

namespace vmedia::render {
namespace {

using testing::fillGreyFrame;
using testing::greyOfLuma;
using testing::PixelDisplay;
using vutil::platform::NativeWindow;

// The same luma everywhere, so scaling can't change a pixel and only the edges of the picture
// matter.
int flat(int, int) { return 180; }
// Changes slowly, so scaling between neighbours stays within rounding.
int ramp(int x, int y) { return 16 + (x / 4 + y / 4) % 200; }

// A queue holding one consumed frame, as a render leaves it after showing:
// the kept frame is what redraws show.
std::shared_ptr<FrameQueue> keptFrameQueue(int width, int height, int (*luma)(int, int)) {
  auto queue = std::make_shared<FrameQueue>(3);
  // Set before the frame is consumed, so that Next leaves it available to redraws.
  queue->keepLast = true;
  Frame* slot = queue->PeekWritable();
  fillGreyFrame(*slot, width, height, luma);
  queue->Push();
  queue->Next();
  return queue;
}

// Window, display and source queue for one test, with the frame already drawn once on
// construction. The scale mode is set before the source and the redraw, so that first drawing uses
// it. The destructor shuts the display down before it destroys the window.
struct Screen {
  NativeWindow window;
  PixelDisplay display;
  std::shared_ptr<FrameQueue> source;

  Screen(int winW, int winH, int frameW, int frameH, int (*luma)(int, int), int mode = kScaleFill, double ratio = 0)
      : window(vutil::platform::createVirtualWindow(winW, winH)), source(keptFrameQueue(frameW, frameH, luma)) {
    display.init(window);
    display.setScaleMode(mode, ratio);
    display.setFrameSource(source);
    display.redraw();
  }
  ~Screen() {
    display.uninit();
    vutil::platform::destroyVirtualWindow(window);
  }
};

// Every window pixel inside `picture` shows the frame's grey at
// (originX + x - picture.left, originY + y - picture.top), and every pixel
// outside it is black. Returns the first mismatch, empty when none.
std::string checkPixels(NativeWindow window, PixelRect picture, int (*luma)(int, int), int originX, int originY,
                        int tolerance) {
  int w = 0;
  int h = 0;
  std::vector<uint8_t> px = vutil::platform::readVirtualWindowPixels(window, &w, &h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      // Left and top are inside the picture, right and bottom are not, so {0, 60, 640, 420} covers
      // rows 60 to 419.
      const bool inside = x >= picture.left && x < picture.right && y >= picture.top && y < picture.bottom;
      // One window pixel is taken as one frame pixel, so a scaled picture can be checked only with
      // a flat luma. In the native case window pixel (0, 0) is compared with frame pixel (480,
      // 270).
      const int want = inside ? greyOfLuma(luma(originX + x - picture.left, originY + y - picture.top)) : 0;
      // Alpha is not compared.
      for (int c = 0; c < 3; ++c) {
        if (std::abs(p[c] - want) > tolerance) {
          return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") channel " + std::to_string(c) + " is " +
                 std::to_string(p[c]) + ", want " + std::to_string(want);
        }
      }
    }
  }
  return {};
}

TEST(DisplayGeometry, ScaleModesOnPixels) {
  struct Case {
    const char* name;
    int winW, winH, frameW, frameH;
    int mode;
    double ratio;
    int (*luma)(int, int);
    PixelRect picture;  // where the frame lands in the window
    int originX, originY;
    double offsetX, offsetY, scaleX, scaleY;
  };
  // Offsets and scales are fractions of the window. 16:9 across 640 pixels is 360 high, leaving 60
  // above and below: offset 60 / 480 = 0.125, scale 360 / 480 = 0.75. The given-aspect case uses a
  // square frame, so it passes only if the ratio passed in wins over the frame's own. At native
  // size 1920 / 960 gives scale 2, and centring gives offset (960 - 1920) / 2 / 960 = -0.5.
  const Case cases[] = {
      {"fill", 320, 240, 160, 90, kScaleFill, 0, flat, {0, 0, 320, 240}, 0, 0, 0, 0, 1, 1},
      // 16:9 in 4:3: the bars are exactly the top and bottom eighths.
      {"16:9 in 4:3", 640, 480, 320, 180, kScaleFrameAspect, 0, flat, {0, 60, 640, 420}, 0, 0, 0, 0.125, 1, 0.75},
      {"16:9 given in 4:3",
       640,
       480,
       200,
       200,
       kScaleGivenAspect,
       16.0 / 9,
       flat,
       {0, 60, 640, 420},
       0,
       0,
       0,
       0.125,
       1,
       0.75},
      // 16:9 in 21:9: the bars are at the sides.
      {"16:9 in 21:9",
       840,
       360,
       320,
       180,
       kScaleFrameAspect,
       0,
       flat,
       {100, 0, 740, 360},
       0,
       0,
       100.0 / 840,
       0,
       640.0 / 840,
       1},
      // Native size: a 1920x1080 frame in 960x540 shows its centre quarter
      // at one frame pixel per window pixel.
      {"native", 960, 540, 1920, 1080, kScaleNative, 0, ramp, {0, 0, 960, 540}, 480, 270, -0.5, -0.5, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen(c.winW, c.winH, c.frameW, c.frameH, c.luma, c.mode, c.ratio);
    // The constructor's redraw is the only drawing so far.
    ASSERT_EQ(screen.display.shown(), 1);
    DisplayView v = screen.display.view();
    EXPECT_NEAR(v.offsetX, c.offsetX, 1e-9);
    EXPECT_NEAR(v.offsetY, c.offsetY, 1e-9);
    EXPECT_NEAR(v.scaleX, c.scaleX, 1e-9);
    EXPECT_NEAR(v.scaleY, c.scaleY, 1e-9);
    EXPECT_EQ(checkPixels(screen.window, c.picture, c.luma, c.originX, c.originY, 2), "");
  }
}

TEST(DisplayGeometry, NativeSizeSourceRectangleIsTheCentreQuarter) {
  Screen screen(960, 540, 1920, 1080, ramp, kScaleNative);
  // Follows from the native view of offset -0.5 and scale 2: the window's left edge lies at 0.5 /
  // 2 = 0.25 of the frame and its right edge at 1.5 / 2 = 0.75. The destination is cut to the
  // window, 0 to 1, although the scaled picture reaches beyond it.
  const ViewRects& r = screen.display.rects();
  EXPECT_DOUBLE_EQ(r.srcLeft, 0.25);
  EXPECT_DOUBLE_EQ(r.srcTop, 0.25);
  EXPECT_DOUBLE_EQ(r.srcRight, 0.75);
  EXPECT_DOUBLE_EQ(r.srcBottom, 0.75);
  EXPECT_DOUBLE_EQ(r.dstLeft, 0);
  EXPECT_DOUBLE_EQ(r.dstRight, 1);
  EXPECT_DOUBLE_EQ(r.dstBottom, 1);
}

TEST(DisplayGeometry, WheelZoomStopsAtSixteenAndStepsBackByFour) {
  Screen screen(640, 360, 1920, 1080, ramp);
  // The pointer is at the window's centre, so the zoom keeps the middle of the frame in place.
  MouseEvent wheelIn{kMouseWheel, 1, 0, 320, 180};
  std::vector<int> levels;
  // Each notch adds 4 levels, so the fourth reaches 16 and the other thirteen must change nothing.
  for (int i = 0; i < 17; ++i) {
    screen.display.mouseEvent(wheelIn);
    levels.push_back(screen.display.view().zoomLevel);
  }
  EXPECT_EQ(levels[0], 4);
  EXPECT_EQ(levels[3], 16);
  EXPECT_EQ(levels[16], 16);
  // One level is a factor of 1.1, so the limit of 16 levels enlarges about 4.6 times.
  const double factor = std::pow(1.1, 16);
  EXPECT_NEAR(screen.display.view().scaleX, factor, 1e-9);
  // Zoomed about the centre, the window's centre still shows the frame's.
  int w = 0;
  std::vector<uint8_t> px = vutil::platform::readVirtualWindowPixels(screen.window, &w);
  // Window pixel (320, 180) shows frame pixel (960, 540), whose luma is 16 + (240 + 135) % 200 =
  // 191.
  EXPECT_NEAR(px[(180 * w + 320) * 4], greyOfLuma(ramp(960, 540)), 3);

  screen.display.mouseEvent({kMouseWheel, 2, 0, 320, 180});
  EXPECT_EQ(screen.display.view().zoomLevel, 12);
  // From 12 the notches go to 8, 4 and 0, and the fourth asks for less than zero. The view must
  // then equal the unzoomed one exactly, hence the comparisons without tolerance.
  for (int i = 0; i < 4; ++i) screen.display.mouseEvent({kMouseWheel, 2, 0, 320, 180});
  // Past zero: back at the scale-mode view.
  DisplayView v = screen.display.view();
  EXPECT_EQ(v.zoomLevel, 0);
  EXPECT_EQ(v.scaleX, 1);
  EXPECT_EQ(v.offsetX, 0);
}

TEST(DisplayGeometry, ZoomInAndOutAtOnePointReturns) {
  Screen screen(640, 360, 1920, 1080, ramp);
  screen.display.mouseEvent({kMouseWheel, 1, 0, 200, 100});  // start from a zoomed view
  DisplayView before = screen.display.view();
  // This event carries the change in levels itself: 4 + 2 = 6, then back to 4. Both values lie
  // within 0 to 16, so no limit takes part, and the second zoom must undo the first about the same
  // point.
  screen.display.mouseEvent({kMouseZoomAt, 0, 2, 150, 90});
  EXPECT_EQ(screen.display.view().zoomLevel, 6);
  screen.display.mouseEvent({kMouseZoomAt, 0, -2, 150, 90});
  DisplayView after = screen.display.view();
  EXPECT_EQ(after.zoomLevel, 4);
  EXPECT_NEAR(after.offsetX, before.offsetX, 1e-12);
  EXPECT_NEAR(after.offsetY, before.offsetY, 1e-12);
  EXPECT_NEAR(after.scaleX, before.scaleX, 1e-12);
}

TEST(DisplayGeometry, DragMovesOnlyANativeSizeOrZoomedPicture) {
  struct Case {
    int mode;
    bool moves;
  };
  for (Case c : {Case{kScaleFill, false}, Case{kScaleFrameAspect, false}, Case{kScaleNative, true}}) {
    SCOPED_TRACE(c.mode);
    Screen screen(960, 540, 1920, 1080, ramp, c.mode);
    DisplayView before = screen.display.view();
    screen.display.mouseEvent({kMousePress, 0, 0, 100, 100});
    // The drag covers 196 - 100 = 96 pixels of a 960 pixel wide window, which is the 0.1 expected
    // of the offset.
    screen.display.mouseEvent({kMouseDrag, 0, 0, 196, 154});
    DisplayView after = screen.display.view();
    // Compared exactly: a picture that may not be dragged has to keep its offset unchanged, not
    // merely close.
    EXPECT_EQ(after.offsetX != before.offsetX, c.moves);
    if (c.moves) {
      EXPECT_NEAR(after.offsetX - before.offsetX, 0.1, 1e-12);
    }
  }
}

TEST(DisplayGeometry, WindowToFramePointCornersAndClamping) {
  Screen screen(320, 240, 1920, 1080, ramp);
  struct Case {
    Point in;
    Point want;
  };
  // A window pixel is 1920 / 320 = 6 frame pixels wide and 1080 / 240 = 4.5 high, so (160, 120)
  // maps to (960, 540). Points outside the window are clamped for each axis separately, and the
  // far edge maps to the full size, 1920 and not 1919.
  const Case cases[] = {
      {{0, 0}, {0, 0}},        {{320, 240}, {1920, 1080}}, {{160, 120}, {960, 540}},
      {{-40, 500}, {0, 1080}}, {{999, -3}, {1920, 0}},
  };
  for (const Case& c : cases) {
    // Starts with a value that no case expects, so a call that leaves the point unwritten fails.
    Point out{7, 7};
    screen.display.windowToFramePoint(out, c.in);
    EXPECT_EQ(out, c.want) << c.in.x << "," << c.in.y;
  }
  // Nothing to map onto before a frame fixed the source size.
  PixelDisplay empty;
  NativeWindow w = vutil::platform::createVirtualWindow(10, 10);
  empty.init(w);
  Point out{7, 7};
  empty.windowToFramePoint(out, {5, 5});
  EXPECT_EQ(out, (Point{0, 0}));
  vutil::platform::destroyVirtualWindow(w);
}

TEST(DisplayGeometry, ZoomToRectDividesByTheReferenceSizeOnly) {
  Screen screen(960, 540, 1920, 1080, ramp);
  // Drawn on a 400x200 picture that starts at (100, 50): the rectangle is
  // its centre quarter, a 960x540 region of the frame at 1:1 in the window.
  ASSERT_EQ(screen.display.zoomToRect({100, 50, 300, 150, 100, 50, 500, 250}), 0);
  const ViewRects& r = screen.display.rects();
  EXPECT_DOUBLE_EQ(r.srcLeft, 0.25);
  EXPECT_DOUBLE_EQ(r.srcBottom, 0.75);
  EXPECT_EQ(checkPixels(screen.window, {0, 0, 960, 540}, ramp, 480, 270, 2), "");
  // Zooming to a rectangle is kept apart from the wheel's levels.
  EXPECT_EQ(screen.display.view().zoomLevel, 0);
  // The next layout change returns to the regular view.
  ASSERT_EQ(screen.display.resetZoom(), 0);
  EXPECT_DOUBLE_EQ(screen.display.rects().srcLeft, 0);
}

TEST(DisplayGeometry, ZeroSizeSourceGivesAnEmptyRectangle) {
  // Infinity and NaN are what dividing by a zero frame size yields, and neither can be converted
  // to an int. One such edge empties the whole source rectangle, while the destination is still
  // worked out normally.
  ViewRects inf{0, 0, INFINITY, NAN, 0, 0, 1, 1};
  EXPECT_EQ(Display::sourceRectPixels(inf, 100, 100), (PixelRect{0, 0, 0, 0}));
  EXPECT_EQ(Display::destRectPixels(inf, 100, 50), (PixelRect{0, 0, 100, 50}));
}

TEST(DisplayDwm, PresentParametersFollowComposition) {
  ASSERT_EQ(loadDwmApi(), 0);
  // Calls are recorded globally, so those left by earlier tests have to go before any are counted.
  vutil::platform::clearDwmPresentCallsForTesting();
  Screen screen(64, 36, 64, 36, flat);
  // With composition off the call still returns 1, but sets no parameters.
  EXPECT_EQ(screen.display.updatePresentParameters(), 1);
  EXPECT_TRUE(vutil::platform::dwmPresentCallsForTesting().empty());

  vutil::platform::setDwmCompositionForTesting(true);
  // Queued presentation starts at the refresh after the current one, so 41 here becomes 42 below.
  vutil::platform::setDwmRefreshCountForTesting(41);
  EXPECT_EQ(screen.display.updatePresentParameters(), 1);
  EXPECT_EQ(screen.display.updatePresentParameters(), 1);  // configured once per window
  auto calls = vutil::platform::dwmPresentCallsForTesting();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].window, screen.window);
  EXPECT_EQ(calls[0].params.size, 40u);
  EXPECT_EQ(calls[0].params.queue, 1);
  EXPECT_EQ(calls[0].params.refreshStart, 42u);
  EXPECT_EQ(calls[0].params.bufferCount, 4u);
  EXPECT_EQ(calls[0].params.refreshesPerFrame, 1u);
  EXPECT_EQ(calls[0].params.sampling, 0);
  // Composition is off again before uninit, yet the second call is still expected: switching the
  // queue off doesn't depend on the current state. It also restores the global setting for other
  // tests.
  vutil::platform::setDwmCompositionForTesting(false);

  // uninit switches queued presentation off: size 40, everything else zero.
  screen.display.uninit();
  calls = vutil::platform::dwmPresentCallsForTesting();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].params.size, 40u);
  EXPECT_EQ(calls[1].params.queue, 0);
  EXPECT_EQ(calls[1].params.bufferCount, 0u);
}

TEST(DisplayDwm, AMissingFunctionFailsTheLoad) {
  // Loaded first so that there are symbols to remove; the removed() check guards against a test
  // that takes nothing away.
  vutil::platform::loadDwmLibrary();
  for (auto name : {vutil::platform::kDwmIsCompositionEnabledName, vutil::platform::kDwmSetPresentParametersName}) {
    // The removal ends with each pass, so only one function is missing at a time and either alone
    // must fail the load.
    vutil::platform::ScopedSymbolRemoval gone{std::string(vutil::platform::kDwmApiLibrary), std::string(name)};
    ASSERT_TRUE(gone.removed());
    EXPECT_EQ(loadDwmApi(), -1) << name;
  }
  {
    vutil::platform::ScopedSymbolRemoval gone(std::string(vutil::platform::kDwmApiLibrary), "");
    EXPECT_EQ(loadDwmApi(), -1);
    // Without the function, presents go on as if composition were off.
    PixelDisplay d;
    EXPECT_EQ(d.updatePresentParameters(), 1);
  }
  // With the removals undone, loading works again, so an earlier failure isn't remembered.
  EXPECT_EQ(loadDwmApi(), 0);
}

TEST(DisplayBase, CopyI420ToYV12BothPaths) {
  Frame frame;
  fillGreyFrame(frame, 16, 8, [](int x, int y) { return x + 16 * y; });
  // Different values for U and V make swapped planes visible. A 16x8 picture has four chroma rows,
  // hence the factor of 4.
  std::memset(frame.avFrame->data[1], 1, frame.avFrame->linesize[1] * 4);  // U
  std::memset(frame.avFrame->data[2], 2, frame.avFrame->linesize[2] * 4);  // V
  // The first pitch equals the width, the second leaves padding after each row.
  for (int pitch : {16, 32}) {
    SCOPED_TRACE(pitch);
    // Filled with a value the checks don't expect, so bytes never written can't pass as copied
    // ones.
    std::vector<uint8_t> out(pitch * 8 * 2, 0xee);
    ASSERT_EQ(copyI420ToYV12(frame.avFrame, out.data(), 16, 8, pitch), 0);
    EXPECT_EQ(out[0], 0);
    // The last luma pixel, 15 + 112 = 127, is found only if rows are placed by the pitch and not
    // by the width.
    EXPECT_EQ(out[7 * pitch + 15], 15 + 16 * 7);
    // The chroma planes follow eight luma rows and use half the pitch: at pitch 32, V starts at
    // 256 and U at 256 + 16 * 4 = 320.
    const size_t v = static_cast<size_t>(pitch) * 8;
    EXPECT_EQ(out[v], 2);                    // V first
    EXPECT_EQ(out[v + (pitch / 2) * 4], 1);  // then U
  }
  EXPECT_EQ(copyI420ToYV12(nullptr, nullptr, 16, 8, 16), -1);
  std::vector<uint8_t> out(256);
  // An odd width is refused, as 4:2:0 chroma has one sample for two pixels.
  EXPECT_EQ(copyI420ToYV12(frame.avFrame, out.data(), 15, 8, 16), -1);
}

}  // namespace
}  // namespace vmedia::render
