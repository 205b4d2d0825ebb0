// The WAV reader over sox's files: 20 ms frames with millisecond stamps and
// soxi's duration; refused headers; pacing on the manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codec_fixtures.h"
#include "foundation/clock.h"
#include "foundation/result_codes.h"
#include "media/formats/codec_id.h"
#include "media/formats/wav_reader.h"
#include "reader_support.h"

namespace vmedia::demux {
namespace {

using namespace vmedia::codec;  // NOLINT: the codec names
using test::ReaderRun;
using test::runReader;

// Runs WAVStreamDemux over fixture files and over headers built in memory, then checks the frames,
// stream info, status calls and return codes it produces. The fixture test takes its expected
// rate, channels, depth, sample count and duration from the soxi command instead of hard-coding
// them. For refusals and pacing, one helper packs a fmt body and another wraps it in a RIFF file
// with 3200 data bytes. The truncation test first reads a whole fixture and uses those samples as
// the reference for each cut. The pacing test drives the reader by hand on a manual clock, so no
// real time has to pass.
std::string soxi(const std::filesystem::path& file, const char* what) {
  std::string s = zelmedia::runCommand(std::string("soxi ") + what + " " + zelmedia::quote(file));
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

TEST(WAVStreamDemux, FixturesGiveTwentyMillisecondFrames) {
  ASSERT_FALSE(zelmedia::codecDir().empty());
  struct Case {
    const char* name;
    int32_t codec;
    // Bytes in 20 ms of audio: rate / 50 x channels x bytes per sample. For 48 kHz 16-bit stereo
    // that is 960 x 2 x 2 = 3840.
    int frameBytes;
  } cases[] = {
      {"s16_48k_stereo.wav", kCodecPcmS16LE, 3840},
      // The LIST chunk between "fmt " and "data" is stepped over.
      {"list_chunk.wav", kCodecPcmS16LE, 3840},
      {"u8_8k.wav", kCodecPcmU8, 160},
      {"s24_16k.wav", kCodecPcmS24LE, 960},
      {"s32_16k_stereo.wav", kCodecPcmS32LE, 2560},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = zelmedia::codecDir() / c.name;
    const std::vector<uint8_t> bytes = zelmedia::readBytes(file);
    // Pieces of 7 bytes are shorter than an 8-byte chunk header, so headers and samples get split
    // between writes; 5000 bytes is more than the largest frame here.
    for (size_t piece : {size_t{7}, size_t{5000}}) {
      WAVStreamDemux demux(nullptr);
      ReaderRun run;
      runReader(demux, bytes, &run, 1 << 14, piece);
      ASSERT_EQ(run.last, Demux::kEndOfStream);
      // Fatal, because the lines below index streams[0].
      ASSERT_EQ(run.listener.streams.size(), 1u);
      const AudioInfo& a = run.listener.streams[0].info.audio;
      EXPECT_EQ(a.codec, c.codec);
      // soxi answers in text, so the numbers are turned into strings; this only matches because
      // the helper strips the trailing newline.
      EXPECT_EQ(std::to_string(a.sampleRate), soxi(file, "-r"));
      EXPECT_EQ(std::to_string(a.channels), soxi(file, "-c"));
      EXPECT_EQ(std::to_string(a.bitsPerSample), soxi(file, "-b"));
      EXPECT_EQ(run.listener.streams[0].info.videoCodec, -1);
      ASSERT_GE(run.audio.size(), 2u);
      // The description first, then the frames.
      ASSERT_EQ(run.audio[0].kind, ESBufferFrame::kKindParameterSet);
      // The payload is the raw AudioInfo struct, so its size must match exactly before it is
      // copied out.
      ASSERT_EQ(run.audio[0].bytes.size(), sizeof(AudioInfo));
      AudioInfo described;
      std::memcpy(&described, run.audio[0].bytes.data(), sizeof(described));
      EXPECT_EQ(described.codec, c.codec);
      EXPECT_EQ(described.innerCodec, -1);
      int64_t samplesBytes = 0;
      for (size_t i = 1; i < run.audio.size(); ++i) {
        const auto& f = run.audio[i];
        ASSERT_EQ(f.kind, ESBufferFrame::kKindMedia);
        // Index 0 holds the description, so frame i starts at (i - 1) x 20 ms: i = 1 gives 0, i =
        // 2 gives 20.
        ASSERT_EQ(f.pts, static_cast<int64_t>(i - 1) * 20);
        ASSERT_EQ(f.dts, -1);
        // The last frame is exempt from the size check, as it carries whatever samples remain and
        // may be short.
        if (i + 1 < run.audio.size()) {
          ASSERT_EQ(static_cast<int>(f.bytes.size()), c.frameBytes);
        }
        samplesBytes += static_cast<int64_t>(f.bytes.size());
      }
      // Every sample arrives, and soxi's duration is within the last frame.
      const int64_t soxSamples = std::stoll(soxi(file, "-s"));
      // soxi -s counts samples per channel, so the byte total needs the channel factor: 960
      // samples of 16-bit stereo are 960 x 2 x 16 / 8 = 3840 bytes.
      EXPECT_EQ(samplesBytes, soxSamples * a.channels * a.bitsPerSample / 8);
      const double seconds = std::stod(soxi(file, "-D"));
      // Counts each frame as a full 20 ms, including a short last one, so the result may exceed
      // the real duration by less than one frame. A file of 0.050 s needs three frames, covering
      // 0.060 s.
      const double covered = static_cast<double>(run.audio.size() - 1) * 0.020;
      EXPECT_GE(covered, seconds - 1e-9);
      EXPECT_LT(covered, seconds + 0.020);
      EXPECT_EQ(run.listener.statuses, (std::vector<test::Status>{{-1, 2, 0}}));
    }
  }
}

// A header: RIFF, WAVE, a fmt chunk of the given body, a data chunk of 3200 bytes.
std::vector<uint8_t> wav(const std::vector<uint8_t>& fmtBody, uint32_t fmtSize = 0xFFFFFFFF) {
  // Appends the low n bytes of x, least significant first: 3200 (0x0C80) in four bytes becomes 80
  // 0C 00 00.
  auto le = [](std::vector<uint8_t>* v, uint32_t x, int n) {
    for (int i = 0; i < n; ++i) v->push_back(static_cast<uint8_t>(x >> (8 * i)));
  };
  std::vector<uint8_t> v = {'R', 'I', 'F', 'F'};
  // The 36 covers "WAVE" (4), the fmt chunk header (8), a 16-byte fmt body and the data chunk
  // header (8).
  le(&v, 36 + 3200, 4);
  v.insert(v.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  le(&v, fmtSize != 0xFFFFFFFF ? fmtSize : static_cast<uint32_t>(fmtBody.size()), 4);
  v.insert(v.end(), fmtBody.begin(), fmtBody.end());
  v.insert(v.end(), {'d', 'a', 't', 'a'});
  le(&v, 3200, 4);
  v.resize(v.size() + 3200, 0x55);
  return v;
}

std::vector<uint8_t> fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t byteRate, uint16_t align,
                         uint16_t bits, int extra = 0) {
  std::vector<uint8_t> v;
  // Pairs of 16-bit fields share one 32-bit word with the earlier field in the low half, so
  // little-endian output keeps them in order: tag 1 and channels 2 give 0x00020001, written 01 00
  // 02 00.
  for (uint32_t x :
       {uint32_t{tag} | uint32_t{channels} << 16, rate, byteRate, uint32_t{align} | uint32_t{bits} << 16}) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
  }
  // The extra zero bytes lengthen the chunk; extra = 2 makes the 18-byte form with a zero
  // extension size.
  v.resize(v.size() + static_cast<size_t>(extra), 0);
  return v;
}

TEST(WAVStreamDemux, RefusedHeaders) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    bool streamReported;  // the format was understood before the refusal
  } cases[] = {
      {"byte rate 0", wav(fmt(1, 1, 8000, 0, 2, 16)), false},
      {"block align not channels x bits / 8", wav(fmt(1, 2, 8000, 32000, 2, 16)), false},
      {"A-law with a 16-byte fmt chunk", wav(fmt(6, 1, 8000, 8000, 1, 8)), false},
      // Recognised, but only PCM samples are read.
      {"A-law with an 18-byte fmt chunk", wav(fmt(6, 1, 8000, 8000, 1, 8, 2)), true},
      {"fmt chunk of 4 bytes", wav({1, 0, 1, 0}), false},
      {"fmt chunk declaring 2 GiB", wav(fmt(1, 1, 8000, 16000, 2, 16), 0x7FFFFFF0), false},
      {"12-bit PCM", wav(fmt(1, 1, 8000, 12000, 1, 12)), false},
      {"no channels", wav(fmt(1, 0, 8000, 16000, 0, 16)), false},
      {"a frame of gigabytes", wav(fmt(1, 8, 0x7FFFFFFF, 0x7FFFFFF8, 32, 32)), false},
  };
  std::vector<uint8_t> notWave = wav(fmt(1, 1, 8000, 16000, 2, 16));
  // Offset 8 is the form type, after "RIFF" and the 4-byte size, so only the "WAVE" mark changes.
  std::memcpy(notWave.data() + 8, "AVI ", 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WAVStreamDemux demux(nullptr);
    ReaderRun run;
    runReader(demux, c.file, &run);
    EXPECT_EQ(run.last, Demux::kFatal);
    EXPECT_EQ(run.listener.statuses, (std::vector<test::Status>{{-1, -1, vutil::kErrDemux}}));
    // A stream may be reported ahead of the fatal result, so a listener can hear of a stream that
    // never delivers a frame.
    EXPECT_EQ(run.listener.streams.size(), c.streamReported ? 1u : 0u);
    EXPECT_TRUE(run.audio.empty());
  }
  WAVStreamDemux demux(nullptr);
  ReaderRun run;
  runReader(demux, notWave, &run);
  EXPECT_EQ(run.last, Demux::kFatal);
  for (const char* name : {"alaw_8k.wav", "byterate0.wav", "extensible.wav"}) {
    SCOPED_TRACE(name);
    WAVStreamDemux d(nullptr);
    ReaderRun r;
    runReader(d, zelmedia::readBytes(zelmedia::codecDir() / name), &r);
    EXPECT_EQ(r.last, Demux::kFatal);
  }
}

// A recording cut short: once the input has ended, every whole sample
// before the cut comes out and the stream ends, however the bytes arrived;
// a file cut before its samples is refused. Nothing waits.
TEST(WAVStreamDemux, AnEndedInputEndsTheFile) {
  ASSERT_FALSE(zelmedia::codecDir().empty());
  const std::vector<uint8_t> whole = zelmedia::readBytes(zelmedia::codecDir() / "s16_48k_stereo.wav");
  WAVStreamDemux reference(nullptr);
  ReaderRun full;
  runReader(reference, whole, &full);
  ASSERT_EQ(full.last, Demux::kEndOfStream);
  std::vector<uint8_t> fullSamples;
  // Starts at 1 to leave out the description, which is not sample data.
  for (size_t i = 1; i < full.audio.size(); ++i) {
    fullSamples.insert(fullSamples.end(), full.audio[i].bytes.begin(), full.audio[i].bytes.end());
  }
  // Holds only while the data chunk is the last thing in the fixture and the full run returned all
  // of its samples.
  const size_t dataStart = whole.size() - fullSamples.size();
  struct Case {
    std::string what;
    size_t cut;
    bool refused;
  };
  std::vector<Case> cases = {{"inside the header", 30, true}, {"just after the data chunk's header", dataStart, false}};
  for (const int percent : {30, 60, 90}) {
    // An odd cut leaves half a sample frame behind.
    cases.push_back(
        {"at " + std::to_string(percent) + " %", whole.size() * static_cast<size_t>(percent) / 100 | 1, false});
  }
  for (const Case& c : cases) {
    const std::vector<uint8_t> file(whole.begin(), whole.begin() + static_cast<long>(c.cut));
    // Whole 4-byte stereo samples before the cut.
    const size_t expected = c.refused ? 0 : (c.cut - dataStart) / 4 * 4;
    for (const zeltest::Split split : zeltest::kSplits) {
      SCOPED_TRACE(c.what + ", " + zeltest::splitName(split));
      WAVStreamDemux demux(nullptr);
      ReaderRun run;
      test::runReaderSplit(demux, file, &run, split);
      ASSERT_EQ(run.last, c.refused ? Demux::kFatal : Demux::kEndOfStream);
      // An upper bound on the run's end time, so a reader that kept waiting for the missing bytes
      // would fail here.
      EXPECT_LT(run.endMs, 1000);
      std::vector<uint8_t> samples;
      for (const auto& f : run.audio) {
        if (f.kind == ESBufferFrame::kKindMedia) samples.insert(samples.end(), f.bytes.begin(), f.bytes.end());
      }
      ASSERT_EQ(samples.size(), expected);
      // std::equal takes its length from the first range, so this is a prefix check; the size
      // assertion above keeps it within the reference.
      EXPECT_TRUE(std::equal(samples.begin(), samples.end(), fullSamples.begin()));
    }
  }
}

TEST(WAVStreamDemux, PacingHoldsTheSecondFrameTwentyMilliseconds) {
  vutil::ManualClock clock;
  // Installed before the reader exists and declared after the clock, so the override is removed
  // while the clock is still alive.
  vutil::ScopedClockOverride installed(clock);
  test::RecordingListener listener;
  WAVStreamDemux demux(&listener, true);
  auto ring = test::makeRing();
  auto audio = test::makeQueue();
  demux.SetInputBuffer(ring);
  demux.SetOutputQueues(1, nullptr, audio.get());
  const std::vector<uint8_t> file = wav(fmt(1, 1, 8000, 16000, 2, 16));  // 320-byte frames
  ASSERT_FALSE(ring->Write(file.data(), static_cast<int>(file.size())).has_value());
  // The first call stops at the stream report; frames are looked for only after the next call.
  ASSERT_EQ(demux.Process(), Demux::kStreamReported);
  EXPECT_EQ(demux.Process(), Demux::kWait);
  EXPECT_EQ(test::drain(*audio).size(), 2u);  // description and the first frame
  int64_t delay = 0;
  demux.GetPacingDelay(&delay);
  EXPECT_EQ(delay, 20);
  // One millisecond short of the second frame's time, to pin the boundary: nothing at 19 ms, the
  // frame at 20 ms.
  clock.AdvanceMs(19);
  EXPECT_EQ(demux.Process(), Demux::kWait);
  EXPECT_TRUE(test::drain(*audio).empty());
  demux.GetPacingDelay(&delay);
  EXPECT_EQ(delay, 1);
  clock.AdvanceMs(1);
  EXPECT_EQ(demux.Process(), Demux::kWait);
  const auto second = test::drain(*audio);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].pts, 20);
  // Without pacing everything goes at once and the delay says "none".
  WAVStreamDemux unpaced(nullptr);
  ReaderRun run;
  runReader(unpaced, file, &run);
  // 3200 data bytes / 320 per frame = 10 frames, plus the description.
  EXPECT_EQ(run.audio.size(), 11u);
  unpaced.GetPacingDelay(&delay);
  EXPECT_EQ(delay, 0x7fffffff);
}

}  // namespace
}  // namespace vmedia::demux
