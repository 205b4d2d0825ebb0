// DecoderMFT over the H.264 transform stand-in: decoded surfaces against
// libavcodec's own framemd5, the stream-change and drain protocol, the
// set-up refusals, and that every sample, surface and start-up is given
// back.
#include "media/formats/decoder_mft.h"

#include <gtest/gtest.h>

#include <cstring>
#include "media/formats/decoder_ffmpeg.h"
#include "media/formats/tests/mft_support.h"
#include "standins/com/com.h"
#include "standins/mf/mf.h"

namespace vmedia::codec {
namespace {

namespace vp = vutil::platform;
using zelmedia::accessUnits;
using zelmedia::D3dDevice;
using zelmedia::decodeStream;
using zelmedia::mftFixtureDir;

// What must be back where it started once a decoder is gone.
struct Balance {
  // These initialisers take the snapshot when a Balance is constructed. It must therefore be
  // declared before the device and the decoder, and expectRestored() called after their scope has
  // closed.
  int startups = vp::mfStartupCount();
  int com = vp::comInitCount();
  int surfaces = vp::IDirect3DSurface9::liveCount();
  int buffers = vp::IMFMediaBuffer::liveCount();
  // The two counters keep running totals, so their difference is the number of samples alive now.
  int samplesAlive = vp::IMFSample::stats().created.load() - vp::IMFSample::stats().destroyed.load();

  void expectRestored() const {
    EXPECT_EQ(vp::mfStartupCount(), startups);
    EXPECT_EQ(vp::comInitCount(), com);
    EXPECT_EQ(vp::IDirect3DSurface9::liveCount(), surfaces);
    EXPECT_EQ(vp::IMFMediaBuffer::liveCount(), buffers);
    EXPECT_EQ(vp::IMFSample::stats().created.load() - vp::IMFSample::stats().destroyed.load(), samplesAlive);
    // Compared with zero and not with a starting value, unlike the counts above.
    EXPECT_EQ(vp::IMFSample::stats().overReleased.load(), 0);
  }
};

// NV12 stands second here, so setUp() getting NV12 shows that the choice is not simply the
// display's first entry.
const uint32_t kDisplayFormats[] = {vp::kFourccYV12, vp::kFourccNV12, vp::kFourccYUY2};

// Init, EnableD3D and SelectOutputType as the decode stage does them.
bool setUp(DecoderMFT& decoder, const D3dDevice& d3d, int width, int height) {
  // The && chain keeps the order and stops at the first step that fails. SelectOutputType answers
  // with the chosen format, or 0 when none fits.
  return decoder.Init(VideoInfo{100, width, height, 25}) == 0 && decoder.EnableD3D(d3d.manager) &&
         decoder.SelectOutputType(kDisplayFormats, 3) == vp::kFourccNV12;
}

class DecoderMftTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp() keeps googletest from running the test body, so a missing fixture
  // folder is reported once, here.
  void SetUp() override { ASSERT_FALSE(mftFixtureDir().empty()); }
  std::vector<std::vector<uint8_t>> units(const char* name) {
    return accessUnits(mftFixtureDir() / name, AV_CODEC_ID_H264);
  }
};

TEST_F(DecoderMftTest, DecodesIntoTallSurfacesThatCopyOutBitExact) {
  // Taken before the inner block, whose end destroys the decoder and then the device; the balance
  // is compared after that.
  const Balance balance;
  const std::vector<std::string> reference = zelmedia::framemd5Digests(mftFixtureDir() / "h264_1080p.framemd5");
  ASSERT_EQ(reference.size(), 8u);
  std::vector<std::string> digests;
  {
    D3dDevice d3d;
    DecoderMFT decoder;
    ASSERT_TRUE(setUp(decoder, d3d, 1920, 1080));
    const auto run = decodeStream(decoder, units("h264_1080p.h264"), [&](Frame& frame) {
      EXPECT_EQ(frame.format, 16);
      EXPECT_EQ(frame.Width(), 1920);
      EXPECT_EQ(frame.Height(), 1080);
      // 1080 is not a multiple of 16, so the surface has 68 * 16 = 1088 rows. For these frames
      // LineSize(0) carries that surface height, while the row stride comes from
      // MFSample()->Pitch(0).
      EXPECT_EQ(frame.LineSize(0), 1088);
      // An ASSERT inside the lambda leaves only the lambda and decoding goes on. The digest is
      // then not pushed, so the comparison with the reference fails as well.
      ASSERT_NE(frame.MFSample(), nullptr);
      EXPECT_EQ(frame.MFSample()->Height(), 1088);
      EXPECT_EQ(frame.MFSample()->Pitch(0) % 64, 0);
      Frame copy;
      ASSERT_TRUE(DecoderMFT::copyToFFmpegFrame(&frame, &copy));
      EXPECT_EQ(copy.format, 11);
      EXPECT_EQ(copy.avFrame->format, AV_PIX_FMT_NV12);
      // The chroma plane of the copy starts at row 1088 of the surface.
      EXPECT_EQ(0, std::memcmp(copy.avFrame->data[1], frame.MFSample()->Plane(1), 1920));
      digests.push_back(zelmedia::nv12Digest(copy.avFrame));
    });
    EXPECT_EQ(run.sendFailure, 0);
    EXPECT_EQ(run.lastResult, kDecodeEnd);
    EXPECT_EQ(decoder.OutputWidth(), 1920);
    EXPECT_EQ(decoder.OutputHeight(), 1088);
    EXPECT_EQ(decoder.Pending(), 0);
  }
  // Comparing whole vectors checks the number and order of the pictures along with their content.
  EXPECT_EQ(digests, reference);
  balance.expectRestored();
}

TEST_F(DecoderMftTest, SizeChangeSetsTheOutputTypeAgain) {
  const Balance balance;
  // Width and LineSize(0), which is the surface height for these frames.
  std::vector<std::pair<int, int>> sizes;
  {
    D3dDevice d3d;
    DecoderMFT decoder;
    // No configured size: frames take the output type's.
    ASSERT_TRUE(setUp(decoder, d3d, 0, 0));
    const auto run = decodeStream(decoder, units("h264_size_change.h264"),
                                  [&](Frame& frame) { sizes.emplace_back(frame.Width(), frame.LineSize(0)); });
    EXPECT_EQ(run.lastResult, kDecodeEnd);
  }
  // Three pictures of each size must arrive in order, so none may be lost or repeated when the
  // stream changes size. Both heights are whole multiples of 16: 15 * 16 = 240 and 23 * 16 = 368.
  const std::vector<std::pair<int, int>> expected{{320, 240}, {320, 240}, {320, 240},
                                                  {640, 368}, {640, 368}, {640, 368}};
  EXPECT_EQ(sizes, expected);
  balance.expectRestored();
}

TEST_F(DecoderMftTest, DeviceResetReopensTheDecodersHandle) {
  D3dDevice d3d;
  DecoderMFT decoder;
  ASSERT_TRUE(setUp(decoder, d3d, 1280, 720));
  const auto au = units("h264_720p.h264");
  int frames = 0;
  bool reset = false;
  int opensBefore = 0;
  decodeStream(decoder, au, [&](Frame&) {
    // The reset happens inside the first frame's callback, in the middle of the stream, so the
    // decoder meets the stale handle while it still has pictures to deliver.
    if (++frames == 1) {
      // Read at this point so that the opens done during set-up are not counted.
      opensBefore = d3d.manager->openCount();
      vp::D3DPRESENT_PARAMETERS parameters;
      parameters.hDeviceWindow = d3d.window;
      // If this ASSERT fails it leaves only the lambda, and reset stays false; the check after the
      // loop then stops the test.
      ASSERT_EQ(d3d.device->Reset(&parameters), vp::S_OK);
      reset = true;
    }
  });
  ASSERT_TRUE(reset);
  EXPECT_EQ(frames, 4);
  // One stale handle: replaced once, and the later frames use the new one.
  EXPECT_EQ(d3d.manager->openCount(), opensBefore + 1);
}

TEST_F(DecoderMftTest, PacketsAndCallsOutsideTheProtocol) {
  D3dDevice d3d;
  DecoderMFT decoder;
  Frame frame;
  // Nothing works before Init.
  EXPECT_EQ(decoder.SendDrain(), kDecodeFailed);
  EXPECT_EQ(decoder.Flush(), kDecodeFailed);
  EXPECT_EQ(decoder.ReceiveFrame(&frame), kDecodeFailed);
  ASSERT_TRUE(setUp(decoder, d3d, 1920, 1080));
  EXPECT_EQ(decoder.SendPacket(nullptr), kDecodeFailed);
  EXPECT_EQ(decoder.ReceiveFrame(nullptr), kDecodeFailed);
  const uint8_t byte = 0;
  // A valid pointer with a length of zero. Such a packet is accepted and dropped, so Pending()
  // stays 0, while a null packet is a failure.
  PacketDesc empty{&byte, 0, 0};
  EXPECT_EQ(decoder.SendPacket(&empty), kDecodeOk);
  EXPECT_EQ(decoder.Pending(), 0);
  // Without input the transform wants more.
  EXPECT_EQ(decoder.ReceiveFrame(&frame), kDecodeAgain);
  // A sample-less source or a destination without an AVFrame is refused.
  Frame plain;
  EXPECT_FALSE(DecoderMFT::copyToFFmpegFrame(&plain, &frame));
  EXPECT_FALSE(DecoderMFT::copyToFFmpegFrame(nullptr, &frame));
}

TEST_F(DecoderMftTest, WhatTheDecodeStageNeverSendsHere) {
  // 2560 x 1440 and H.265 stay with the FFmpeg decoder; the streams'
  // descriptions as ffprobe reads them.
  const struct {
    const char* file;
    bool suits;
  } streams[] = {
      {"h264_1080p.h264", true}, {"h264_720p.h264", true}, {"h264_1440p.h264", false}, {"h265_1080p.h265", false}};
  for (const auto& s : streams) {
    SCOPED_TRACE(s.file);
    const std::string line = zelmedia::probe(mftFixtureDir() / s.file, "stream=codec_name,width,height");
    char codec[16] = {};
    VideoInfo info;
    // A line such as "h264,1920,1080" must give all three fields. The width of 15 in the format
    // leaves room for the terminating zero in codec[16].
    ASSERT_EQ(std::sscanf(line.c_str(), "%15[^,],%d,%d", codec, &info.width, &info.height), 3) << line;
    // ffprobe calls H.265 "hevc". Any other name becomes -1, which is no codec number.
    info.codec = std::string(codec) == "h264" ? 100 : (std::string(codec) == "hevc" ? 101 : -1);
    EXPECT_EQ(DecoderMFT::Suits(info), s.suits);
  }
  // The height limit has to admit the padded 1088 rows, not just the visible 1080.
  EXPECT_TRUE(DecoderMFT::Suits(VideoInfo{100, 1920, 1088, 25}));
  const Balance balance;
  {
    DecoderMFT decoder;
    // Init refuses H.265 by itself, even if the caller did not ask Suits() first, and a refused
    // decoder must give back whatever it had started.
    EXPECT_EQ(decoder.Init(VideoInfo{101, 1920, 1080, 25}), -1);
  }
  balance.expectRestored();
}

// Set-up refusals and failing transforms, each with the knob that causes it.
TEST_F(DecoderMftTest, KnobbedTransforms) {
  // The knob is applied first; init, d3d and format are the expected answers of the three set-up
  // calls, and sendFailure and frames the expected outcome of decoding. A format of 0 means that
  // no output type is found.
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*knob)(vp::GraphicsKnobs&);
    int init;
    bool d3d;
    uint32_t format;
    const uint32_t* formats;
    int formatCount;
    int sendFailure;
    int frames;
  };
  static const uint32_t kNoNv12[] = {vp::kFourccYV12, vp::kFourccYUY2};
  // A transform that is not D3D-aware is no refusal: EnableD3D answers false, yet NV12 is still
  // chosen and the 8 pictures are decoded.
  const Case cases[] = {
      {"no decoder class", [](vp::GraphicsKnobs& k) { k.noDecoderClass = true; }, -1, false, 0, kDisplayFormats, 3, 0,
       0},
      {"not D3D-aware", [](vp::GraphicsKnobs& k) { k.decoderNotD3dAware = true; }, 0, false, vp::kFourccNV12,
       kDisplayFormats, 3, 0, 8},
      {"display without NV12", [](vp::GraphicsKnobs&) {}, 0, true, 0, kNoNv12, 2, 0, 0},
      {"never any output", [](vp::GraphicsKnobs& k) { k.decoderNeverOutputs = true; }, 0, true, vp::kFourccNV12,
       kDisplayFormats, 3, 0, 0},
      {"failing decode", [](vp::GraphicsKnobs& k) { k.decoderFails = true; }, 0, true, vp::kFourccNV12, kDisplayFormats,
       3, kDecodeExternal, 0},
  };
  const auto au = units("h264_1080p.h264");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Balance balance;
    {
      vp::GraphicsKnobs knobs;
      c.knob(knobs);
      // Declared before the device and the decoder, so the knobs are in force while both are
      // created and until both are destroyed.
      vp::ScopedGraphicsKnobs scoped(knobs);
      D3dDevice d3d;
      DecoderMFT decoder;
      ASSERT_EQ(decoder.Init(VideoInfo{100, 1920, 1080, 25}), c.init);
      if (c.init != 0) continue;
      EXPECT_EQ(decoder.EnableD3D(d3d.manager), c.d3d);
      // Read after EnableD3D, so that the comparison below covers just the handles opened by
      // SelectOutputType.
      const int opens = d3d.manager->openCount();
      EXPECT_EQ(decoder.SelectOutputType(c.formats, c.formatCount), c.format);
      if (c.format == 0) {
        // The manager is withdrawn and the FFmpeg decoder takes the stream.
        EXPECT_FALSE(decoder.D3DEnabled());
        EXPECT_EQ(d3d.manager->openCount(), opens);
        // Opened while the refused decoder still exists; the fallback must decode all 8 pictures
        // beside it.
        DecoderFFMpeg fallback;
        ASSERT_EQ(fallback.OpenVideo(VideoInfo{100, 1920, 1080, 25}, nullptr, 1), 0);
        EXPECT_EQ(decodeStream(fallback, au, [](Frame&) {}).frames, 8);
        continue;
      }
      const auto run = decodeStream(decoder, au, [](Frame&) {});
      EXPECT_EQ(run.sendFailure, c.sendFailure);
      EXPECT_EQ(run.frames, c.frames);
      // A transform that never outputs still has to finish its drain with kDecodeEnd and zero
      // frames instead of looping. After a failed send the last result is not examined.
      if (c.sendFailure == 0) {
        EXPECT_EQ(run.lastResult, kDecodeEnd);
      }
    }
    balance.expectRestored();
  }
}

}  // namespace
}  // namespace vmedia::codec
