// The MP4 reader over ffmpeg's files, some patched into forms ffmpeg never
// writes: time stamps and key flags as ffprobe reports them (edit lists
// ignored, as the reader ignores them), the Annex B and ADTS bytes of
// ffmpeg's own bitstream filters, the input offsets asked for, and hostile
// files refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "codec_fixtures.h"
#include "foundation/result_codes.h"
#include "media/formats/bitstream.h"
#include "media/formats/codec_id.h"
#include "media/formats/mp4_reader.h"
#include "reader_support.h"
#include "tests/support/test_support.h"

namespace vmedia::demux {
namespace {

using namespace vmedia::codec;  // NOLINT: the codec names
using test::Frame;
using test::ReaderRun;
using test::runReader;
using Bytes = std::vector<uint8_t>;

struct Packet {
  int64_t pts, dts;
  bool key;
  int64_t pos;
};

std::vector<Packet> probePackets(const std::filesystem::path& file, const char* stream) {
  const std::string text = zelmedia::runCommand(
      "ffprobe -v error -ignore_editlist 1 -select_streams " + std::string(stream) +
      " -show_entries packet=pts,dts,flags,pos -of csv=p=0 " + zelmedia::quote(file) + " 2>/dev/null");
  std::vector<Packet> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string pts, dts, pos, flags;
    std::getline(f, pts, ',');
    std::getline(f, dts, ',');
    std::getline(f, pos, ',');
    std::getline(f, flags, ',');
    out.push_back({std::stoll(pts), std::stoll(dts), !flags.empty() && flags[0] == 'K', std::stoll(pos)});
  }
  return out;
}

int64_t timescaleOf(const std::filesystem::path& file, const char* stream) {
  const std::string tb = zelmedia::probe(file, "stream=time_base", std::string("-select_streams ") + stream);
  return std::stoll(tb.substr(tb.find('/') + 1));
}

// NAL units of an Annex B stream, start codes and trailing zeros left out.
std::vector<Bytes> nalUnits(const Bytes& b) {
  std::vector<Bytes> out;
  size_t i = 0, start = SIZE_MAX;
  auto close = [&](size_t end) {
    if (start == SIZE_MAX) return;
    while (end > start && b[end - 1] == 0) --end;
    out.emplace_back(b.begin() + static_cast<long>(start), b.begin() + static_cast<long>(end));
  };
  while (i + 3 <= b.size()) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
      close(i);
      start = i + 3;
      i += 3;
    } else {
      ++i;
    }
  }
  close(b.size());
  return out;
}

Bytes bytesOf(const std::vector<Frame>& frames, bool mediaOnly) {
  Bytes all;
  for (const Frame& f : frames) {
    if (f.kind == ESBufferFrame::kKindControl || (mediaOnly && f.kind != ESBufferFrame::kKindMedia)) continue;
    all.insert(all.end(), f.bytes.begin(), f.bytes.end());
  }
  return all;
}

std::vector<Frame> media(const std::vector<Frame>& frames) {
  std::vector<Frame> out;
  for (const Frame& f : frames) {
    if (f.kind == ESBufferFrame::kKindMedia) out.push_back(f);
  }
  return out;
}

Bytes ffmpegOut(const std::filesystem::path& file, const std::string& args) {
  const std::string s =
      zelmedia::runCommand("ffmpeg -nostdin -v error -i " + zelmedia::quote(file) + " " + args + " - 2>/dev/null");
  return Bytes(s.begin(), s.end());
}

// The offset just after the top-level mdat.
int64_t mdatEnd(const Bytes& file) {
  size_t pos = 0;
  while (pos + 8 <= file.size()) {
    uint64_t size =
        uint64_t{file[pos]} << 24 | uint64_t{file[pos + 1]} << 16 | uint64_t{file[pos + 2]} << 8 | file[pos + 3];
    if (size == 1) {
      size = 0;
      for (int i = 0; i < 8; ++i) size = size << 8 | file[pos + 8 + static_cast<size_t>(i)];
    }
    if (size == 0) size = file.size() - pos;
    if (std::memcmp(&file[pos + 4], "mdat", 4) == 0) return static_cast<int64_t>(pos + size);
    pos += size;
  }
  return -1;
}

ReaderRun read(const Bytes& file, int ring = 1 << 16, size_t piece = 6000) {
  MP4StreamDemux demux(nullptr);
  ReaderRun run;
  runReader(demux, file, &run, ring, piece);
  return run;
}

TEST(MP4StreamDemux, FixturesReadAsFfprobeReportsThem) {
  ASSERT_FALSE(zelmedia::codecDir().empty());
  struct Case {
    const char* name;
    int32_t video, audio;
    int rate, channels;
    bool mdatFirst;
  } cases[] = {
      {"av_moovfirst.mp4", kCodecH264, kCodecAAC, 48000, 2, false},
      {"av_mdatfirst.mp4", kCodecH264, kCodecAAC, 48000, 2, true},
      // B-frames: ctts offsets and an edit list, which stays ignored.
      {"av_bframes.mp4", kCodecH264, kCodecAAC, 48000, 2, true},
      // Negative offsets in a version-1 ctts (ffmpeg then moves its decoding
      // times back by the first offset; the reader keeps them from 0).
      {"negative_cts.mp4", kCodecH264, -1, 0, 0, false},
      {"hvc1.mp4", kCodecH265, -1, 0, 0, true},
      {"video_only.mp4", kCodecH264, -1, 0, 0, false},
      // No stss: every sample is a sync sample.
      {"intra_only.mp4", kCodecH264, -1, 0, 0, false},
      {"audio_only.mp4", -1, kCodecAAC, 16000, 1, false},
      {"mjpeg.mp4", kCodecMJPEG, -1, 0, 0, true},
      {"alaw.mov", kCodecH264, kCodecG711A, 8000, 1, true},
      {"ulaw_16k.mov", -1, kCodecG711U, 16000, 1, true},
      // Hand-patched: a version-1 mvhd, an mdat of size 0 and of size 1
      // (64-bit), an stss in the audio track that must not serve the video.
      {"mvhd_v1.mp4", kCodecH264, kCodecAAC, 48000, 2, false},
      {"box_size0.mp4", kCodecH264, kCodecAAC, 48000, 2, false},
      {"mdat64.mp4", kCodecH264, kCodecAAC, 48000, 2, false},
      {"audio_stss.mp4", kCodecH264, kCodecAAC, 48000, 2, false},
      // Each track in one chunk, one after the other: the reader hops
      // between them rather than run one track far ahead.
      {"deinterleaved.mp4", kCodecH264, kCodecAAC, 48000, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = zelmedia::codecDir() / c.name;
    const Bytes bytes = zelmedia::readBytes(file);
    const ReaderRun run = read(bytes);
    ASSERT_EQ(run.last, Demux::kEndOfStream);
    EXPECT_EQ(run.listener.statuses, (std::vector<test::Status>{{-1, 2, 0}}));
    ASSERT_EQ(run.listener.streams.size(), 1u);
    const MediaInfo& info = run.listener.streams[0].info;
    EXPECT_EQ(info.videoCodec, c.video);
    EXPECT_EQ(info.audio.codec, c.audio);
    if (c.audio >= 0) {
      EXPECT_EQ(info.audio.sampleRate, c.rate);
      EXPECT_EQ(info.audio.channels, c.channels);
      EXPECT_EQ(info.audio.bitsPerSample, 16);
    }

    // The offsets asked for: past the mdat when it comes first, then the
    // first sample.
    int64_t first = INT64_MAX;
    for (const char* s : {"v:0", "a:0"}) {
      for (const Packet& p : probePackets(file, s)) first = std::min(first, p.pos);
    }
    ASSERT_GE(run.listener.seeks.size(), c.mdatFirst ? 2u : 1u);
    ASSERT_GE(run.results.size(), 2u);
    if (c.mdatFirst) {
      EXPECT_EQ(run.results[0], Demux::kSeekInput);
      EXPECT_EQ(run.listener.seeks[0], mdatEnd(bytes));
      EXPECT_EQ(run.results[1], Demux::kStreamReported);
      EXPECT_EQ(run.results[2], Demux::kSeekInput);
      EXPECT_EQ(run.listener.seeks[1], first);
    } else {
      EXPECT_EQ(run.results[0], Demux::kStreamReported);
      EXPECT_EQ(run.results[1], Demux::kSeekInput);
      EXPECT_EQ(run.listener.seeks[0], first);
    }
    if (std::string(c.name) == "deinterleaved.mp4") {
      // Read in file order it would take one move; held to a second's
      // lead, the video stops a second in, the sound is read, and the
      // reader goes back for the rest of the video.
      const std::vector<Packet> sound = probePackets(file, "a:0");
      ASSERT_EQ(run.listener.seeks.size(), 3u);
      EXPECT_EQ(run.listener.seeks[1], sound.front().pos);
      EXPECT_LT(run.listener.seeks[2], sound.front().pos);
    }

    struct Side {
      int32_t codec;
      const char* stream;
      const std::vector<Frame>& frames;
      int clock;
    } sides[] = {{c.video, "v:0", run.video, run.videoClock}, {c.audio, "a:0", run.audio, run.audioClock}};
    for (const Side& side : sides) {
      if (side.codec < 0) {
        EXPECT_TRUE(side.frames.empty());
        continue;
      }
      SCOPED_TRACE(side.stream);
      // The codec first, then the samples.
      ASSERT_FALSE(side.frames.empty());
      EXPECT_EQ(side.frames[0].kind, ESBufferFrame::kKindControl);
      EXPECT_TRUE(side.frames[0].Has(ESBufferFrame::kCodecChange));
      EXPECT_EQ(side.frames[0].extra, side.codec);
      EXPECT_EQ(side.clock, 1000);  // ffmpeg's movie timescale
      const std::vector<Packet> want = probePackets(file, side.stream);
      const int64_t scale = timescaleOf(file, side.stream);
      const std::vector<Frame> got = media(side.frames);
      const bool pcm = side.codec == kCodecG711A || side.codec == kCodecG711U;
      if (pcm) {
        // One sample a frame here, where ffprobe gives whole chunks.
        EXPECT_TRUE(
            bytesOf(side.frames, true) ==
            ffmpegOut(file, "-map 0:a -c copy -f " + std::string(side.codec == kCodecG711A ? "alaw" : "mulaw")));
        EXPECT_EQ(got.front().pts, 0);
        continue;
      }
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(got[i].pts, want[i].pts * side.clock / scale);
        if (std::string(c.name) != "negative_cts.mp4") {
          ASSERT_EQ(got[i].dts, want[i].dts * side.clock / scale);
        }
        ASSERT_EQ(got[i].Has(ESBufferFrame::kKeyFrame), want[i].key);
      }
      if (side.codec == kCodecH264 || side.codec == kCodecH265) {
        // The filter puts the sets just before the key picture, after its
        // SEI; the reader puts them in front of the sample, and of hvcC's
        // arrays only the three sets. The rest must
        // be the same units, and every key frame must carry its sets.
        const bool h264 = side.codec == kCodecH264;
        const std::string bsf = h264 ? "h264_mp4toannexb -f h264" : "hevc_mp4toannexb -f hevc";
        auto split = [&](const Bytes& stream, size_t* sets) {
          std::vector<Bytes> rest;
          *sets = 0;
          for (Bytes& nal : nalUnits(stream)) {
            const int type = h264 ? nal[0] & 0x1F : (nal[0] >> 1) & 0x3F;
            const bool set = h264 ? (type == 7 || type == 8) : (type >= 32 && type <= 34);
            if (set) {
              ++*sets;
            } else if (h264 || type != 39) {  // the filter also repeats hvcC's SEI
              rest.push_back(std::move(nal));
            }
          }
          return rest;
        };
        size_t ourSets = 0, theirSets = 0;
        const std::vector<Bytes> ours = split(bytesOf(side.frames, false), &ourSets);
        const std::vector<Bytes> theirs = split(ffmpegOut(file, "-map 0:v -c copy -bsf:v " + bsf), &theirSets);
        ASSERT_EQ(ours.size(), theirs.size());
        EXPECT_TRUE(ours == theirs);
        const auto keys =
            static_cast<size_t>(std::count_if(want.begin(), want.end(), [](const Packet& p) { return p.key; }));
        EXPECT_EQ(ourSets, keys * (h264 ? 2 : 3));
      } else if (side.codec == kCodecMJPEG) {
        EXPECT_TRUE(bytesOf(side.frames, false) == ffmpegOut(file, "-map 0:v -c copy -f mjpeg"));
      } else {
        EXPECT_TRUE(bytesOf(side.frames, false) == ffmpegOut(file, "-map 0:a -c copy -f adts"));
      }
    }
  }
}

TEST(MP4StreamDemux, KeyFramesCarryTheirParameterSetsAndStartCodes) {
  const ReaderRun run = read(zelmedia::readBytes(zelmedia::codecDir() / "av_moovfirst.mp4"));
  // The key frame's sets come first, each as a frame of its own, then the
  // picture with its lengths turned into start codes.
  ASSERT_GE(run.video.size(), 4u);
  EXPECT_EQ(run.video[1].kind, ESBufferFrame::kKindParameterSet);
  EXPECT_EQ(Bytes(run.video[1].bytes.begin(), run.video[1].bytes.begin() + 5), (Bytes{0, 0, 0, 1, 0x67}));
  EXPECT_EQ(run.video[2].kind, ESBufferFrame::kKindParameterSet);
  EXPECT_EQ(Bytes(run.video[2].bytes.begin(), run.video[2].bytes.begin() + 5), (Bytes{0, 0, 0, 1, 0x68}));
  const std::vector<Frame> pictures = media(run.video);
  ASSERT_FALSE(pictures.empty());
  EXPECT_EQ(Bytes(pictures[0].bytes.begin(), pictures[0].bytes.begin() + 4), (Bytes{0, 0, 0, 1}));
  // AAC frames begin with an ADTS header counting its own 7 bytes.
  const std::vector<Frame> sound = media(run.audio);
  ASSERT_FALSE(sound.empty());
  for (const Frame& f : sound) {
    ASSERT_EQ(f.bytes[0], 0xFF);
    ASSERT_EQ(f.bytes[1], 0xF1);
    ASSERT_EQ(codec::adtsFrameLength(f.bytes.data()), static_cast<int>(f.bytes.size()));
  }

  // A 2000-byte SPS is left out rather than cut: the key frames then carry
  // only their PPS, and every sample still arrives.
  const std::filesystem::path big = zelmedia::codecDir() / "big_sps.mp4";
  const ReaderRun bigRun = read(zelmedia::readBytes(big));
  ASSERT_EQ(bigRun.last, Demux::kEndOfStream);
  EXPECT_EQ(media(bigRun.video).size(), probePackets(big, "v:0").size());
  for (const Bytes& nal : nalUnits(bytesOf(bigRun.video, false))) ASSERT_NE(nal[0] & 0x1F, 7);
}

TEST(MP4StreamDemux, AFifthTrackIsLeftOut) {
  // Four more copies of the video trak at the moov's end (the moov follows
  // the media, so no chunk offset moves).
  Bytes file = zelmedia::readBytes(zelmedia::codecDir() / "av_mdatfirst.mp4");
  const auto find = [&](const char* type, size_t from) {
    for (size_t i = from; i + 4 <= file.size(); ++i) {
      if (std::memcmp(&file[i], type, 4) == 0) return i - 4;
    }
    return size_t{0};
  };
  const size_t moov = find("moov", static_cast<size_t>(mdatEnd(file)));
  const size_t trak = find("trak", moov);
  const uint32_t trakSize =
      uint32_t{file[trak]} << 24 | uint32_t{file[trak + 1]} << 16 | uint32_t{file[trak + 2]} << 8 | file[trak + 3];
  const Bytes copy(file.begin() + static_cast<long>(trak), file.begin() + static_cast<long>(trak + trakSize));
  for (int i = 0; i < 4; ++i) file.insert(file.end(), copy.begin(), copy.end());
  const uint32_t moovSize = static_cast<uint32_t>(file.size() - moov);
  for (int i = 0; i < 4; ++i) file[moov + static_cast<size_t>(i)] = static_cast<uint8_t>(moovSize >> (24 - 8 * i));
  zeltest::LogCapture logs;
  const ReaderRun run = read(file);
  ASSERT_EQ(run.last, Demux::kEndOfStream);
  EXPECT_EQ(logs.Count("trak ignored"), 2);
  EXPECT_EQ(media(run.video).size(), probePackets(zelmedia::codecDir() / "av_mdatfirst.mp4", "v:0").size());
  EXPECT_FALSE(media(run.audio).empty());
}

// Writes a big-endian value over the field at the given distance after the
// first occurrence of the four-character type.
Bytes patched(const char* fixture, const char* type, size_t after, uint32_t value, int bytes = 4) {
  Bytes file = zelmedia::readBytes(zelmedia::codecDir() / fixture);
  for (size_t i = 0; i + 4 <= file.size(); ++i) {
    if (std::memcmp(&file[i], type, 4) != 0) continue;
    for (int b = 0; b < bytes; ++b)
      file[i + after + static_cast<size_t>(b)] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - b)));
    return file;
  }
  ADD_FAILURE() << type << " not in " << fixture;
  return file;
}

TEST(MP4StreamDemux, HostileFilesAreRefused) {
  struct Case {
    std::string what;
    Bytes file;
  };
  std::vector<Case> cases;
  cases.push_back({"moov declaring 3 GiB", zelmedia::readBytes(zelmedia::codecDir() / "moov_3g.mp4")});
  for (uint32_t size = 0; size < 8; ++size) {
    cases.push_back({"top box of size " + std::to_string(size),
                     patched("av_moovfirst.mp4", "ftyp", static_cast<size_t>(-4), size)});
    cases.push_back({"moov box of size " + std::to_string(size),
                     patched("av_moovfirst.mp4", "mvhd", static_cast<size_t>(-4), size)});
  }
  cases.push_back({"a box past its parent", patched("av_moovfirst.mp4", "mvhd", static_cast<size_t>(-4), 0x7FFFFFFF)});
  // Entry counts past their box (the count follows version and flags; in
  // stsz the sample size too).
  for (const char* table : {"stts", "stsc", "stco", "stss"}) {
    cases.push_back({std::string(table) + " count past its box", patched("video_only.mp4", table, 8, 0x10000000)});
  }
  cases.push_back({"stsz count past its box", patched("video_only.mp4", "stsz", 12, 0x10000000)});
  cases.push_back({"ctts count past its box", patched("av_bframes.mp4", "ctts", 8, 0x10000000)});
  // The ES descriptor's length field (after version and flags and its tag).
  cases.push_back({"esds descriptor past its box", patched("audio_only.mp4", "esds", 9, 0xFFFFFF7F)});
  cases.push_back({"an SPS running past its avcC", patched("video_only.mp4", "avcC", 10, 0xFFFF, 2)});
  cases.push_back({"media timescale 0", patched("video_only.mp4", "mdhd", 16, 0)});
  {
    // Containers nested deeper than any file does.
    Bytes inner;
    for (int i = 0; i < 40; ++i) {
      const auto size = static_cast<uint32_t>(inner.size() + 8);
      Bytes box = {static_cast<uint8_t>(size >> 24),
                   static_cast<uint8_t>(size >> 16),
                   static_cast<uint8_t>(size >> 8),
                   static_cast<uint8_t>(size),
                   'm',
                   'd',
                   'i',
                   'a'};
      box.insert(box.end(), inner.begin(), inner.end());
      inner = box;
    }
    for (const char* type : {"trak", "moov"}) {
      const auto size = static_cast<uint32_t>(inner.size() + 8);
      Bytes box = {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 8),
                   static_cast<uint8_t>(size),       static_cast<uint8_t>(type[0]),    static_cast<uint8_t>(type[1]),
                   static_cast<uint8_t>(type[2]),    static_cast<uint8_t>(type[3])};
      box.insert(box.end(), inner.begin(), inner.end());
      inner = box;
    }
    cases.push_back({"nesting 40 deep", inner});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ReaderRun run = read(c.file);
    EXPECT_EQ(run.last, Demux::kFatal);
    EXPECT_EQ(run.listener.statuses, (std::vector<test::Status>{{-1, -1, vutil::kErrDemux}}));
    EXPECT_TRUE(media(run.video).empty());
  }
}

// Byte ranges of a stream's samples, as ffprobe finds them.
std::vector<std::pair<int64_t, int64_t>> sampleRanges(const std::filesystem::path& file, const char* stream) {
  const std::string text =
      zelmedia::runCommand("ffprobe -v error -select_streams " + std::string(stream) +
                           " -show_entries packet=pos,size -of csv=p=0 " + zelmedia::quote(file) + " 2>/dev/null");
  std::vector<std::pair<int64_t, int64_t>> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    std::istringstream f(line);
    std::string sizeText, posText;
    std::getline(f, sizeText, ',');
    std::getline(f, posText, ',');
    const int64_t size = std::stoll(sizeText);
    const int64_t pos = std::stoll(posText);
    out.emplace_back(pos, pos + size);
  }
  return out;
}

uint32_t fieldAt(const Bytes& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// The input ends where a cut file does: every whole sample before the cut
// arrives, and then the end; without a moov (cut off a file whose moov
// follows its media), movie fragments that are not read, the file is
// refused. However the bytes come, the reader ends soon after it is told
// that no more will, and never waits.
TEST(MP4StreamDemux, AnEndedInputEndsTheFile) {
  ASSERT_FALSE(zelmedia::codecDir().empty());
  const std::filesystem::path moovFirst = zelmedia::codecDir() / "av_moovfirst.mp4";
  const Bytes whole = zelmedia::readBytes(moovFirst);
  // The uncut file read whole: the frames every other run must begin with.
  const ReaderRun full = read(whole);
  ASSERT_EQ(full.last, Demux::kEndOfStream);
  const std::vector<Frame> fullVideo = media(full.video), fullAudio = media(full.audio);
  const auto videoRanges = sampleRanges(moovFirst, "v:0"), audioRanges = sampleRanges(moovFirst, "a:0");
  ASSERT_EQ(fullVideo.size(), videoRanges.size());
  ASSERT_EQ(fullAudio.size(), audioRanges.size());
  auto before = [](const std::vector<std::pair<int64_t, int64_t>>& ranges, int64_t cut) {
    return static_cast<size_t>(
        std::count_if(ranges.begin(), ranges.end(), [cut](const auto& r) { return r.second <= cut; }));
  };

  // The last sample of each track patched to size 0: no frame for it (not
  // an ADTS header alone), the rest as they were.
  Bytes zeroSized = whole;
  size_t stsz = 0;
  for (const size_t samples : {videoRanges.size(), audioRanges.size()}) {
    while (std::memcmp(&zeroSized[++stsz], "stsz", 4) != 0) {
    }
    const uint32_t count = fieldAt(zeroSized, stsz + 12);
    ASSERT_EQ(count, samples);
    std::fill_n(zeroSized.begin() + static_cast<long>(stsz + 16 + 4 * (count - 1)), 4, uint8_t{0});
  }

  struct Case {
    std::string what;
    Bytes file;
    size_t video, audio;  // media frames: the first ones of the uncut file
    bool refused;
  };
  std::vector<Case> cases;
  for (const int percent : {30, 60, 90, 100}) {
    const int64_t cut = static_cast<int64_t>(whole.size()) * percent / 100;
    cases.push_back({"moov first, cut at " + std::to_string(percent) + " %", Bytes(whole.begin(), whole.begin() + cut),
                     before(videoRanges, cut), before(audioRanges, cut), false});
  }
  const Bytes moovLast = zelmedia::readBytes(zelmedia::codecDir() / "av_mdatfirst.mp4");
  for (const int percent : {30, 60, 90}) {
    const auto cut = static_cast<long>(moovLast.size() * static_cast<size_t>(percent) / 100);
    cases.push_back({"moov last, cut at " + std::to_string(percent) + " %",
                     Bytes(moovLast.begin(), moovLast.begin() + cut), 0, 0, true});
  }
  cases.push_back({"fragmented", zelmedia::readBytes(zelmedia::codecDir() / "av_fragmented.mp4"), 0, 0, true});
  cases.push_back({"samples of size 0", zeroSized, fullVideo.size() - 1, fullAudio.size() - 1, false});

  for (const Case& c : cases) {
    std::string line = c.what + ":";
    for (const zeltest::Split split : zeltest::kSplits) {
      SCOPED_TRACE(c.what + ", " + zeltest::splitName(split));
      MP4StreamDemux demux(nullptr);
      ReaderRun run;
      test::runReaderSplit(demux, c.file, &run, split);
      char said[160];
      std::snprintf(said, sizeof said, " %s %zu+%zu frames, %s %.1f ms after the end;", zeltest::splitName(split),
                    media(run.video).size(), media(run.audio).size(),
                    run.last == Demux::kEndOfStream ? "end"
                    : run.last == Demux::kFatal     ? "kErrDemux"
                                                    : "still waiting",
                    run.endMs);
      line += said;
      EXPECT_GE(run.endMs, 0) << "the reader still waits";
      EXPECT_LT(run.endMs, 1000);
      const std::vector<Frame> video = media(run.video), audio = media(run.audio);
      if (c.refused) {
        EXPECT_EQ(run.last, Demux::kFatal);
        EXPECT_EQ(run.listener.statuses, (std::vector<test::Status>{{-1, -1, vutil::kErrDemux}}));
        EXPECT_TRUE(video.empty());
        EXPECT_TRUE(audio.empty());
        continue;
      }
      EXPECT_EQ(run.last, Demux::kEndOfStream);
      EXPECT_EQ(run.listener.statuses, (std::vector<test::Status>{{-1, 2, 0}}));
      ASSERT_EQ(video.size(), c.video);
      ASSERT_EQ(audio.size(), c.audio);
      for (size_t i = 0; i < video.size(); ++i) {
        ASSERT_TRUE(video[i].bytes == fullVideo[i].bytes && video[i].pts == fullVideo[i].pts) << "video " << i;
      }
      for (size_t i = 0; i < audio.size(); ++i) {
        ASSERT_TRUE(audio[i].bytes == fullAudio[i].bytes && audio[i].pts == fullAudio[i].pts) << "audio " << i;
      }
    }
    std::printf("%s\n", line.c_str());
  }
}

TEST(MP4StreamDemux, WithoutQueuesAfterTheMoovTheFileFails) {
  MP4StreamDemux demux(nullptr);
  test::RecordingListener listener;
  demux.SetListener(&listener);
  auto ring = test::makeRing();
  demux.SetInputBuffer(ring);
  const Bytes file = zelmedia::readBytes(zelmedia::codecDir() / "av_moovfirst.mp4");
  ASSERT_FALSE(ring->Write(file.data(), static_cast<int>(file.size())).has_value());
  EXPECT_EQ(demux.Process(), Demux::kStreamReported);
  EXPECT_EQ(demux.Process(), Demux::kFatal);
  EXPECT_EQ(listener.statuses, (std::vector<test::Status>{{-1, -1, vutil::kErrDemux}}));
}

}  // namespace
}  // namespace vmedia::demux
