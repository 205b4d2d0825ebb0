// The RTP demultiplexer over interleaved streams made by an independent
// packetiser (rtp_fixture.py) and by hand: H.264 and H.265 frames, losses,
// padding, extensions, sequence wrap, aggregation packets, AAC AU headers,
// descriptions, and hostile packets.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "media/formats/bitstream.h"
#include "media/formats/codec_id.h"
#include "media/formats/rtp_demuxer.h"
#include "rtp_support.h"
#include "tests/support/test_support.h"

namespace vmedia::demux {
namespace {

using namespace test;           // NOLINT
using namespace vmedia::codec;  // NOLINT

// Gives back whatever the script printed, which the fragment-loss cases later parse as a number.
// Both paths are quoted but args goes into the command line as it stands, so one string can carry
// several options, and a path with spaces must not be put there.
std::string tool(const std::filesystem::path& src, const std::filesystem::path& out, const std::string& args) {
  return zelmedia::runCommand(std::string("/usr/bin/python3 ") + ZEL_RTP_FIXTURE_TOOL + " " + zelmedia::quote(src) +
                              " " + zelmedia::quote(out) + " " + args);
}

// What one video channel delivered: frames holds everything but control frames, and nals the same
// data cut into single units. lossAtNal is an index into nals and means something only when losses
// is above 0; with several losses it keeps the last one.
struct VideoResult {
  std::vector<std::vector<uint8_t>> nals;
  std::vector<Frame> frames;
  int losses = 0;
  size_t lossAtNal = 0;
};

// Feeds the whole file with the end flag set, so the last frame is released too, then sorts the
// queue of key 1. The keys in RtpRun are the channel number on the wire plus one, so key 1 is wire
// channel 0.
VideoResult depacketise(const std::filesystem::path& file, zeltest::Split split = zeltest::Split::kWhole) {
  RtpRun run;
  run.Feed(zelmedia::readBytes(file), /*end=*/true, split);
  EXPECT_EQ(run.listener.Ends(), 1);
  VideoResult r;
  for (const Frame& f : run.video[1]) {
    if (f.kind == ESBufferFrame::kKindControl) {
      if (f.Has(ESBufferFrame::kDropped)) {
        ++r.losses;
        // The number of units collected so far is also the index of the missing one: with units 0
        // to 6 delivered before the mark, nals.size() is 7, and unit 7 of the source is the one
        // lost.
        r.lossAtNal = r.nals.size();
      }
      continue;
    }
    r.frames.push_back(f);
    for (auto& n : nalUnits(f.bytes)) r.nals.push_back(std::move(n));
  }
  return r;
}

// H.264 keeps the type in the low five bits of the first byte, so 0x65 gives 5. H.265 keeps it in
// the six bits below the top one, so 0x26 gives 19. The unit must not be empty, since nal[0] is
// read unchecked.
int nalType(const std::vector<uint8_t>& nal, int32_t codec) {
  return codec == kCodecH264 ? nal[0] & 0x1F : (nal[0] >> 1) & 0x3F;
}

// Each case packetises a source file, works out which of its NAL units should survive, and
// compares that list with the demuxer's output under every way of splitting the input.
TEST(RTPStreamDemux, IndependentPacketiserStreamsGiveTheSourceNalUnits) {
  struct Case {
    const char* source;
    int32_t codec;
    std::string args;
    bool dropsParameterSets;  // sent as STAP-A
    // Losing one fragment from the middle costs the whole NAL unit, because the pieces that did
    // arrive cannot be joined into a valid one.
    bool dropsFragment;
  };
  const Case cases[] = {
      {"h264_320x240_25.h264", kCodecH264, "--codec h264", false, false},
      {"h264_320x240_25.h264", kCodecH264, "--codec h264 --seq 65533 --mtu 500", false, false},
      {"h264_320x240_25.h264", kCodecH264, "--codec h264 --drop-fu-middle 3", false, true},
      {"h264_320x240_25.h264", kCodecH264, "--codec h264 --stap-a", true, false},
      {"hevc_320x240_25.h265", kCodecH265, "--codec h265 --seq 65000", false, false},
      {"hevc_320x240_25.h265", kCodecH265, "--codec h265 --drop-fu-middle 2 --mtu 700", false, true},
  };
  const std::filesystem::path dir = zelmedia::fixtureDir();
  ASSERT_FALSE(dir.empty());
  zeltest::ScopedTempDir temp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto source = dir / c.source;
    const auto stream = temp.path() / "stream.rtp";
    const std::string printed = tool(source, stream, c.args);
    std::vector<std::vector<uint8_t>> want = nalUnits(zelmedia::readBytes(source));
    // Without a minimum here, an unreadable source would give an empty list, and an empty result
    // would then match it.
    ASSERT_GT(want.size(), 10u);
    size_t dropped = 0;
    if (c.dropsFragment) {
      // For these cases the tool prints the index, in source order, of the unit whose fragment it
      // left out. The same index removes that unit from the expected list and is later compared
      // with the position of the loss mark. std::stoul throws if no number was printed.
      dropped = std::stoul(printed);
      want.erase(want.begin() + static_cast<std::ptrdiff_t>(dropped));
    }
    if (c.dropsParameterSets) {
      // Types 7 and 8 are the H.264 sequence and picture parameter sets. The numbers hold for
      // H.264 only, as in H.265 they belong to slices, so an H.265 case must not set this flag
      // without changing the test.
      std::erase_if(want, [&](const auto& n) { return nalType(n, c.codec) == 7 || nalType(n, c.codec) == 8; });
    }
    // Where the input is cut must not show in the result, so every split is held to the same
    // expected list.
    for (const zeltest::Split split : zeltest::kSplits) {
      SCOPED_TRACE(zeltest::splitName(split));
      zeltest::LogCapture logs;
      const VideoResult got = depacketise(stream, split);
      EXPECT_EQ(got.nals, want);
      // A refused STAP-A packet is not a loss: its sequence number did arrive, so there is no gap
      // and no mark. It shows up only in the log, which is checked below.
      EXPECT_EQ(got.losses, c.dropsFragment ? 1 : 0);
      if (c.dropsFragment) {
        EXPECT_EQ(got.lossAtNal, dropped);
      }
      if (c.dropsParameterSets) {
        EXPECT_GE(logs.Count("parse rtp playload failed"), 1);
      } else {
        EXPECT_EQ(logs.Count("parse rtp playload failed"), 0);
      }
      // Pictures are stamped per access unit, random-access pictures are keys
      // and parameter sets travel as parameter frames.
      int64_t lastPts = -1;
      for (const Frame& f : got.frames) {
        // The first unit stands for the whole frame, which works because parameter sets and
        // pictures are delivered in separate frames.
        const int type = nalType(nalUnits(f.bytes)[0], c.codec);
        // H.264 types 6 to 9 are SEI, SPS, PPS and the access unit delimiter; H.265 types 32 to 34
        // are VPS, SPS and PPS.
        const bool parameters = c.codec == kCodecH264 ? type >= 6 && type <= 9 : type >= 32 && type <= 34;
        EXPECT_EQ(f.kind, parameters ? ESBufferFrame::kKindParameterSet : ESBufferFrame::kKindMedia);
        // Type 5 is the H.264 IDR slice. The H.265 range 16 to 21 covers BLA, IDR and CRA
        // pictures, all of them points where decoding can start.
        const bool key = c.codec == kCodecH264 ? type == 5 : type >= 16 && type <= 21;
        if (!parameters) {
          EXPECT_EQ(f.Has(ESBufferFrame::kKeyFrame), key) << type;
        }
        // At 25 pictures a second, one picture lasts 90000 / 25 = 3600 ticks.
        EXPECT_EQ(f.pts % 3600, 0);
        // Equal times are allowed because a parameter frame shares the time of its picture.
        // Starting lastPts at -1 lets a first time of 0 pass.
        EXPECT_GE(f.pts, lastPts);
        lastPts = f.pts;
      }
    }
  }
}

// The stream without padding or extensions is the yardstick: the other three must give the same
// bytes, times and kinds, and differ only in the marks and wall-clock time taken from the
// extension.
TEST(RTPStreamDemux, PaddingAndExtensionsLeaveTheFramesAlone) {
  const std::filesystem::path dir = zelmedia::fixtureDir();
  ASSERT_FALSE(dir.empty());
  zeltest::ScopedTempDir temp;
  const auto source = dir / "h264_320x240_25.h264";
  tool(source, temp.path() / "plain.rtp", "--codec h264");
  tool(source, temp.path() / "padded.rtp", "--codec h264 --pad 7");
  tool(source, temp.path() / "utc.rtp", "--codec h264 --pad 1 --ext utc --utc-ms 1700000000123");
  tool(source, temp.path() / "elements.rtp", "--codec h264 --ext elements --utc-ms 1700000000123");
  const VideoResult plain = depacketise(temp.path() / "plain.rtp");
  ASSERT_GT(plain.frames.size(), 12u);
  struct Case {
    const char* file;
    bool utc;
    int64_t firstUtc;
    // Milliseconds of wall-clock time per picture. A step of 0 means that only the first frame's
    // time is compared.
    int64_t step;
    bool smart;
  };
  const Case cases[] = {
      {"padded.rtp", false, -1, 0, false},
      {"utc.rtp", true, 1700000000123, 40, false},
      // Whole seconds, and the smart-coded mark.
      {"elements.rtp", true, 1700000000000, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const VideoResult got = depacketise(temp.path() / c.file);
    ASSERT_EQ(got.frames.size(), plain.frames.size());
    int64_t firstPts = got.frames[0].pts;
    for (size_t i = 0; i < got.frames.size(); ++i) {
      const Frame& f = got.frames[i];
      EXPECT_EQ(f.bytes, plain.frames[i].bytes);
      EXPECT_EQ(f.pts, plain.frames[i].pts);
      EXPECT_EQ(f.kind, plain.frames[i].kind);
      EXPECT_EQ(f.Has(ESBufferFrame::kAbsoluteTime), c.utc);
      EXPECT_EQ(f.Has(ESBufferFrame::kSmartCodec), c.smart);
      if (c.utc && c.step > 0) {
        // A frame two pictures after the first has pts 7200 higher, so 7200 / 3600 * 40 = 80 and
        // the expected time is 1700000000203.
        EXPECT_EQ(f.extra, c.firstUtc + (f.pts - firstPts) / 3600 * c.step);
      } else if (c.utc && i == 0) {
        EXPECT_EQ(f.extra, c.firstUtc);
      }
    }
  }
}

// One RTP packet carries one timestamp for three access units, so the demuxer has to work out the
// times of the second and third, and put an ADTS header before each unit.
TEST(RTPStreamDemux, AnAacPacketOfThreeUnitsGivesThreeAdtsFrames) {
  RtpRun run;
  std::vector<uint8_t> stream = interleaved('@', 0, aacChannel(0, 2));
  const std::vector<uint8_t> au[3] = {std::vector<uint8_t>(100, 0x11), std::vector<uint8_t>(7, 0x22),
                                      std::vector<uint8_t>(300, 0x33)};
  std::vector<uint8_t> payload = {0, 48};  // three 16-bit AU headers
  for (const auto& a : au) {
    // Each header is 13 bits of size followed by 3 bits of index, left at 0. For 300 bytes the two
    // lines give 9 and 0x60; read back, 0x0960 is 2400, and 2400 >> 3 is 300.
    payload.push_back(static_cast<uint8_t>(a.size() >> 5));
    payload.push_back(static_cast<uint8_t>(a.size() << 3));
  }
  for (const auto& a : au) payload.insert(payload.end(), a.begin(), a.end());
  const std::vector<uint8_t> packet = interleaved('$', 2, rtpPacket(101, 7, 48000, true, payload));
  stream.insert(stream.end(), packet.begin(), packet.end());
  run.Feed(stream, true);
  ASSERT_EQ(run.listener.streams.size(), 1u);
  EXPECT_EQ(run.listener.streams[0].info.audio.codec, kCodecAAC);
  EXPECT_EQ(run.listener.streams[0].info.audio.sampleRate, 48000);
  std::vector<Frame> media;
  bool described = false;
  for (const Frame& f : run.audio[1]) {
    if (f.kind == ESBufferFrame::kKindParameterSet) described = true;
    if (f.kind == ESBufferFrame::kKindMedia) media.push_back(f);
  }
  EXPECT_TRUE(described);
  ASSERT_EQ(media.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // An AAC frame holds 1024 samples and the times stay in samples, not 90 kHz ticks: 48000,
    // 49024, 50048.
    EXPECT_EQ(media[i].pts, 48000 + 1024 * i);
    // The ADTS header adds 7 bytes, and the length written in it counts the header as well, so the
    // 100-byte unit becomes a frame of 107.
    ASSERT_EQ(media[i].bytes.size(), au[i].size() + 7);
    EXPECT_EQ(adtsFrameLength(media[i].bytes.data()), static_cast<int>(au[i].size() + 7));
    EXPECT_EQ(std::vector<uint8_t>(media[i].bytes.begin() + 7, media[i].bytes.end()), au[i]);
  }
}

// Every case sends the same description, then one hostile item, then a good video packet. The
// hostile part must yield no media frame on the three described channels, and the good packet must
// still come through.
TEST(RTPStreamDemux, HostilePacketsAreDroppedAndTheStreamGoesOn) {
  // Channel 0: H.264 on interleave 0; channel 1: AAC on interleave 2;
  // channel 2: AAC with AU sizes of 0 bits.
  std::vector<uint8_t> channels = videoChannel(0, 0, kCodecH264);
  const std::vector<uint8_t> aac = aacChannel(1, 2), zeroSize = aacChannel(2, 4, 0);
  channels.insert(channels.end(), aac.begin(), aac.end());
  channels.insert(channels.end(), zeroSize.begin(), zeroSize.end());
  const std::vector<uint8_t> describe = interleaved('@', 0, channels);
  const std::vector<uint8_t> idr = {0x65, 0x88, 0x84, 0x21};
  // Called with sequence number 2, which directly follows the 1 used by the hostile video packets.
  auto goodVideo = [&](int seq) { return interleaved('$', 0, rtpPacket(96, seq, 3600, true, idr)); };
  auto aacPacket = [](int interleave, std::vector<uint8_t> payload) {
    return interleaved('$', static_cast<uint8_t>(interleave), rtpPacket(101, 1, 0, true, payload));
  };
  std::vector<uint8_t> csrcs = rtpPacket(96, 1, 0, true, {0x65, 1, 2, 3, 4, 5, 6, 7});
  csrcs[0] = 0x8F;  // 15 CSRCs, 60 bytes that are not there
  std::vector<uint8_t> extension = rtpPacket(96, 1, 0, true, {0, 1, 0, 40, 0x65, 1, 2, 3});
  extension[0] = 0x90;  // extension of 40 words
  std::vector<uint8_t> padding = rtpPacket(96, 1, 0, true, {0x65, 1, 2, 200});
  padding[0] = 0xA0;  // 200 bytes of padding in a 4-byte payload
  std::vector<uint8_t> zeroPadding = rtpPacket(96, 1, 0, true, {0x65, 1, 2, 0});
  // The last payload byte is the padding count and counts itself, so the smallest valid value is
  // 1.
  zeroPadding[0] = 0xA0;
  std::vector<uint8_t> manyChannels;
  for (int id = 0; id < 70; ++id) {
    const auto c = videoChannel(100 + id, 10 + id, kCodecH264);
    manyChannels.insert(manyChannels.end(), c.begin(), c.end());
  }
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"CSRC count 15 on a short body", interleaved('$', 0, csrcs)},
      {"extension past the end", interleaved('$', 0, extension)},
      {"padding beyond the payload", interleaved('$', 0, padding)},
      {"padding count 0", interleaved('$', 0, zeroPadding)},
      {"RTP header cut short", interleaved('$', 0, {0x80, 96, 0, 1, 0, 0})},
      {"AU size 0", aacPacket(2, {0, 16, 0, 0, 1, 2, 3})},
      {"AU headers longer than the payload", aacPacket(2, {0x10, 0, 0, 8, 1})},
      {"AU size length 0", aacPacket(4, {0, 16, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8})},
      {"65th channel",
       [&] {
         std::vector<uint8_t> b = interleaved('@', 0, manyChannels);
         // Interleave 76 belongs to the 67th entry of the list, well past the point where the
         // channel table is full.
         const auto p = interleaved('$', 10 + 66, rtpPacket(96, 1, 0, true, idr));
         b.insert(b.end(), p.begin(), p.end());
         return b;
       }()},
  };
  for (const Case& c : cases) {
    for (const zeltest::Split split : zeltest::kSplits) {
      SCOPED_TRACE(std::string(c.what) + ", " + zeltest::splitName(split));
      zeltest::LogCapture logs;
      RtpRun run;
      std::vector<uint8_t> stream = describe;
      stream.insert(stream.end(), c.bytes.begin(), c.bytes.end());
      const auto after = goodVideo(2);
      stream.insert(stream.end(), after.begin(), after.end());
      run.Feed(stream, true, split);
      std::vector<Frame> media;
      // Wire channels 0, 1 and 2 appear under keys 1, 2 and 3. Parameter and control frames are
      // left out of the count, since descriptions and gaps may add those.
      for (auto* frames : {&run.video[1], &run.audio[2], &run.audio[3]}) {
        for (const Frame& f : *frames) {
          if (f.kind == ESBufferFrame::kKindMedia) media.push_back(f);
        }
      }
      // Only the good packet after the hostile one made a frame.
      ASSERT_EQ(media.size(), 1u);
      EXPECT_EQ(nalUnits(media[0].bytes), (std::vector<std::vector<uint8_t>>{idr}));
      EXPECT_EQ(run.listener.Ends(), 1);
      if (std::string(c.what) == "65th channel") {
        EXPECT_EQ(logs.Count("channels described"), 1);
        // The three channels described first stay, so only 61 of the 70 new ones fit under the
        // limit of 64, and each accepted channel is reported once.
        EXPECT_EQ(run.listener.streams.size(), 3u + 64u - 3u);
      }
    }
  }
}

TEST(RTPDemuxer, FramingAndSequenceRules) {
  // The distance is the 16-bit difference read as a signed number. For 10 and 40000 it is 10 -
  // 40000 + 65536 = 25546, which is positive and so counts as forwards.
  EXPECT_EQ(rtpSequenceDistance(0, 65535), 1);
  EXPECT_EQ(rtpSequenceDistance(2, 65535), 3);
  EXPECT_EQ(rtpSequenceDistance(65535, 0), -1);
  EXPECT_EQ(rtpSequenceDistance(100, 100), 0);
  EXPECT_EQ(rtpSequenceDistance(10, 40000), 25546);  // forwards across the wrap

  // A length of 1501 is no frame: the search goes on one byte later, and a
  // frame is held until the byte after it shows where the next one begins.
  RtpRun run;
  std::vector<uint8_t> stream = interleaved('@', 0, videoChannel(0, 0, kCodecH264));
  const std::vector<uint8_t> bad = {'$', 0, 0x05, 0xDD};
  stream.insert(stream.end(), bad.begin(), bad.end());
  const auto packet = interleaved('$', 0, rtpPacket(96, 1, 0, true, {0x65, 0x88, 1}));
  stream.insert(stream.end(), packet.begin(), packet.end());
  // The good packet is the last thing in the input, so it stays held and the demuxer asks for
  // more. Feeding nothing with the end flag then releases it.
  EXPECT_EQ(run.Feed(stream), Demux::kWait);
  EXPECT_TRUE(run.video[1].empty() || run.video[1].back().kind == ESBufferFrame::kKindControl);
  run.Feed({}, true);
  ASSERT_FALSE(run.video[1].empty());
  EXPECT_EQ(run.video[1].back().kind, ESBufferFrame::kKindMedia);
}

// A gap right after a whole frame, met by fragments that start nothing (a
// lost FU-A start, or refused packets): the whole frame and the loss mark
// are both complete at once. The mark must not become a tail "being
// filled", which a consumer sees at the front but cannot pop: it would
// spin on it until the next frame starts.
TEST(RTPDemuxer, ALossAfterAWholeFrameIsReadyAtOnce) {
  const std::vector<uint8_t> idr = {0x65, 0x88, 0x84, 0x21};
  const std::vector<uint8_t> middle = {0x7C, 0x05, 1, 2, 3};   // FU-A, neither start nor end
  const std::vector<uint8_t> stap = {0x78, 0, 2, 0x09, 0xF0};  // STAP-A, refused
  for (const auto& after : {middle, stap}) {
    SCOPED_TRACE(after == middle ? "FU-A middle" : "STAP-A");
    RtpRun run;
    std::vector<uint8_t> stream = interleaved('@', 0, videoChannel(0, 0, kCodecH264));
    // Sequence numbers jump from 1 to 5, which makes the gap. Packet 6 is there to show where
    // packet 5 ends; it is itself still held when the queue is examined, as the end flag is never
    // given.
    for (const auto& packet : {rtpPacket(96, 1, 3600, true, idr), rtpPacket(96, 5, 7200, false, after),
                               rtpPacket(96, 6, 7200, false, middle)}) {
      const auto bytes = interleaved('$', 0, packet);
      stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    run.Feed(stream);
    const std::vector<Frame>& frames = run.video[1];
    // Exactly two entries: the complete picture and the loss mark. The fragment or STAP-A starts
    // no frame of its own.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].kind, ESBufferFrame::kKindMedia);
    EXPECT_EQ(nalUnits(frames[0].bytes), (std::vector<std::vector<uint8_t>>{idr}));
    EXPECT_EQ(frames[1].kind, ESBufferFrame::kKindControl);
    EXPECT_TRUE(frames[1].Has(ESBufferFrame::kDropped));
  }
}

// A frame is read once the next one begins: each event is followed by an
// empty frame of a kind that means nothing.
std::vector<uint8_t> event(uint8_t kind, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> bytes = interleaved('@', kind, body);
  const std::vector<uint8_t> filler = interleaved('@', 0xEE, {});
  bytes.insert(bytes.end(), filler.begin(), filler.end());
  return bytes;
}

// The listener's list only grows, so each step checks its new size as well as the last entry; a
// report too many or too few would shift all later indexes.
TEST(RTPStreamDemux, DescriptionsReportOnlyChangesAndEventsReachTheQueues) {
  RtpRun run;
  std::vector<uint8_t> list = videoChannel(0, 0, kCodecH264);
  const std::vector<uint8_t> a = aacChannel(1, 2);
  list.insert(list.end(), a.begin(), a.end());
  run.Feed(event(0, list));
  run.Feed(event(0, list));  // the same again: nothing to report
  ASSERT_EQ(run.listener.streams.size(), 2u);
  EXPECT_EQ(run.listener.streams[0].channel, 1);
  EXPECT_EQ(run.listener.streams[0].change, Demux::kAdded);
  EXPECT_EQ(run.listener.streams[1].channel, 2);
  run.Feed(event(1, list));  // kind 1 reports every channel
  ASSERT_EQ(run.listener.streams.size(), 4u);
  EXPECT_EQ(run.listener.streams[2].change, Demux::kChanged);
  std::vector<uint8_t> h265 = videoChannel(0, 0, kCodecH265);
  // This list names channel 0 alone. Only its codec change is reported: leaving channel 1 out does
  // not remove it, which takes an event of kind 2.
  run.Feed(event(0, h265));
  ASSERT_EQ(run.listener.streams.size(), 5u);
  EXPECT_EQ(run.listener.streams[4].change, Demux::kChanged);
  EXPECT_EQ(run.listener.streams[4].info.videoCodec, kCodecH265);
  // The change also travels in the video queue, with the new codec in extra, so a consumer meets
  // it in order with the frames around it.
  EXPECT_EQ(run.video[1].back().extra, kCodecH265);
  EXPECT_TRUE(run.video[1].back().Has(ESBufferFrame::kCodecChange));
  // Status of channel 0: discontinuity begins.
  run.Feed(event(4, {0, 1}));
  EXPECT_TRUE(run.video[1].back().Has(ESBufferFrame::kStatus));
  EXPECT_EQ(run.video[1].back().extra, 5);
  // The status event is for the whole channel, so its audio queue is marked as well as its video
  // queue.
  EXPECT_TRUE(run.audio[1].back().Has(ESBufferFrame::kDiscontinuityBegin));
  // The body is empty and names no channel, yet the mark arrives on the other channel's audio
  // queue.
  run.Feed(event(3, {}));
  EXPECT_TRUE(run.audio[2].back().Has(ESBufferFrame::kResetSync));
  // Channel 1 removed.
  run.Feed(event(2, {0, 1, 1}));
  ASSERT_EQ(run.listener.streams.size(), 6u);
  EXPECT_EQ(run.listener.streams[5].channel, 2);
  EXPECT_EQ(run.listener.streams[5].change, Demux::kRemoved);
  // A removal carries no stream details, so a listener must check hasInfo before it reads info.
  EXPECT_FALSE(run.listener.streams[5].hasInfo);
}

}  // namespace
}  // namespace vmedia::demux
