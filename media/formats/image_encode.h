// Snapshot images through FFmpeg's image encoders: JPEG (MJPEG encoder) into
// memory or a file, and PNG into a file. Frames in a layout the encoder does
// not take are converted first (to YUVJ420P for JPEG, RGB24 for PNG).
//
// Results: 0; -1 a missing frame or path; -3 an encoding failure (or the
// conversion's own result); -4 a file that cannot be opened or written.
// Run on the thread pool's snapshot tasks, never on a render thread.
#pragma once

#include <cstdint>
#include <string>

#include "media/frame/frame.h"

namespace vmedia::codec {

constexpr int kImageWriteFailed = -4;

// data receives a malloc'ed copy of the JPEG bytes (the caller frees it).
// quality 1 to 99 sets the quantiser curve (above 99 counts as 99); 0 or
// less keeps the encoder's defaults.
int encodeFrameToJpeg(const Frame* frame, uint8_t** data, int* size, int quality);
int saveFrameAsJpeg(const Frame* frame, const std::string& path, int quality);
// level 1 to 100 (anything else counts as 100) gives the zlib level
// (100 - level) / 10.
int saveFrameAsPng(const Frame* frame, const std::string& path, int level);
int pngCompressionLevel(int level);

}  // namespace vmedia::codec
