// EncoderFFMpeg and SimpleEncoder: what they write is read back by ffprobe
// (codec, size, group of pictures, duration), and the open rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "codec_fixtures.h"
#include "media/formats/codec_id.h"
#include "media/formats/encoder_ffmpeg.h"
#include "media/formats/simple_encoder.h"

extern "C" {
#include <libavutil/imgutils.h>
}

// libx265 keeps a few frame-filter buffers past x265_encoder_close; the
// leak checker of the sanitizer build is told so (other builds ignore it).
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace vmedia::codec {
namespace {

// The folder is made under the working directory on each call, which does nothing when it already
// exists. The path is absolute, so it can be handed to ffmpeg and ffprobe as it is.
std::filesystem::path scratch(const std::string& name) {
  const std::filesystem::path dir = std::filesystem::absolute("encoder-out");
  std::filesystem::create_directories(dir);
  return dir / name;
}

// Takes every packet; returns the result that ended the loop.
int takePackets(Encoder& e, std::vector<std::vector<uint8_t>>* out, std::vector<bool>* keys = nullptr,
                std::vector<int64_t>* pts = nullptr) {
  Packet p;
  int rc;
  while ((rc = e.ReceivePacket(&p)) == kEncodeOk) {
    // The bytes are copied out because p is used again for the next packet.
    out->emplace_back(p.packet->data, p.packet->data + p.packet->size);
    if (keys != nullptr) keys->push_back(p.keyFrame);
    if (pts != nullptr) pts->push_back(p.packet->pts);
  }
  return rc;
}

// kEncodeAgain means the frame was not taken, so packets are pulled and the same frame is offered
// again. The packets that are ready after the accepted send are collected too.
void sendAll(Encoder& e, Frame* f, std::vector<std::vector<uint8_t>>* out, std::vector<int64_t>* pts = nullptr) {
  int rc;
  while ((rc = e.SendFrame(f)) == kEncodeAgain) takePackets(e, out, nullptr, pts);
  // An ASSERT leaves only this helper, not the test that called it.
  ASSERT_EQ(rc, kEncodeOk);
  takePackets(e, out, nullptr, pts);
}

// Returns the result that ended the loop after the drain, which callers expect to be kEncodeEnd.
int drainAll(Encoder& e, std::vector<std::vector<uint8_t>>* out, std::vector<int64_t>* pts = nullptr) {
  int rc;
  while ((rc = e.SendDrain()) == kEncodeAgain) takePackets(e, out, nullptr, pts);
  EXPECT_EQ(rc, kEncodeOk);
  return takePackets(e, out, nullptr, pts);
}

// A moving gradient, so each picture differs.
void picture(Frame* f, int w, int h, int n) {
  // Lets go of the previous picture first, since the same Frame is filled again for each picture
  // and the encoder may still hold the old buffers.
  f->Unref(true);
  f->avFrame->format = AV_PIX_FMT_YUV420P;
  f->avFrame->width = w;
  f->avFrame->height = h;
  // av_frame_get_buffer sizes the planes from the format, width and height, so those must be set
  // before it.
  ASSERT_GE(av_frame_get_buffer(f->avFrame, 0), 0);
  // The sum wraps at 256: for x = 319, y = 239 and n = 29 it is 674, stored as 162.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      f->avFrame->data[0][y * f->avFrame->linesize[0] + x] = static_cast<uint8_t>(x + y + 4 * n);
  }
  // The chroma planes are half as wide and half as high. They are filled row by row because
  // linesize may be larger than w / 2.
  for (int p = 1; p < 3; ++p) {
    for (int y = 0; y < h / 2; ++y) std::memset(f->avFrame->data[p] + y * f->avFrame->linesize[p], 128 + n, w / 2);
  }
  f->SetPts(n);
  // The Frame keeps its own format number beside the AVFrame's, and both have to be set.
  f->format = 10;
}

// Interleaved S16 sine frames.
void sound(Frame* f, int rate, int channels, int samples, int64_t first) {
  // Format 20 is interleaved S16, the layout written through the single pointer below.
  ASSERT_TRUE(f->AllocAudio(20, samples, channels));
  f->SetSampleRate(rate);
  auto* s = reinterpret_cast<int16_t*>(f->Data(0));
  for (int i = 0; i < samples; ++i) {
    // The phase counts from the first sample of the whole signal, not of this frame, so the sine
    // runs on without a jump between frames. Its peak of 8000 stays well inside 16 bits.
    const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * static_cast<double>(first + i) / rate));
    for (int c = 0; c < channels; ++c) s[i * channels + c] = v;
  }
  // Bytes of sound at two per sample: 320 mono samples give 640. The time stamp below counts
  // samples, not bytes or milliseconds.
  f->SetLineSize(0, samples * channels * 2);
  f->SetPts(first);
}

std::vector<uint8_t> join(const std::vector<uint8_t>& head, const std::vector<std::vector<uint8_t>>& packets) {
  std::vector<uint8_t> all = head;
  for (const auto& p : packets) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(EncoderFFMpeg, VideoIsReadByFfprobeWithTheSizeAndGroupAsked) {
  struct Case {
    int32_t codec;
    const char* name;
    const char* file;
  } cases[] = {{kCodecH264, "h264", "out.h264"}, {kCodecH265, "hevc", "out.h265"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderFFMpeg e;
    ASSERT_EQ(e.InitVideo(VideoInfo{c.codec, 320, 240, 10}, 10, 23, 2), 0);
    int extraSize = 0;
    const std::unique_ptr<uint8_t[]> extra = e.GetExtraData(&extraSize);
    // The global header holds the parameter sets, in Annex B.
    ASSERT_NE(extra, nullptr);
    ASSERT_GT(extraSize, 8);
    // The header must open with the four-byte Annex B start code.
    EXPECT_EQ(std::vector<uint8_t>(extra.get(), extra.get() + 4), (std::vector<uint8_t>{0, 0, 0, 1}));
    std::vector<std::vector<uint8_t>> packets;
    std::vector<bool> keys;
    Frame f;
    for (int n = 0; n < 30; ++n) {
      picture(&f, 320, 240, n);
      int rc;
      while ((rc = e.SendFrame(&f)) == kEncodeAgain) takePackets(e, &packets, &keys);
      ASSERT_EQ(rc, kEncodeOk);
      takePackets(e, &packets, &keys);
    }
    int rc;
    while ((rc = e.SendDrain()) == kEncodeAgain) takePackets(e, &packets, &keys);
    ASSERT_EQ(rc, kEncodeOk);
    EXPECT_EQ(takePackets(e, &packets, &keys), kEncodeEnd);
    EXPECT_EQ(e.Pending(), 0);
    // One packet for each picture: none may remain in the encoder after the drain.
    ASSERT_EQ(packets.size(), 30u);
    // The encoder's own key flags, at pictures 0, 10 and 20. The ffprobe check further down reads
    // the same pattern from the written stream.
    EXPECT_EQ(keys, (std::vector<bool>{true, false, false, false, false, false, false, false, false, false,
                                       true, false, false, false, false, false, false, false, false, false,
                                       true, false, false, false, false, false, false, false, false, false}));
    const std::filesystem::path file = scratch(c.file);
    // The header goes in front of the packets, so that the file begins with the parameter sets a
    // reader needs to decode it.
    zelmedia::writeBytes(file, join(std::vector<uint8_t>(extra.get(), extra.get() + extraSize), packets));
    EXPECT_EQ(zelmedia::probe(file, "stream=codec_name,width,height"), std::string(c.name) + ",320,240\n");
    // Key pictures every ten (the frame rate) and no B pictures.
    const std::string probed = zelmedia::probe(file, "frame=key_frame,pict_type");
    std::string types, want;
    // Only the first two fields of each line; side data adds more lines.
    for (size_t at = 0; at + 3 <= probed.size(); at = probed.find('\n', at) + 1) {
      // A frame line starts like "1,I": one digit, a comma and the picture type. Lines without a
      // comma in second place are passed over.
      if (probed[at + 1] == ',') types += probed.substr(at, 3) + " ";
      // On a last line without a newline, find() gives npos, and npos + 1 wraps to 0; the loop
      // would start over from the beginning and never end.
      if (probed.find('\n', at) == std::string::npos) break;
    }
    for (int n = 0; n < 30; ++n) want += n % 10 == 0 ? "1,I " : "0,P ";
    EXPECT_EQ(types, want);
    // Decodes the whole file and merges the error output into the result, so an empty string means
    // that ffmpeg reported no error.
    EXPECT_EQ(zelmedia::runCommand("ffmpeg -v error -i " + zelmedia::quote(file) + " -f null - 2>&1"), "");
  }
}

TEST(EncoderFFMpeg, VideoOpenRules) {
  {
    // No frame rate: time base 1/25, the group length taken as it is.
    EncoderFFMpeg e;
    ASSERT_EQ(e.InitVideo(VideoInfo{kCodecH264, 320, 240, 0}, 10, 28, 0), 0);
    EXPECT_EQ(e.Context()->time_base.num, 1);
    EXPECT_EQ(e.Context()->time_base.den, 25);
    EXPECT_EQ(e.Context()->gop_size, 0);
    EXPECT_EQ(e.Context()->max_b_frames, 0);
  }
  {
    // Without a crf the encoder opens with qmin 25.
    EncoderFFMpeg e;
    ASSERT_EQ(e.InitVideo(VideoInfo{kCodecH264, 320, 240, 25}, 10, -1, 0), 0);
    EXPECT_EQ(e.Context()->qmin, 25);
    e.Reconfigure(EncoderParams{-1, -1, 50, 640, 480, 500000, -1, -1});
    const EncoderParams p = e.GetParams();
    EXPECT_EQ(p.width, 640);
    EXPECT_EQ(p.height, 480);
    EXPECT_EQ(e.Context()->gop_size, 50);
    // A video encoder answers -1 for the audio fields, just as an audio encoder answers -1 for the
    // width.
    EXPECT_EQ(p.sampleRate, -1);
  }
  {
    // A codec without an encoder.
    EncoderFFMpeg e;
    // A number that is no known codec. The encoder stays without a context, and the calls below
    // must cope with that.
    EXPECT_EQ(e.InitVideo(VideoInfo{kCodecMJPEG + 50, 320, 240, 25}, 10, 23, 0), -1);
    EXPECT_EQ(e.Context(), nullptr);
    Frame f;
    Packet p;
    EXPECT_EQ(e.SendFrame(&f), kEncodeFailed);
    EXPECT_EQ(e.ReceivePacket(&p), kEncodeFailed);
    // As with the decoder, draining something that never opened is no error, while sending and
    // receiving are.
    EXPECT_EQ(e.SendDrain(), kEncodeOk);
    // Starts at 1 so that the zero written by GetExtraData can be seen.
    int size = 1;
    EXPECT_EQ(e.GetExtraData(&size), nullptr);
    EXPECT_EQ(size, 0);
  }
}

// ADTS headers in front of the AAC packets, so ffprobe reads them as a stream.
std::vector<uint8_t> adts(const std::vector<std::vector<uint8_t>>& packets, int rate, int channels) {
  std::vector<uint8_t> all;
  for (const auto& p : packets) {
    // Seven bytes is an ADTS header without a checksum. Each packet needs its own, because the
    // header carries that packet's length.
    uint8_t h[7];
    EXPECT_TRUE(makeAdtsHeader(1, static_cast<int>(p.size()), rate, channels, h));
    all.insert(all.end(), h, h + 7);
    all.insert(all.end(), p.begin(), p.end());
  }
  return all;
}

TEST(EncoderFFMpeg, AudioIsReadByFfprobeAndKeepsItsDuration) {
  // encoder describes what is asked of the encoder, the source fields what is sent to it; where
  // they differ, the encoder has to convert.
  struct Case {
    const char* what;
    AudioInfo encoder;
    int sourceRate, sourceChannels, frameSamples, frames;
    std::string codecName;
  } cases[] = {
      {"AAC as given", {kCodecAAC, -1, 48000, 2, 16}, 48000, 2, 1024, 50, "aac"},
      // Resampled to 8 kHz and spread to two channels; 512 samples become
      // 256 a frame, which the encoder must gather into its 1024.
      {"16 kHz mono into 8 kHz stereo AAC", {kCodecAAC, -1, 8000, 2, 16}, 16000, 1, 512, 100, "aac"},
      {"G.711 A-law", {kCodecG711A, -1, 8000, 1, 16}, 8000, 1, 160, 50, "pcm_alaw"},
      {"G.711 mu-law from stereo 16 kHz", {kCodecG711U, -1, 8000, 1, 16}, 16000, 2, 320, 50, "pcm_mulaw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EncoderFFMpeg e;
    ASSERT_EQ(e.InitAudio(c.encoder, 64000), 0);
    std::vector<std::vector<uint8_t>> packets;
    std::vector<int64_t> pts;
    Frame f;
    for (int n = 0; n < c.frames; ++n) {
      // The time stamps run in samples at the source rate: with 512 samples a frame they are 0,
      // 512, 1024 and so on.
      sound(&f, c.sourceRate, c.sourceChannels, c.frameSamples, int64_t{n} * c.frameSamples);
      sendAll(e, &f, &packets, &pts);
    }
    EXPECT_EQ(drainAll(e, &packets, &pts), kEncodeEnd);
    if (c.encoder.codec == kCodecAAC) {
      // Time stamps count the samples: one frame of 1024 each.
      for (size_t i = 1; i < pts.size(); ++i) ASSERT_EQ(pts[i] - pts[i - 1], 1024) << i;
    }
    // The length of the input, which must survive any resampling. The second row has 100 * 512 /
    // 16000 = 3.2 s, or 25600 samples at 8 kHz, which is 25 AAC frames of 1024.
    const double seconds = static_cast<double>(c.frames) * c.frameSamples / c.sourceRate;
    std::filesystem::path file;
    double probed = 0;
    if (c.encoder.codec == kCodecAAC) {
      file = scratch(std::string("out_") + std::to_string(c.encoder.sampleRate) + ".aac");
      zelmedia::writeBytes(file, adts(packets, c.encoder.sampleRate, c.encoder.channels));
      // One frame is the encoder's priming.
      const int count = std::stoi(zelmedia::probe(file, "stream=nb_read_packets", "-count_packets"));
      probed = (count - 1) * 1024.0 / c.encoder.sampleRate;
      // The tolerance is one AAC frame, 0.128 s at 8 kHz, because the last frame may be padded.
      EXPECT_NEAR(probed, seconds, 1024.0 / c.encoder.sampleRate);
    } else {
      file = scratch(c.codecName + ".wav");
      AudioInfo info = c.encoder;
      // The encoder is given 16-bit samples, but G.711 stores 8 bits for each, and the file's
      // header has to describe what is stored.
      info.bitsPerSample = 8;
      uint8_t header[44];
      ASSERT_TRUE(writeWavHeader(info, header));
      std::vector<uint8_t> body = join({}, packets);
      const auto size = static_cast<uint32_t>(body.size());
      // The sizes are known only now, so they are patched into the finished header. The data size
      // is at offset 40, and the RIFF size at offset 4 is the file length less 8, so size + 36.
      // For 8000 bytes of body that is 8036. Copying the integers as they lie in memory relies on
      // a little-endian machine.
      std::memcpy(header + 40, &size, 4);
      const uint32_t riff = size + 36;
      std::memcpy(header + 4, &riff, 4);
      zelmedia::writeBytes(file, join(std::vector<uint8_t>(header, header + 44), {body}));
      probed = std::stod(zelmedia::probe(file, "format=duration", ""));
      // 0.001 s is 8 samples at 8000 Hz, so a longer tail left behind in the resampler at the
      // drain fails here.
      EXPECT_NEAR(probed, seconds, 0.001);
    }
    EXPECT_EQ(
        zelmedia::probe(file, "stream=codec_name,sample_rate,channels"),
        c.codecName + "," + std::to_string(c.encoder.sampleRate) + "," + std::to_string(c.encoder.channels) + "\n");
    EXPECT_EQ(zelmedia::runCommand("ffmpeg -v error -i " + zelmedia::quote(file) + " -f null - 2>&1"), "");
  }
}

TEST(EncoderFFMpeg, EncodersWithoutInterleavedS16Open) {
  // libmp3lame takes planar formats only, adpcm_ima_wav planar S16.
  for (int32_t codec : {kCodecMP3, kCodecAdpcmImaWav}) {
    SCOPED_TRACE(codec);
    EncoderFFMpeg e;
    ASSERT_EQ(e.InitAudio(AudioInfo{codec, -1, 16000, 1, 16}, 64000), 0);
    // sound() delivers interleaved S16, so an encoder that opened with another format has to
    // convert each frame.
    EXPECT_NE(e.Context()->sample_fmt, AV_SAMPLE_FMT_S16);
    std::vector<std::vector<uint8_t>> packets;
    Frame f;
    // 20 * 320 = 6400 samples do not divide into the 576-sample frames that MP3 uses at 16 kHz, so
    // the drain has a partly filled frame to deal with.
    for (int n = 0; n < 20; ++n) {
      sound(&f, 16000, 1, 320, int64_t{n} * 320);
      sendAll(e, &f, &packets);
    }
    EXPECT_EQ(drainAll(e, &packets), kEncodeEnd);
    EXPECT_FALSE(packets.empty());
    const EncoderParams p = e.GetParams();
    EXPECT_EQ(p.sampleRate, 16000);
    EXPECT_EQ(p.channels, 1);
    EXPECT_EQ(p.width, -1);
  }
  EncoderFFMpeg none;
  EXPECT_EQ(none.InitAudio(AudioInfo{kCodecWavWrapped, -1, 8000, 1, 16}, 64000), -1);
}

TEST(SimpleEncoder, RepackagesAndResamples) {
  // The argument is the packet length in bytes, not in samples.
  SimpleEncoder e(320);
  ASSERT_EQ(e.Init(AudioInfo{kCodecPcmPassthrough, -1, 8000, 1, 16}), 0);
  Frame f;
  sound(&f, 8000, 1, 320, 7);  // 640 bytes
  ASSERT_EQ(e.SendFrame(&f), kEncodeOk);
  // One frame at a time.
  EXPECT_EQ(e.SendFrame(&f), kEncodeAgain);
  Packet p;
  ASSERT_EQ(e.ReceivePacket(&p), kEncodeOk);
  // The frame holds 640 bytes, but the packet is cut to the 320 asked for and carries the frame's
  // first bytes and time stamp.
  EXPECT_EQ(p.packet->size, 320);
  EXPECT_EQ(p.packet->pts, 7);
  EXPECT_EQ(std::memcmp(p.packet->data, f.Data(0), 320), 0);
  // One frame gives one packet. With no frame waiting the answer is kEncodeFailed, not
  // kEncodeAgain, so a loop that receives until the result changes still ends.
  EXPECT_EQ(e.ReceivePacket(&p), kEncodeFailed);

  // Another rate and channel count: converted, and the input takes the
  // converted samples too.
  Frame stereo;
  sound(&stereo, 16000, 2, 320, 9);
  ASSERT_EQ(e.SendFrame(&stereo), kEncodeOk);
  ASSERT_EQ(e.ReceivePacket(&p), kEncodeOk);
  // 320 samples at 16 kHz become at most 160 at 8 kHz, which is 320 bytes of mono S16. The
  // resampler may hold some back, so only the bounds are checked.
  EXPECT_GT(p.packet->size, 0);
  EXPECT_LE(p.packet->size, 320);
  EXPECT_EQ(p.packet->pts, 9);
  // The caller's frame is rewritten in place. It is 8 kHz mono from here on and cannot be sent
  // again as the original stereo sound.
  EXPECT_EQ(stereo.SampleRate(), 8000);
  EXPECT_EQ(stereo.Channels(), 1);
  EXPECT_EQ(stereo.LineSize(0), p.packet->size);

  EXPECT_EQ(e.SendDrain(), 0);
  // After the drain an empty encoder answers kEncodeEnd, where the same call gave kEncodeFailed
  // before it.
  EXPECT_EQ(e.ReceivePacket(&p), kEncodeEnd);
  int size = 5;
  EXPECT_EQ(e.GetExtraData(&size), nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(e.GetParams().sampleRate, 8000);

  // Without a frame length the packet is the whole frame.
  SimpleEncoder whole(0);
  whole.Init(AudioInfo{kCodecPcmPassthrough, -1, 8000, 1, 16});
  sound(&f, 8000, 1, 320, 0);
  ASSERT_EQ(whole.SendFrame(&f), kEncodeOk);
  ASSERT_EQ(whole.ReceivePacket(&p), kEncodeOk);
  EXPECT_EQ(p.packet->size, 640);
  // The frame before it has been taken out already, so the refusal is about the null pointer and
  // not about a busy encoder.
  EXPECT_EQ(whole.SendFrame(nullptr), kEncodeFailed);
}

}  // namespace
}  // namespace vmedia::codec
