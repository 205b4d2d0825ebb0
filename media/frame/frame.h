// Frame: one decoded picture or block of audio samples, as every media stage
// passes it: an FFmpeg AVFrame (owned, allocated with the frame) or a
// hardware picture (shared through IMFSampleWrapper), plus the properties the
// pipeline carries along (the system's own format code, clock rate, tags and
// flags, capture time).
//
// Frames live in the slots of a FrameQueue and are reused: Unref keeps a
// buffer the frame owns (bufferSize > 0) so that audio and raw slots are
// allocated once. Frame has no lock of its own: a frame belongs to one stage
// at a time (see FrameQueue); the hardware picture has its own lock.
//
// Own format codes: 10 planar YUV 4:2:0, 11 NV12, 12 ARGB, 13 RGB24,
// 14 RGB565LE, 15 VideoToolbox, 16 opaque bytes or a hardware picture (line
// size 0 holds the byte count), 17 BGR24, 20 S16, 21 planar float, 22 float,
// 23 GRAY8, 28 GRAY16LE, Bayer forms 29 to 54 (the packed ones have no FFmpeg
// pixel format), -1 none.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/mutex.h"
#include "media/frame/imf_sample_wrapper.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

namespace vmedia {

// Own code -> FFmpeg pixel format (AV_PIX_FMT_NONE when the code is none).
AVPixelFormat toAVPixelFormat(int32_t own);
// FFmpeg pixel format -> own code, -1 when it has none. YUV420P and
// YUVJ420P both give 10.
int32_t toOwnFormat(AVPixelFormat format);
// Own code -> the AVFrame format value: a pixel format when the pixel table
// has one for the code, else a sample format when the audio table has one,
// else -1.
int toAVFrameFormat(int32_t own);

class Frame {
 public:
  Frame();
  ~Frame();
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // Takes src's picture reference and properties and resets src; nothing
  // when src is this frame.
  void MoveFrom(Frame& src);
  // Refers to src's buffers; the properties stay as they are.
  void RefFrom(const Frame& src);
  static void CopyProperties(Frame& dst, const Frame& src);
  // Every property back to its default, the hardware picture dropped; the
  // AVFrame and the shared range are left as they are.
  void Reset();
  // Drops the picture unless the frame owns a reusable buffer (bufferSize
  // > 0) and force is false; the hardware picture is dropped in every case.
  void Unref(bool force = false);
  void ReleaseSample() { sample.reset(); }

  void SetFormat(int32_t own);
  // Audio samples in a buffer the frame owns; false (bufferSize 0) when the
  // format is no sample format or the allocation fails.
  bool AllocAudio(int32_t own, int32_t nbSamples, int32_t channels);
  // Resizes buffer 0 to len bytes (len < 1 frees it); false, with nothing
  // changed, when the reallocation fails.
  bool ResizeBuffer(int32_t len);

  // Takes over the caller's reference to the picture; nothing when the
  // frame already holds that picture.
  void SetMFSample(vutil::platform::HwSample* picture);
  vutil::platform::HwSample* MFSample() const { return sample ? sample->Sample() : nullptr; }
  vutil::Mutex* SampleLock() const { return sample ? &sample->Lock() : nullptr; }

  int Width() const { return avFrame->width; }
  void SetWidth(int v) { avFrame->width = v; }
  int Height() const { return avFrame->height; }
  void SetHeight(int v) { avFrame->height = v; }
  int64_t Pts() const { return avFrame->pts; }
  void SetPts(int64_t v) { avFrame->pts = v; }
  int SampleRate() const { return avFrame->sample_rate; }
  void SetSampleRate(int v) { avFrame->sample_rate = v; }
  int Channels() const { return avFrame->ch_layout.nb_channels; }
  // The count and its default layout; a count below 1 leaves no layout.
  void SetChannels(int n);
  int NbSamples() const { return avFrame->nb_samples; }
  void SetNbSamples(int v) { avFrame->nb_samples = v; }
  uint8_t* Data(int i) const { return i >= 0 && i < AV_NUM_DATA_POINTERS ? avFrame->data[i] : nullptr; }
  int LineSize(int i) const { return i >= 0 && i < AV_NUM_DATA_POINTERS ? avFrame->linesize[i] : 0; }
  void SetLineSize(int i, int len) {
    if (i >= 0 && i < AV_NUM_DATA_POINTERS) avFrame->linesize[i] = len;
  }
  // Bytes per sample of the AVFrame's sample format, 0 for none.
  int BytesPerSample() const;

  int32_t format = -1;
  int32_t clockRate = 1;
  int64_t packetTag = 0;
  bool ready = false;
  bool keyFrame = false;
  int32_t bufferSize = 0;
  int32_t extra = 0;
  int64_t captureTime = 0;
  int32_t captureScale = 1;
  AVFrame* avFrame = nullptr;
  std::shared_ptr<IMFSampleWrapper> sample;
  int32_t sharedStart = 0;
  int32_t sharedEnd = 0;
};

}  // namespace vmedia
