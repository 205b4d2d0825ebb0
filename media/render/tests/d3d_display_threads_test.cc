// A decoder sample shared between threads: the DXVA-HD display presents it
// in direct mode while a snapshot task copies it out with
// copyToFFmpegFrame, and a second decoder makes new surfaces on the same
// device through the device manager meanwhile.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "media/formats/decoder_mft.h"
#include "media/render/dxvahd_display.h"
#include "media/render/tests/d3d_test_util.h"
#include "standins/mf/mf.h"

namespace vmedia::render {
namespace {

namespace vp = vutil::platform;

// The && chain fixes the order: Init has to succeed before the decoder gets the display's device
// manager, and the output type is chosen last, from the formats this display accepts. Any answer
// but NV12 counts as failure. Both decoders of the test pass through here with one display, so
// they end up on the same device manager.
bool setUpDecoder(codec::DecoderMFT& decoder, DXVADisplay& display) {
  const auto& formats = display.inputFormats();
  return decoder.Init(codec::VideoInfo{100, 1280, 720, 25}) == 0 && decoder.EnableD3D(display.getDeviceManager()) &&
         decoder.SelectOutputType(formats.data(), static_cast<int>(formats.size())) == vp::kFourccNV12;
}

TEST(D3dDisplayThreads, CopyWhilePresentingTheSameSample) {
  ASSERT_FALSE(zelmedia::mftFixtureDir().empty());
  const auto units = zelmedia::accessUnits(zelmedia::mftFixtureDir() / "h264_720p.h264", AV_CODEC_ID_H264);
  vp::NativeWindow window = vp::createVirtualWindow(640, 360);
  {
    // The inner scope destroys frames, decoder and display before the window goes and before the
    // over-release count is read.
    DXVAHDDisplay display;
    ASSERT_EQ(display.init(window), 0);
    codec::DecoderMFT decoder;
    ASSERT_TRUE(setUpDecoder(decoder, display));
    Frame shared;
    bool got = false;
    zelmedia::decodeStream(decoder, units, [&](Frame& f) {
      // Only the first picture is taken over; later ones are left to decodeStream.
      if (!got) shared.MoveFrom(f);
      got = true;
    });
    ASSERT_TRUE(got);
    Frame first;
    ASSERT_TRUE(codec::DecoderMFT::copyToFFmpegFrame(&shared, &first));
    // Taken before the threads start, so every later copy is compared with an undisturbed one.
    const std::string digest = zelmedia::nv12Digest(first.avFrame);

    constexpr int kRounds = 40;
    int presented = 0;
    int copiesMatching = 0;
    int decoded = 0;
    // Each counter is written by one thread alone and read after the joins, so plain ints are
    // enough.
    std::thread presenter([&] {
      for (int i = 0; i < kRounds; ++i) presented += display.displayFrame(&shared) == 0 ? 1 : 0;
    });
    std::thread snapshot([&] {
      Frame copy;
      for (int i = 0; i < kRounds; ++i) {
        if (codec::DecoderMFT::copyToFFmpegFrame(&shared, &copy) && zelmedia::nv12Digest(copy.avFrame) == digest) {
          ++copiesMatching;
        }
      }
    });
    std::thread decoding([&] {
      codec::DecoderMFT second;
      // A failed setup leaves decoded at 0, which the check for 4 frames then reports.
      if (!setUpDecoder(second, display)) return;
      decoded = zelmedia::decodeStream(second, units, [](Frame&) {}).frames;
    });
    presenter.join();
    snapshot.join();
    decoding.join();
    EXPECT_EQ(presented, kRounds);
    EXPECT_EQ(copiesMatching, kRounds);
    EXPECT_EQ(decoded, 4);
    display.uninit();
  }
  vp::destroyVirtualWindow(window);
  EXPECT_EQ(vp::IMFSample::stats().overReleased.load(), 0);
}

}  // namespace
}  // namespace vmedia::render
