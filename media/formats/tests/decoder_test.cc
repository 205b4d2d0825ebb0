// DecoderFFMpeg against ffmpeg's own decode of the same fixtures: pictures
// by framemd5 (the same libavcodec, so bit-exact) and sound by its s16le
// output.
#include <gtest/gtest.h>

#include "codec_fixtures.h"
#include "media/formats/codec_id.h"
#include "media/formats/decoder_ffmpeg.h"

namespace vmedia::codec {
namespace {

using zelmedia::codecDir;
using zelmedia::fixtureDir;

// formats gets an entry for each frame of either kind; md5s is filled for video only, and pcm,
// rates and channels for audio only.
struct Decoded {
  std::vector<std::string> md5s;
  std::vector<uint8_t> pcm;
  int last = 0;  // the result that ended the drain
  std::vector<int> rates, channels, formats;
};

// Receives until the result is anything but kDecodeOk and keeps that result in out->last, where
// the caller tells "needs more input" from "drained" or "failed".
void takeFrames(DecoderFFMpeg& d, Frame& f, Decoded* out, bool video) {
  int rc;
  while ((rc = d.ReceiveFrame(&f)) == kDecodeOk) {
    out->formats.push_back(f.format);
    if (video) {
      out->md5s.push_back(zelmedia::pictureMd5(f.avFrame));
    } else {
      out->rates.push_back(f.SampleRate());
      out->channels.push_back(f.Channels());
      // The samples are interleaved, so plane 0 holds all channels, and LineSize(0) is its length
      // in bytes.
      out->pcm.insert(out->pcm.end(), f.Data(0), f.Data(0) + f.LineSize(0));
    }
  }
  out->last = rc;
}

// Feeds one unit at a time, empties the decoder after each, then drains it. The decoder is left
// drained, so it needs a Flush() before it can be used again.
Decoded decodeAll(DecoderFFMpeg& d, const std::vector<std::vector<uint8_t>>& units, bool video) {
  Decoded out;
  Frame f;
  int64_t pts = 0;
  for (const auto& u : units) {
    // The descriptor points into u, which stays alive until the decoder has taken the packet. The
    // time stamps just count the units: 0, 1, 2 and so on.
    PacketDesc p{u.data(), static_cast<int32_t>(u.size()), pts++};
    // kDecodeAgain means the packet was not taken: frames are pulled to make room and the same
    // packet is offered again.
    int rc;
    while ((rc = d.SendPacket(&p)) == kDecodeAgain) takeFrames(d, f, &out, video);
    EXPECT_EQ(rc, kDecodeOk);
    takeFrames(d, f, &out, video);
    // Before the drain the decoder may stop only because it wants more input; a decode error or an
    // early end shows at the unit that caused it.
    EXPECT_EQ(out.last, kDecodeAgain);
  }
  // Pictures held back for reordering or by decoder threads come out only after this call.
  EXPECT_EQ(d.SendDrain(), kDecodeOk);
  takeFrames(d, f, &out, video);
  return out;
}

TEST(DecoderFFMpeg, VideoEqualsFrameMd5) {
  ASSERT_FALSE(fixtureDir().empty());
  struct Case {
    std::filesystem::path file;
    int32_t codec;
    AVCodecID id;
  } cases[] = {
      {fixtureDir() / "h264_1080p_bf2.h264", kCodecH264, AV_CODEC_ID_H264},
      {fixtureDir() / "hevc_320x240_25.h265", kCodecH265, AV_CODEC_ID_HEVC},
      {fixtureDir() / "mjpeg_320x240.mjpeg", kCodecMJPEG, AV_CODEC_ID_MJPEG},
      // No 4:2:0 entry on offer: the chooser falls back to the software format.
      {codecDir() / "mjpeg_422.mjpeg", kCodecMJPEG, AV_CODEC_ID_MJPEG},
      {fixtureDir() / "h264_320x240_422.h264", kCodecH264, AV_CODEC_ID_H264},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    DecoderFFMpeg d;
    // No size and no parameter sets are given, so both must come from the stream itself.
    ASSERT_EQ(d.OpenVideo(VideoInfo{c.codec, 0, 0, 25}, nullptr, 2), 0);
    const Decoded got = decodeAll(d, zelmedia::accessUnits(c.file, c.id), true);
    const std::vector<std::string> want = zelmedia::frameMd5s("-i " + zelmedia::quote(c.file));
    // frameMd5s() discards ffmpeg's error text, so a failed command looks like an empty list;
    // without this line two empty lists would compare equal.
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(got.md5s, want);
    EXPECT_EQ(got.last, kDecodeEnd);
    EXPECT_EQ(d.Pending(), 0);
    EXPECT_EQ(d.ReceiveFrame(nullptr), kDecodeFailed);
  }
}

TEST(DecoderFFMpeg, AFlushedDecoderDecodesAgainAfterItsDrain) {
  // A seek flushes a decoder that may already have drained; the stream
  // then decodes from its start as it did the first time.
  const std::filesystem::path file = fixtureDir() / "hevc_320x240_25.h265";
  const auto units = zelmedia::accessUnits(file, AV_CODEC_ID_HEVC);
  DecoderFFMpeg d;
  ASSERT_EQ(d.OpenVideo(VideoInfo{kCodecH265, 0, 0, 25}, nullptr, 1), 0);
  const Decoded first = decodeAll(d, units, true);
  ASSERT_EQ(first.last, kDecodeEnd);
  // A drained libavcodec decoder takes no new packets until its buffers are flushed, so the second
  // pass depends on this call.
  EXPECT_EQ(d.Flush(), 0);
  EXPECT_EQ(d.Pending(), 0);
  const Decoded again = decodeAll(d, units, true);
  EXPECT_EQ(again.last, kDecodeEnd);
  EXPECT_EQ(again.md5s, first.md5s);
}

TEST(DecoderFFMpeg, AudioEqualsFfmpegS16) {
  ASSERT_FALSE(fixtureDir().empty());
  // rate and channels are what the frames must report. They are listed apart from info because the
  // A-law row leaves both at 0 there and still expects 8000 and 1.
  struct Case {
    std::filesystem::path file;
    AudioInfo info;
    std::string ffmpegInput;  // before -i
    int rate, channels;
  } cases[] = {
      // Planar float out of the AAC decoder comes out interleaved S16.
      {fixtureDir() / "aac_48k_stereo.aac", {kCodecAAC, -1, 48000, 2, 16}, "", 48000, 2},
      {fixtureDir() / "aac_16k_mono.aac", {kCodecAAC, -1, 16000, 1, 16}, "", 16000, 1},
      {codecDir() / "aac_48k_5ch.aac", {kCodecAAC, -1, 48000, 5, 16}, "", 48000, 5},
      {fixtureDir() / "g711a_8k.alaw", {kCodecG711A, -1, 0, 0, 0}, "-f alaw -ar 8000 -ac 1", 8000, 1},
      {codecDir() / "g711u_8k.ulaw", {kCodecG711U, -1, 8000, 1, 8}, "-f mulaw -ar 8000 -ac 1", 8000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    std::vector<std::vector<uint8_t>> units;
    if (c.info.codec == kCodecAAC) {
      units = zelmedia::accessUnits(c.file, AV_CODEC_ID_AAC);
    } else {
      const std::vector<uint8_t> all = zelmedia::readBytes(c.file);
      // G.711 uses one byte per sample, so it can be cut anywhere. A piece of 320 bytes is 40 ms
      // of mono at 8000 Hz, and the last piece may be shorter.
      for (size_t at = 0; at < all.size(); at += 320) {
        units.emplace_back(all.begin() + static_cast<long>(at),
                           all.begin() + static_cast<long>(std::min(all.size(), at + 320)));
      }
    }
    DecoderFFMpeg d;
    ASSERT_EQ(d.OpenAudio(c.info), 0);
    const Decoded got = decodeAll(d, units, false);
    // Raw G.711 has no header, so its format, rate and channel count must stand before -i.
    const std::string want = zelmedia::runCommand("ffmpeg -nostdin -v error " + c.ffmpegInput + " -i " +
                                                  zelmedia::quote(c.file) + " -f s16le - 2>/dev/null");
    ASSERT_FALSE(want.empty());
    // Comparing to a bool keeps googletest from printing both byte strings on a mismatch; the
    // message gives their sizes instead.
    EXPECT_EQ(std::string(got.pcm.begin(), got.pcm.end()) == want, true)
        << got.pcm.size() << " bytes against " << want.size();
    EXPECT_EQ(got.last, kDecodeEnd);
    for (size_t i = 0; i < got.rates.size(); ++i) {
      // 20 is the Frame format number for interleaved S16.
      ASSERT_EQ(got.formats[i], 20);
      ASSERT_EQ(got.rates[i], c.rate);
      ASSERT_EQ(got.channels[i], c.channels);
    }
  }
}

TEST(DecoderFFMpeg, OpenRules) {
  // A rate and channel count of 0 are filled in by codec: A-law becomes 8000 Hz mono and mu-law
  // 16000 Hz mono. Given values are kept, as in the 16000 Hz stereo row.
  struct Case {
    AudioInfo info;
    int result, rate, channels;
  } audio[] = {
      {{kCodecG711A, -1, 0, 0, 0}, 0, 8000, 1},
      {{kCodecG711U, -1, 0, 0, 0}, 0, 16000, 1},
      {{kCodecG711A, -1, 16000, 2, 8}, 0, 16000, 2},
      // No decoder name and no FFmpeg decoder.
      {{kCodecWavWrapped, -1, 8000, 1, 16}, -1, 0, 0},
  };
  for (const Case& c : audio) {
    SCOPED_TRACE(c.info.codec);
    DecoderFFMpeg d;
    ASSERT_EQ(d.OpenAudio(c.info), c.result);
    if (c.result != 0) {
      EXPECT_EQ(d.Context(), nullptr);
      const uint8_t byte = 0;
      PacketDesc p{&byte, 1, 0};
      EXPECT_EQ(d.SendPacket(&p), kDecodeFailed);
      Frame f;
      EXPECT_EQ(d.ReceiveFrame(&f), kDecodeFailed);
      // Draining a decoder that did not open still answers kDecodeOk, so a caller learns of the
      // failure from SendPacket or ReceiveFrame.
      EXPECT_EQ(d.SendDrain(), kDecodeOk);
      continue;
    }
    EXPECT_EQ(d.Context()->sample_rate, c.rate);
    EXPECT_EQ(d.Context()->ch_layout.nb_channels, c.channels);
  }

  // Extradata: VPS only for H.265.
  ParameterSets sets;
  // The sets hold the bytes 1 to 9 with no repeats, so a wrong order or a missing set is visible.
  // H.265 gets 3 + 4 + 2 = 9 bytes; H.264 leaves out the first three and gets 6.
  sets.vpsLength = 3;
  sets.spsLength = 4;
  sets.ppsLength = 2;
  const uint8_t vps[] = {1, 2, 3}, sps[] = {4, 5, 6, 7}, pps[] = {8, 9};
  std::copy(std::begin(vps), std::end(vps), sets.vps);
  std::copy(std::begin(sps), std::end(sps), sets.sps);
  std::copy(std::begin(pps), std::end(pps), sets.pps);
  struct VCase {
    int32_t codec;
    std::vector<uint8_t> extradata;
  } video[] = {{kCodecH265, {1, 2, 3, 4, 5, 6, 7, 8, 9}}, {kCodecH264, {4, 5, 6, 7, 8, 9}}};
  for (const VCase& c : video) {
    DecoderFFMpeg d;
    ASSERT_EQ(d.OpenVideo(VideoInfo{c.codec, 320, 240, 25}, &sets, 0), 0);
    const AVCodecContext* ctx = d.Context();
    EXPECT_EQ(std::vector<uint8_t>(ctx->extradata, ctx->extradata + ctx->extradata_size), c.extradata);
    EXPECT_EQ(ctx->width, 320);
    // Nothing is sent for an empty packet.
    PacketDesc empty{sets.sps, 0, 0};
    EXPECT_EQ(d.SendPacket(&empty), kDecodeOk);
    // A null packet would start a drain if it reached avcodec_send_packet. Here it is accepted and
    // dropped, which is why ReceiveFrame below says kDecodeAgain and not kDecodeEnd.
    EXPECT_EQ(d.SendPacket(nullptr), kDecodeOk);
    EXPECT_EQ(d.Pending(), 0);
    Frame f;
    EXPECT_EQ(d.ReceiveFrame(&f), kDecodeAgain);
  }
}

TEST(DecoderFFMpeg, PixelFormatChooser) {
  // A 4:2:0 format wins wherever it stands in the list; otherwise the first software format is
  // taken. A list of hardware formats alone, or an empty one, gives AV_PIX_FMT_NONE.
  struct Case {
    std::vector<AVPixelFormat> offered;
    AVPixelFormat chosen;
  } cases[] = {
      {{AV_PIX_FMT_YUV420P}, AV_PIX_FMT_YUV420P},
      {{AV_PIX_FMT_VAAPI, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV422P}, AV_PIX_FMT_YUVJ420P},
      // What the MJPEG decoder offers for a 4:2:2 picture.
      {{AV_PIX_FMT_CUDA, AV_PIX_FMT_VAAPI, AV_PIX_FMT_YUVJ422P}, AV_PIX_FMT_YUVJ422P},
      {{AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_VAAPI}, AV_PIX_FMT_YUV422P10LE},
      {{AV_PIX_FMT_VAAPI, AV_PIX_FMT_CUDA}, AV_PIX_FMT_NONE},
      {{}, AV_PIX_FMT_NONE},
  };
  // Copied, not referenced, because the terminator is appended to the list. The chooser gets no
  // length and relies on AV_PIX_FMT_NONE to find the end, as libavcodec's format lists do.
  for (Case c : cases) {
    c.offered.push_back(AV_PIX_FMT_NONE);
    EXPECT_EQ(choosePixelFormat(c.offered.data()), c.chosen);
  }
  EXPECT_EQ(choosePixelFormat(nullptr), AV_PIX_FMT_NONE);
}

}  // namespace
}  // namespace vmedia::codec
