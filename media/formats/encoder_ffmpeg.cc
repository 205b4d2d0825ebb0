/*
 * Wraps one libavcodec encoder: an Init method opens it, SendFrame feeds it, ReceivePacket takes
 * the results and SendDrain ends the stream. Pictures go straight to the codec, while audio is
 * converted to the codec's rate, channels and sample format, collected in a fifo and sent on in
 * blocks of the size the codec wants. A null context_ marks an encoder that is not open, and most
 * methods test it first. kEncodeAgain from a send method means that packets must be received
 * before the same call is repeated.
 */
#include "media/formats/encoder_ffmpeg.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/log.h"
#include "media/audio/resampler.h"
#include "media/formats/codec_id.h"
#include "media/formats/ffmpeg_log.h"
#include "media/formats/frame_convert.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace vmedia::codec {

namespace {

constexpr const char* kTag = "EncoderFFMpeg";

// Interleaved S16 where the encoder takes it, else its first format.
AVSampleFormat chooseSampleFormat(const AVCodec* codec) {
  // A codec without a format list gets S16, and avcodec_open2 then decides whether that is
  // acceptable.
  if (codec->sample_fmts == nullptr) return AV_SAMPLE_FMT_S16;
  for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
    if (*f == AV_SAMPLE_FMT_S16) return *f;
  }
  return codec->sample_fmts[0];
}

// Interleaved S16 from in channels to out channels: one channel is spread
// to all, many are averaged into one, otherwise the first ones are kept
// (and repeated when more are wanted).
void remix(const int16_t* in, int inChannels, int samples, int16_t* out, int outChannels) {
  for (int s = 0; s < samples; ++s) {
    const int16_t* from = in + static_cast<ptrdiff_t>(s) * inChannels;
    int16_t* to = out + static_cast<ptrdiff_t>(s) * outChannels;
    if (outChannels == 1) {
      // The sum is 32 bits wide because two loud channels already exceed 16 bits: 30000 and 20000
      // add up to 50000 and average to 25000.
      int32_t sum = 0;
      for (int c = 0; c < inChannels; ++c) sum += from[c];
      to[0] = static_cast<int16_t>(sum / inChannels);
      continue;
    }
    // The modulo covers both directions: stereo to four channels gives 0, 1, 0, 1, and six
    // channels to stereo keeps 0 and 1.
    for (int c = 0; c < outChannels; ++c) to[c] = from[c % inChannels];
  }
}

}  // namespace

EncoderFFMpeg::EncoderFFMpeg() {
  installFFmpegLog();
  // One frame object serves all audio blocks. It can be null when memory is short, which InitAudio
  // checks before it opens anything.
  block_ = av_frame_alloc();
}

EncoderFFMpeg::~EncoderFFMpeg() {
  avcodec_free_context(&context_);
  if (fifo_ != nullptr) av_audio_fifo_free(fifo_);
  av_frame_free(&block_);
}

int EncoderFFMpeg::MediaType() const { return context_ != nullptr ? context_->codec_type : -1; }

// Releases whatever an earlier open left and clears the counters before it looks for the codec. A
// failed lookup therefore leaves context_ null, and the encoder counts as not open. The context
// made here is only allocated; the caller still has to fill it and call avcodec_open2.
bool EncoderFFMpeg::CreateContext(int32_t codec, const char* name) {
  avcodec_free_context(&context_);
  if (fifo_ != nullptr) av_audio_fifo_free(fifo_);
  fifo_ = nullptr;
  nextPts_ = 0;
  drainSent_ = false;
  pending_ = 0;
  codec_ = name != nullptr ? avcodec_find_encoder_by_name(name) : avcodec_find_encoder(codecToAVCodecId(codec));
  // A lookup by name can find an encoder for a different codec, such as "libx264" when H.265 was
  // asked for, so the id is compared as well.
  if (codec_ != nullptr && name != nullptr && codec_->id != codecToAVCodecId(codec)) codec_ = nullptr;
  if (codec_ == nullptr) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] avcodec_find_encoder error, [%d]", static_cast<void*>(this), codec);
    return false;
  }
  context_ = avcodec_alloc_context3(codec_);
  if (context_ == nullptr) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] avcodec_alloc_context3 error, [%p]", static_cast<void*>(this),
                    static_cast<const void*>(codec_));
    return false;
  }
  context_->opaque = this;
  context_->codec_id = codec_->id;
  return true;
}

int EncoderFFMpeg::InitAudio(const AudioInfo& info, int bitRate) {
  if (block_ == nullptr || !CreateContext(info.codec)) return -1;
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] InitAudio: codec=%d, sampleRate=%d, channel=%d, bitRate=%d",
                  static_cast<void*>(this), info.codec, info.sampleRate, info.channels, bitRate);
  context_->codec_type = AVMEDIA_TYPE_AUDIO;
  context_->sample_fmt = chooseSampleFormat(codec_);
  context_->sample_rate = info.sampleRate;
  if (info.channels > 0) av_channel_layout_default(&context_->ch_layout, info.channels);
  context_->bit_rate = bitRate;
  // With a time base of one sample, a time stamp is simply a sample count: at 48000 Hz, pts 48000
  // is one second.
  if (info.sampleRate > 0) context_->time_base = AVRational{1, info.sampleRate};
  AVDictionary* options = nullptr;
  av_dict_set(&options, "threads", "auto", 0);
  const int rc = avcodec_open2(context_, codec_, &options);
  av_dict_free(&options);
  if (rc >= 0) {
    // The fifo holds samples in the encoder's own format, so SendAudio must convert before it
    // writes. It is made after the open because only then is frame_size known. That size is 0 for
    // codecs that take blocks of any length, hence the minimum of 1024; the fifo grows by itself
    // when more is written.
    fifo_ = av_audio_fifo_alloc(context_->sample_fmt, context_->ch_layout.nb_channels,
                                std::max(context_->frame_size, 1024));
  }
  // A missing fifo counts as a failed open, so an audio context that stays open has one.
  if (rc < 0 || fifo_ == nullptr) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] audio avcodec_open2 failed, %d", static_cast<void*>(this), rc);
    avcodec_free_context(&context_);
    return -1;
  }
  return 0;
}

int EncoderFFMpeg::InitVideo(const VideoInfo& info, int32_t frameFormat, int crf, int threads) {
  if (!CreateContext(info.codec)) return -1;
  return OpenVideo(info, frameFormat, crf, threads, true);
}

int EncoderFFMpeg::InitVideoNamed(const char* name, const VideoInfo& info, int32_t frameFormat, int threads) {
  if (name == nullptr || !CreateContext(info.codec, name)) return -1;
  return OpenVideo(info, frameFormat, -1, threads, false);
}

int EncoderFFMpeg::OpenVideo(const VideoInfo& info, int32_t frameFormat, int crf, int threads, bool software) {
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] InitVideo: codec=%d, format=%d, width=%d, height=%d",
                  static_cast<void*>(this), info.codec, frameFormat, info.width, info.height);
  context_->codec_type = AVMEDIA_TYPE_VIDEO;
  context_->width = info.width;
  context_->height = info.height;
  // Time stamps of pictures count frames: at 25 frames per second, pts 50 is two seconds. A
  // missing rate is taken as 25.
  context_->time_base = AVRational{1, info.frameRate > 0 ? info.frameRate : 25};
  context_->pix_fmt = toAVPixelFormat(frameFormat);
  // Asks for the parameter sets in the context's extradata instead of in front of key frames;
  // GetExtraData hands them out from there.
  context_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // The key frame distance equals the frame rate, so 25 frames per second give a group of one
  // second.
  context_->gop_size = info.frameRate;
  context_->has_b_frames = 0;
  // What this libavcodec's x264 and x265 wrappers read for "no B-frames".
  context_->max_b_frames = 0;
  context_->refs = 1;
  AVDictionary* options = nullptr;
  if (threads <= 0) {
    av_dict_set(&options, "threads", "auto", 0);
  } else {
    context_->thread_count = threads;
  }
  // The rate and speed options are x264's and x265's; a hardware encoder
  // keeps its own.
  if (software) {
    if (crf < 0) {
      context_->qmin = 25;
    } else {
      av_dict_set_int(&options, "crf", crf, 0);
    }
    av_dict_set(&options, "preset", "ultrafast", 0);
    av_dict_set(&options, "deblock", "0", 0);
  }
  const int rc = avcodec_open2(context_, codec_, &options);
  // avcodec_open2 leaves the options it did not recognize in the dictionary, so it has to be freed
  // after success and failure alike.
  av_dict_free(&options);
  if (rc < 0) {
    // A machine without the hardware is the usual case, not an error.
    vutil::logPrint(software ? vutil::kLogError : vutil::kLogDebug, kTag, "[%p] video avcodec_open2 failed, %d",
                    static_cast<void*>(this), rc);
    avcodec_free_context(&context_);
    return -1;
  }
  return 0;
}

// PCM encoders, for example, accept any number of samples and are not held to a block size; AAC
// needs its 1024.
bool EncoderFFMpeg::FixedFrameSize() const {
  return (codec_->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) == 0 && context_->frame_size > 0;
}

// Translates libavcodec's answers into EncodeResult. Only an accepted frame raises pending_, so a
// frame refused with kEncodeAgain can be offered again without being counted twice.
int EncoderFFMpeg::SendToCodec(AVFrame* frame) {
  const int rc = avcodec_send_frame(context_, frame);
  if (rc == 0) {
    ++pending_;
    return kEncodeOk;
  }
  if (rc == AVERROR_EOF) {
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p][%d] avcodec_send_frame error(eof), encoder stage finish",
                    static_cast<void*>(this), MediaType());
    return kEncodeEnd;
  }
  if (rc == AVERROR(EAGAIN)) return kEncodeAgain;
  vutil::logPrint(vutil::kLogError, kTag, "[%p][%d] avcodec_send_frame error, iRet==[%d]", static_cast<void*>(this),
                  MediaType(), rc);
  return kEncodeFailed;
}

// Takes blocks from the fifo until too little is left or the codec refuses one. With a block size
// of 1024 and 2500 samples held, it sends blocks with pts 0 and 1024 and keeps 452 samples; a
// drain sends those too, with pts 2048. A codec without a fixed size gets all that is held as one
// block.
int EncoderFFMpeg::SendBlocks(bool drain) {
  // Video has no fifo, which makes the call from SendDrain harmless for it.
  if (fifo_ == nullptr) return kEncodeOk;
  const bool fixed = FixedFrameSize();
  while (true) {
    const int held = av_audio_fifo_size(fifo_);
    if (held <= 0 || (fixed && held < context_->frame_size && !drain)) return kEncodeOk;
    const int n = fixed ? std::min(held, context_->frame_size) : held;
    // The encoder may still hold a reference to the previous block, so each round drops ours and
    // gets a new buffer instead of writing over the old one.
    av_frame_unref(block_);
    block_->format = context_->sample_fmt;
    block_->sample_rate = context_->sample_rate;
    block_->nb_samples = n;
    if (av_channel_layout_copy(&block_->ch_layout, &context_->ch_layout) < 0 || av_frame_get_buffer(block_, 0) < 0 ||
        av_audio_fifo_peek(fifo_, reinterpret_cast<void**>(block_->extended_data), n) != n) {
      return kEncodeFailed;
    }
    block_->pts = nextPts_;
    // The samples leave the fifo only once the encoder took them, so a
    // refusal keeps them for the next call.
    const int rc = SendToCodec(block_);
    if (rc != kEncodeOk) return rc;
    av_audio_fifo_drain(fifo_, n);
    nextPts_ += n;
  }
}

// Brings a frame to the encoder's layout in a fixed order: to interleaved S16, then to the right
// rate, then to the right channel count, then to the encoder's sample format, and into the fifo.
// The rate and channel steps work on interleaved S16 only, so the first conversion cannot move.
// The caller's samples are read and not changed.
int EncoderFFMpeg::SendAudio(Frame* frame) {
  if (frame->Data(0) == nullptr || frame->NbSamples() <= 0 || frame->Channels() <= 0) return kEncodeFailed;
  // What an earlier frame left goes first; while the encoder will not take
  // it, this frame waits with the caller.
  const int earlier = SendBlocks(false);
  // Nothing of the new frame has been stored at this point, so the caller can offer it again after
  // taking packets.
  if (earlier != kEncodeOk) return earlier;

  Frame s16;
  const Frame* in = frame;
  if (frame->avFrame->format != AV_SAMPLE_FMT_S16) {
    if (resampleAudioFrame(static_cast<AVSampleFormat>(frame->avFrame->format), frame, AV_SAMPLE_FMT_S16, &s16) !=
        kConvertOk) {
      return kEncodeFailed;
    }
    in = &s16;
  }
  const int inRate = in->SampleRate();
  const int inChannels = in->Channels();
  const int outRate = context_->sample_rate;
  const int outChannels = context_->ch_layout.nb_channels;
  const auto* samples = reinterpret_cast<const int16_t*>(in->Data(0));
  int count = in->NbSamples();
  int channels = inChannels;

  if (inRate != outRate && inRate > 0) {
    // Computed in 64 bits and rounded down: 1024 samples from 44100 to 48000 Hz become 1114.
    const int64_t outCount = int64_t{count} * outRate / inRate;
    // A very short frame can round down to no samples at all, and the upper limit keeps the buffer
    // sizes and the later cast to int in range.
    bool resampled = outCount > 0 && outCount < (1 << 24);
    if (resampled) {
      channelIn_.resize(static_cast<size_t>(count));
      channelOut_.resize(static_cast<size_t>(outCount));
      work_.resize(static_cast<size_t>(outCount) * static_cast<size_t>(channels));
      // The resampler handles one channel at a time, so each channel is picked out of the
      // interleaved samples, resampled and put back in its place. In stereo, sample 3 of channel 1
      // goes to index 7.
      for (int c = 0; c < channels && resampled; ++c) {
        for (int s = 0; s < count; ++s) channelIn_[static_cast<size_t>(s)] = samples[s * channels + c];
        const int got = vmedia::audio::resampleLinear(channelOut_.data(), channelIn_.data(), count, inRate, outRate);
        // A channel of a different length would leave part of work_ unwritten, so one short result
        // rejects the resampling as a whole.
        resampled = got == outCount;
        for (int s = 0; s < got && resampled; ++s) {
          work_[static_cast<size_t>(s) * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
              channelOut_[static_cast<size_t>(s)];
        }
      }
    }
    if (resampled) {
      samples = work_.data();
      count = static_cast<int>(outCount);
    } else {
      vutil::logPrint(vutil::kLogError, kTag, "[%p] Audio resample in encoder failed, %d(%d) -> %d(%d)",
                      static_cast<void*>(this), inRate, inChannels, outRate, outChannels);
    }
  }

  Frame mixed;
  // Format 20 is interleaved S16, which is why the copy below counts two bytes per sample.
  if (!mixed.AllocAudio(20, count, outChannels)) return kEncodeFailed;
  mixed.SetSampleRate(outRate);
  auto* mixedSamples = reinterpret_cast<int16_t*>(mixed.Data(0));
  if (channels == outChannels) {
    std::memcpy(mixedSamples, samples, static_cast<size_t>(count) * static_cast<size_t>(channels) * 2);
  } else {
    remix(samples, channels, count, mixedSamples, outChannels);
  }
  Frame converted;
  const Frame* ready = &mixed;
  if (context_->sample_fmt != AV_SAMPLE_FMT_S16) {
    if (resampleAudioFrame(AV_SAMPLE_FMT_S16, &mixed, context_->sample_fmt, &converted) != kConvertOk) {
      return kEncodeFailed;
    }
    ready = &converted;
  }
  const int n = ready->NbSamples();
  // extended_data has one pointer per channel for planar formats and a single one for interleaved
  // formats, which is how the fifo expects its planes.
  if (av_audio_fifo_write(fifo_, reinterpret_cast<void**>(ready->avFrame->extended_data), n) != n) {
    return kEncodeFailed;
  }
  // The frame is taken; blocks the encoder cannot take yet wait in the fifo.
  const int rc = SendBlocks(false);
  // kEncodeAgain would make the caller send this frame again, and its samples would enter the fifo
  // twice.
  return rc == kEncodeAgain ? kEncodeOk : rc;
}

// One audio frame may lead to no codec frame or to several, depending on what the fifo holds; a
// picture is always passed on as one.
int EncoderFFMpeg::SendFrame(Frame* frame) {
  if (context_ == nullptr || frame == nullptr || frame->avFrame == nullptr) return kEncodeFailed;
  if (context_->codec_type == AVMEDIA_TYPE_AUDIO) return SendAudio(frame);
  // A decoded picture keeps its I/P/B type, which the x264 wrapper would
  // take as a forced type and so break the group of pictures asked for.
  frame->avFrame->pict_type = AV_PICTURE_TYPE_NONE;
  return SendToCodec(frame->avFrame);
}

int EncoderFFMpeg::ReceivePacket(Packet* packet) {
  if (context_ == nullptr || codec_ == nullptr || packet == nullptr || packet->packet == nullptr) return kEncodeFailed;
  // Releases what the packet held before, so a caller can reuse one Packet for the whole stream.
  av_packet_unref(packet->packet);
  const int rc = avcodec_receive_packet(context_, packet->packet);
  if (rc == 0) {
    // Packets need not match frames one to one, so the count stops at 0.
    if (pending_ > 0) --pending_;
    packet->keyFrame = (packet->packet->flags & AV_PKT_FLAG_KEY) != 0;
    return kEncodeOk;
  }
  if (rc == AVERROR_EOF) {
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p][%d] avcodec_receive_packet error(eof), encoder stage finish, [%p]",
                    static_cast<void*>(this), MediaType(), static_cast<void*>(packet));
    return kEncodeEnd;
  }
  if (rc == AVERROR(EAGAIN)) return kEncodeAgain;
  vutil::logPrint(vutil::kLogError, kTag, "[%p][%d] avcodec_receive_packet error, iRet==[%d], [%p]",
                  static_cast<void*>(this), MediaType(), rc, static_cast<void*>(packet));
  return kEncodeFailed;
}

// Sends the rest of the audio and then the null frame that tells libavcodec the input has ended.
// The order matters, because the codec takes no frames after the null one. On kEncodeAgain
// drainSent_ is still false, so a repeated call continues with the samples that are left.
int EncoderFFMpeg::SendDrain() {
  if (context_ == nullptr) return kEncodeOk;
  if (!drainSent_) {
    // The short rest of the samples is the stream's last frame.
    const int rest = SendBlocks(true);
    if (rest != kEncodeOk) return rest;
  }
  const int rc = avcodec_send_frame(context_, nullptr);
  if (rc == 0) {
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p][%d] send drain avcodec_send_frame succeed]", static_cast<void*>(this),
                    MediaType());
    drainSent_ = true;
    return kEncodeOk;
  }
  if (rc == AVERROR(EAGAIN)) return kEncodeAgain;
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p][%d] send drain avcodec_send_frame error, sendRet==[%d]",
                  static_cast<void*>(this), MediaType(), rc);
  return kEncodeFailed;
}

int EncoderFFMpeg::Flush() {
  // libavcodec supports flushing only for encoders that declare it; for others only the samples
  // waiting in the fifo are dropped.
  if (context_ != nullptr && (codec_->capabilities & AV_CODEC_CAP_ENCODER_FLUSH) != 0) {
    avcodec_flush_buffers(context_);
  }
  if (fifo_ != nullptr) av_audio_fifo_reset(fifo_);
  return 0;
}

// Fields of 0 or below keep the present setting, so a caller fills in just what it wants changed.
// Sizes apply to video only, rate and channels to audio only.
bool EncoderFFMpeg::Reconfigure(const EncoderParams& p) {
  if (context_ == nullptr) return true;
  if (context_->codec_type == AVMEDIA_TYPE_AUDIO) {
    if (p.sampleRate > 0) context_->sample_rate = p.sampleRate;
    if (p.channels > 0) {
      // A channel layout can own memory, so it is released before it is replaced.
      av_channel_layout_uninit(&context_->ch_layout);
      av_channel_layout_default(&context_->ch_layout, p.channels);
    }
  } else {
    if (p.width > 0) context_->width = p.width;
    if (p.height > 0) context_->height = p.height;
    if (p.gopLength > 0) context_->gop_size = p.gopLength;
  }
  if (p.bitRate > 0) context_->bit_rate = p.bitRate;
  return true;
}

// Fields not set here stay at -1, "not given": all of them before an open, and for video
// everything except the size.
EncoderParams EncoderFFMpeg::GetParams() const {
  EncoderParams p;
  if (context_ == nullptr) return p;
  if (context_->codec_type == AVMEDIA_TYPE_AUDIO) {
    p.sampleRate = context_->sample_rate;
    p.channels = context_->ch_layout.nb_channels;
    p.bitRate = static_cast<int32_t>(context_->bit_rate);
  } else {
    p.width = context_->width;
    p.height = context_->height;
  }
  return p;
}

std::unique_ptr<uint8_t[]> EncoderFFMpeg::GetExtraData(int* size) const {
  if (size != nullptr) *size = 0;
  if (context_ == nullptr || context_->extradata == nullptr || context_->extradata_size <= 0) return nullptr;
  // The context frees its extradata when it closes, so the caller gets its own copy. It is exactly
  // the reported size, without libavcodec's padding behind it.
  auto copy = std::make_unique<uint8_t[]>(static_cast<size_t>(context_->extradata_size));
  std::memcpy(copy.get(), context_->extradata, static_cast<size_t>(context_->extradata_size));
  if (size != nullptr) *size = context_->extradata_size;
  return copy;
}

}  // namespace vmedia::codec
