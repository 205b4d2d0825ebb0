/*
 * Wraps one libavcodec context as a Decoder. An open call makes the context by decoder name, fills
 * it from the stream's description and opens it; after that SendPacket feeds it and ReceiveFrame
 * empties it. Both results map to DecodeResult, and both calls are timed so that slow ones are
 * logged. Audio in another sample format is converted before it leaves, while video stays as
 * decoded. A failed open frees the context, and the sending and receiving methods test for that
 * first.
 */
#include "media/formats/decoder_ffmpeg.h"

#include <cerrno>
#include <cstring>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "media/formats/codec_id.h"
#include "media/formats/ffmpeg_log.h"
#include "media/formats/frame_convert.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace vmedia::codec {

namespace {

constexpr const char* kTag = "DecoderFFMpeg";
// Milliseconds one libavcodec call may take before a warning; the limit is the same for sending
// and receiving.
constexpr int64_t kSlowCallMs = 100;

AVPixelFormat getFormat(AVCodecContext* /*context*/, const AVPixelFormat* offered) {
  return choosePixelFormat(offered);
}

}  // namespace

// Offered {hardware, YUV420P, NONE} it gives YUV420P at once; offered {hardware, YUV422P, NONE} it
// gives YUV422P after the whole list is read.
AVPixelFormat choosePixelFormat(const AVPixelFormat* offered) {
  if (offered == nullptr) return AV_PIX_FMT_NONE;
  AVPixelFormat software = AV_PIX_FMT_NONE;
  for (const AVPixelFormat* p = offered; *p != AV_PIX_FMT_NONE; ++p) {
    if (*p == AV_PIX_FMT_YUV420P || *p == AV_PIX_FMT_YUVJ420P) return *p;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(*p);
    // Hardware formats are passed over because no device context is set up for them.
    if (d != nullptr && (d->flags & AV_PIX_FMT_FLAG_HWACCEL) == 0) software = *p;
  }
  // 4:2:2 and 4:4:4 streams offer no 4:2:0 entry; the software format is
  // decodable and the frame converter takes it from there.
  return software;
}

// The packet allocation can fail here, so both open methods test packet_ before anything else.
DecoderFFMpeg::DecoderFFMpeg() {
  installFFmpegLog();
  packet_ = av_packet_alloc();
}

DecoderFFMpeg::~DecoderFFMpeg() {
  avcodec_free_context(&context_);
  av_packet_free(&packet_);
}

// For log lines; usable without a context, when it gives -1.
int DecoderFFMpeg::MediaType() const { return context_ != nullptr ? context_->codec_type : -1; }

// Starts a new, unopened context and drops any earlier one, so a second open replaces the first.
int DecoderFFMpeg::CreateCodecContext(int32_t codec) {
  avcodec_free_context(&context_);
  codec_ = nullptr;
  const std::string name = decoderName(codec);
  vutil::logPrint(vutil::kLogInfo, kTag, "[%p] codec name = %s", static_cast<void*>(this), name.c_str());
  if (name.empty()) return -1;
  codec_ = avcodec_find_decoder_by_name(name.c_str());
  if (codec_ == nullptr) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] can not find decoder = %s", static_cast<void*>(this), name.c_str());
    return -1;
  }
  context_ = avcodec_alloc_context3(codec_);
  if (context_ == nullptr) return -1;
  context_->opaque = this;
  // avcodec_open2 refuses an id that differs from the decoder's own, so decoderName and
  // codecToAVCodecId must agree on every codec.
  context_->codec_id = codecToAVCodecId(codec);
  return 0;
}

int DecoderFFMpeg::OpenContext(AVDictionary** options) {
  const int type = context_->codec_type;
  const int rc = avcodec_open2(context_, codec_, options);
  // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed on success
  // and failure alike.
  av_dict_free(options);
  if (rc < 0) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p][%d] open codec failed %d", static_cast<void*>(this), type, rc);
    avcodec_free_context(&context_);
    return -1;
  }
  return 0;
}

// Defaults come first, then the stream's own values replace them where they are above 0. 16-bit
// stereo at 44100 Hz gives a bit rate of 1411200 and a block align of 4.
int DecoderFFMpeg::OpenAudio(const AudioInfo& info) {
  if (packet_ == nullptr || CreateCodecContext(info.codec) != 0) return -1;
  int rate = 0;
  int channels = 0;
  if (info.codec == kCodecG711A || info.codec == kCodecG711U) {
    channels = 1;
    rate = info.codec == kCodecG711A ? 8000 : 16000;
    context_->bit_rate = int64_t{channels} * rate * 16;
  }
  if (info.sampleRate > 0) rate = info.sampleRate;
  if (info.channels > 0) channels = info.channels;
  context_->sample_rate = rate;
  if (channels > 0) av_channel_layout_default(&context_->ch_layout, channels);
  if (info.bitsPerSample > 0) {
    const int b = info.bitsPerSample;
    context_->bit_rate = int64_t{b} * channels * rate;
    // Small samples round down to 0 bytes, as 1 channel of 4 bits does (4 / 8 = 0); the context's
    // own block align is then kept.
    if (channels * b / 8 > 0) context_->block_align = channels * b / 8;
    context_->bits_per_coded_sample = channels * b;
  }
  context_->codec_type = AVMEDIA_TYPE_AUDIO;
  vutil::logPrint(vutil::kLogDebug, kTag,
                  "[%p] open audio codec sample_rate = %d, channels = %d, bit_rate = %lld,"
                  "              block_align = %d, bits_per_coded_sample = %d",
                  static_cast<void*>(this), context_->sample_rate, context_->ch_layout.nb_channels,
                  static_cast<long long>(context_->bit_rate), context_->block_align, context_->bits_per_coded_sample);
  AVDictionary* options = nullptr;
  av_dict_set(&options, "threads", "auto", 0);
  if (OpenContext(&options) != 0) return -1;
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] open audio codec success", static_cast<void*>(this));
  return 0;
}

// Everything is set before OpenContext because the decoder reads its extradata, thread settings
// and format callback from the context as it opens or starts decoding.
int DecoderFFMpeg::OpenVideo(const VideoInfo& info, const ParameterSets* sets, int threads) {
  if (packet_ == nullptr || CreateCodecContext(info.codec) != 0) return -1;
  if (sets != nullptr) {
    // Keeps each length inside its array: an SPS length of 600 becomes 512, a negative one 0.
    auto clamp = [](int32_t n, int cap) { return n < 0 ? 0 : (n > cap ? cap : n); };
    const int vps = info.codec == kCodecH265 ? clamp(sets->vpsLength, sizeof(sets->vps)) : 0;
    const int sps = clamp(sets->spsLength, sizeof(sets->sps));
    const int pps = clamp(sets->ppsLength, sizeof(sets->pps));
    const int total = vps + sps + pps;
    if (total > 0) {
      // FFmpeg's bit readers may run past the end, hence the zeroed padding, which extradata_size
      // leaves out. It must come from av_malloc's family because the context owns it and frees it.
      auto* extra = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(total) + AV_INPUT_BUFFER_PADDING_SIZE));
      if (extra == nullptr) {
        avcodec_free_context(&context_);
        return -1;
      }
      // The sets lie end to end in the order VPS, SPS, PPS. With lengths 24, 40 and 8 the SPS
      // starts at 24, the PPS at 64 and the total is 72.
      std::memcpy(extra, sets->vps, static_cast<size_t>(vps));
      std::memcpy(extra + vps, sets->sps, static_cast<size_t>(sps));
      std::memcpy(extra + vps + sps, sets->pps, static_cast<size_t>(pps));
      context_->extradata = extra;
      context_->extradata_size = total;
    }
  }
  if (info.width > 0 && info.height > 0) {
    context_->width = info.width;
    context_->height = info.height;
  }
  context_->get_format = getFormat;
  // Slice threads share the work within one picture; frame threads would hold back extra frames
  // and add delay.
  context_->thread_type = FF_THREAD_SLICE;
  context_->codec_type = AVMEDIA_TYPE_VIDEO;
  AVDictionary* options = nullptr;
  if (threads <= 0) {
    av_dict_set(&options, "threads", "auto", 0);
  } else {
    context_->thread_count = threads;
  }
  if (OpenContext(&options) != 0) return -1;
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] open video codec success", static_cast<void*>(this));
  return 0;
}

int DecoderFFMpeg::SendPacket(const PacketDesc* p) {
  if (context_ == nullptr || codec_ == nullptr) return kDecodeFailed;
  // Must return before libavcodec is called: a packet with null data and size 0 means end of
  // stream there and would start a drain.
  if (p == nullptr || p->size <= 0 || p->data == nullptr) return kDecodeOk;
  packet_->data = const_cast<uint8_t*>(p->data);
  packet_->size = p->size;
  packet_->pts = p->pts;
  const int64_t start = vutil::steadyClockMs();
  const int rc = avcodec_send_packet(context_, packet_);
  const int64_t elapsed = vutil::steadyClockMs() - start;
  // packet_ only borrows the caller's bytes. libavcodec has made its own copy of unreferenced data
  // by now, and clearing the pointer keeps av_packet_free and later calls away from memory that
  // may be gone.
  packet_->data = nullptr;
  packet_->size = 0;
  if (elapsed > kSlowCallMs) {
    vutil::logPrint(vutil::kLogWarning, kTag, "[%p][%d] decode in over time limit, %lld, size:%d",
                    static_cast<void*>(this), MediaType(), static_cast<long long>(elapsed), p->size);
  }
  if (rc == 0) {
    ++pending_;
    return kDecodeOk;
  }
  // The packet was not taken and is not counted; the caller receives frames and then sends the
  // same packet again.
  if (rc == AVERROR(EAGAIN)) return kDecodeAgain;
  if (rc == AVERROR_EXTERNAL) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p][%d] avcodec_send_packet error in external library",
                    static_cast<void*>(this), MediaType());
    return kDecodeExternal;
  }
  return kDecodeFailed;
}

// A result other than kDecodeOk leaves no picture or sound in the frame, since
// avcodec_receive_frame clears its target before trying to fill it.
int DecoderFFMpeg::ReceiveFrame(Frame* frame) {
  if (context_ == nullptr || codec_ == nullptr || frame == nullptr || frame->avFrame == nullptr) return kDecodeFailed;
  frame->Unref(true);
  const int64_t start = vutil::steadyClockMs();
  const int rc = avcodec_receive_frame(context_, frame->avFrame);
  const int64_t elapsed = vutil::steadyClockMs() - start;
  if (elapsed > kSlowCallMs) {
    vutil::logPrint(vutil::kLogWarning, kTag, "[%p][%d] decode out over time limit, %lld", static_cast<void*>(this),
                    MediaType(), static_cast<long long>(elapsed));
  }
  if (rc == AVERROR_EOF) {
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p][%d] avcodec_receive_frame eof, decoder stage finish",
                    static_cast<void*>(this), MediaType());
    return kDecodeEnd;
  }
  if (rc == AVERROR(EAGAIN)) return kDecodeAgain;
  if (rc == AVERROR_EXTERNAL) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p][%d] avcodec_receive_frame error in external library",
                    static_cast<void*>(this), MediaType());
    return kDecodeExternal;
  }
  if (rc < 0) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p][%d] avcodec_receive_frame error, [%d]", static_cast<void*>(this), rc,
                    MediaType());
    return kDecodeFailed;
  }
  // One packet can yield several frames, so the count is stopped at 0.
  if (pending_ > 0) --pending_;
  if (context_->codec_type == AVMEDIA_TYPE_VIDEO) {
    const auto f = static_cast<AVPixelFormat>(frame->avFrame->format);
    // 11 stands for NV12 and VideoToolbox pictures; 10 covers the rest, 4:2:2 and 4:4:4 included,
    // so the exact layout has to be read from avFrame->format.
    frame->format = (f == AV_PIX_FMT_NV12 || f == AV_PIX_FMT_VIDEOTOOLBOX) ? 11 : 10;
    return kDecodeOk;
  }
  const int channels = frame->Channels();
  const int samples = frame->NbSamples();
  if (frame->avFrame->format == AV_SAMPLE_FMT_S16) {
    // The exact byte count replaces the decoder's line size, which may include padding: 2 channels
    // of 1024 samples give 4096.
    frame->SetLineSize(0, 2 * channels * samples);
    frame->format = 20;
    return kDecodeOk;
  }
  // Decoders such as FFmpeg's AAC one give planar float, so the samples go through a second frame.
  // The time is copied across before the original is emptied and takes over the result.
  Frame converted;
  converted.SetChannels(channels);
  converted.SetSampleRate(frame->SampleRate());
  resampleAudioFrame(static_cast<AVSampleFormat>(frame->avFrame->format), frame, AV_SAMPLE_FMT_S16, &converted);
  converted.SetPts(frame->Pts());
  converted.SetLineSize(0, converted.NbSamples() * channels * 2);
  frame->Unref(true);
  frame->MoveFrom(converted);
  frame->format = 20;
  return kDecodeOk;
}

// Without a context this is kDecodeOk, yet ReceiveFrame then gives kDecodeFailed, not kDecodeEnd.
// A second drain without a Flush between is refused by libavcodec and gives kDecodeFailed.
int DecoderFFMpeg::SendDrain() {
  if (context_ == nullptr || codec_ == nullptr) return kDecodeOk;
  const int rc = avcodec_send_packet(context_, nullptr);
  if (rc == 0) {
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p][%d] send drain avcodec_send_packet succeed", static_cast<void*>(this),
                    MediaType());
    return kDecodeOk;
  }
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p][%d] send drain avcodec_send_packet error, [%d]",
                  static_cast<void*>(this), MediaType(), rc);
  return rc == AVERROR(EAGAIN) ? kDecodeAgain : kDecodeFailed;
}

int DecoderFFMpeg::Flush() {
  pending_ = 0;
  // Also ends a drain, after which the open context takes packets again.
  if (context_ != nullptr) avcodec_flush_buffers(context_);
  return 0;
}

}  // namespace vmedia::codec
