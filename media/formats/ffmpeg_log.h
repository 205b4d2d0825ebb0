// The bridge from FFmpeg's log to the system's logger: every FFmpeg decoder
// and encoder installs it (and sets FFmpeg's level to fatal), so FFmpeg's
// lines appear under the tag "FFMpegCallBack" at the matching level.
// FFmpeg calls it from whatever thread logs.
#pragma once

#include <cstdarg>

namespace vmedia::codec {

void FFMpegCallBack(void* context, int level, const char* format, va_list args);
// Installs the callback and sets FFmpeg's level to AV_LOG_FATAL.
void installFFmpegLog();
// The logger level for an FFmpeg level.
int ffmpegLevelToLogLevel(int level);

}  // namespace vmedia::codec
