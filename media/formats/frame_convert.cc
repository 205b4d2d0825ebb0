/*
 * Turns pictures and sound held in Frames into other formats, sizes or lengths. The scaling entry
 * points check their arguments and then share one swscale helper, unless a plain reference or a
 * direct repack will do; convertVideoFrame allocates its destination, the other two write into the
 * caller's planes. The audio functions empty the output frame before describing and filling it, so
 * it must be another frame than the inputs. Merging and splitting count bytes of interleaved
 * 16-bit samples, and the raw widening takes its byte count from the line size.
 */
#include "media/formats/frame_convert.h"

#include <cstddef>
#include <cstring>

#include "media/frame/media_constants.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace vmedia::codec {

namespace {

// Gates the formats convertVideoFrame will allocate and scale into. A format absent here still
// passes when source and destination already match, because that case is settled before this
// check.
bool isAllocatableDestination(int format) {
  switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_RGB24:
    case AV_PIX_FMT_BGR24:
    case AV_PIX_FMT_NV12:
    case AV_PIX_FMT_ARGB:
    case AV_PIX_FMT_RGBA:
    case AV_PIX_FMT_RGB565LE:
    case AV_PIX_FMT_GBRP:
      return true;
    default:
      return false;
  }
}

bool hasPicture(const Frame& f) {
  return f.avFrame != nullptr && f.avFrame->data[0] != nullptr && f.avFrame->width > 0 && f.avFrame->height > 0 &&
         f.avFrame->format >= 0;
}

int scale(const AVFrame* src, int dstWidth, int dstHeight, AVPixelFormat dstFormat, uint8_t* const planes[],
          const int lineSizes[], int filter = SWS_BICUBIC) {
  // Displays call this for every frame at one size and format: the context
  // is kept per thread and made again only when either changes.
  struct CachedContext {
    SwsContext* sws = nullptr;
    ~CachedContext() { sws_freeContext(sws); }
  };
  thread_local CachedContext cached;
  // Returns the old context if sizes, formats and filter are unchanged, otherwise frees it and
  // makes a new one. The result must go back into cached.sws even when null, or the destructor
  // would free a stale pointer. A thread that alternates between two sizes rebuilds the context at
  // each call.
  cached.sws = sws_getCachedContext(cached.sws, src->width, src->height, static_cast<AVPixelFormat>(src->format),
                                    dstWidth, dstHeight, dstFormat, filter, nullptr, nullptr, nullptr);
  if (cached.sws == nullptr) return kConvertFailed;
  const int rows = sws_scale(cached.sws, src->data, src->linesize, 0, src->height, planes, lineSizes);
  return rows == dstHeight ? kConvertOk : kConvertFailed;
}

// True for interleaved samples only: planar 16-bit audio has a format value of its own. Merge and
// split rely on this to find all channels in plane 0. The caller must have checked that the frame
// has an avFrame.
bool isS16(const Frame* f) { return f->avFrame->format == AV_SAMPLE_FMT_S16; }

// One line of 4:2:0 into YUY2 at the same size, its chroma line as it is:
// what swscale's unscaled packer gives, at a fraction of its time on 1080p
// frames, which displays repack on every frame. width is even.
void packYuy2Line(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width) {
  // Shared by both loops: the vector loop takes whole blocks of 32 pixels and the scalar loop goes
  // on from there. At width 70 the first covers 64 pixels and the second the last 6, as three
  // pairs.
  int x = 0;
#if defined(__SSE2__)
  for (; x + 32 <= width; x += 32) {
    const __m128i us = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x / 2));
    const __m128i vs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x / 2));
    // Two rounds of interleaving: U and V first become U0 V0 U1 V1, then luma goes between them as
    // Y0 U0 Y1 V0. Each pass reads 32 luma and 16 + 16 chroma bytes and writes 64.
    const __m128i uvLow = _mm_unpacklo_epi8(us, vs);
    const __m128i uvHigh = _mm_unpackhi_epi8(us, vs);
    const __m128i yLow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
    const __m128i yHigh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x + 16));
    auto* o = reinterpret_cast<__m128i*>(out + 2 * x);
    _mm_storeu_si128(o, _mm_unpacklo_epi8(yLow, uvLow));
    _mm_storeu_si128(o + 1, _mm_unpackhi_epi8(yLow, uvLow));
    _mm_storeu_si128(o + 2, _mm_unpacklo_epi8(yHigh, uvHigh));
    _mm_storeu_si128(o + 3, _mm_unpackhi_epi8(yHigh, uvHigh));
  }
#endif
  // Each pair of pixels shares one U and one V, so x = 2 writes y[2], u[1], y[3], v[1] to out[4]
  // to out[7]. An odd width would read and write one pixel too many.
  for (; x < width; x += 2) {
    out[2 * x] = y[x];
    out[2 * x + 1] = u[x / 2];
    out[2 * x + 2] = y[x + 1];
    out[2 * x + 3] = v[x / 2];
  }
}

}  // namespace

int convertVideoFrame(const Frame& src, Frame& dst, bool keepDstSize) {
  if (!hasPicture(src) || dst.avFrame == nullptr) return kConvertNullArgument;
  int format = dst.avFrame->format;
  if (format < 0) format = src.avFrame->format;
  int width = src.avFrame->width;
  int height = src.avFrame->height;
  if (keepDstSize && dst.avFrame->width > 0 && dst.avFrame->height > 0) {
    width = dst.avFrame->width;
    height = dst.avFrame->height;
  }
  // Saved along with format and size because av_frame_unref resets the fields of dst, and scaling
  // fills in planes only.
  const int64_t pts = src.avFrame->pts;
  if (format == src.avFrame->format && width == src.avFrame->width && height == src.avFrame->height) {
    av_frame_unref(dst.avFrame);
    if (av_frame_ref(dst.avFrame, src.avFrame) < 0) return kConvertFailed;
    return kConvertOk;
  }
  if (!isAllocatableDestination(format)) {
    // The unref also resets the pixel format, so it is put back: dst ends without planes but still
    // names the format asked for, and a later call requests the same one. The failure path after
    // scaling does likewise.
    av_frame_unref(dst.avFrame);
    dst.avFrame->format = format;
    return kConvertUnsupported;
  }
  av_frame_unref(dst.avFrame);
  dst.avFrame->format = format;
  dst.avFrame->width = width;
  dst.avFrame->height = height;
  // FFmpeg's own allocation rounds odd chroma sizes up, which the scaler
  // writes in full.
  if (av_frame_get_buffer(dst.avFrame, 32) < 0) return kConvertFailed;
  const int result =
      scale(src.avFrame, width, height, static_cast<AVPixelFormat>(format), dst.avFrame->data, dst.avFrame->linesize);
  if (result != kConvertOk) {
    av_frame_unref(dst.avFrame);
    dst.avFrame->format = format;
    return result;
  }
  dst.avFrame->pts = pts;
  // The engine's own format number is left alone if it already maps to this pixel format, and
  // replaced only when it would disagree with the planes.
  if (toAVFrameFormat(dst.format) != format) dst.format = toOwnFormat(static_cast<AVPixelFormat>(format));
  return kConvertOk;
}

int scaleVideoFrame(const Frame& src, int dstWidth, int dstHeight, AVPixelFormat dstFormat, uint8_t* const dstPlanes[],
                    const int dstLineSizes[]) {
  if (!hasPicture(src) || dstPlanes == nullptr || dstLineSizes == nullptr || dstWidth <= 0 || dstHeight <= 0) {
    return kConvertFailed;
  }
  return scale(src.avFrame, dstWidth, dstHeight, dstFormat, dstPlanes, dstLineSizes);
}

int displayVideoFrame(const Frame& src, int dstWidth, int dstHeight, AVPixelFormat dstFormat,
                      uint8_t* const dstPlanes[], const int dstLineSizes[]) {
  if (!hasPicture(src) || dstPlanes == nullptr || dstLineSizes == nullptr || dstWidth <= 0 || dstHeight <= 0) {
    return kConvertFailed;
  }
  // Any filter but point sampling makes swscale interpolate the chroma
  // lines between 4:2:0 and 4:2:2 in its general path, several times the
  // cost of the unscaled packers; at one size there is nothing to filter.
  const bool sameSize = src.avFrame->width == dstWidth && src.avFrame->height == dstHeight;
  const AVFrame* f = src.avFrame;
  if (sameSize && f->format == AV_PIX_FMT_YUV420P && dstFormat == AV_PIX_FMT_YUYV422 && dstWidth % 2 == 0 &&
      dstPlanes[0] != nullptr) {
    for (int y = 0; y < dstHeight; ++y) {
      // Each chroma line serves two output lines: rows 0 to 4 read chroma rows 0, 0, 1, 1, 2. The
      // offsets are widened before multiplying, so large pictures do not overflow int and a
      // negative line size still steps correctly.
      packYuy2Line(f->data[0] + static_cast<std::ptrdiff_t>(y) * f->linesize[0],
                   f->data[1] + static_cast<std::ptrdiff_t>(y / 2) * f->linesize[1],
                   f->data[2] + static_cast<std::ptrdiff_t>(y / 2) * f->linesize[2],
                   dstPlanes[0] + static_cast<std::ptrdiff_t>(y) * dstLineSizes[0], dstWidth);
    }
    return kConvertOk;
  }
  return scale(src.avFrame, dstWidth, dstHeight, dstFormat, dstPlanes, dstLineSizes,
               sameSize ? SWS_POINT : SWS_BICUBIC);
}

int resampleAudioFrame(AVSampleFormat inFormat, const Frame* in, AVSampleFormat outFormat, Frame* out) {
  if (in == nullptr || out == nullptr || in->avFrame == nullptr || out->avFrame == nullptr) return kConvertNullArgument;
  const AVFrame* source = in->avFrame;
  av_frame_unref(out->avFrame);
  // swr_convert_frame reads layout, rate and format from the output frame and, finding no buffer
  // there, allocates one itself. All three must therefore be set before the call.
  if (av_channel_layout_copy(&out->avFrame->ch_layout, &source->ch_layout) < 0) return kConvertFailed;
  out->avFrame->sample_rate = source->sample_rate;
  out->avFrame->format = outFormat;
  // This FFmpeg takes the layouts by non-const pointer.
  AVChannelLayout layout{};
  if (av_channel_layout_copy(&layout, &source->ch_layout) < 0) return kConvertFailed;
  SwrContext* swr = nullptr;
  const bool made = swr_alloc_set_opts2(&swr, &layout, outFormat, source->sample_rate, &layout, inFormat,
                                        source->sample_rate, 0, nullptr) >= 0 &&
                    swr_init(swr) >= 0;
  av_channel_layout_uninit(&layout);
  if (!made) {
    swr_free(&swr);
    return kConvertFailed;
  }
  // The rates are equal on both sides, so only the sample format changes. If the source frame's
  // real format differs from inFormat, swresample reports a changed input and the call ends in
  // kConvertFailed.
  const int result = swr_convert_frame(swr, out->avFrame, source);
  swr_free(&swr);
  return result < 0 ? kConvertFailed : kConvertOk;
}

int mergeAudioFrames(const Frame* a, const Frame* b, Frame* out) {
  if (a == nullptr || b == nullptr || out == nullptr) return kConvertNullArgument;
  if (!isS16(a) || !isS16(b)) return kConvertUnsupported;
  const int channels = a->Channels();
  // Samples of another channel count cannot be appended sample for sample.
  if (channels <= 0 || b->Channels() != channels) return kConvertUnsupported;
  const int aSamples = a->NbSamples();
  const int bSamples = b->NbSamples();
  // One of the two frames may be empty, but not both, since there would be nothing to allocate.
  if (aSamples < 0 || bSamples < 0 || aSamples + bSamples <= 0) return kConvertNullArgument;
  AVFrame* o = out->avFrame;
  av_frame_unref(o);
  o->sample_rate = a->SampleRate();
  av_channel_layout_default(&o->ch_layout, channels);
  o->format = AV_SAMPLE_FMT_S16;
  o->nb_samples = aSamples + bSamples;
  if (av_frame_get_buffer(o, 32) < 0) return kConvertFailed;
  // Two bytes per sample and channel: stereo frames of 1024 and 512 samples give 4096 and 2048
  // bytes, the second copied in at offset 4096.
  const size_t aBytes = static_cast<size_t>(channels) * static_cast<size_t>(aSamples) * 2;
  const size_t bBytes = static_cast<size_t>(channels) * static_cast<size_t>(bSamples) * 2;
  if (aBytes > 0) std::memcpy(o->data[0], a->Data(0), aBytes);
  if (bBytes > 0) std::memcpy(o->data[0] + aBytes, b->Data(0), bBytes);
  // The allocation stored a padded line size; the exact byte count replaces it, so that a reader
  // of the line size does not take padding for sound.
  o->linesize[0] = static_cast<int>(aBytes + bBytes);
  out->format = 20;
  return kConvertOk;
}

int splitAudioFrame(int count, Frame* src, Frame* out) {
  if (count < 0 || src == nullptr || out == nullptr) return kConvertNullArgument;
  if (!isS16(src)) return kConvertUnsupported;
  const int channels = src->Channels();
  const int total = src->NbSamples();
  if (channels <= 0 || count > total || src->Data(0) == nullptr) return kConvertNullArgument;
  AVFrame* o = out->avFrame;
  av_frame_unref(o);
  o->sample_rate = src->SampleRate();
  av_channel_layout_default(&o->ch_layout, channels);
  o->format = AV_SAMPLE_FMT_S16;
  o->nb_samples = count;
  o->pts = src->Pts();
  // A count of 0 is valid and gives an output without a buffer; FFmpeg refuses to allocate a frame
  // of no samples, so the call is skipped.
  if (count > 0 && av_frame_get_buffer(o, 32) < 0) return kConvertFailed;
  const size_t take = static_cast<size_t>(channels) * static_cast<size_t>(count) * 2;
  const size_t rest = static_cast<size_t>(channels) * static_cast<size_t>(total - count) * 2;
  if (take > 0) std::memcpy(o->data[0], src->Data(0), take);
  o->linesize[0] = static_cast<int>(take);
  out->format = 20;
  // The ranges overlap whenever more remains than was taken, hence memmove. Cutting 256 samples
  // from a stereo frame of 1024 takes 1024 bytes and moves 3072 to the front; cutting all of them
  // moves nothing.
  std::memmove(src->Data(0), src->Data(0) + take, rest);
  src->SetNbSamples(total - count);
  src->SetLineSize(0, static_cast<int>(rest));
  return kConvertOk;
}

bool convertPackedFrame(const Frame& src, Frame& dst) {
  if (&src == &dst) return false;
  const PixelWidening* widening = findPixelWidening(src.format);
  // Here the line size stands for the bytes of the whole packed picture, not of one row; the loops
  // below run over all of it in one go.
  const int bytes = src.LineSize(0);
  if (widening == nullptr || src.Width() <= 0 || src.Height() <= 0 || bytes <= 0 || src.Data(0) == nullptr) {
    return false;
  }
  // The byte count must lie inside the frame's own buffer when it has one.
  if (const AVBufferRef* buf = src.avFrame->buf[0]) {
    const uint8_t* end = buf->data + buf->size;
    if (src.Data(0) < buf->data || src.Data(0) + bytes > end) return false;
  }
  const bool threeByteGroups = widening->conversion >= 2;
  if (threeByteGroups ? bytes % 3 != 0 : bytes % 2 != 0) return false;
  // Three bytes hold two samples, which become four bytes: 5760 bytes grow to 7680. Two-byte words
  // keep their size and are only shifted.
  const int outBytes = threeByteGroups ? bytes / 3 * 4 : bytes;
  if (!dst.ResizeBuffer(outBytes)) return false;
  const uint8_t* in = src.Data(0);
  uint8_t* out = dst.Data(0);
  // Writes the low byte first, whatever the byte order of the machine.
  auto put = [&out](uint32_t v) {
    *out++ = static_cast<uint8_t>(v);
    *out++ = static_cast<uint8_t>(v >> 8);
  };
  switch (widening->conversion) {
    case 0:
    case 1: {
      // Moves the sample to the top of the 16-bit word: bytes FF 03 read as 0x03FF and become
      // 0xFFC0 with shift 6, and FF 0F becomes 0xFFF0 with shift 4. The mask drops whatever is
      // shifted past bit 15.
      const int shift = widening->conversion == 0 ? 6 : 4;
      for (int i = 0; i < bytes; i += 2) put((static_cast<uint32_t>(in[i] | (in[i + 1] << 8)) << shift) & 0xFFFF);
      break;
    }
    case 2:
      for (int i = 0; i < bytes; i += 3) {
        // The outer bytes are the high eight bits of the two samples; the middle byte holds the
        // low two bits of the first in bits 0 and 1, of the second in bits 4 and 5. Bytes 80 21 40
        // give 0x8040 and 0x4080.
        put((in[i] << 8) | ((in[i + 1] & 0x03) << 6));
        put((in[i + 2] << 8) | ((in[i + 1] & 0x30) << 2));
      }
      break;
    default:
      for (int i = 0; i < bytes; i += 3) {
        // The same grouping with four low bits each, the low nibble for the first sample and the
        // high one for the second: 80 21 40 gives 0x8010 and 0x4020.
        put((in[i] << 8) | ((in[i + 1] & 0x0F) << 4));
        put((in[i + 2] << 8) | (in[i + 1] & 0xF0));
      }
      break;
  }
  dst.SetWidth(src.Width());
  dst.SetHeight(src.Height());
  dst.avFrame->time_base = src.avFrame->time_base;
  dst.SetPts(src.Pts());
  // Unlike the source's, this line size is the length of one row, at two bytes per sample.
  dst.SetLineSize(0, src.Width() * 2);
  dst.SetFormat(widening->target);
  return true;
}

}  // namespace vmedia::codec
