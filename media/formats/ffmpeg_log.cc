/*
 * Passes FFmpeg's log lines on to the system logger: a line that clears FFmpeg's own level is
 * formatted into a stack buffer and printed at the mapped level.
 */
#include "media/formats/ffmpeg_log.h"

#include "foundation/log.h"

extern "C" {
#include <libavutil/log.h>
}

namespace vmedia::codec {

int ffmpegLevelToLogLevel(int level) {
  if (level <= AV_LOG_ERROR) return vutil::kLogError;
  if (level <= AV_LOG_WARNING) return vutil::kLogWarning;
  if (level <= AV_LOG_INFO) return vutil::kLogInfo;
  if (level <= AV_LOG_VERBOSE) return vutil::kLogDebug;
  return vutil::kLogVerbose;
}

void FFMpegCallBack(void* context, int level, const char* format, va_list args) {
  // FFmpeg leaves level filtering to a custom callback. Lower numbers are more severe, so at
  // AV_LOG_FATAL just fatal and panic lines get through.
  if (level > av_log_get_level() || format == nullptr) return;
  char line[1024];
  int printPrefix = 1;
  va_list copy;
  va_copy(copy, args);
  av_log_format_line(context, level, format, copy, line, sizeof(line), &printPrefix);
  va_end(copy);
  vutil::logPrint(ffmpegLevelToLogLevel(level), "FFMpegCallBack", "%s", line);
}

void installFFmpegLog() {
  av_log_set_level(AV_LOG_FATAL);
  av_log_set_callback(FFMpegCallBack);
}

}  // namespace vmedia::codec
