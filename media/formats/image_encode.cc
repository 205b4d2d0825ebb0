/*
 * Turns one picture into a JPEG or PNG through FFmpeg. Both ways share a path: check the frame,
 * reference or convert its picture, open an encoder, encode once, and copy the packet into
 * malloc'ed memory. The encoder context comes after the preparation, because it takes its size and
 * pixel format from the prepared picture. Contexts, packets and pictures sit in owning pointers,
 * so an early return frees them, while the encoded bytes travel as a raw pointer that needs
 * std::free.
 */
#include "media/formats/image_encode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "media/formats/frame_convert.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
}

namespace vmedia::codec {

namespace {

// FFmpeg's free calls take the address of a pointer and null it; here and in the next two types
// that clears just the local parameter.
struct CodecContextDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// The full-range form the MJPEG encoder takes for a planar YUV layout;
// AV_PIX_FMT_NONE for a layout that must be converted first. FFmpeg 5.1's
// encoder refuses 4:1:1 and 4:4:0, so those are converted like any other.
AVPixelFormat jpegFormatFor(int format) {
  switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
      return AV_PIX_FMT_YUVJ420P;
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
      return AV_PIX_FMT_YUVJ422P;
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
      return AV_PIX_FMT_YUVJ444P;
    default:
      return AV_PIX_FMT_NONE;
  }
}

// A limited-range 4:2:0 picture (what decoders give) relabelled full range
// comes out with washed-out contrast: it is converted instead. The other
// layouts go in as they are, as the converter has no full-range target for
// them.
bool jpegTakesAsIs(int format) { return format != AV_PIX_FMT_YUV420P && jpegFormatFor(format) != AV_PIX_FMT_NONE; }

// A layout missing from this list ends up as RGB24, so BGRA, for one, loses its alpha.
bool pngTakesAsIs(int format) {
  switch (format) {
    case AV_PIX_FMT_RGB24:
    case AV_PIX_FMT_GRAY8:
    case AV_PIX_FMT_MONOBLACK:
    case AV_PIX_FMT_PAL8:
    case AV_PIX_FMT_RGBA:
    case AV_PIX_FMT_GRAY16BE:
    case AV_PIX_FMT_RGB48BE:
    case AV_PIX_FMT_YA8:
    case AV_PIX_FMT_RGBA64BE:
    case AV_PIX_FMT_YA16BE:
      return true;
    default:
      return false;
  }
}

// A reference to the picture in the encoder's format, converting when needed.
int preparePicture(const Frame& frame, AVPixelFormat asIs, AVPixelFormat convertTo, FramePtr* out) {
  FramePtr picture(av_frame_alloc());
  if (!picture) return kConvertFailed;
  if (asIs != AV_PIX_FMT_NONE) {
    // The new frame refers to the same pixels when the source is reference counted. The format is
    // then changed on this frame alone, so the caller's frame keeps its own label.
    if (av_frame_ref(picture.get(), frame.avFrame) < 0) return kConvertFailed;
    picture->format = asIs;
  } else {
    Frame converted;
    converted.avFrame->format = convertTo;
    const int result = convertVideoFrame(frame, converted, false);
    if (result != kConvertOk) return result;
    // Moves the buffers out, so that the end of converted's life does not release the picture.
    av_frame_move_ref(picture.get(), converted.avFrame);
  }
  *out = std::move(picture);
  return kConvertOk;
}

// Encodes one picture with an opened context; data receives a malloc'ed copy.
int encodeOnce(AVCodecContext* ctx, AVFrame* picture, uint8_t** data, int* size) {
  PacketPtr packet(av_packet_alloc());
  if (!packet) return kConvertFailed;
  picture->pts = 0;
  if (avcodec_send_frame(ctx, picture) < 0) return kConvertFailed;
  int got = avcodec_receive_packet(ctx, packet.get());
  if (got == AVERROR(EAGAIN)) {
    // An encoder that holds the picture gives it up at the end of the stream.
    avcodec_send_frame(ctx, nullptr);
    got = avcodec_receive_packet(ctx, packet.get());
  }
  // The outputs are written only after the copy has succeeded, so on failure the caller has
  // nothing to free.
  if (got < 0 || packet->size <= 0) return kConvertFailed;
  auto* copy = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(packet->size)));
  if (copy == nullptr) return kConvertFailed;
  std::memcpy(copy, packet->data, static_cast<size_t>(packet->size));
  *data = copy;
  *size = packet->size;
  return kConvertOk;
}

// Returns null when the encoder is not built into FFmpeg or memory runs out. The context is not
// opened yet, so callers can still set options.
CodecContextPtr makeContext(AVCodecID id, const AVFrame* picture) {
  const AVCodec* encoder = avcodec_find_encoder(id);
  if (encoder == nullptr) return nullptr;
  CodecContextPtr ctx(avcodec_alloc_context3(encoder));
  if (!ctx) return nullptr;
  ctx->width = picture->width;
  ctx->height = picture->height;
  ctx->pix_fmt = static_cast<AVPixelFormat>(picture->format);
  // Video encoders need a time base to open; for a single picture with pts 0 its value does not
  // affect the timing.
  ctx->time_base = AVRational{1, 25};
  return ctx;
}

int writeFile(const std::string& path, const uint8_t* data, int size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return kImageWriteFailed;
  const bool written = std::fwrite(data, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size);
  // The file is closed even after a short write, so the handle is not leaked. The result of the
  // close counts too, because buffered bytes may reach the disk only then.
  const bool closed = std::fclose(file) == 0;
  return written && closed ? kConvertOk : kImageWriteFailed;
}

// Rejects an AVFrame without pixels as well as a null pointer, so the encoding steps can rely on
// data[0] and a positive size.
bool hasPicture(const Frame* frame) {
  return frame != nullptr && frame->avFrame != nullptr && frame->avFrame->data[0] != nullptr &&
         frame->avFrame->width > 0 && frame->avFrame->height > 0;
}

}  // namespace

int encodeFrameToJpeg(const Frame* frame, uint8_t** data, int* size, int quality) {
  if (!hasPicture(frame) || data == nullptr || size == nullptr) return kConvertNullArgument;
  FramePtr picture;
  const int format = frame->avFrame->format;
  const AVPixelFormat layout = jpegFormatFor(format);
  // YUV422P goes in as it is under the label YUVJ422P, while YUV420P and RGB24 are converted to
  // YUVJ420P.
  const int prepared =
      preparePicture(*frame, jpegTakesAsIs(format) ? layout : AV_PIX_FMT_NONE, AV_PIX_FMT_YUVJ420P, &picture);
  if (prepared != kConvertOk) return prepared;
  CodecContextPtr ctx = makeContext(AV_CODEC_ID_MJPEG, picture.get());
  if (!ctx) return kConvertFailed;
  if (quality > 0) {
    // Quality 75 gives 0.75, and 150 is held at 0.99; the quantiser stays within 2 to 31.
    ctx->qcompress = static_cast<float>(std::min(quality, 99)) / 100.0f;
    ctx->qmin = 2;
    ctx->qmax = 31;
  }
  AVDictionary* options = nullptr;
  av_dict_set(&options, "threads", "auto", 0);
  const int opened = avcodec_open2(ctx.get(), ctx->codec, &options);
  // avcodec_open2 leaves the options it did not take in the dictionary, so it is freed before the
  // result is looked at.
  av_dict_free(&options);
  if (opened < 0) return kConvertFailed;
  return encodeOnce(ctx.get(), picture.get(), data, size);
}

int saveFrameAsJpeg(const Frame* frame, const std::string& path, int quality) {
  if (frame == nullptr || path.empty()) return kConvertNullArgument;
  uint8_t* data = nullptr;
  int size = 0;
  // The whole JPEG exists in memory before the file is opened, so a failed encode neither creates
  // nor truncates a file.
  const int encoded = encodeFrameToJpeg(frame, &data, &size, quality);
  if (encoded != kConvertOk) return encoded;
  const int written = writeFile(path, data, size);
  std::free(data);
  return written;
}

int pngCompressionLevel(int level) {
  // 100 gives 0, 55 gives 45 / 10 = 4 and 1 gives 9; 0 or 101 counts as 100, so the result stays
  // within 0 to 9.
  const int q = level >= 1 && level <= 100 ? level : 100;
  return (100 - q) / 10;
}

int saveFrameAsPng(const Frame* frame, const std::string& path, int level) {
  if (frame == nullptr || path.empty()) return kConvertNullArgument;
  if (!hasPicture(frame)) return kConvertNullArgument;
  const int format = frame->avFrame->format;
  FramePtr picture;
  // A layout the encoder takes keeps its own format; passing AV_PIX_FMT_NONE asks for the
  // conversion to RGB24.
  const int prepared = preparePicture(
      *frame, pngTakesAsIs(format) ? static_cast<AVPixelFormat>(format) : AV_PIX_FMT_NONE, AV_PIX_FMT_RGB24, &picture);
  if (prepared != kConvertOk) return prepared;
  CodecContextPtr ctx = makeContext(AV_CODEC_ID_PNG, picture.get());
  if (!ctx) return kConvertFailed;
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  // Must be set before the context is opened, as the encoder reads it when it starts.
  ctx->compression_level = pngCompressionLevel(level);
  if (avcodec_open2(ctx.get(), ctx->codec, nullptr) < 0) return kConvertFailed;
  uint8_t* data = nullptr;
  int size = 0;
  const int encoded = encodeOnce(ctx.get(), picture.get(), &data, &size);
  if (encoded != kConvertOk) return encoded;
  const int written = writeFile(path, data, size);
  std::free(data);
  return written;
}

}  // namespace vmedia::codec
