// The hardware road of the decode stage on the Media Foundation and DXVA
// stand-ins: a DXVA2 display on a virtual window answers GetRenderDisplay,
// the transform's knobs give the fallbacks to software.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "media/player/tests/fake_net_device_client.h"
#include "media/render/dxva2_display.h"
#include "standins/d3d9/d3d9.h"
#include "standins/mf/mf.h"
#include "standins/window/native_window.h"

namespace vmedia::player {
namespace {

namespace vp = vutil::platform;
using test::Pipeline;
using test::probedFrames;
using test::scriptOf;

constexpr int32_t kHwFormat = 16;

// A DXVA2 display on a virtual window, and knobs put back afterwards.
struct HardwareRig {
  explicit HardwareRig(const vp::GraphicsKnobs& knobs = {}) : saved(vp::graphicsKnobs()) {
    vp::setGraphicsKnobs(knobs);
    window = vp::createVirtualWindow(320, 180);
    display = std::make_shared<render::DXVA2Display>();
    // As the video render does before the first picture: the source size
    // makes the video processor, and with it the formats a decoder may use.
    ok = display->init(window) == 0 && display->resize(1920, 1080) == 0 && !display->inputFormats().empty() &&
         display->getDeviceManager() != nullptr;
  }
  ~HardwareRig() {
    display->uninit();
    display.reset();
    vp::destroyVirtualWindow(window);
    vp::setGraphicsKnobs(saved);
  }
  // Answers the display after `notYet` answers of -2.
  std::function<int32_t(std::shared_ptr<render::Display>&)> Answer(int notYet = 0) {
    auto left = std::make_shared<int>(notYet);
    return [this, left](std::shared_ptr<render::Display>& out) {
      if ((*left)-- > 0) return -2;
      out = display;
      return 0;
    };
  }
  vp::GraphicsKnobs saved;
  vp::NativeWindow window;
  std::shared_ptr<render::DXVA2Display> display;
  bool ok = false;
};

// The transform samples made and destroyed since construction.
struct SampleLedger {
  vp::IMFSample::Stats& stats = vp::IMFSample::stats();
  const int created = stats.created.load();
  const int destroyed = stats.destroyed.load();
  void ExpectEachReleasedOnce() const {
    EXPECT_GT(stats.created.load() - created, 0);
    EXPECT_EQ(stats.created.load() - created, stats.destroyed.load() - destroyed);
    EXPECT_EQ(stats.overReleased.load(), 0);
  }
};

int count(const std::vector<int32_t>& v, int32_t x) { return static_cast<int>(std::count(v.begin(), v.end(), x)); }

TEST(DecodeHardware, FullHdDecodesInHardwareAndReleasesEverySampleOnce) {
  ASSERT_FALSE(zelmedia::fixtureDir().empty());
  const SampleLedger ledger;
  {
    HardwareRig rig;
    ASSERT_TRUE(rig.ok);
    Pipeline p(scriptOf("dec_h264_1080p.h264", 5), {}, true);
    p.display = rig.Answer(2);  // the render is not up for the first two asks
    ASSERT_EQ(p.source->Start(StartParams{}), 0);
    p.Run();
    EXPECT_EQ(p.videoFrames, probedFrames("dec_h264_1080p.h264"));
    EXPECT_EQ(count(p.formats, kHwFormat), p.videoFrames);
    EXPECT_EQ(p.displayAsks, 3);
    EXPECT_EQ(p.finishCodes, std::vector<int32_t>{0});
  }
  // Every output sample of the transform went exactly once.
  ledger.ExpectEachReleasedOnce();
}

// Where decoded pictures live on their decoder's surfaces (systems before
// Windows 10), a replaced hardware decoder must stay alive while its
// pictures are still queued, and releasing the decoders leaves it in place.
TEST(DecodeHardware, ADecoderWhosePicturesAreQueuedIsKeptUntilReplaced) {
  ASSERT_FALSE(zelmedia::fixtureDir().empty());
  struct SurfacesDieWithDecoder {
    SurfacesDieWithDecoder() { setDecodedSurfacesOutliveDecoderForTest(false); }
    ~SurfacesDieWithDecoder() { setDecodedSurfacesOutliveDecoderForTest(true); }
  } scoped;
  const SampleLedger ledger;
  {
    HardwareRig rig;
    ASSERT_TRUE(rig.ok);
    // 640x480 then 1280x720: both sizes decode in hardware, so the change
    // replaces one hardware decoder by another.
    Pipeline p(scriptOf("dec_sps_change.h264", 5), {}, true);
    p.display = rig.Answer();
    p.holdVideo = 1;  // the render holds the latest picture
    std::vector<const DecoderWrapper*> wrappers;
    bool keptTheFirst = false;
    bool releaseChecked = false, releaseKept = false;
    p.onStep = [&] {
      const DecoderWrapper* now = p.decode->videoWrapper().get();
      if (now != nullptr && (wrappers.empty() || wrappers.back() != now)) wrappers.push_back(now);
      keptTheFirst |= !wrappers.empty() && p.decode->keptHardwareWrapper().get() == wrappers.front() &&
                      p.decode->videoWrapper().get() != wrappers.front();
      // Releasing the decoders mid-stream keeps a hardware one whose
      // pictures may still be shown; decoding goes on with it.
      if (!releaseChecked && p.decode->hardwareInUse() && now != nullptr) {
        releaseChecked = true;
        p.decode->ReleaseDecoders();
        releaseKept = p.decode->videoWrapper().get() == now;
      }
    };
    ASSERT_EQ(p.source->Start(StartParams{}), 0);
    p.Run();
    EXPECT_EQ(p.videoFrames, probedFrames("dec_sps_a.h264") + probedFrames("dec_sps_b.h264"));
    EXPECT_EQ(count(p.formats, kHwFormat), p.videoFrames);
    EXPECT_EQ(p.sizes, (std::vector<std::pair<int32_t, int32_t>>{{640, 480}, {1280, 720}}));
    EXPECT_EQ(p.finishCodes, std::vector<int32_t>{0});
    ASSERT_GE(wrappers.size(), 2u);
    EXPECT_TRUE(keptTheFirst);
    EXPECT_TRUE(releaseChecked);
    EXPECT_TRUE(releaseKept);
  }
  // Kept or not, every output sample of the transforms went exactly once.
  ledger.ExpectEachReleasedOnce();
}

TEST(DecodeHardware, LargerThanFullHdGoesStraightToSoftware) {
  ASSERT_FALSE(zelmedia::fixtureDir().empty());
  HardwareRig rig;
  ASSERT_TRUE(rig.ok);
  Pipeline p(scriptOf("dec_h264_1440p.h264", 5), {}, true);
  p.display = rig.Answer();
  ASSERT_EQ(p.source->Start(StartParams{}), 0);
  p.Run();
  EXPECT_EQ(p.videoFrames, probedFrames("dec_h264_1440p.h264"));
  EXPECT_EQ(count(p.formats, kHwFormat), 0);
  EXPECT_EQ(p.displayAsks, 0);
}

TEST(DecodeHardware, FallbacksToSoftware) {
  ASSERT_FALSE(zelmedia::fixtureDir().empty());
  const int frames = probedFrames("dec_h264_1080p.h264");  // two groups of 8
  struct Case {
    const char* name;
    vp::GraphicsKnobs knobs;
    int minSoftware;  // frames decoded in software at least
  };
  vp::GraphicsKnobs silent;
  silent.decoderNeverOutputs = true;
  vp::GraphicsKnobs failing;
  failing.decoderFails = true;
  vp::GraphicsKnobs noClass;
  noClass.noDecoderClass = true;
  // Silent: more than 5 packets without output, then the next key frame
  // starts software, so the second group decodes. Failing: the first send
  // fails and software takes over at the next key frame. No class: software
  // from the start.
  for (const Case& c :
       {Case{"silent", silent, frames / 2}, Case{"failing", failing, frames / 2}, Case{"no class", noClass, frames}}) {
    SCOPED_TRACE(c.name);
    HardwareRig rig(c.knobs);
    ASSERT_TRUE(rig.ok);
    Pipeline p(scriptOf("dec_h264_1080p.h264", 5), {}, true);
    p.display = rig.Answer();
    ASSERT_EQ(p.source->Start(StartParams{}), 0);
    p.Run();
    EXPECT_EQ(count(p.formats, kHwFormat), 0);
    EXPECT_GE(p.videoFrames, c.minSoftware);
    EXPECT_FALSE(p.decode->hardwareInUse());
    // Hardware failures never end the stream with an error.
    EXPECT_EQ(p.finishCodes, std::vector<int32_t>{0});
  }
}

}  // namespace
}  // namespace vmedia::player
