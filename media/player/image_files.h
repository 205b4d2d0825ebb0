// Snapshot image files: one decoded Frame written as JPEG, PNG, BMP, TIFF or
// raw planes. The snapshot and capture tasks pick the writer by the image
// format and run it on a thread-pool worker.
//
// Every file is opened through openOutputFile, so a FIFO, device or symlink
// at the path is refused and never written. Results: 0 written, or
// kErrMediaOperationFailed (no frame, path or image data),
// kErrImagePixelFormat (format unset, or not NV12 where NV12 is required),
// kErrImageSampleCopy, kErrImageConvert, kErrImageDiskFull,
// kErrImageNoDirectConvert (a hardware frame), kErrImageWrite (any other
// open or write failure, a refused path included).
//
// Threads: any; the writers share no mutable state.
#pragma once

#include <cstdint>
#include <string>

#include "media/frame/frame.h"

namespace vmedia::player {

// Quality 0, 1, 2 give 40, 70, 100; anything else -1 (the encoder's default).
int32_t WriteJpeg(const Frame* frame, const std::string& path, int32_t quality);
int32_t WritePng(const Frame* frame, const std::string& path, int32_t quality);
// Rows top-down (negative height), each padded to 4 bytes as readers expect.
int32_t WriteBmp(const Frame* frame, const std::string& path);
// Uncompressed little-endian TIFF, one strip; image data padded to an even
// length so the directory is word-aligned.
int32_t WriteTiff(const Frame* frame, const std::string& path);
// A frame with its own buffer (bufferSize > 0) writes plane 0, bufferSize
// bytes; a decoded frame writes its planes packed tightly.
int32_t WriteRaw(const Frame* frame, const std::string& path);
// Converts src into the own format set in dst (-1: src's own format).
int32_t ConvertPixelFormat(const Frame* src, Frame* dst);
// kErrImageDiskFull for a disk-full errno, else kErrImageWrite.
int32_t DiskErrorCode(int error);

int32_t jpegQuality(int32_t quality);

}  // namespace vmedia::player
