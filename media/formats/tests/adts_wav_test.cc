// ADTS and WAVE headers against ffmpeg's own files and read back by ffprobe.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "fixtures.h"
#include "media/formats/bitstream.h"
#include "media/formats/codec_id.h"
#include "media/formats/es_queue_split.h"
#include "tests/support/test_support.h"

namespace vmedia::codec {
namespace {

struct AdtsFrame {
  int profile, rate, channels;
  std::vector<uint8_t> header;
  std::vector<uint8_t> payload;
};

// Steps from header to header by the length each one declares and stops at the first position that
// does not hold a whole frame. Trailing bytes are therefore dropped silently, and a damaged header
// shortens the list instead of failing.
std::vector<AdtsFrame> walkAdts(const std::vector<uint8_t>& bytes) {
  std::vector<AdtsFrame> frames;
  size_t pos = 0;
  while (pos + 7 <= bytes.size()) {
    const uint8_t* h = bytes.data() + pos;
    const int length = adtsFrameLength(h);
    // A length below 7 could not even cover the header, and a length of 0 would leave pos where it
    // is and loop forever.
    if (h[0] != 0xFF || length < 7 || pos + static_cast<size_t>(length) > bytes.size()) break;
    AdtsFrame f;
    // The third byte packs two profile bits, four rate index bits, a private bit and the top
    // channel bit; the two low channel bits open the fourth byte. 0x4C 0x80 gives profile 1, index
    // 3 (48000 Hz) and 2 channels.
    f.profile = h[2] >> 6;
    f.rate = aacSampleRateFromIndex((h[2] >> 2) & 0xF);
    f.channels = ((h[2] & 1) << 2) | (h[3] >> 6);
    // Seven bytes is the header without a CRC; the payload is whatever the declared length leaves
    // after them.
    f.header.assign(h, h + 7);
    f.payload.assign(h + 7, h + length);
    frames.push_back(std::move(f));
    pos += static_cast<size_t>(length);
  }
  return frames;
}

TEST(AdtsFixtures, OurHeadersEqualFfmpegsAndPlayBack) {
  ASSERT_FALSE(zelmedia::fixtureDir().empty());
  zeltest::ScopedTempDir dir;
  for (const char* name : {"aac_48k_stereo.aac", "aac_16k_mono.aac"}) {
    SCOPED_TRACE(name);
    const auto path = zelmedia::fixtureDir() / name;
    const std::vector<uint8_t> original = zelmedia::readBytes(path);
    const std::vector<AdtsFrame> frames = walkAdts(original);
    // Also guards the reads of frames[0] below.
    ASSERT_GT(frames.size(), 5u);
    std::vector<uint8_t> rebuilt;
    for (const AdtsFrame& f : frames) {
      uint8_t header[7];
      // The size passed is the payload alone; the header's length field counts its own 7 bytes as
      // well.
      ASSERT_TRUE(makeAdtsHeader(f.profile, static_cast<int>(f.payload.size()), f.rate, f.channels, header));
      EXPECT_EQ(std::vector<uint8_t>(header, header + 7), f.header);
      rebuilt.insert(rebuilt.end(), header, header + 7);
      rebuilt.insert(rebuilt.end(), f.payload.begin(), f.payload.end());
    }
    const auto ours = dir.path() / (std::string("ours_") + name);
    zelmedia::writeBytes(ours, rebuilt);
    EXPECT_EQ(zelmedia::probe(ours, "stream=codec_name,sample_rate,channels"),
              zelmedia::probe(path, "stream=codec_name,sample_rate,channels"));
    // Two empty probe results would compare equal above, so this one demands that the real sample
    // rate appears in the output.
    EXPECT_NE(zelmedia::probe(ours, "stream=sample_rate").find(std::to_string(frames[0].rate)), std::string::npos);

    // The whole file cut in one queue gives ffprobe's packets.
    auto q = std::make_unique<vutil::container::ESBufferQueue>(
        4096, std::make_shared<vutil::RefCountMemPool>(1 << 20, false, 0), false);
    ASSERT_TRUE(q->Append(original.data(), static_cast<int>(original.size()), true));
    vutil::container::ESBufferFrame header;
    header.pts = 0;
    // The splitter's first frame is expected to carry this pts of 0, and the later ones to count
    // up from it.
    q->SetTailInfo(header);
    splitAdtsFrames(static_cast<int>(original.size()), kCodecAAC, q.get());
    std::istringstream packets(zelmedia::probe(path, "packet=size"));
    std::string line;
    int64_t expectedPts = 0;
    int count = 0;
    while (std::getline(packets, line)) {
      ASSERT_GT(q->Size(), 0);
      EXPECT_EQ(q->FrontLength(), std::stoi(line));  // ffprobe counts the header in
      EXPECT_EQ(q->Front()->pts, expectedPts);
      // An AAC frame holds 1024 samples, counted here in 90 kHz ticks: 1920 per frame at 48000 Hz
      // and 5760 at 16000 Hz. Both divide evenly, so the running sum gathers no rounding error.
      expectedPts += 1024 * 90000 / frames[0].rate;
      q->PopFront();
      ++count;
    }
    // Without this check an empty ffprobe output would skip the loop and pass.
    EXPECT_EQ(count, static_cast<int>(frames.size()));
    EXPECT_EQ(q->Size(), 0);
  }
}

TEST(WavFixtures, OurHeadersAreReadBackByFfprobe) {
  ASSERT_FALSE(zelmedia::fixtureDir().empty());
  zeltest::ScopedTempDir dir;
  const std::vector<uint8_t> pcm = zelmedia::readBytes(zelmedia::fixtureDir() / "pcm_8k_mono.s16");
  ASSERT_EQ(pcm.size(), 16000u);
  struct Case {
    AudioInfo info;
    const char* codecName;
  };
  const Case cases[] = {
      {{kCodecPcmS16LE, -1, 8000, 1, 16}, "pcm_s16le"}, {{kCodecPcmS16LE, -1, 16000, 2, 16}, "pcm_s16le"},
      {{kCodecG711A, -1, 8000, 1, 8}, "pcm_alaw"},      {{kCodecG711U, -1, 8000, 2, 8}, "pcm_mulaw"},
      {{kCodecPcmU8, -1, 22050, 1, 8}, "pcm_u8"},
  };
  // The same PCM bytes stand behind every header. They need not be valid A-law or mu-law, because
  // only fields that ffprobe takes from the header are compared.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codecName);
    std::vector<uint8_t> file(44);
    ASSERT_TRUE(writeWavHeader(c.info, file.data()));
    const uint32_t size = static_cast<uint32_t>(pcm.size());
    // Bytes 40 to 43 hold the size of the data chunk, low byte first: 16000 is 0x3E80 and is
    // stored as 80 3E 00 00.
    for (int i = 0; i < 4; ++i) file[40 + i] = static_cast<uint8_t>(size >> (8 * i));
    file.insert(file.end(), pcm.begin(), pcm.end());
    const auto path = dir.path() / "ours.wav";
    zelmedia::writeBytes(path, file);
    EXPECT_EQ(zelmedia::probe(path, "stream=codec_name,sample_rate,channels"),
              std::string(c.codecName) + "," + std::to_string(c.info.sampleRate) + "," +
                  std::to_string(c.info.channels) + "\n");
  }

  // ffmpeg's own WAVE file reads with the right format.
  const std::vector<uint8_t> theirs = zelmedia::readBytes(zelmedia::fixtureDir() / "pcm_44k_stereo.wav");
  WavHeader h;
  ASSERT_TRUE(parseWavHeader(theirs.data(), static_cast<int>(theirs.size()), &h));
  EXPECT_EQ(h.sampleRate, 44100u);
  EXPECT_EQ(h.channels, 2u);
  // The parsed rate is in bits per second, here 1411200, while the WAVE field itself counts bytes
  // per second.
  EXPECT_EQ(h.bitRate, 44100u * 2 * 16);
  EXPECT_EQ(wavFormatToCodec(h), kCodecPcmS16LE);
}

}  // namespace
}  // namespace vmedia::codec
