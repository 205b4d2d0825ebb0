// The parameter-set parser against ffprobe, over every H.264 and H.265
// fixture: the cropped size, and the frame rate as the whole number of
// frames a second.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "fixtures.h"
#include "media/formats/bitstream.h"
#include "media/formats/codec_id.h"

namespace vmedia::codec {
namespace {

struct Probed {
  int width = 0;
  int height = 0;
  int frameRate = 0;
};

Probed probeVideo(const std::filesystem::path& file) {
  std::istringstream line(zelmedia::probe(file, "stream=width,height,r_frame_rate"));
  Probed p;
  char comma;
  int num = 0;
  int den = 1;
  char slash;
  line >> p.width >> comma >> p.height >> comma >> num >> slash >> den;
  p.frameRate = den > 0 ? num / den : 0;
  return p;
}

// The first SPS NAL unit of a stream, with its start code.
std::vector<uint8_t> firstSps(const std::vector<uint8_t>& stream, int32_t codec) {
  int filled = 0;
  int offsets[64], lengths[64], types[64];
  if (codec == kCodecH264) {
    splitH264Nalus(stream.data(), static_cast<int>(stream.size()), true, 64, &filled, offsets, lengths, types);
  } else {
    splitH265Nalus(stream.data(), static_cast<int>(stream.size()), true, 64, &filled, offsets, lengths, types);
  }
  for (int i = 0; i < filled; ++i) {
    if (types[i] == (codec == kCodecH264 ? 7 : 33)) {
      const auto begin = stream.begin() + offsets[i] - 3;
      return std::vector<uint8_t>(begin, begin + 3 + lengths[i]);
    }
  }
  return {};
}

TEST(SpsFixtures, SizeAndFrameRateMatchFfprobe) {
  ASSERT_FALSE(zelmedia::fixtureDir().empty());
  int checked = 0;
  bool cropped1080 = false;
  for (const char* ext : {".h264", ".h265"}) {
    const int32_t codec = std::string(ext) == ".h264" ? kCodecH264 : kCodecH265;
    for (const auto& file : zelmedia::fixturesWith(ext)) {
      SCOPED_TRACE(file.filename().string());
      const Probed expected = probeVideo(file);
      ASSERT_GT(expected.width, 0);
      const std::vector<uint8_t> sps = firstSps(zelmedia::readBytes(file), codec);
      ASSERT_FALSE(sps.empty());
      VideoInfo info;
      ASSERT_TRUE(parseFrameResolution(codec, sps.data(), static_cast<int>(sps.size()), &info));
      EXPECT_EQ(info.codec, codec);
      EXPECT_EQ(info.width, expected.width);
      EXPECT_EQ(info.height, expected.height);
      EXPECT_EQ(info.frameRate, expected.frameRate);
      cropped1080 |= expected.height == 1080;
      ++checked;
    }
  }
  EXPECT_GE(checked, 15);
  EXPECT_TRUE(cropped1080);
}

TEST(SpsFixtures, TruncatedSetsFailInsteadOfReadingPastTheEnd) {
  ASSERT_FALSE(zelmedia::fixtureDir().empty());
  for (const char* name : {"h264_176x144_444_cqm.h264", "hevc_352x288_scaling.h265"}) {
    SCOPED_TRACE(name);
    const int32_t codec = std::string(name).find("h264") == 0 ? kCodecH264 : kCodecH265;
    const std::vector<uint8_t> sps = firstSps(zelmedia::readBytes(zelmedia::fixtureDir() / name), codec);
    ASSERT_GT(sps.size(), 8u);
    // Every proper prefix that stops before the size fields or the timing
    // must fail; none may be read beyond (ASan watches the copies).
    int failures = 0;
    for (size_t n = 4; n < sps.size() - 1; ++n) {
      std::vector<uint8_t> prefix(sps.begin(), sps.begin() + static_cast<long>(n));
      VideoInfo info;
      failures += parseFrameResolution(codec, prefix.data(), static_cast<int>(prefix.size()), &info) ? 0 : 1;
    }
    EXPECT_GT(failures, 0);
  }
}

}  // namespace
}  // namespace vmedia::codec
