/*
 * Checks that FFmpeg's log lines reach the program's logger through the installed callback,
 * filtered by FFmpeg's own level, and that levels map as expected.
 */
#include "media/formats/ffmpeg_log.h"

#include <gtest/gtest.h>

#include "foundation/log.h"
#include "tests/support/test_support.h"

extern "C" {
#include <libavutil/log.h>
}

namespace vmedia::codec {
namespace {

TEST(FFmpegLog, LinesGoToTheLoggerAboveFfmpegsLevel) {
  installFFmpegLog();
  EXPECT_EQ(av_log_get_level(), AV_LOG_FATAL);
  // av_log hands every level to the callback, so the callback itself must drop this line.
  const std::string dropped = zeltest::captureStderr([] { av_log(nullptr, AV_LOG_ERROR, "hidden %d\n", 1); });
  EXPECT_EQ(dropped.find("hidden"), std::string::npos);
  av_log_set_level(AV_LOG_INFO);
  const std::string shown = zeltest::captureStderr([] { av_log(nullptr, AV_LOG_ERROR, "decoder said %d\n", 42); });
  EXPECT_NE(shown.find("FFMpegCallBack"), std::string::npos);
  EXPECT_NE(shown.find("decoder said 42"), std::string::npos);
  // The callback is process-wide; later tests get the default back.
  av_log_set_callback(av_log_default_callback);

  EXPECT_EQ(ffmpegLevelToLogLevel(AV_LOG_PANIC), vutil::kLogError);
  EXPECT_EQ(ffmpegLevelToLogLevel(AV_LOG_ERROR), vutil::kLogError);
  EXPECT_EQ(ffmpegLevelToLogLevel(AV_LOG_WARNING), vutil::kLogWarning);
  EXPECT_EQ(ffmpegLevelToLogLevel(AV_LOG_INFO), vutil::kLogInfo);
  // The names cross over: FFmpeg's DEBUG is more detailed than its VERBOSE.
  EXPECT_EQ(ffmpegLevelToLogLevel(AV_LOG_VERBOSE), vutil::kLogDebug);
  EXPECT_EQ(ffmpegLevelToLogLevel(AV_LOG_DEBUG), vutil::kLogVerbose);
}

}  // namespace
}  // namespace vmedia::codec
