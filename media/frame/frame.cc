/*
 * Pairs an FFmpeg AVFrame with the program's own frame fields, and translates between the
 * program's format codes and FFmpeg's by searching small tables. The own code and the AVFrame's
 * format are separate values that the methods here set together where a translation exists. Sample
 * memory belongs to the AVFrame's reference-counted buffers, while a hardware picture is held
 * through a shared wrapper. Moving transfers both sides, whereas referencing and copying
 * properties each cover only one.
 */
#include "media/frame/frame.h"

#include <array>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
}

namespace vmedia {

namespace {

// AV_PIX_FMT_NONE marks a listed code without an FFmpeg form; a lookup gives the same answer for
// it as for an unlisted code.
struct PixelRow {
  int32_t own;
  AVPixelFormat av;
};

// Searched from the top; the first row with a matching code decides, so the
// second row for 10 is reached only from FFmpeg's side.
constexpr std::array<PixelRow, 42> kPixelTable{{
    {-1, AV_PIX_FMT_NONE},           {10, AV_PIX_FMT_YUV420P},      {10, AV_PIX_FMT_YUVJ420P},
    {11, AV_PIX_FMT_NV12},           {12, AV_PIX_FMT_ARGB},         {13, AV_PIX_FMT_RGB24},
    {14, AV_PIX_FMT_RGB565LE},       {15, AV_PIX_FMT_VIDEOTOOLBOX}, {17, AV_PIX_FMT_BGR24},
    {16, AV_PIX_FMT_NONE},           {23, AV_PIX_FMT_GRAY8},        {24, AV_PIX_FMT_NONE},
    {25, AV_PIX_FMT_NONE},           {28, AV_PIX_FMT_GRAY16LE},     {29, AV_PIX_FMT_BAYER_RGGB8},
    {30, AV_PIX_FMT_NONE},           {31, AV_PIX_FMT_NONE},         {32, AV_PIX_FMT_BAYER_RGGB16LE},
    {33, AV_PIX_FMT_BAYER_GBRG8},    {34, AV_PIX_FMT_NONE},         {35, AV_PIX_FMT_NONE},
    {36, AV_PIX_FMT_BAYER_GBRG16LE}, {37, AV_PIX_FMT_UYVY422},      {38, AV_PIX_FMT_YUYV422},
    {39, AV_PIX_FMT_BAYER_BGGR8},    {40, AV_PIX_FMT_NONE},         {41, AV_PIX_FMT_NONE},
    {42, AV_PIX_FMT_NONE},           {43, AV_PIX_FMT_NONE},         {44, AV_PIX_FMT_BAYER_BGGR16LE},
    {45, AV_PIX_FMT_BAYER_GRBG8},    {46, AV_PIX_FMT_NONE},         {47, AV_PIX_FMT_NONE},
    {48, AV_PIX_FMT_NONE},           {49, AV_PIX_FMT_NONE},         {50, AV_PIX_FMT_BAYER_GRBG16LE},
    {51, AV_PIX_FMT_NONE},           {52, AV_PIX_FMT_NONE},         {53, AV_PIX_FMT_NONE},
    {54, AV_PIX_FMT_NONE},           {26, AV_PIX_FMT_NONE},         {27, AV_PIX_FMT_NONE},
}};

struct SampleRow {
  int32_t own;
  AVSampleFormat av;
};

// These codes must not appear with a pixel format in the picture table, because toAVFrameFormat
// searches that one first.
constexpr std::array<SampleRow, 4> kSampleTable{{
    {-1, AV_SAMPLE_FMT_NONE},
    {20, AV_SAMPLE_FMT_S16},
    {21, AV_SAMPLE_FMT_FLTP},
    {22, AV_SAMPLE_FMT_FLT},
}};

AVSampleFormat toAVSampleFormat(int32_t own) {
  for (const SampleRow& row : kSampleTable) {
    if (row.own == own) return row.av;
  }
  return AV_SAMPLE_FMT_NONE;
}

}  // namespace

AVPixelFormat toAVPixelFormat(int32_t own) {
  for (const PixelRow& row : kPixelTable) {
    if (row.own == own) return row.av;
  }
  return AV_PIX_FMT_NONE;
}

// Not a strict inverse: AV_PIX_FMT_YUVJ420P becomes 10, and 10 converts back to
// AV_PIX_FMT_YUV420P.
int32_t toOwnFormat(AVPixelFormat format) {
  if (format == AV_PIX_FMT_NONE) return -1;
  for (const PixelRow& row : kPixelTable) {
    if (row.av == format) return row.own;
  }
  return -1;
}

// The result may come from either enum, and the number alone does not tell which. Both NONE values
// are -1, so a negative result means no translation.
int toAVFrameFormat(int32_t own) {
  const AVPixelFormat pixel = toAVPixelFormat(own);
  if (pixel != AV_PIX_FMT_NONE) return pixel;
  return toAVSampleFormat(own);
}

Frame::Frame() : avFrame(av_frame_alloc()) {}

Frame::~Frame() {
  av_frame_free(&avFrame);
  sample.reset();
}

// Moving a frame onto itself must stop early, since the unref would destroy its data. The unref is
// needed otherwise because av_frame_move_ref overwrites the destination without releasing what it
// held.
void Frame::MoveFrom(Frame& src) {
  if (&src == this) return;
  av_frame_unref(avFrame);
  av_frame_move_ref(avFrame, src.avFrame);
  // The move took src's line sizes along and emptied src's; a hardware
  // picture's row count (line size 0) must not be read back from there.
  const int rows = avFrame->linesize[0];
  CopyProperties(*this, src);
  if (format == 16) avFrame->linesize[0] = rows;
  src.Reset();
}

// Shares only the AVFrame's data; the own fields, including format and sample, need
// CopyProperties.
void Frame::RefFrom(const Frame& src) {
  if (&src == this) return;
  av_frame_unref(avFrame);
  av_frame_ref(avFrame, src.avFrame);
}

// Copies no samples or pixels and no dimensions. The hardware picture is shared, so both frames
// then keep it alive.
void Frame::CopyProperties(Frame& dst, const Frame& src) {
  if (&dst == &src) return;
  dst.format = src.format;
  // A code without an FFmpeg form leaves the AVFrame's own format: a frame
  // moved in from a decoder must not lose the format it came with.
  const int avFormat = toAVFrameFormat(src.format);
  if (avFormat >= 0) dst.avFrame->format = avFormat;
  dst.clockRate = src.clockRate;
  dst.packetTag = src.packetTag;
  dst.ready = src.ready;
  dst.keyFrame = src.keyFrame;
  dst.bufferSize = src.bufferSize;
  dst.extra = src.extra;
  dst.captureTime = src.captureTime;
  dst.captureScale = src.captureScale;
  dst.sample = src.sample;
  if (src.format == 16) dst.avFrame->linesize[0] = src.avFrame->linesize[0];
}

// Touches the own fields only; buffers in the AVFrame stay until av_frame_unref.
void Frame::Reset() {
  format = -1;
  clockRate = 1;
  packetTag = 0;
  ready = false;
  keyFrame = false;
  bufferSize = 0;
  extra = 0;
  captureTime = 0;
  captureScale = 1;
  sample.reset();
}

// A positive bufferSize marks a buffer kept for reuse: without force only the hardware picture is
// let go, and the format and other fields stay.
void Frame::Unref(bool force) {
  if (bufferSize <= 0 || force) {
    av_frame_unref(avFrame);
    Reset();
  }
  sample.reset();
}

// Unlike CopyProperties, this overwrites the AVFrame's format with -1 when the code has no
// translation.
void Frame::SetFormat(int32_t own) {
  format = own;
  avFrame->format = toAVFrameFormat(own);
}

void Frame::SetChannels(int n) {
  av_channel_layout_uninit(&avFrame->ch_layout);
  if (n > 0) av_channel_layout_default(&avFrame->ch_layout, n);
}

bool Frame::AllocAudio(int32_t own, int32_t nbSamples, int32_t channels) {
  Unref(true);
  SetFormat(own);
  // Only the audio codes: a picture code would be read as some sample format.
  const AVSampleFormat sampleFormat = toAVSampleFormat(own);
  if (sampleFormat == AV_SAMPLE_FMT_NONE || nbSamples <= 0 || channels <= 0) {
    bufferSize = 0;
    return false;
  }
  // The sample count, layout and format must be in place before av_frame_get_buffer, which
  // computes the buffer sizes from them.
  avFrame->nb_samples = nbSamples;
  SetChannels(channels);
  if (av_frame_get_buffer(avFrame, 32) < 0) {
    bufferSize = 0;
    return false;
  }
  int lineSize = 0;
  if (av_samples_get_buffer_size(&lineSize, channels, nbSamples, sampleFormat, 32) < 0) {
    av_frame_unref(avFrame);
    bufferSize = 0;
    return false;
  }
  // This is the aligned size of one plane, not the total for planar audio: 1024 stereo samples of
  // code 21 give 4096 for each of two planes. Mono code 20 with 1000 samples gives 2000, rounded
  // up to 2016.
  bufferSize = lineSize;
  return true;
}

bool Frame::ResizeBuffer(int32_t len) {
  if (len < 1) {
    if (bufferSize > 0) {
      av_buffer_unref(&avFrame->buf[0]);
      avFrame->data[0] = nullptr;
    }
  } else if (len != bufferSize) {
    // Reallocation may move the bytes, so data[0] is read again afterwards. On failure the old
    // buffer and bufferSize remain as they were.
    if (av_buffer_realloc(&avFrame->buf[0], len) < 0) return false;
    avFrame->data[0] = avFrame->buf[0]->data;
  }
  bufferSize = len > 0 ? len : 0;
  return true;
}

void Frame::SetMFSample(vutil::platform::HwSample* picture) {
  // Setting the same picture again keeps the wrapper, so frames that share it go on sharing. A
  // different picture replaces it in this frame only.
  if (sample && sample->Sample() == picture) return;
  sample = std::make_shared<IMFSampleWrapper>(picture);
}

// Meaningful for audio frames only, as a pixel format's number would be read as a sample format.
int Frame::BytesPerSample() const { return av_get_bytes_per_sample(static_cast<AVSampleFormat>(avFrame->format)); }

}  // namespace vmedia
