// PCM of every sample format in MP4: ffprobe must name the right codec, rate
// and channel count, and ffmpeg must decode the file to the source samples.
#include <gtest/gtest.h>

#include <cstdio>

#include "media/formats/codec_id.h"
#include "mux_support.h"
#include "tests/support/test_support.h"

namespace vmedia::player {
namespace {

using namespace test;           // NOLINT
using namespace vmedia::codec;  // NOLINT

// Cuts raw PCM fixtures into audio frames, sends them through MP4StreamMux with no video queue,
// and lets ffprobe and ffmpeg judge the finished file. Each table row ties a fixture to the codec
// id given to the muxer and to the names ffmpeg must report and decode with. The order matters:
// the run ends with the too-short code, Finalize then completes the file, and only after that is
// it probed and decoded.
TEST(MuxPcm, EverySampleFormatReadsBackWithItsCodecRateAndSamples) {
  struct Case {
    const char* file;
    int32_t codec;
    int rate, channels, bytesPerSample;
    const char* ffmpegCodec;
    const char* rawFormat;
  };
  const Case cases[] = {
      {"pcm_44k_stereo.s8", kCodecPcmS8, 44100, 2, 1, "pcm_s8", "s8"},
      {"pcm_44k_stereo.u8", kCodecPcmU8, 44100, 2, 1, "pcm_u8", "u8"},
      {"pcm_44k_stereo.s16le", kCodecPcmS16LE, 44100, 2, 2, "pcm_s16le", "s16le"},
      {"pcm_44k_stereo.s16be", kCodecPcmS16BE, 44100, 2, 2, "pcm_s16be", "s16be"},
      {"pcm_44k_stereo.s24le", kCodecPcmS24LE, 44100, 2, 3, "pcm_s24le", "s24le"},
      {"pcm_44k_stereo.s24be", kCodecPcmS24BE, 44100, 2, 3, "pcm_s24be", "s24be"},
      {"pcm_44k_stereo.s32le", kCodecPcmS32LE, 44100, 2, 4, "pcm_s32le", "s32le"},
      {"pcm_44k_stereo.s32be", kCodecPcmS32BE, 44100, 2, 4, "pcm_s32be", "s32be"},
      // Carried unchanged as 16-bit little-endian PCM.
      {"pcm_96k_mono.s16le", kCodecPcmPassthrough, 96000, 1, 2, "pcm_s16le", "s16le"},
      {"pcm_96k_mono.s24le", kCodecPcmS24LE, 96000, 1, 3, "pcm_s24le", "s24le"},
  };
  ASSERT_FALSE(zelmedia::fixtureDir().empty());
  zeltest::ScopedTempDir temp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> pcm = zelmedia::readBytes(zelmedia::fixtureDir() / c.file);
    ASSERT_FALSE(pcm.empty());
    Source s;
    // The clock runs at the sample rate, so a time stamp counts samples per channel and frame k
    // starts at exactly k * 1024, without rounding.
    s.audio->SetClockRate(c.rate);
    // 1024 samples for each channel: 24-bit stereo gives 1024 * 2 * 3 = 6144 bytes.
    const int frameBytes = 1024 * c.channels * c.bytesPerSample;
    for (size_t at = 0, k = 0; at < pcm.size(); at += static_cast<size_t>(frameBytes), ++k) {
      // The last frame may be short. 10000 bytes of 16-bit stereo become 4096, 4096 and 1808, so
      // nothing is read past the end and no sample is lost.
      const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(frameBytes), pcm.size() - at));
      pushFrame(s.audio.get(), 0, static_cast<int64_t>(k) * 1024, -1, pcm.data() + at, n);
    }
    s.info.audio = AudioInfo{c.codec, -1, c.rate, c.channels, c.bytesPerSample * 8};
    RecordingMuxListener listener;
    MP4StreamMux mux(&listener);
    mux.SetInputQueues(nullptr, s.audio.get());
    mux.ConfigureMedia(s.info);
    const std::filesystem::path out = temp.path() / (std::string(c.file) + ".mp4");
    const RunResult r = runToFiles(&mux, out, false);
    // A recording without video is too short to keep; the owner would
    // delete it, so the file is completed here by hand.
    EXPECT_EQ(r.stopCodes, std::vector<int>{-4});
    ASSERT_TRUE(mux.Finalize(out.string()));
    EXPECT_EQ(ffmpegComplaints(out), "");
    EXPECT_EQ(zelmedia::probe(out, "stream=codec_name,sample_rate,channels"),
              std::string(c.ffmpegCodec) + "," + std::to_string(c.rate) + "," + std::to_string(c.channels) + "\n");
    // The output format is the source's own, so no sample is converted and the bytes compare
    // directly. Error text is discarded; a failed decode shows up as a wrong size below.
    const std::string decoded = zelmedia::runCommand("ffmpeg -nostdin -v error -i " + zelmedia::quote(out) + " -f " +
                                                     c.rawFormat + " - 2>/dev/null");
    EXPECT_EQ(decoded.size(), pcm.size());
    EXPECT_TRUE(decoded == std::string(pcm.begin(), pcm.end()));
    const std::string probed = zelmedia::probe(out, "stream=codec_name,sample_rate,channels");
    std::printf("%s -> mp4: ffprobe %s; decoded %zu bytes %s\n", c.file, probed.substr(0, probed.find('\n')).c_str(),
                decoded.size(), decoded == std::string(pcm.begin(), pcm.end()) ? "equal to the source" : "DIFFER");
  }
}

}  // namespace
}  // namespace vmedia::player
