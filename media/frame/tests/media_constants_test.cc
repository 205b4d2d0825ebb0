#include "media/frame/media_constants.h"

#include <gtest/gtest.h>

#include <fstream>

#include "media/frame/media_info.h"
#include "platform/display_adapter.h"
#include "tests/support/test_support.h"

namespace vmedia {
namespace {

TEST(MediaConstants, ContentTypeKindsCompareExactly) {
  const std::pair<const char*, int> cases[] = {
      {"video/mp2t", 1}, {"audio/mp2t", 2},       {"audio/alaw", 3},
      {"image/jpeg", 4}, {"image/avc", 5},        {"image/hevc", 6},
      {"text/http-header", 7}, {"video/rtp", 8},  {"image/png", 9},
      {"Video/MP2T", 0}, {"image/avc; charset=x", 0}, {"", 0}, {"multipart/mixed", 0},
  };
  for (const auto& [text, kind] : cases) EXPECT_EQ(contentTypeKind(text), kind) << text;
  EXPECT_EQ(kClientStreamBoundary, "--client-stream-boundary--");
  EXPECT_EQ(kFileUriScheme, "file://");
  EXPECT_EQ(kHeaderClientUuid, "X-Client-UUID");
}

TEST(MediaConstants, WideningTableCoversThePackedFormatsOnly) {
  EXPECT_EQ(pixelWideningTable().size(), 20u);
  const PixelWidening* w = findPixelWidening(25);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->conversion, 2);
  EXPECT_EQ(w->target, 28);
  EXPECT_EQ(findPixelWidening(53)->target, 36);
  EXPECT_EQ(findPixelWidening(49)->conversion, 3);
  EXPECT_EQ(findPixelWidening(29), nullptr);
  EXPECT_EQ(findPixelWidening(33), nullptr);
  EXPECT_EQ(findPixelWidening(28), nullptr);
}

TEST(MediaConstants, StreamRecordsStartEmpty) {
  MediaInfo info;
  EXPECT_EQ(info.videoCodec, -1);
  EXPECT_EQ(info.videoField3, 3);
  EXPECT_EQ(info.audio.codec, -1);
  EXPECT_EQ(info.audio.innerCodec, -1);
  EXPECT_EQ(info.audio.sampleRate, 0);
}

void writeDevice(const std::filesystem::path& root, const char* name, const char* cls, const char* vendor,
                 const char* label) {
  std::filesystem::create_directories(root / name);
  std::ofstream(root / name / "class") << cls << "\n";
  std::ofstream(root / name / "vendor") << vendor << "\n";
  if (label != nullptr) std::ofstream(root / name / "label") << label << "\n";
}

TEST(DisplayAdapter, ScanFindsAmdDisplayControllersOnly) {
  EXPECT_TRUE(vutil::platform::IsAmdAdapter(0x1002, ""));
  EXPECT_TRUE(vutil::platform::IsAmdAdapter(0x1022, ""));
  EXPECT_TRUE(vutil::platform::IsAmdAdapter(0x8086, "Radeon by amd"));
  EXPECT_FALSE(vutil::platform::IsAmdAdapter(0x10de, "NVIDIA"));

  zeltest::ScopedTempDir dir;
  const auto root = dir.path();
  writeDevice(root, "0000:00:01.0", "0x060400", "0x1022", nullptr);  // an AMD bridge, not a display
  writeDevice(root, "0000:00:02.0", "0x030000", "0x8086", "Intel UHD");
  EXPECT_FALSE(vutil::platform::ScanForAmdDisplayAdapter(root.string()));
  writeDevice(root, "0000:01:00.0", "0x030000", "0x1002", nullptr);
  EXPECT_TRUE(vutil::platform::ScanForAmdDisplayAdapter(root.string()));
  EXPECT_FALSE(vutil::platform::ScanForAmdDisplayAdapter((root / "missing").string()));

  vutil::platform::SetDisplayAdapterOverride(1);
  EXPECT_TRUE(amdDisplayAdapter());
  vutil::platform::SetDisplayAdapterOverride(0);
  EXPECT_FALSE(amdDisplayAdapter());
  vutil::platform::SetDisplayAdapterOverride(-1);
}

}  // namespace
}  // namespace vmedia
