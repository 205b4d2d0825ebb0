// The DXVA-HD, DXVA2 and DirectDraw displays on virtual windows: pictures
// against swscale, letterbox bars, the transform orders, and the fallbacks
// and device-loss handling of the stand-ins' knobs.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "media/render/ddraw_display.h"
#include "media/render/display_factory.h"
#include "media/render/dxva2_display.h"
#include "media/render/dxvahd_display.h"
#include "media/render/tests/d3d_test_util.h"

namespace vmedia::render {
namespace {

namespace vp = vutil::platform;
using testing::blackRows;
using testing::cornerColours;
using testing::firstFrame;
using testing::psnrAgainstSws;

// A virtual window destroyed with the test.
struct Window {
  // Owned by this object. In tests that declare the display after the window, the display is
  // destroyed first, while its window still exists.
  vp::NativeWindow handle;
  Window(int w, int h) : handle(vp::createVirtualWindow(w, h)) {}
  ~Window() { vp::destroyVirtualWindow(handle); }
  std::vector<uint8_t> pixels() const { return vp::readVirtualWindowPixels(handle); }
};

// A display type with the knobs that must be in force while it runs. A type can appear in several
// rows, since the knobs decide which surface format it takes.
struct Backend {
  const char* name;
  int type;
  vp::GraphicsKnobs knobs;
  // The chroma of a YUY2 upload is resampled twice (4:2:0 to 4:2:2 on
  // upload, to RGB in the processor), against swscale's once: testsrc2's
  // saturated edges cost about 2 dB there.
  double minimumDb = 40.0;
};

// The knobs steer a display onto its second path: an AMD adapter makes DXVA2 upload YUY2 instead
// of YV12, and DirectDraw without stretch falls back to BGRA. Rows that give no floor keep the 40
// dB default.
std::vector<Backend> backends() {
  vp::GraphicsKnobs noStretch;
  noStretch.ddrawStretch = false;
  vp::GraphicsKnobs amd;
  amd.adapters = {{"Radeon", 0x1002}};
  return {{"DXVA-HD", kDisplayDxvaHd, {}},
          {"DXVA2", kDisplayDxva2, {}},
          {"DXVA2 YUY2", kDisplayDxva2, amd, 37.0},
          {"DirectDraw YV12", kDisplayDDraw, {}},
          {"DirectDraw BGRA", kDisplayDDraw, noStretch}};
}

class D3dDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here or on the next line keeps the test body from running, so the tests can
    // use frame_ without checking it.
    ASSERT_FALSE(zelmedia::mftFixtureDir().empty());
    ASSERT_TRUE(firstFrame("h264_720p.h264", frame_));
  }
  Frame frame_;
};

TEST_F(D3dDisplayTest, EachBackendShowsTheFrameAsSwscaleDoes) {
  for (const Backend& b : backends()) {
    SCOPED_TRACE(b.name);
    vp::ScopedGraphicsKnobs knobs(b.knobs);
    // Comes after the knobs and before the display is made, so that the choice between YV12 and
    // YUY2 follows this row's adapters and not those of the row before.
    refreshAmdAdapterPresent();
    Window window(1280, 720);
    auto display = constructDisplay(b.type);
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->getType(), b.type);
    ASSERT_EQ(display->init(window.handle), 0);
    ASSERT_EQ(display->displayFrame(&frame_), 0);
    // The window has the frame's own size, so nothing is scaled and the difference from swscale is
    // one of colour conversion and chroma resampling.
    const double psnr = psnrAgainstSws(frame_, window.pixels(), 1280, 0, 0, 1280, 720);
    std::printf("%s: %.1f dB\n", b.name, psnr);
    EXPECT_GE(psnr, b.minimumDb);
    display->uninit();
  }
  // The last row's knobs have gone out of scope by now, so this takes the adapter answer afresh
  // for the tests that follow.
  refreshAmdAdapterPresent();
}

TEST_F(D3dDisplayTest, LetterboxPaintsTwoBarsAroundTheScaledPicture) {
  for (const Backend& b : backends()) {
    SCOPED_TRACE(b.name);
    vp::ScopedGraphicsKnobs knobs(b.knobs);
    // 16:9 in 640 x 480: 360 picture rows, 60 bar rows above and below.
    Window window(640, 480);
    auto display = constructDisplay(b.type);
    ASSERT_EQ(display->init(window.handle), 0);
    display->setScaleMode(kScaleFrameAspect, 0);
    ASSERT_EQ(display->displayFrame(&frame_), 0);
    int shownBefore = 0;
    auto* ddraw = dynamic_cast<DDrawDisplay*>(display.get());
    // Read after a first frame, so that the difference below belongs to the second frame alone.
    // The cast gives null for the DXVA displays, which skip this count.
    if (ddraw != nullptr) shownBefore = ddraw->primarySurface()->shownCount();
    ASSERT_EQ(display->displayFrame(&frame_), 0);
    if (ddraw != nullptr) {
      // Two colour fills and the picture.
      EXPECT_EQ(ddraw->primarySurface()->shownCount() - shownBefore, 3);
    }
    const auto pixels = window.pixels();
    // The total alone would also accept a picture off centre, such as bars of 40 and 80 rows.
    // Checking the top and bottom 60 rows separately rules that out.
    EXPECT_EQ(blackRows(pixels, 640, 480), 120);
    std::vector<uint8_t> top(pixels.begin(), pixels.begin() + 640 * 60 * 4);
    std::vector<uint8_t> bottom(pixels.end() - 640 * 60 * 4, pixels.end());
    EXPECT_EQ(blackRows(top, 640, 60), 60);
    EXPECT_EQ(blackRows(bottom, 640, 60), 60);
    // The picture is halved here, from 1280 x 720 to 640 x 360, so differences between the scaling
    // filters count too and the floor is lower than for an unscaled frame.
    EXPECT_GE(psnrAgainstSws(frame_, pixels, 640, 0, 60, 640, 360), 30.0);
    display->uninit();
  }
}

// One display goes through all the transforms without a new init, so each must replace the one
// before it and not add to it: 180 degrees on top of the earlier 90 would show GBWR where BWRG is
// expected. The picture is square, so a quarter turn still fills the window.
TEST_F(D3dDisplayTest, TransformOrdersPutTheQuadrantsInTheCorners) {
  // Corners top-left, top-right, bottom-right, bottom-left of a picture
  // whose quadrants are R G / W B.
  const struct {
    int type;
    // Read clockwise from the top left. For type 1 the bottom-left W moves to the top left, R to
    // the top right, G to the bottom right and B to the bottom left, which gives WRGB.
    const char* corners;
  } cases[] = {
      {0, "RGBW"},  // as it is
      {1, "WRGB"},  // 90 degrees clockwise
      {2, "BWRG"},  // 180 degrees
      {3, "GBWR"},  // 90 degrees counter-clockwise
      {4, "GRWB"},  // mirror left-right
      {5, "WBGR"},  // mirror top-bottom
      {6, "RWBG"},  // mirror about the main diagonal
  };
  auto picture = testing::quadrantPicture(320, 320);
  Frame quad;
  picture->fill(quad);
  for (int type : {kDisplayDxvaHd, kDisplayDxva2}) {
    Window window(320, 320);
    auto display = constructDisplay(type);
    ASSERT_EQ(display->init(window.handle), 0);
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << "display " << type << " transform " << c.type);
      display->setTransformType(c.type);
      ASSERT_EQ(display->displayFrame(&quad), 0);
      EXPECT_EQ(cornerColours(window.pixels(), 320, 320), c.corners);
    }
    display->uninit();
  }
  // DirectDraw has no transforms.
  Window window(320, 320);
  DDrawDisplay ddraw;
  ASSERT_EQ(ddraw.init(window.handle), 0);
  EXPECT_EQ(ddraw.setTransformType(1), -2);
  // Left until after the loops, since each displayFrame there reads quad.
  testing::I420Picture::release(quad);
}

TEST_F(D3dDisplayTest, AWindowWithoutSizeDrawsNothing) {
  for (int type : {kDisplayDxvaHd, kDisplayDxva2}) {
    SCOPED_TRACE(type);
    // Held by pointer so that the window can be destroyed while the display on it is still alive.
    auto window = std::make_unique<Window>(320, 180);
    auto display = constructDisplay(type);
    ASSERT_EQ(display->init(window->handle), 0);
    auto* dxva = dynamic_cast<DXVADisplay*>(display.get());
    const int presents = dxva->device()->presentCount();
    // A minimised window reads back no client area, as a gone one does.
    window.reset();
    EXPECT_EQ(display->displayFrame(&frame_), -1);
    EXPECT_EQ(dxva->device()->presentCount(), presents);
    display->uninit();
  }
}

// ---- fallbacks, one row each ----

struct FallbackCase {
  const char* name;
  // Changes a default set of knobs, before the row makes a display.
  std::function<void(vp::GraphicsKnobs&)> knob;
  // Runs with those knobs in force and makes its own windows and displays. It is handed the 720p
  // frame; rows that need another size capture small or big.
  std::function<void(Frame& frame)> check;
};

TEST_F(D3dDisplayTest, Fallbacks) {
  Frame& frame = frame_;
  Frame small;
  ASSERT_TRUE(firstFrame("small_240.h264", small));
  Frame big;
  ASSERT_TRUE(firstFrame("h264_1080p.h264", big));
  // Returns a display already initialised. It uses EXPECT because the ASSERT macros return without
  // a value and so cannot stand in a function that returns one.
  auto dxva2 = [](vp::NativeWindow w) {
    auto d = std::make_unique<DXVA2Display>();
    EXPECT_EQ(d->init(w), 0);
    return d;
  };
  const FallbackCase cases[] = {
      {"AMD adapter: YUY2 first",
       [](vp::GraphicsKnobs& k) {
         // The AMD adapter comes second, so a look at the first adapter alone would miss it.
         k.adapters = {{"Intel UHD", 0x8086}, {"Radeon RX", 0x1002}};
       },
       [&](Frame&) {
         Window w(320, 180);
         EXPECT_EQ(dxva2(w.handle)->surfaceFormat(), vp::kFourccYUY2);
       }},
      {"AMD by name only",
       [](vp::GraphicsKnobs& k) {
         // With a vendor number of 0, only the name can mark this adapter as AMD, and it is in
         // lower case.
         k.adapters = {{"amd firepro", 0}};
       },
       [&](Frame&) {
         Window w(320, 180);
         EXPECT_EQ(dxva2(w.handle)->surfaceFormat(), vp::kFourccYUY2);
       }},
      {"other adapters: YV12",
       [](vp::GraphicsKnobs& k) {
         k.adapters = {{"Intel UHD", 0x8086}};
       },
       [&](Frame& f) {
         Window w(320, 180);
         auto d = dxva2(w.handle);
         EXPECT_EQ(d->surfaceFormat(), vp::kFourccYV12);
         EXPECT_EQ(d->displayFrame(&f), 0);
         EXPECT_EQ(d->surfaceFormat(), vp::kFourccYV12);
       }},
      {"YV12 refused: YUY2", [](vp::GraphicsKnobs& k) { k.refusedSurfaceFormats = {vp::kFourccYV12}; },
       [&](Frame& f) {
         Window w(320, 180);
         auto d = dxva2(w.handle);
         EXPECT_EQ(d->displayFrame(&f), 0);
         EXPECT_EQ(d->surfaceFormat(), vp::kFourccYUY2);
         EXPECT_GE(psnrAgainstSws(f, w.pixels(), 320, 0, 0, 320, 180), 30.0);
       }},
      {"YV12 and YUY2 refused: -1",
       [](vp::GraphicsKnobs& k) {
         k.refusedSurfaceFormats = {vp::kFourccYV12, vp::kFourccYUY2};
       },
       [&](Frame& f) {
         Window w(320, 180);
         // The helper expects init to return 0 here too: refused formats show up only once a frame
         // needs a surface.
         EXPECT_EQ(dxva2(w.handle)->displayFrame(&f), -1);
       }},
      {"first processor GUID fails: the next", [](vp::GraphicsKnobs& k) { k.failFirstProcessorGuid = true; },
       [&](Frame& f) {
         Window w(320, 180);
         auto d = dxva2(w.handle);
         EXPECT_EQ(d->processorGuid(), vp::DXVA2_VideoProcSoftwareDevice);
         EXPECT_EQ(d->displayFrame(&f), 0);
       }},
      {"transform 2 twice: one reset", [](vp::GraphicsKnobs&) {},
       [&](Frame&) {
         Window w(320, 180);
         auto d = dxva2(w.handle);
         // A new transform costs one device reset and repeating it costs none, so both checks
         // below expect the same count.
         const int resets = d->device()->resetCount();
         EXPECT_EQ(d->setTransformType(2), 0);
         EXPECT_EQ(d->device()->resetCount(), resets + 1);
         EXPECT_EQ(d->setTransformType(2), 0);
         EXPECT_EQ(d->device()->resetCount(), resets + 1);
       }},
      {"frame size change: new input surface", [](vp::GraphicsKnobs&) {},
       [&](Frame& f) {
         for (int type : {kDisplayDxvaHd, kDisplayDxva2}) {
           Window w(320, 180);
           auto d = constructDisplay(type);
           auto* dxva = dynamic_cast<DXVADisplay*>(d.get());
           ASSERT_EQ(d->init(w.handle), 0);
           // The same display takes a 320-wide frame and then the 720p one, so its input surface
           // must be replaced without another init.
           ASSERT_EQ(d->displayFrame(&small), 0);
           EXPECT_EQ(dxva->surface()->Width(), 320u);
           ASSERT_EQ(d->displayFrame(&f), 0);
           EXPECT_EQ(dxva->surface()->Width(), 1280u);
           EXPECT_EQ(dxva->surface()->Height(), 720u);
         }
       }},
      {"DirectDraw without stretch: BGRA at the window size", [](vp::GraphicsKnobs& k) { k.ddrawStretch = false; },
       [&](Frame&) {
         Window w(640, 360);
         DDrawDisplay d;
         ASSERT_EQ(d.init(w.handle), 0);
         EXPECT_FALSE(d.fourccBlit());
         EXPECT_EQ(d.surfaceFormat(), vp::kFourccBGRA);
         ASSERT_EQ(d.displayFrame(&big), 0);
         int sw = 0;
         int sh = 0;
         d.offscreenSize(&sw, &sh);
         EXPECT_EQ(sw, 640);
         EXPECT_EQ(sh, 360);
         // The offscreen surface must follow the window and not the 1080p frame, and do so on the
         // next frame without a new init.
         ASSERT_TRUE(vp::resizeVirtualWindow(w.handle, 800, 450));
         ASSERT_EQ(d.displayFrame(&big), 0);
         d.offscreenSize(&sw, &sh);
         EXPECT_EQ(sw, 800);
         EXPECT_EQ(sh, 450);
       }},
      {"DirectDraw without four-character codes: BGRA", [](vp::GraphicsKnobs& k) { k.ddrawFourcc = false; },
       [&](Frame&) {
         Window w(320, 180);
         DDrawDisplay d;
         ASSERT_EQ(d.init(w.handle), 0);
         EXPECT_EQ(d.surfaceFormat(), vp::kFourccBGRA);
       }},
      {"DirectDraw pitch below the width: -1", [](vp::GraphicsKnobs& k) { k.ddrawShortPitch = true; },
       [&](Frame& f) {
         Window w(320, 180);
         DDrawDisplay d;
         ASSERT_EQ(d.init(w.handle), 0);
         EXPECT_EQ(d.displayFrame(&f), -1);
       }},
      {"DirectDraw blit exception: -2", [](vp::GraphicsKnobs& k) { k.ddrawBltException = true; },
       [&](Frame& f) {
         Window w(320, 180);
         DDrawDisplay d;
         ASSERT_EQ(d.init(w.handle), 0);
         // The exception must not reach the caller. It comes back as -2, distinct from the -1 of
         // the short pitch above.
         EXPECT_EQ(d.displayFrame(&f), -2);
       }},
  };
  for (const FallbackCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh defaults for each row, so that one row's knobs cannot carry over into the next.
    vp::GraphicsKnobs knobs;
    c.knob(knobs);
    vp::ScopedGraphicsKnobs scoped(knobs);
    refreshAmdAdapterPresent();
    c.check(frame);
  }
  refreshAmdAdapterPresent();
}

// ---- device loss ----

TEST_F(D3dDisplayTest, DeviceLossSkipsAndNotResetDrawsInTheSameCall) {
  for (int type : {kDisplayDxvaHd, kDisplayDxva2}) {
    SCOPED_TRACE(type);
    vp::ScopedGraphicsKnobs knobs(vp::GraphicsKnobs{});
    Window window(1280, 720);
    auto display = constructDisplay(type);
    auto* dxva = dynamic_cast<DXVADisplay*>(display.get());
    ASSERT_EQ(display->init(window.handle), 0);
    const auto blank = window.pixels();

    vp::setDeviceLoss(vp::DeviceLoss::kLost);
    // A lost device still returns 0, so the present count and the untouched pixels are what show
    // that the frame was skipped.
    EXPECT_EQ(display->displayFrame(&frame_), 0);
    EXPECT_EQ(dxva->device()->presentCount(), 0);
    EXPECT_EQ(window.pixels(), blank);

    // A handle opened before the reset goes stale with it.
    vp::HANDLE handle = nullptr;
    ASSERT_EQ(dxva->getDeviceManager()->OpenDeviceHandle(&handle), vp::S_OK);
    vp::setDeviceLoss(vp::DeviceLoss::kNotReset);
    const int resets = dxva->device()->resetCount();
    // Once the device can be reset, a single call must both reset it and draw this frame, rather
    // than skip another one.
    EXPECT_EQ(display->displayFrame(&frame_), 0);
    EXPECT_EQ(dxva->device()->resetCount(), resets + 1);
    // The loss state belongs to the whole process, not to one device. The reset clears it, so the
    // next display type starts with a working device.
    EXPECT_EQ(vp::deviceLoss(), vp::DeviceLoss::kNone);
    EXPECT_GE(psnrAgainstSws(frame_, window.pixels(), 1280, 0, 0, 1280, 720), 40.0);
    EXPECT_EQ(dxva->getDeviceManager()->TestDevice(handle), vp::DXVA2_E_NEW_VIDEO_DEVICE);
    // A stale handle still has to be closed by whoever opened it.
    dxva->getDeviceManager()->CloseDeviceHandle(handle);
    display->uninit();
  }
}

// The Direct3D and DirectDraw displays are therefore used only when asked for by type, as the
// tests above do through constructDisplay.
TEST(D3dDisplaySelection, AutomaticChoiceStaysGl) { EXPECT_EQ(defaultDisplayTypes(), std::vector<int>{kDisplayEgl}); }

}  // namespace
}  // namespace vmedia::render
