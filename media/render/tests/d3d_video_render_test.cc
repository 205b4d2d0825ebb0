// The Direct3D displays inside a video render: a test-driven DecoderMFT's
// surfaces shown in direct mode on display type 1, the same stream on the GL
// display when no type is chosen, and a DirectDraw blit exception handing
// the frame to the GL display on the next step.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "foundation/clock.h"
#include "media/formats/decoder_mft.h"
#include "media/render/angle_display.h"
#include "media/render/d3d9_display.h"
#include "media/render/tests/d3d_test_util.h"
#include "media/render/video_render.h"
#include "standins/mf/mf.h"
#include "tests/support/mesa_gl.h"

namespace vmedia::render {
namespace {

namespace vp = vutil::platform;
using testing::psnrAgainstSws;

// Ticks per second of the time stamps: the tests push their frame at pts 3600, which is 3600 /
// 90000 = 40 ms, one frame at 25 fps.
constexpr int64_t kRate = 90000;
constexpr int kWidth = 960;
constexpr int kHeight = 540;

// What the GL display draws of frame in a window of the test's size.
std::vector<uint8_t> glPicture(Frame& frame) {
  vp::NativeWindow window = vp::createVirtualWindow(kWidth, kHeight);
  std::vector<uint8_t> pixels;
  {
    // The display lives in its own scope so that it is gone before its window is destroyed. If
    // init or displayFrame fails, pixels stays empty and psnr scores the comparison 0.
    AngleDisplay display;
    if (display.init(window) == 0 && display.displayFrame(&frame) == 0) pixels = vp::readVirtualWindowPixels(window);
    display.uninit();
  }
  vp::destroyVirtualWindow(window);
  return pixels;
}

// PSNR of two RGBA pictures of the same size.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // Pictures that can't be compared score 0, so a failed readback misses the 40 dB bound instead
  // of passing it.
  if (a.size() != b.size() || a.empty()) return 0;
  double squared = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Every fourth byte is alpha and is left out, which is why the mean below divides by three
    // quarters of the size: 1,555,200 of the 2,073,600 bytes at 960x540.
    if (i % 4 != 3) squared += (a[i] - b[i]) * (a[i] - b[i]);
  }
  const double mse = squared / (a.size() / 4 * 3);
  // Identical pictures would divide by zero, so they get a fixed 99 dB. The tests' bound of 40 dB
  // allows a mean squared error of about 6.5.
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Drives a VideoRender by hand on a manual clock: a test calls start, pushes frames into the queue
// and steps the render, then reads the window's pixels back. No render thread is started here; the
// fixture advances the render through renderStep calls.
class D3dVideoRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zeltest::keepMesaLoaded();
    ASSERT_FALSE(zelmedia::mftFixtureDir().empty());
    window_ = vp::createVirtualWindow(kWidth, kHeight);
    sync_ = std::make_shared<AVSync>(kHandle);
    sync_->SetSyncMode(AVSync::kSyncVideo);
    input_ = std::make_shared<FrameQueue>(16);
    input_->keepLast = true;
    render_ = std::make_unique<VideoRender>(kHandle, window_, sync_);
  }
  void TearDown() override {
    // The render goes first because it was built on the window and reads the queue; the window is
    // destroyed last.
    render_.reset();
    input_.reset();
    vp::destroyVirtualWindow(window_);
  }
  // Moves the frame into the queue, so the caller must take any copy or reference it needs
  // beforehand. The slot's time stamp, clock rate and ready flag are set after the move and before
  // Push hands the slot over.
  void push(Frame& frame, int64_t pts) {
    Frame* slot = input_->PeekWritable();
    ASSERT_NE(slot, nullptr);
    slot->MoveFrom(frame);
    slot->SetPts(pts);
    slot->clockRate = kRate;
    slot->ready = true;
    input_->Push();
  }
  void start(int displayType) {
    // Type 0 means that no type is set at all, which leaves the choice of display to the render.
    if (displayType != 0) render_->setDisplayType(displayType);
    render_->setInputQueue(input_);
    render_->setRenderMode(kRenderPlay);
    // These steps run with the queue still empty; the tests look at currentDisplay right after
    // them, before a frame is pushed.
    step(2);
  }
  void step(int n) {
    for (int i = 0; i < n && !render_->isFinished(); ++i) render_->renderStep();
  }
  std::vector<uint8_t> pixels() const { return vp::readVirtualWindowPixels(window_); }

  static constexpr int64_t kHandle = 91;
  vutil::ManualClock clock_;
  // Declared after clock_, so the override is removed before the clock it refers to is destroyed,
  // and before render_, so it outlives the render.
  vutil::ScopedClockOverride clockOverride_{clock_};
  vp::NativeWindow window_ = nullptr;
  std::shared_ptr<AVSync> sync_;
  std::shared_ptr<FrameQueue> input_;
  std::unique_ptr<VideoRender> render_;
};

TEST_F(D3dVideoRenderTest, DecoderSurfacesAreShownInDirectMode) {
  // The counters run across tests, so the leak check at the end compares with the number alive at
  // this point, not with zero.
  const int samplesAlive = vp::IMFSample::stats().created.load() - vp::IMFSample::stats().destroyed.load();
  Frame copy;
  {
    start(kDisplayDxvaHd);
    // The cast gives null if the render fell back to a display that isn't a DXVA one.
    auto* display = dynamic_cast<DXVADisplay*>(render_->currentDisplay().get());
    ASSERT_NE(display, nullptr);
    // What the decode stage does with a DXVA display.
    codec::DecoderMFT decoder;
    ASSERT_EQ(decoder.Init(codec::VideoInfo{100, 1920, 1080, 25}), 0);
    ASSERT_TRUE(decoder.EnableD3D(display->getDeviceManager()));
    ASSERT_EQ(
        decoder.SelectOutputType(display->inputFormats().data(), static_cast<int>(display->inputFormats().size())),
        vp::kFourccNV12);
    std::vector<std::unique_ptr<Frame>> frames;
    zelmedia::decodeStream(
        decoder, zelmedia::accessUnits(zelmedia::mftFixtureDir() / "h264_1080p.h264", AV_CODEC_ID_H264), [&](Frame& f) {
          frames.push_back(std::make_unique<Frame>());
          frames.back()->MoveFrom(f);
        });
    ASSERT_EQ(frames.size(), 8u);
    // The copy has to be made before push moves the first frame away; it is the reference for the
    // PSNR below.
    ASSERT_TRUE(codec::DecoderMFT::copyToFFmpegFrame(frames[0].get(), &copy));
    // Counted after decoding, so the decoder's surfaces are already included and a rise could only
    // come from showing the frame.
    const int surfaces = vp::IDirect3DSurface9::liveCount();
    push(*frames[0], 3600);
    step(1);
    EXPECT_TRUE(display->directMode());
    EXPECT_EQ(display->surfaceFormat(), vp::kFourccNV12);
    // No surface of the display's own: the decoder's is drawn.
    EXPECT_EQ(vp::IDirect3DSurface9::liveCount(), surfaces);
    const double psnr = psnrAgainstSws(copy, pixels(), kWidth, 0, 0, kWidth, kHeight);
    std::printf("direct mode through the video render: %.1f dB\n", psnr);
    EXPECT_GE(psnr, 40.0);
  }
  // The render and the queue may still hold the pushed frame, so both go before the samples are
  // counted. The decoder and the other frames ended with the scope above.
  render_.reset();
  input_.reset();
  EXPECT_EQ(vp::IMFSample::stats().created.load() - vp::IMFSample::stats().destroyed.load(), samplesAlive);
  EXPECT_EQ(vp::IMFSample::stats().overReleased.load(), 0);
}

TEST_F(D3dVideoRenderTest, WithoutADisplayTypeTheGlDisplayShowsTheStream) {
  Frame frame;
  ASSERT_TRUE(testing::firstFrame("h264_1080p.h264", frame));
  Frame reference;
  // Referenced before push empties frame; glPicture draws this one later in a window of its own.
  reference.RefFrom(frame);
  reference.SetWidth(frame.Width());
  reference.SetHeight(frame.Height());
  start(0);
  push(frame, 3600);
  step(1);
  ASSERT_NE(render_->currentDisplay(), nullptr);
  EXPECT_EQ(render_->currentDisplay()->getType(), kDisplayEgl);
  // The frame as the GL display itself draws it.
  EXPECT_GE(psnr(pixels(), glPicture(reference)), 40.0);
}

TEST_F(D3dVideoRenderTest, DirectDrawExceptionMovesTheFrameToTheGlDisplay) {
  vp::GraphicsKnobs knobs;
  knobs.ddrawBltException = true;
  // In force from before the display is created until the test ends, so the first blit already
  // fails.
  vp::ScopedGraphicsKnobs scoped(knobs);
  Frame frame;
  ASSERT_TRUE(testing::firstFrame("h264_720p.h264", frame));
  Frame reference;
  reference.RefFrom(frame);
  start(kDisplayDDraw);
  ASSERT_NE(render_->currentDisplay(), nullptr);
  EXPECT_EQ(render_->currentDisplay()->getType(), kDisplayDDraw);
  push(frame, 3600);
  step(1);
  // No second frame is pushed, so the picture checked below can only be the one whose blit failed.
  step(1);
  ASSERT_NE(render_->currentDisplay(), nullptr);
  EXPECT_EQ(render_->currentDisplay()->getType(), kDisplayEgl);
  EXPECT_GE(psnr(pixels(), glPicture(reference)), 40.0);
}

}  // namespace
}  // namespace vmedia::render
