// Pictures decoded here with libavcodec, written as JPEG and PNG, and read
// back by ffprobe.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fixtures.h"
#include "media/formats/frame_convert.h"
#include "media/formats/image_encode.h"
#include "tests/support/test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace vmedia::codec {
namespace {

// The first picture of an elementary stream, decoded by libavcodec.
bool decodeFirst(const std::filesystem::path& file, AVCodecID id, Frame& out) {
  const std::vector<uint8_t> bytes = zelmedia::readBytes(file);
  const AVCodec* decoder = avcodec_find_decoder(id);
  AVCodecContext* ctx = avcodec_alloc_context3(decoder);
  AVCodecParserContext* parser = av_parser_init(id);
  AVPacket* packet = av_packet_alloc();
  // The tests run left to right, so avcodec_open2 is reached only when the context, the parser and
  // the packet all exist. A failure skips the loop, and the three clean-up calls below accept
  // null.
  bool got = ctx != nullptr && parser != nullptr && packet != nullptr && avcodec_open2(ctx, decoder, nullptr) == 0;
  bool decoded = false;
  const uint8_t* data = bytes.data();
  int left = static_cast<int>(bytes.size());
  // left may be 0 here on purpose: one more turn with no input makes the parser give up the
  // picture it still holds, because it learns a picture's end from the start of the next one.
  while (got && !decoded && left >= 0) {
    uint8_t* pdata = nullptr;
    int psize = 0;
    const int used = av_parser_parse2(parser, ctx, &pdata, &psize, data, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (used < 0) break;
    data += used;
    left -= used;
    if (psize > 0 || left == 0) {
      packet->data = pdata;
      packet->size = psize;
      avcodec_send_packet(ctx, psize > 0 ? packet : nullptr);
      decoded = avcodec_receive_frame(ctx, out.avFrame) == 0;
    }
    if (left == 0 && psize == 0) {
      avcodec_send_packet(ctx, nullptr);
      decoded = avcodec_receive_frame(ctx, out.avFrame) == 0;
      // With the input used up, left stays at 0 and would keep satisfying the loop condition, so a
      // stream that yields no picture ends here.
      break;
    }
  }
  av_packet_free(&packet);
  av_parser_close(parser);
  avcodec_free_context(&ctx);
  // The decoder fills only avFrame. The wrapper's own format number is a separate field and has to
  // be derived from it.
  out.format = toOwnFormat(static_cast<AVPixelFormat>(out.avFrame->format));
  return decoded;
}

// Returns one line of width, height and pixel format, for example "320,240,rgb24" and a newline.
std::string probeImage(const std::filesystem::path& file) {
  return zelmedia::probe(file, "stream=width,height,pix_fmt");
}

TEST(Snapshot, JpegAndPngOfDecodedPictures) {
  ASSERT_FALSE(zelmedia::fixtureDir().empty());
  zeltest::ScopedTempDir dir;
  Frame yuv;
  ASSERT_TRUE(decodeFirst(zelmedia::fixtureDir() / "h264_320x240_25.h264", AV_CODEC_ID_H264, yuv));
  ASSERT_EQ(yuv.avFrame->format, AV_PIX_FMT_YUV420P);

  const auto jpeg = dir.path() / "yuv.jpg";
  ASSERT_EQ(saveFrameAsJpeg(&yuv, jpeg.string(), 80), 0);
  // The j in yuvj420p stands for full-range samples, so the limited-range source must have been
  // converted on the way.
  EXPECT_EQ(probeImage(jpeg), "320,240,yuvj420p\n");
  const auto png = dir.path() / "yuv.png";
  ASSERT_EQ(saveFrameAsPng(&yuv, png.string(), 50), 0);
  EXPECT_EQ(probeImage(png), "320,240,rgb24\n");
  EXPECT_EQ(yuv.avFrame->format, AV_PIX_FMT_YUV420P);  // the source is left as it was

  Frame nv12;
  // Only the target format is given. The size and the planes have to come out of
  // convertVideoFrame, which the probed 320x240 further down confirms.
  nv12.avFrame->format = AV_PIX_FMT_NV12;
  ASSERT_EQ(convertVideoFrame(yuv, nv12), 0);
  // This is the program's own format number, not the AVPixelFormat value; the test set only the
  // latter, so the conversion must have filled this one.
  EXPECT_EQ(nv12.format, 11);
  const auto nvJpeg = dir.path() / "nv12.jpg";
  ASSERT_EQ(saveFrameAsJpeg(&nv12, nvJpeg.string(), 0), 0);
  EXPECT_EQ(probeImage(nvJpeg), "320,240,yuvj420p\n");
  const auto nvPng = dir.path() / "nv12.png";
  ASSERT_EQ(saveFrameAsPng(&nv12, nvPng.string(), 100), 0);
  EXPECT_EQ(probeImage(nvPng), "320,240,rgb24\n");

  // 4:2:2 and 4:4:4 keep their layout in full range.
  Frame yuv422;
  ASSERT_TRUE(decodeFirst(zelmedia::fixtureDir() / "h264_320x240_422.h264", AV_CODEC_ID_H264, yuv422));
  const auto j422 = dir.path() / "422.jpg";
  ASSERT_EQ(saveFrameAsJpeg(&yuv422, j422.string(), 90), 0);
  EXPECT_EQ(probeImage(j422), "320,240,yuvj422p\n");

  // 4:1:1, which this FFmpeg's encoder refuses, is converted to 4:2:0.
  Frame yuv411;
  yuv411.avFrame->format = AV_PIX_FMT_YUV411P;
  yuv411.avFrame->width = 320;
  yuv411.avFrame->height = 240;
  // av_frame_get_buffer needs format, width and height set first. The planes must exist before
  // scaling, since scaleVideoFrame is handed bare plane pointers to write into.
  ASSERT_EQ(av_frame_get_buffer(yuv411.avFrame, 32), 0);
  ASSERT_EQ(scaleVideoFrame(yuv, 320, 240, AV_PIX_FMT_YUV411P, yuv411.avFrame->data, yuv411.avFrame->linesize), 0);
  const auto j411 = dir.path() / "411.jpg";
  ASSERT_EQ(saveFrameAsJpeg(&yuv411, j411.string(), 90), 0);
  EXPECT_EQ(probeImage(j411), "320,240,yuvj420p\n");

  // Quality above 99 counts as 99.
  uint8_t* a = nullptr;
  uint8_t* b = nullptr;
  int aSize = 0;
  int bSize = 0;
  ASSERT_EQ(encodeFrameToJpeg(&yuv, &a, &aSize, 150), 0);
  ASSERT_EQ(encodeFrameToJpeg(&yuv, &b, &bSize, 99), 0);
  EXPECT_EQ(std::vector<uint8_t>(a, a + aSize), std::vector<uint8_t>(b, b + bSize));
  // The encoded bytes are malloc memory owned by the caller, so they go back with free and not
  // delete.
  std::free(a);
  std::free(b);
}

TEST(Snapshot, FailuresAreReportedByCode) {
  zeltest::ScopedTempDir dir;
  Frame empty;
  EXPECT_EQ(saveFrameAsJpeg(nullptr, (dir.path() / "x.jpg").string(), 50), kConvertNullArgument);
  EXPECT_EQ(saveFrameAsJpeg(&empty, "", 50), kConvertNullArgument);
  EXPECT_EQ(saveFrameAsPng(&empty, (dir.path() / "x.png").string(), 50), kConvertNullArgument);

  Frame gray;
  // A valid picture, so the two write failures below can come only from the output path; the same
  // frame is saved without error afterwards.
  gray.avFrame->format = AV_PIX_FMT_GRAY8;
  gray.avFrame->width = 16;
  gray.avFrame->height = 16;
  ASSERT_EQ(av_frame_get_buffer(gray.avFrame, 32), 0);
  EXPECT_EQ(saveFrameAsPng(&gray, (dir.path() / "missing" / "x.png").string(), 50), kImageWriteFailed);
  // On Linux /dev/full opens normally and then refuses written data for lack of space, which
  // reaches a later failure than the missing directory above.
  EXPECT_EQ(saveFrameAsJpeg(&gray, "/dev/full", 50), kImageWriteFailed);
  const auto png = dir.path() / "gray.png";
  ASSERT_EQ(saveFrameAsPng(&gray, png.string(), 50), 0);
  EXPECT_EQ(probeImage(png), "16,16,gray\n");

  // PNG is lossless, so quality only steers the compression effort, and in reverse: 1 gives level
  // 9, 50 gives 5 and 100 gives 0. Values outside 1 to 100, here 0 and 101, give 0 too.
  EXPECT_EQ(pngCompressionLevel(0), 0);
  EXPECT_EQ(pngCompressionLevel(101), 0);
  EXPECT_EQ(pngCompressionLevel(50), 5);
  EXPECT_EQ(pngCompressionLevel(1), 9);
  EXPECT_EQ(pngCompressionLevel(100), 0);
}

}  // namespace
}  // namespace vmedia::codec
