/*
 * Pins down the fixed tables and defaults of the media code: content type kinds, pixel widenings,
 * the empty stream record and the answer about the display adapter.
 */
#include "media/frame/media_constants.h"

#include <gtest/gtest.h>

#include "media/frame/media_info.h"
#include "platform/display_adapter.h"

namespace vmedia {
namespace {

// The whole string has to match, case included: "Video/MP2T" and a type with a parameter after it
// both give 0, the answer for an unknown type.
TEST(MediaConstants, ContentTypeKindsCompareExactly) {
  const std::pair<const char*, int> cases[] = {
      {"video/mp2t", 1},      {"audio/mp2t", 2}, {"audio/alaw", 3},           {"image/jpeg", 4},
      {"image/avc", 5},       {"image/hevc", 6}, {"text/http-header", 7},     {"video/rtp", 8},
      {"image/png", 9},       {"Video/MP2T", 0}, {"image/avc; charset=x", 0}, {"", 0},
      {"multipart/mixed", 0},
  };
  for (const auto& [text, kind] : cases) EXPECT_EQ(contentTypeKind(text), kind) << text;
  EXPECT_EQ(kClientStreamBoundary, "--client-stream-boundary--");
  EXPECT_EQ(kFileUriScheme, "file://");
  EXPECT_EQ(kHeaderClientUuid, "X-Client-UUID");
}

TEST(MediaConstants, WideningTableCoversThePackedFormatsOnly) {
  EXPECT_EQ(pixelWideningTable().size(), 20u);
  // Code 25 widens to 28 by conversion 2. The target 28 has no entry itself, so one lookup is
  // enough and widenings do not chain.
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

TEST(MediaConstants, AmdDisplayAdapterFollowsThePlatformsAnswer) {
  vutil::platform::SetDisplayAdapterOverride(1);
  EXPECT_TRUE(amdDisplayAdapter());
  vutil::platform::SetDisplayAdapterOverride(0);
  EXPECT_FALSE(amdDisplayAdapter());
  // The override outlasts this test, so it is set to -1, neither of the two forced answers.
  vutil::platform::SetDisplayAdapterOverride(-1);
}

}  // namespace
}  // namespace vmedia
