// Snapshot image writers, read back by ffprobe, ImageMagick's identify,
// libtiff's tiffinfo and ffmpeg itself.
#include "media/player/image_files.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/result_codes.h"
#include "media/formats/frame_convert.h"
#include "media/formats/tests/fixtures.h"
#include "tests/support/private_mount.h"
#include "tests/support/test_support.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace vmedia::player {
namespace {

namespace fs = std::filesystem;
using zelmedia::quote;
using zelmedia::readBytes;
using zelmedia::runCommand;

// A picture in the layout a decoder gives: padded line sizes, own format
// set from the FFmpeg one.
void makePicture(Frame& f, int w, int h, AVPixelFormat format) {
  f.Reset();
  // av_frame_get_buffer expects a frame without buffers, so a reused frame must be released first.
  // The unref also clears format and size, which is why they are set after it.
  av_frame_unref(f.avFrame);
  f.avFrame->format = format;
  f.avFrame->width = w;
  f.avFrame->height = h;
  // ASSERT in this void helper leaves only makePicture; the calling test runs on with an unfilled
  // frame.
  ASSERT_EQ(av_frame_get_buffer(f.avFrame, 64), 0);
  for (int plane = 0; plane < AV_NUM_DATA_POINTERS && f.avFrame->data[plane] != nullptr; ++plane) {
    // Halving the rows rounded up suits 4:2:0 chroma planes and single-plane formats; a planar
    // format with full-height chroma would be left partly unfilled.
    const int rows = plane == 0 ? h : (h + 1) / 2;
    for (int y = 0; y < rows; ++y) {
      // The loop runs to the line size, not the width, so padding bytes get the pattern too and a
      // writer that copies them changes the output. Values wrap at 256: x 100, y 10, plane 1 gives
      // 780, stored as 12.
      for (int x = 0; x < f.avFrame->linesize[plane]; ++x) {
        f.avFrame->data[plane][y * f.avFrame->linesize[plane] + x] = static_cast<uint8_t>(x * 7 + y * 3 + plane * 50);
      }
    }
  }
  f.format = toOwnFormat(format);
}

// The caller must make sure that at + 3 is inside the vector. The top byte is widened before the
// shift because 0x80 or more shifted by 24 does not fit a signed int.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// tiffinfo reads the file without a complaint; its report.
std::string cleanTiffInfo(const fs::path& tiff) {
  // Standard error is merged in so that complaints printed there reach the two searches below.
  const std::string info = runCommand("tiffinfo " + quote(tiff) + " 2>&1");
  EXPECT_EQ(info.find("Error"), std::string::npos) << info;
  EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
  return info;
}

TEST(ImageFiles, EveryFormatReadsBackAtItsSize) {
  zeltest::ScopedTempDir dir;
  struct Size {
    int w, h;
  };
  // With three bytes a pixel, 640 gives 1920-byte rows, already a multiple of four, while 322
  // gives 966, which a BMP has to pad.
  for (const Size s : {Size{640, 480}, Size{322, 240}}) {
    Frame f;
    makePicture(f, s.w, s.h, AV_PIX_FMT_YUV420P);
    const std::string size = std::to_string(s.w) + "," + std::to_string(s.h);
    const std::string base = (dir.path() / ("snap" + std::to_string(s.w))).string();
    ASSERT_EQ(WriteJpeg(&f, base + ".jpg", 1), 0);
    ASSERT_EQ(WritePng(&f, base + ".png", 2), 0);
    ASSERT_EQ(WriteBmp(&f, base + ".bmp"), 0);
    ASSERT_EQ(WriteTiff(&f, base + ".tiff"), 0);
    for (const char* ext : {".jpg", ".png", ".bmp", ".tiff"}) {
      SCOPED_TRACE(base + ext);
      EXPECT_EQ(trim(zelmedia::probe(base + ext, "stream=width,height")), size);
      EXPECT_EQ(trim(runCommand("identify -format '%w,%h' " + quote(base + ext) + " 2>&1")), size);
    }
    // The source is YUV 4:2:0, so these two formats show that the writers converted it to packed
    // 24-bit pixels, in BGR order for BMP and RGB for TIFF.
    EXPECT_EQ(trim(zelmedia::probe(base + ".bmp", "stream=pix_fmt")), "bgr24");
    EXPECT_EQ(trim(zelmedia::probe(base + ".tiff", "stream=pix_fmt")), "rgb24");
    const std::string tiff = cleanTiffInfo(base + ".tiff");
    EXPECT_NE(tiff.find("Image Width: " + std::to_string(s.w) + " Image Length: " + std::to_string(s.h)),
              std::string::npos)
        << tiff;
  }
}

TEST(ImageFiles, BmpRowsArePaddedAndPixelsMatchFfmpeg) {
  zeltest::ScopedTempDir dir;
  Frame f;
  makePicture(f, 322, 240, AV_PIX_FMT_BGR24);
  const fs::path bmp = dir.path() / "odd.bmp";
  ASSERT_EQ(WriteBmp(&f, bmp.string()), 0);
  const auto bytes = readBytes(bmp);
  // 322 * 3 = 966 bytes a row, padded to 968.
  ASSERT_EQ(bytes.size(), 54u + 968u * 240u);
  // The header's own size field has to count the row padding: 54 + 968 * 240 = 232374.
  EXPECT_EQ(le32(bytes, 2), bytes.size());
  EXPECT_EQ(le32(bytes, 10), 54u);
  // A negative height marks a top-down BMP, so the first stored row is the top one.
  EXPECT_EQ(static_cast<int32_t>(le32(bytes, 22)), -240);
  EXPECT_EQ(le16(bytes, 28), 24);
  const std::string decoded = runCommand("ffmpeg -v error -i " + quote(bmp) + " -f rawvideo -pix_fmt bgr24 -");
  std::string expected;
  for (int y = 0; y < 240; ++y) {
    // Rows are gathered by line size but cut at 966 bytes, matching ffmpeg's raw output, which has
    // no padding.
    expected.append(reinterpret_cast<const char*>(f.Data(0) + y * f.LineSize(0)), 966);
  }
  // Comparing inside EXPECT_TRUE keeps a failure from printing both 231840-byte strings.
  EXPECT_TRUE(decoded == expected) << decoded.size() << " bytes decoded";

  // A 640-wide frame needs no padding: 54 + 921600 bytes.
  makePicture(f, 640, 480, AV_PIX_FMT_BGR24);
  ASSERT_EQ(WriteBmp(&f, (dir.path() / "even.bmp").string()), 0);
  EXPECT_EQ(fs::file_size(dir.path() / "even.bmp"), 54u + 921600u);
}

TEST(ImageFiles, GreyBmpCarriesItsPalette) {
  zeltest::ScopedTempDir dir;
  Frame f;
  makePicture(f, 322, 240, AV_PIX_FMT_GRAY8);
  const fs::path bmp = dir.path() / "grey.bmp";
  ASSERT_EQ(WriteBmp(&f, bmp.string()), 0);
  const auto bytes = readBytes(bmp);
  // An 8-bit BMP puts 256 palette entries of four bytes after the 54 header bytes, so pixels start
  // at 54 + 1024 = 1078.
  EXPECT_EQ(le32(bytes, 10), 1078u);
  EXPECT_EQ(le16(bytes, 28), 8);
  // Entry 200 lies at 54 + 800 and must be the grey 200, 0xC8 in all three colours with a zero
  // fourth byte.
  EXPECT_EQ(le32(bytes, 54 + 4 * 200), 0x00C8C8C8u);
  EXPECT_EQ(bytes.size(), 1078u + 324u * 240u);
  EXPECT_EQ(trim(zelmedia::probe(bmp, "stream=width,height")), "322,240");
  const std::string decoded = runCommand("ffmpeg -v error -i " + quote(bmp) + " -f rawvideo -pix_fmt gray -");
  ASSERT_EQ(decoded.size(), 322u * 240u);
  // The decoded side steps by 322 and the frame by its line size. Pixel x 7, y 5 holds 49 + 15 =
  // 64 on both.
  EXPECT_EQ(static_cast<uint8_t>(decoded[322 * 5 + 7]), f.Data(0)[f.LineSize(0) * 5 + 7]);
}

TEST(ImageFiles, TiffLayout) {
  zeltest::ScopedTempDir dir;
  struct Row {
    int w, h;
    uint32_t directory;  // first directory offset
    uint32_t strip;      // strip byte count
  };
  // 2x2 RGB: 12 bytes, directory at 20; 3x1: 9 bytes padded to 10.
  for (const Row r : {Row{2, 2, 20, 12}, Row{3, 1, 18, 9}}) {
    SCOPED_TRACE(r.w);
    Frame f;
    makePicture(f, r.w, r.h, AV_PIX_FMT_RGB24);
    const fs::path tiff = dir.path() / ("t" + std::to_string(r.w) + ".tiff");
    ASSERT_EQ(WriteTiff(&f, tiff.string()), 0);
    const auto b = readBytes(tiff);
    EXPECT_EQ(b[0], 'I');
    EXPECT_EQ(le16(b, 2), 42);
    EXPECT_EQ(le32(b, 4), r.directory);
    EXPECT_EQ(le16(b, r.directory), 8);
    // The directory opens with a two-byte entry count. Each entry is 12 bytes: tag, type, count,
    // then the value at offset 8.
    const size_t e = r.directory + 2;
    const uint16_t tags[] = {256, 257, 258, 259, 262, 273, 277, 279};
    // TIFF requires the entries in ascending tag order, so the position is checked along with the
    // tag.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(le16(b, e + 12 * i), tags[i]);
    // These values sit right behind the directory: for 2x2, 20 + 2 + 96 + 4 = 122, which equals 20
    // - 8 + 110.
    EXPECT_EQ(le32(b, e + 12 * 2 + 8), r.directory - 8 + 110);  // the bits-per-sample values
    EXPECT_EQ(le16(b, r.directory - 8 + 110), 8);
    EXPECT_EQ(le32(b, e + 12 * 5 + 8), 8u);
    // The strip count leaves out the pad byte: 3x1 reports 9, although its directory starts at 8 +
    // 10 = 18.
    EXPECT_EQ(le32(b, e + 12 * 7 + 8), r.strip);
    // After the entries come four bytes for the next directory's offset and six for three 16-bit
    // sample sizes, giving 128 bytes for 2x2 and 126 for 3x1.
    EXPECT_EQ(b.size(), r.directory + 2 + 96 + 4 + 6u);
    cleanTiffInfo(tiff);
  }
}

TEST(ImageFiles, RawDecodedFrameIsPackedTightly) {
  zeltest::ScopedTempDir dir;
  Frame f;
  makePicture(f, 322, 240, AV_PIX_FMT_YUV420P);
  // Without padding in the source, a writer that dumped whole lines would pass as well.
  ASSERT_GT(f.LineSize(0), 322);  // the decoder layout pads rows
  const fs::path raw = dir.path() / "f.yuv";
  ASSERT_EQ(WriteRaw(&f, raw.string()), 0);
  // ffmpeg re-reads it as plain yuv420p and writes the same bytes back.
  const std::string again = runCommand("ffmpeg -v error -f rawvideo -pix_fmt yuv420p -s 322x240 -i " + quote(raw) +
                                       " -f rawvideo -pix_fmt yuv420p -");
  const auto bytes = readBytes(raw);
  ASSERT_EQ(bytes.size(), 322u * 240u * 3u / 2u);
  EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == again);
  // The round trip through ffmpeg cannot tell whether the picture is right, only that the size
  // fits, so single pixels are compared with the source.
  EXPECT_EQ(bytes[322 * 10 + 5], f.Data(0)[f.LineSize(0) * 10 + 5]);
  const size_t u = 322 * 240;
  // Chroma rows are 161 bytes wide, half of 322, and the second plane starts right after the 77280
  // luma bytes.
  EXPECT_EQ(bytes[u + 161 * 3 + 4], f.Data(1)[f.LineSize(1) * 3 + 4]);

  // A frame with its own buffer writes that buffer.
  Frame own;
  own.ResizeBuffer(100);
  own.bufferSize = 100;
  for (int i = 0; i < 100; ++i) own.Data(0)[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(WriteRaw(&own, (dir.path() / "own.raw").string()), 0);
  EXPECT_EQ(readBytes(dir.path() / "own.raw").size(), 100u);
}

TEST(ImageFiles, RefusedInputsAndPaths) {
  zeltest::ScopedTempDir dir;
  Frame f;
  makePicture(f, 64, 48, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(WriteBmp(nullptr, (dir.path() / "n.bmp").string()), vutil::kErrMediaOperationFailed);
  EXPECT_EQ(WriteJpeg(&f, "", 0), vutil::kErrMediaOperationFailed);

  // Labelled NV12 while the data is planar.
  Frame labelled;
  labelled.RefFrom(f);
  labelled.format = 11;
  EXPECT_EQ(WriteJpeg(&labelled, (dir.path() / "l.jpg").string(), 0), vutil::kErrImagePixelFormat);
  // Real NV12 converts.
  Frame nv12;
  makePicture(nv12, 64, 48, AV_PIX_FMT_NV12);
  // This replaces the value makePicture took from toOwnFormat, so the case runs with 15 whatever
  // that mapping returns.
  nv12.format = 15;
  EXPECT_EQ(WriteJpeg(&nv12, (dir.path() / "nv12.jpg").string(), 2), 0);
  EXPECT_EQ(trim(zelmedia::probe(dir.path() / "nv12.jpg", "stream=width,height")), "64,48");

  // A FIFO is neither opened for writing (no hang) nor written.
  const fs::path fifo = dir.path() / "pipe.bmp";
  // Opening a FIFO for writing blocks while nobody reads it, so a writer that lost its check would
  // hang here instead of failing.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(WriteBmp(&f, fifo.string()), vutil::kErrImageWrite);
  EXPECT_EQ(WritePng(&f, fifo.string(), 0), vutil::kErrImageWrite);
  // A symlink is refused and its target stays as it was.
  const fs::path target = dir.path() / "target.txt";
  zelmedia::writeBytes(target, {'k', 'e', 'e', 'p'});
  const fs::path link = dir.path() / "link.jpg";
  fs::create_symlink(target, link);
  EXPECT_EQ(WriteJpeg(&f, link.string(), 0), vutil::kErrImageWrite);
  EXPECT_EQ(WriteTiff(&f, link.string()), vutil::kErrImageWrite);
  EXPECT_EQ(readBytes(target), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));

  struct Q {
    int32_t in, out;
  };
  // Only 0, 1 and 2 are valid levels; values on either side of that range give -1.
  for (const Q q : {Q{0, 40}, Q{1, 70}, Q{2, 100}, Q{5, -1}, Q{-1, -1}}) EXPECT_EQ(jpegQuality(q.in), q.out);
}

TEST(ImageFiles, FullDiskReportsDiskFull) {
  zeltest::ScopedTempDir dir;
  const std::string mountPoint = dir.path().string();
  // A gtest failure recorded in the child would not reach this process, so problems travel back as
  // text and an empty string means success.
  const std::string report = zeltest::runInChildProcess([&]() -> std::string {
    const std::string mounted = zeltest::mountPrivateTmpfs(mountPoint, "4m");
    if (!mounted.empty()) return mounted;
    Frame f;
    // 1280 * 3 * 1024 = 3932160 bytes, which leaves less than 256 KiB of the mount. A smaller
    // picture could let the later writes fit and break the checks.
    makePicture(f, 1280, 1024, AV_PIX_FMT_BGR24);  // 3.75 MiB a BMP
    std::string failures;
    if (WriteBmp(&f, mountPoint + "/a.bmp") != 0) failures += "first BMP failed; ";
    // The rest of the 4 MiB cannot hold another.
    if (const int32_t r = WriteBmp(&f, mountPoint + "/b.bmp"); r != vutil::kErrImageDiskFull) {
      failures += "BMP gave " + std::to_string(r) + "; ";
    }
    if (const int32_t r = WriteTiff(&f, mountPoint + "/c.tiff"); r != vutil::kErrImageDiskFull) {
      failures += "TIFF gave " + std::to_string(r) + "; ";
    }
    if (const int32_t r = WritePng(&f, mountPoint + "/d.png", 2); r != vutil::kErrImageDiskFull) {
      failures += "PNG gave " + std::to_string(r) + "; ";
    }
    // Failures are collected rather than returned at once so that this unmount is reached after
    // each of the writes.
    umount(mountPoint.c_str());
    return failures;
  });
  // A report starting with "SKIP: " skips the test, with the six-character prefix cut off; other
  // mount errors fall through and fail below.
  if (report.rfind("SKIP: ", 0) == 0) GTEST_SKIP() << report.substr(6);
  EXPECT_EQ(report, "");
}

}  // namespace
}  // namespace vmedia::player
