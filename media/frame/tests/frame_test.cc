/*
 * Checks Frame's bookkeeping: the mapping between its own format codes and FFmpeg's, buffer
 * allocation and release, moves, property copies, and the lifetime of a hardware sample shared by
 * several frames. The hardware cases use FakeHwSample, which reports its reference counting
 * through a Counters object that the test also holds, so the counts can still be read once the
 * sample is destroyed. A short last case looks at a new Packet.
 */
#include "media/frame/frame.h"

#include <gtest/gtest.h>

#include <memory>

#include "media/frame/packet.h"
#include "standins/com/hw_sample.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace vmedia {
namespace {

using vutil::platform::FakeHwSample;

TEST(FrameFormat, OwnCodesMapToFfmpegAndBack) {
  struct Row {
    int32_t own;
    // A plain int, as AVFrame::format is: it holds a pixel format for pictures and a sample format
    // for audio, and -1 is "none" in both.
    int avFrameFormat;
  };
  const Row rows[] = {
      {10, AV_PIX_FMT_YUV420P},
      {11, AV_PIX_FMT_NV12},
      {13, AV_PIX_FMT_RGB24},
      {15, AV_PIX_FMT_VIDEOTOOLBOX},
      {17, AV_PIX_FMT_BGR24},
      {28, AV_PIX_FMT_GRAY16LE},
      {36, AV_PIX_FMT_BAYER_GBRG16LE},
      {50, AV_PIX_FMT_BAYER_GRBG16LE},
      {16, -1},
      {24, -1},
      {27, -1},
      {20, AV_SAMPLE_FMT_S16},
      {21, AV_SAMPLE_FMT_FLTP},
      {22, AV_SAMPLE_FMT_FLT},
      {-1, -1},
      {99, -1},
  };
  // The own code is kept even where FFmpeg has no counterpart: 16 gives format 16 but
  // avFrame->format -1, and so does the unknown 99 with its own number.
  for (const Row& row : rows) {
    Frame frame;
    frame.SetFormat(row.own);
    EXPECT_EQ(frame.format, row.own);
    EXPECT_EQ(frame.avFrame->format, row.avFrameFormat) << "own " << row.own;
  }
  // The pixel lookups see the pixel table only.
  EXPECT_EQ(toAVPixelFormat(21), AV_PIX_FMT_NONE);
  EXPECT_EQ(toAVPixelFormat(16), AV_PIX_FMT_NONE);
  EXPECT_EQ(toOwnFormat(AV_PIX_FMT_YUV420P), 10);
  // Two FFmpeg formats share code 10, so the way back is not one to one: YUVJ420P becomes 10, and
  // 10 becomes plain YUV420P.
  EXPECT_EQ(toOwnFormat(AV_PIX_FMT_YUVJ420P), 10);
  EXPECT_EQ(toOwnFormat(AV_PIX_FMT_BAYER_RGGB8), 29);
  EXPECT_EQ(toOwnFormat(AV_PIX_FMT_YUV444P), -1);
  EXPECT_EQ(toOwnFormat(AV_PIX_FMT_NONE), -1);
}

TEST(Frame, AllocAudioSizesTheBufferAsFfmpegDoes) {
  Frame frame;
  ASSERT_TRUE(frame.AllocAudio(20, 1024, 2));
  int lineSize = 0;
  // Interleaved S16 stereo takes 1024 * 2 channels * 2 bytes = 4096 bytes, already a multiple of
  // the alignment of 32.
  ASSERT_GT(av_samples_get_buffer_size(&lineSize, 2, 1024, AV_SAMPLE_FMT_S16, 32), 0);
  EXPECT_EQ(frame.bufferSize, lineSize);
  EXPECT_EQ(frame.Channels(), 2);
  EXPECT_EQ(frame.NbSamples(), 1024);
  EXPECT_EQ(frame.BytesPerSample(), 2);
  ASSERT_NE(frame.Data(0), nullptr);

  // An ordinary Unref keeps the owned buffer; a forced one drops it.
  uint8_t* data = frame.Data(0);
  frame.Unref();
  EXPECT_EQ(frame.Data(0), data);
  frame.Unref(true);
  EXPECT_EQ(frame.Data(0), nullptr);
  EXPECT_EQ(frame.bufferSize, 0);

  // Picture codes, unknown codes and empty shapes are refused.
  EXPECT_FALSE(frame.AllocAudio(10, 1024, 1));
  EXPECT_FALSE(frame.AllocAudio(-1, 1024, 1));
  EXPECT_FALSE(frame.AllocAudio(20, 0, 1));
  EXPECT_EQ(frame.bufferSize, 0);
}

TEST(Frame, ResizeBufferGrowsAndReleases) {
  Frame frame;
  ASSERT_TRUE(frame.ResizeBuffer(100));
  ASSERT_NE(frame.Data(0), nullptr);
  // Marks the last byte of the old size; finding it after the growth to 4000 shows that the
  // contents are carried over.
  frame.Data(0)[99] = 7;
  ASSERT_TRUE(frame.ResizeBuffer(4000));
  EXPECT_EQ(frame.Data(0)[99], 7);
  EXPECT_EQ(frame.bufferSize, 4000);
  // Size 0 counts as success, but it frees the buffer instead of keeping an empty one.
  ASSERT_TRUE(frame.ResizeBuffer(0));
  EXPECT_EQ(frame.Data(0), nullptr);
  EXPECT_EQ(frame.avFrame->buf[0], nullptr);
  EXPECT_EQ(frame.bufferSize, 0);
}

TEST(Frame, MoveFromTakesPictureAndPropertiesAndResetsSource) {
  Frame src;
  src.avFrame->format = AV_PIX_FMT_YUV420P10LE;  // a decoder's format without an own code
  src.avFrame->width = 64;
  src.avFrame->height = 32;
  // FFmpeg sizes the planes from format, width and height, so these have to be set before this
  // call.
  ASSERT_EQ(av_frame_get_buffer(src.avFrame, 32), 0);
  src.clockRate = 90000;
  src.packetTag = 42;
  src.keyFrame = true;
  src.ready = true;
  src.captureTime = 5;
  src.captureScale = 1000000;

  Frame dst;
  dst.MoveFrom(dst);  // onto itself: nothing changes
  EXPECT_EQ(dst.format, -1);

  dst.MoveFrom(src);
  EXPECT_EQ(dst.Width(), 64);
  EXPECT_EQ(dst.avFrame->format, AV_PIX_FMT_YUV420P10LE);
  EXPECT_NE(dst.Data(0), nullptr);
  EXPECT_EQ(dst.clockRate, 90000);
  EXPECT_EQ(dst.packetTag, 42);
  EXPECT_TRUE(dst.keyFrame);
  EXPECT_TRUE(dst.ready);
  EXPECT_EQ(dst.captureScale, 1000000);
  EXPECT_EQ(src.Data(0), nullptr);
  // A reset source has clockRate and captureScale at 1, not 0.
  EXPECT_EQ(src.clockRate, 1);
  EXPECT_FALSE(src.ready);
  EXPECT_EQ(src.captureScale, 1);

  src.MoveFrom(src);
  EXPECT_EQ(src.Data(0), nullptr);
}

TEST(Frame, OpaqueFormatCopiesItsByteCount) {
  Frame src;
  src.SetFormat(16);
  src.SetLineSize(0, 1234);
  Frame dst;
  Frame::CopyProperties(dst, src);
  EXPECT_EQ(dst.format, 16);
  EXPECT_EQ(dst.LineSize(0), 1234);
  // AVFrame has 8 data pointers, so 8 is the first index past the end; out of range indexes answer
  // null or 0.
  EXPECT_EQ(dst.Data(8), nullptr);
  EXPECT_EQ(dst.LineSize(-1), 0);
}

TEST(Frame, HardwareSampleIsReleasedExactlyOnceByTheLastOwner) {
  auto counters = std::make_shared<FakeHwSample::Counters>();
  FakeHwSample* picture = FakeHwSample::Create(320, 240, counters);
  {
    Frame a;
    // The frame takes over the reference that Create handed out and adds none, which is why
    // addRefs stays 0 and a single release destroys the sample.
    a.SetMFSample(picture);
    auto* wrapper = a.sample.get();
    a.SetMFSample(picture);  // the same picture: the wrapper stays
    EXPECT_EQ(a.sample.get(), wrapper);
    EXPECT_EQ(a.MFSample(), picture);
    ASSERT_NE(a.SampleLock(), nullptr);
    {
      Frame b;
      Frame::CopyProperties(b, a);
      EXPECT_EQ(b.MFSample(), picture);
      // b still shares the sample, so a letting go releases nothing; the one release comes when b
      // leaves its scope.
      a.Unref();
      EXPECT_EQ(a.MFSample(), nullptr);
      EXPECT_EQ(counters->releases.load(), 0);
    }
    EXPECT_EQ(counters->releases.load(), 1);
  }
  EXPECT_EQ(counters->releases.load(), 1);
  EXPECT_EQ(counters->addRefs.load(), 0);
  EXPECT_EQ(counters->destroyed.load(), 1);

  // Replacing one picture by another releases the first at once.
  auto counters2 = std::make_shared<FakeHwSample::Counters>();
  Frame c;
  c.SetMFSample(FakeHwSample::Create(16, 16, counters2));
  c.SetMFSample(FakeHwSample::Create(16, 16, counters2));
  EXPECT_EQ(counters2->destroyed.load(), 1);
  c.ReleaseSample();
  EXPECT_EQ(counters2->destroyed.load(), 2);
  EXPECT_EQ(counters2->releases.load(), 2);
}

TEST(Frame, MovingAHardwareFrameKeepsItsRowCount) {
  // Line size 0 of a hardware frame is the surface's row count, which the
  // CPU copy reads its chroma from.
  auto counters = std::make_shared<FakeHwSample::Counters>();
  Frame src;
  src.format = 16;
  src.SetMFSample(FakeHwSample::Create(1920, 1088, counters));
  src.SetWidth(1920);
  src.SetHeight(1080);
  // The surface has 1088 rows for a picture of 1080. A move that worked the value out again from
  // the height would lose 8 rows.
  src.SetLineSize(0, 1088);
  Frame dst;
  dst.MoveFrom(src);
  EXPECT_EQ(dst.format, 16);
  EXPECT_EQ(dst.LineSize(0), 1088);
  EXPECT_EQ(dst.Height(), 1080);
  EXPECT_NE(dst.MFSample(), nullptr);
  EXPECT_EQ(src.MFSample(), nullptr);
  EXPECT_EQ(counters->releases.load(), 0);
}

TEST(Packet, OwnsItsAvPacket) {
  auto packet = std::make_shared<Packet>();
  ASSERT_NE(packet->packet, nullptr);
  EXPECT_EQ(packet->value, 0);
  EXPECT_FALSE(packet->keyFrame);
  // The test does not free these 100 bytes; they are left to the Packet.
  ASSERT_EQ(av_new_packet(packet->packet, 100), 0);
}

}  // namespace
}  // namespace vmedia
