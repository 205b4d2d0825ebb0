// Conversions over the engine's Frames that decoders, encoders, video
// processors, displays and the snapshot writer share: pixel format and size
// (libswscale), sample format (libswresample), merging and splitting of
// interleaved 16-bit audio, and the widening of the camera's packed raw
// formats into 16-bit samples.
//
// Results: 0 success; -1 a missing argument; -2 an unsupported format; -3 a
// conversion failure. Every call makes and frees its own scaler or
// resampler. Any thread, on frames the caller owns.
#pragma once

#include <cstdint>

#include "media/frame/frame.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

namespace vmedia::codec {

constexpr int kConvertOk = 0;
constexpr int kConvertNullArgument = -1;
constexpr int kConvertUnsupported = -2;
constexpr int kConvertFailed = -3;

// Converts src into dst's pixel format (the AVFrame format of dst; -1 takes
// the source's) and size (src's unless keepDstSize and dst has one). The
// same format and size makes dst refer to src's buffers. Destination formats:
// YUV420P, YUVJ420P, RGB24, BGR24, NV12, ARGB, RGBA, RGB565LE, GBRP; others
// give -2 and leave dst without planes.
int convertVideoFrame(const Frame& src, Frame& dst, bool keepDstSize = false);
// The same scaling into planes the caller owns.
int scaleVideoFrame(const Frame& src, int dstWidth, int dstHeight, AVPixelFormat dstFormat, uint8_t* const dstPlanes[],
                    const int dstLineSizes[]);
// As scaleVideoFrame, for a display's upload of every frame: a picture
// already at the target size is only repacked (chroma lines repeated, not
// filtered), which keeps to swscale's unscaled converters (YUV 4:2:0 to
// YUY2 of an even width, to a packer of our own); a picture of another size
// is scaled as scaleVideoFrame does.
int displayVideoFrame(const Frame& src, int dstWidth, int dstHeight, AVPixelFormat dstFormat,
                      uint8_t* const dstPlanes[], const int dstLineSizes[]);
// out takes in's channel layout and rate, and outFormat.
int resampleAudioFrame(AVSampleFormat inFormat, const Frame* in, AVSampleFormat outFormat, Frame* out);
// out gets a's samples then b's (both interleaved S16 with the same channel
// count, else -2).
int mergeAudioFrames(const Frame* a, const Frame* b, Frame* out);
// Moves the first count samples of src (interleaved S16) into out; the rest
// move to the start of src. count beyond src's samples gives -1.
int splitAudioFrame(int count, Frame* src, Frame* out);
// Widens a frame of a packed raw format (see pixelWideningTable) into its
// 16-bit form; false when src is not such a frame or its byte count does not
// suit the packing (odd for 16-bit words, not a multiple of 3 for the
// three-byte groups).
bool convertPackedFrame(const Frame& src, Frame& dst);

}  // namespace vmedia::codec
