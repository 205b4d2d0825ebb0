// Sources made by ffmpeg go through our TS demultiplexer and then through our
// MP4, TS and AVI writers; ffmpeg, ffprobe, tsreport, AtomicParsley and
// mediainfo read what we wrote. The copied slices and the decoded frames
// must equal the source's.
#include <gtest/gtest.h>

#include <fstream>

#include "media/formats/avi_stream_mux.h"
#include "media/formats/bitstream.h"
#include "media/formats/codec_id.h"
#include "media/formats/ts_stream_mux.h"
#include "mux_support.h"
#include "riff_walker.h"
#include "tests/support/test_support.h"

namespace vmedia::player {
namespace {

using namespace test;           // NOLINT
using namespace vmedia::codec;  // NOLINT

// Runs each source through the three writers and compares what external tools read back with what
// they read from the source. The expected slices, frame hashes and audio are computed once per
// source; each writer then gets a freshly demultiplexed copy, because muxing drains the queues.
// Slices and decoded pictures are compared for every writer, audio by a route that depends on
// codec and container, and the container's own structure last. The results also go into one
// printed row per source and writer.
enum class Writer { kMP4, kTS, kAVI };

// Whatever is neither MP4 nor TS counts as AVI, here and in makeMux, so a new writer needs a
// branch in both.
const char* extensionOf(Writer w) { return w == Writer::kMP4 ? ".mp4" : w == Writer::kTS ? ".ts" : ".avi"; }

std::unique_ptr<Mux> makeMux(Writer w, Mux::StatusListener* listener) {
  if (w == Writer::kMP4) return std::make_unique<MP4StreamMux>(listener);
  if (w == Writer::kTS) return std::make_unique<TSStreamMux>(listener);
  return std::make_unique<AVIStreamMux>(listener);
}

// G.711 A-law frames of 20 ms beside the video, from the first video pts on.
void addAlaw(const std::filesystem::path& video, Source* s) {
  // Replaces the source's audio queue and audio description; the video stays as it was
  // demultiplexed.
  const std::vector<uint8_t> alaw = zelmedia::readBytes(zelmedia::fixtureDir() / "g711a_8k.alaw");
  ESBufferFrame first;
  // Reads just the first video packet's time stamp. Starting the audio there keeps its first frame
  // from lying before the video, where it would be dropped.
  first.pts = std::stoll(zelmedia::probe(video, "packet=pts", "-select_streams v -read_intervals %+#1"));
  s->audio->Clear();
  s->audio->SetCodecId(kCodecG711A);
  // A tail of fewer than 160 bytes is left out, so the fixture's length must be a multiple of 160
  // for the later comparison with the whole decoded file to hold.
  for (size_t i = 0; i + 160 <= alaw.size(); i += 160) {
    // 160 samples at 8000 Hz last 20 ms, which is 1800 ticks of the 90 kHz clock: the frame at
    // byte 320 is number 2 and starts 3600 ticks after the first.
    pushFrame(s->audio.get(), 0, first.pts + static_cast<int64_t>(i / 160) * 1800, -1, alaw.data() + i, 160);
  }
  s->info.audio = AudioInfo{kCodecG711A, -1, 8000, 1, 8};
}

// The input options stand before -i, where ffmpeg applies them to the file being read; headerless
// A-law needs its format, rate and channel count given there.
std::string decodedAudio(const std::filesystem::path& file, const std::string& input = "") {
  return zelmedia::runCommand("ffmpeg -nostdin -v error " + input + " -i " + zelmedia::quote(file) +
                              " -map 0:a -f s16le - 2>/dev/null");
}

// The source's AAC decoded from its frame `first` on. FFmpeg's AAC encoder
// uses noise substitution, whose generator starts with the decoder, so a
// decode is comparable only to one that starts at the same frame.
std::string decodedAacFrom(const std::filesystem::path& source, size_t first, const std::filesystem::path& scratch) {
  const std::string adts = zelmedia::runCommand("ffmpeg -nostdin -v error -i " + zelmedia::quote(source) +
                                                " -map 0:a -c copy -f adts - 2>/dev/null");
  size_t at = 0;
  // Walks from header to header: with frames of 300 and 310 bytes, first = 2 ends at offset 610.
  // The 7 bytes asked for are the shortest ADTS header, so a cut-off tail is not parsed.
  for (size_t i = 0; i < first && at + 7 <= adts.size(); ++i) {
    at += codec::adtsFrameLength(reinterpret_cast<const uint8_t*>(adts.data() + at));
  }
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before ffmpeg opens it. A later call with the same scratch path overwrites it.
  std::ofstream(scratch, std::ios::binary).write(adts.data() + at, static_cast<std::streamsize>(adts.size() - at));
  return decodedAudio(scratch);
}

TEST(MuxRoundTrip, EverySourceThroughEveryWriterReadsBackAsTheSource) {
  struct Case {
    const char* source;
    bool h265;
    bool alaw;
  };
  const Case cases[] = {
      {"av.ts", false, false},           {"mux_h265_aac.ts", true, false},     {"mux_h264_bf.ts", false, false},
      {"mux_h264_only.ts", false, true}, {"mux_h264_slices.ts", false, false},
  };
  const std::filesystem::path dir = zelmedia::fixtureDir();
  ASSERT_FALSE(dir.empty());
  zeltest::ScopedTempDir temp;
  for (const Case& c : cases) {
    const std::filesystem::path src = dir / c.source;
    auto wantSlices = slices(annexB(src, c.h265), c.h265);
    const auto wantFrames = frameHashes(src, "v", false);
    // Keeps the comparisons below from passing on two empty lists when the extraction yields
    // nothing.
    ASSERT_GT(wantSlices.size(), 10u) << c.source;
    const std::string wantAudio = c.alaw ? decodedAudio(dir / "g711a_8k.alaw", "-f alaw -ar 8000 -ac 1") : "";
    const std::vector<std::string> wantPackets = frameHashes(src, "a", true);
    for (Writer w : {Writer::kMP4, Writer::kTS, Writer::kAVI}) {
      SCOPED_TRACE(std::string(c.source) + " -> " + extensionOf(w));
      Source s;
      demuxTs(src, &s);
      if (c.alaw) addAlaw(src, &s);
      // Declared before the muxer, which holds a pointer to it, and so destroyed after it.
      RecordingMuxListener listener;
      std::unique_ptr<Mux> mux = makeMux(w, &listener);
      mux->SetInputQueues(s.video.get(), s.audio.get());
      mux->ConfigureMedia(s.info);
      const std::filesystem::path out = temp.path() / (std::string(c.source) + extensionOf(w));
      const RunResult r = runToFiles(mux.get(), out, w == Writer::kTS);
      ASSERT_EQ(r.files.size(), 1u);
      EXPECT_EQ(r.stopCodes, std::vector<int>{0});
      EXPECT_TRUE(r.finalized);
      EXPECT_EQ(listener.finished, std::vector<int>{0});
      EXPECT_EQ(ffmpegComplaints(out), "");
      const auto gotSlices = slices(annexB(out, c.h265), c.h265);
      EXPECT_EQ(gotSlices.size(), wantSlices.size());
      // EXPECT_TRUE on the comparison keeps a mismatch from dumping the slices' contents into the
      // log; the sizes are checked separately to show what is missing.
      EXPECT_TRUE(gotSlices == wantSlices);
      const std::vector<std::string> gotFrames = frameHashes(out, "v", false);
      std::string row = std::string(c.source) + " -> " + extensionOf(w) + ": slices " +
                        std::to_string(gotSlices.size()) + "/" + std::to_string(wantSlices.size()) +
                        (gotSlices == wantSlices ? " equal" : " DIFFER") + ", decoded frames " +
                        std::to_string(gotFrames.size()) + (gotFrames == wantFrames ? " equal" : " DIFFER");
      EXPECT_EQ(gotFrames, wantFrames);
      // G.711 in TS (stream type 0x90) is a device format FFmpeg does not read.
      if (c.alaw && w != Writer::kTS) {
        const bool same = decodedAudio(out) == wantAudio;
        EXPECT_TRUE(same);
        row += std::string(", G.711 decoded ") + (same ? "equal" : "DIFFERS");
      } else if (!c.alaw) {
        // Audio before the first key frame is dropped; the rest is carried
        // packet for packet (MP4 without the ADTS headers).
        const std::vector<std::string> got = frameHashes(out, "a", true);
        // These two are assertions because the code below relies on them: got.size() must not
        // exceed wantPackets.size(), or the unsigned subtraction would wrap and the iterator
        // offset run out of range. A source without audio packets also fails here, as 0 is not
        // greater than 0.
        ASSERT_GT(got.size(), wantPackets.size() * 9 / 10);
        ASSERT_LE(got.size(), wantPackets.size());
        const size_t dropped = wantPackets.size() - got.size();
        // With 94 source packets and 90 in the file, dropped is 4 and got[0] must equal
        // wantPackets[4]. MP4 packets have lost their headers, so their hashes cannot match and
        // only the decode below checks them.
        if (w != Writer::kMP4) {
          EXPECT_TRUE(std::equal(got.begin(), got.end(), wantPackets.begin() + static_cast<std::ptrdiff_t>(dropped)));
        }
        const bool same = decodedAudio(out) == decodedAacFrom(src, dropped, temp.path() / "ref.aac");
        EXPECT_TRUE(same);
        row += ", AAC packets " + std::to_string(got.size()) + "/" + std::to_string(wantPackets.size()) +
               " (before the key frame: " + std::to_string(dropped) + "), decoded " + (same ? "equal" : "DIFFERS");
      }
      if (w == Writer::kTS) {
        // 69 is 0x45, the PCR PID both reports must name, whichever PID's continuity counters are
        // being checked. Running inside the temporary directory keeps anything the tool writes
        // there.
        for (int pid : {68, 69}) {
          const std::string report =
              zelmedia::runCommand("cd " + zelmedia::quote(temp.path()) + " && tsreport -b -cnt " +
                                   std::to_string(pid) + " " + zelmedia::quote(out) + " 2>&1");
          EXPECT_NE(report.find("PCR PID 0045 (69)"), std::string::npos) << report;
          EXPECT_NE(report.find("PCRs found:"), std::string::npos) << report;
          EXPECT_EQ(report.find("CC error"), std::string::npos) << report;
          EXPECT_EQ(report.find("Continuity Counter discontinuity"), std::string::npos) << report;
          const bool clean = report.find("CC error") == std::string::npos &&
                             report.find("Continuity Counter discontinuity") == std::string::npos;
          row += ", tsreport pid " + std::to_string(pid) + (clean ? " clean" : " CC ERRORS");
        }
        row += ", PCR on pid 69";
      }
      if (w == Writer::kAVI) {
        const RiffIndexCheck check = checkAviIndex(zelmedia::readBytes(out));
        EXPECT_EQ(check.error, "");
        // One index entry per decoded picture: a picture made of several slices must still be a
        // single chunk.
        EXPECT_EQ(check.videoEntries, wantFrames.size());
        EXPECT_EQ(check.totalFrames, wantFrames.size());
        row += ", idx1 " + std::to_string(check.entries) + " entries on their chunks" +
               (check.error.empty() ? "" : " (" + check.error + ")");
      }
      if (w == Writer::kMP4) {
        const std::string tree = zelmedia::runCommand("AtomicParsley " + zelmedia::quote(out) + " -T 2>&1");
        // stss matters for seeking: without it a reader takes every sample for a key frame.
        for (const char* atom : {"Atom ftyp", "Atom mdat", "Atom moov", "Atom mvhd", "Atom trak", "Atom stsd",
                                 "Atom stts", "Atom stss", "Atom stsc", "Atom stsz", "Atom stco"}) {
          EXPECT_NE(tree.find(atom), std::string::npos) << atom << "\n" << tree;
        }
        const std::string info = zelmedia::runCommand("mediainfo --Inform='Video;%Duration%' " + zelmedia::quote(out));
        // mediainfo reports milliseconds and the sources last about two seconds. Empty output is
        // read as 0, which fails the check instead of making std::stod throw.
        EXPECT_NEAR(std::stod(info.empty() ? "0" : info), 2000, 100) << info;
        row += ", AtomicParsley tree ok, mediainfo video " + info.substr(0, info.find('\n')) + " ms";
      }
      row += ffmpegComplaints(out).empty() ? ", ffprobe/ffmpeg silent" : ", FFMPEG COMPLAINS";
      std::printf("%s\n", row.c_str());
    }
  }
}

}  // namespace
}  // namespace vmedia::player
