// The RTP packetiser: its byte layout (interleaved header, RTP header,
// FU-A fragments, markers, tracks) and round trips of G.711, H.264 and H.265
// through our RTP depacketiser.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "media/formats/bitstream.h"
#include "media/formats/codec_id.h"
#include "media/formats/rtp_stream_demux.h"
#include "media/formats/rtp_stream_mux.h"
#include "mux_support.h"

namespace vmedia::player {
namespace {

using namespace test;           // NOLINT
using namespace vmedia::codec;  // NOLINT

struct Packet {
  uint8_t channel;
  bool marker;
  int payloadType;
  uint16_t sequence;
  uint32_t timestamp;
  uint32_t ssrc;
  std::vector<uint8_t> bytes;  // the whole interleaved frame
};

std::vector<Packet> parse(const std::vector<uint8_t>& stream) {
  std::vector<Packet> out;
  for (size_t at = 0; at + 16 <= stream.size();) {
    EXPECT_EQ(stream[at], '$');
    const size_t length = static_cast<size_t>(stream[at + 2] << 8 | stream[at + 3]);
    const uint8_t* p = &stream[at + 4];
    out.push_back({stream[at + 1], (p[1] & 0x80) != 0, p[1] & 0x7F, static_cast<uint16_t>(p[2] << 8 | p[3]),
                   static_cast<uint32_t>(p[4] << 24 | p[5] << 16 | p[6] << 8 | p[7]),
                   static_cast<uint32_t>(p[8] << 24 | p[9] << 16 | p[10] << 8 | p[11]),
                   std::vector<uint8_t>(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                        stream.begin() + static_cast<std::ptrdiff_t>(at + 4 + length))});
    at += 4 + length;
  }
  return out;
}

// Runs an RTP muxer over what is queued and returns the sink's bytes.
std::vector<uint8_t> packetise(Source* s, int sinkBytes = 1 << 22) {
  RecordingMuxListener listener;
  RTPStreamMux mux(&listener);
  mux.SetInputQueues(s->video.get(), s->audio.get());
  mux.ConfigureMedia(s->info);
  SystemBuffer sink;
  EXPECT_TRUE(sink.Allocate(sinkBytes));
  mux.SetSink(&sink);
  mux.inputEnded = true;
  std::ostringstream out;
  for (int guard = 0; guard < 100000; ++guard) {
    const int result = mux.Process();
    drainSink(&sink, &out);
    if (result == Mux::kFinished) break;
  }
  EXPECT_EQ(listener.finished, std::vector<int>{0});
  const std::string bytes = out.str();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

MediaInfo media(int32_t video, int32_t audio) {
  MediaInfo m;
  m.videoCodec = video;
  m.audio.codec = audio;
  return m;
}

TEST(RTPPacker, PacketLayoutsFollowTheInterleavedForm) {
  // A 160-byte G.711 frame: one 176-byte write.
  Source g;
  std::vector<uint8_t> alaw(160, 0xD5);
  g.audio->SetClockRate(8000);
  pushFrame(g.audio.get(), 0, 0, -1, alaw);
  g.info = media(-1, kCodecG711A);
  std::vector<uint8_t> bytes = packetise(&g);
  ASSERT_EQ(bytes.size(), 176u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<uint8_t>{0x24, 0, 0, 0xAC}));
  std::vector<Packet> p = parse(bytes);
  EXPECT_TRUE(p[0].marker);
  EXPECT_EQ(p[0].payloadType, 101);
  EXPECT_EQ(p[0].sequence, 0);
  EXPECT_EQ(p[0].timestamp, 90000u);  // 8000 x 90000 / 8000
  EXPECT_EQ(p[0].ssrc, 110u);

  // An SPS of its own, then a 3000-byte IDR slice: one packet without
  // marker, then three FU-A packets of 1456, 1456 and the rest.
  Source v;
  const std::vector<uint8_t> sps = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80};
  std::vector<uint8_t> idr(4 + 3000, 0x11);
  idr[0] = idr[1] = idr[2] = 0;
  idr[3] = 1;
  idr[4] = 0x65;
  pushFrame(v.video.get(), kParamFrame | ESBufferFrame::kKeyFrame, 0, 0, sps);
  pushFrame(v.video.get(), ESBufferFrame::kKeyFrame, 0, 0, idr);
  v.info = media(kCodecH264, -1);
  const std::vector<uint8_t> vb = packetise(&v);
  p = parse(vb);
  ASSERT_EQ(p.size(), 4u) << vb.size();
  EXPECT_FALSE(p[0].marker);
  EXPECT_EQ(p[0].bytes.size(), 16u + sps.size() - 4);
  const size_t sizes[] = {1456, 1456, 16 + 2 + 2999 - 2 * 1438};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Packet& f = p[static_cast<size_t>(i) + 1];
    EXPECT_EQ(f.bytes.size(), sizes[i]);
    EXPECT_EQ(f.bytes[16], 0x60 | 28);                                // FU indicator: NRI of the IDR, type 28
    EXPECT_EQ(f.bytes[17], (i == 0 ? 0x80 : i == 2 ? 0x40 : 0) | 5);  // start, end, type
    EXPECT_EQ(f.marker, i == 2);
    EXPECT_EQ(f.sequence, i + 1);
    EXPECT_EQ(f.ssrc, 120u);
    EXPECT_EQ(f.payloadType, 96);
  }

  // Two tracks: their own numbers and SSRCs, both on channel 0.
  Source both;
  pushFrame(both.video.get(), ESBufferFrame::kKeyFrame, 0, 0, idr);
  pushFrame(both.audio.get(), 0, 0, -1, alaw);
  pushFrame(both.audio.get(), 0, 1800, -1, alaw);
  pushFrame(both.video.get(), 0, 3600, 3600, idr);
  both.info = media(kCodecH264, kCodecG711A);
  std::map<uint32_t, std::vector<uint16_t>> sequences;
  for (const Packet& q : parse(packetise(&both))) {
    EXPECT_EQ(q.channel, 0);
    sequences[q.ssrc].push_back(q.sequence);
  }
  EXPECT_EQ(sequences[110], (std::vector<uint16_t>{0, 1}));
  EXPECT_EQ(sequences[120], (std::vector<uint16_t>{0, 1, 2, 3, 4, 5}));
}

// One access unit of an Annex B stream: its NAL units.
using AccessUnit = std::vector<std::vector<uint8_t>>;

std::vector<AccessUnit> accessUnits(const std::vector<uint8_t>& annexB, bool h265) {
  std::vector<AccessUnit> out(1);
  for (auto& n : nals(annexB)) {
    const int type = h265 ? (n[0] >> 1) & 0x3F : n[0] & 0x1F;
    const bool vcl = h265 ? type < 32 : type >= 1 && type <= 5;
    out.back().push_back(std::move(n));
    if (vcl) out.emplace_back();
  }
  out.pop_back();
  return out;
}

// The depacketiser's frames of one channel for an interleaved stream that
// starts with the channel's description.
std::vector<std::pair<int64_t, std::vector<uint8_t>>> depacketise(const std::vector<uint8_t>& describe,
                                                                  const std::vector<uint8_t>& packets, bool video) {
  std::vector<uint8_t> stream = {'@', 0, static_cast<uint8_t>(describe.size() >> 8),
                                 static_cast<uint8_t>(describe.size())};
  stream.insert(stream.end(), describe.begin(), describe.end());
  stream.insert(stream.end(), packets.begin(), packets.end());
  Source s;
  demux::RTPStreamDemux demuxer(nullptr);
  runDemux(&demuxer, stream, s.video.get(), s.audio.get());
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> frames;
  ESBufferQueue* q = video ? s.video.get() : s.audio.get();
  ESBufferFrame f;
  std::vector<uint8_t> pending;  // parameter frames go with the picture after them
  while (q->PeekFrontInfo(&f) >= 0) {
    const bool media = f.Kind() == ESBufferFrame::kKindMedia;
    if ((media || (video && f.Kind() == ESBufferFrame::kKindParameterSet)) && q->FrontLength() > 0) {
      pending.insert(pending.end(), q->FrontData(), q->FrontData() + q->FrontLength());
      if (media) {
        // The H.265 depacketiser gives the units before a picture as a frame
        // of their own with the picture's time: one access unit.
        if (video && !frames.empty() && frames.back().first == f.pts) {
          frames.back().second.insert(frames.back().second.end(), pending.begin(), pending.end());
        } else {
          frames.emplace_back(f.pts, std::move(pending));
        }
        pending.clear();
      }
    }
    q->PopFront();
  }
  return frames;
}

TEST(RTPPacker, FramesReadBackThroughTheDepacketiserWithIncreasingTimes) {
  ASSERT_FALSE(zelmedia::fixtureDir().empty());
  for (int64_t firstPts : {0LL, 900000LL}) {
    SCOPED_TRACE(firstPts);
    // G.711: 20 ms frames at the 8000 Hz clock.
    {
      const std::vector<uint8_t> alaw = zelmedia::readBytes(zelmedia::fixtureDir() / "g711a_8k.alaw");
      Source s;
      s.audio->SetClockRate(8000);
      std::vector<std::vector<uint8_t>> sent;
      for (size_t at = 0; at + 160 <= alaw.size(); at += 160) {
        sent.emplace_back(alaw.begin() + static_cast<std::ptrdiff_t>(at),
                          alaw.begin() + static_cast<std::ptrdiff_t>(at + 160));
        pushFrame(s.audio.get(), 0, firstPts / 90 * 8 + static_cast<int64_t>(at), -1, sent.back());
      }
      s.info = media(-1, kCodecG711A);
      // Channel 0: audio on interleave 0, A-law, 8000 Hz, 8 bits, mono.
      const auto frames = depacketise({0, 0, 1, 0, kCodecG711A, 11, 8, 1}, packetise(&s), false);
      ASSERT_EQ(frames.size(), sent.size());
      std::printf("G.711 first pts %lld: %zu frames read back, times %lld .. %lld\n", static_cast<long long>(firstPts),
                  frames.size(), static_cast<long long>(frames.front().first),
                  static_cast<long long>(frames.back().first));
      for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].second, sent[i]) << i;
        if (i > 0) {
          EXPECT_GT(frames[i].first, frames[i - 1].first) << i;
        }
      }
    }
    for (const auto& [file, codec] :
         {std::pair{"h264_320x240_25.h264", kCodecH264}, {"hevc_320x240_25.h265", kCodecH265}}) {
      SCOPED_TRACE(file);
      const bool h265 = codec == kCodecH265;
      const std::vector<AccessUnit> units = accessUnits(zelmedia::readBytes(zelmedia::fixtureDir() / file), h265);
      ASSERT_GT(units.size(), 5u);
      Source s;
      // One frame per NAL unit, as a device's encoder gives them: parameter
      // sets as configuration frames, slices as media frames.
      for (size_t i = 0; i < units.size(); ++i) {
        const int64_t pts = firstPts + static_cast<int64_t>(i) * 3600;
        for (const auto& nal : units[i]) {
          std::vector<uint8_t> bytes = {0, 0, 0, 1};
          bytes.insert(bytes.end(), nal.begin(), nal.end());
          const int type = h265 ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
          const bool vcl = h265 ? type < 32 : type >= 1 && type <= 5;
          const bool key = isKeyFrame(bytes.data(), static_cast<int>(bytes.size()), codec) || (!vcl && i % 4 == 0);
          pushFrame(s.video.get(), (vcl ? 0u : kParamFrame) | (key ? ESBufferFrame::kKeyFrame : 0u), pts, pts, bytes);
        }
      }
      s.info = media(codec, -1);
      const auto frames = depacketise({0, 0, 2, 0, static_cast<uint8_t>(codec)}, packetise(&s), true);
      ASSERT_EQ(frames.size(), units.size());
      std::printf("%s first pts %lld: %zu frames read back, times %lld .. %lld\n", file,
                  static_cast<long long>(firstPts), frames.size(), static_cast<long long>(frames.front().first),
                  static_cast<long long>(frames.back().first));
      for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(nals(frames[i].second), units[i]) << i;
        if (i > 0) {
          EXPECT_GT(frames[i].first, frames[i - 1].first) << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vmedia::player
