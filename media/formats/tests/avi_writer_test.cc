// The AVI writer's layout without a peer: index offsets across odd chunk
// sizes and multi-NAL access units, the one-stream header, the audio
// format read from ADTS, and audio before the first key frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "media/formats/avi_stream_mux.h"
#include "media/formats/codec_id.h"
#include "mux_support.h"
#include "riff_walker.h"

namespace vmedia::player {
namespace {

using namespace test;           // NOLINT
using namespace vmedia::codec;  // NOLINT

// Runs the writer over what is queued; returns header + movi + index as the
// finished file would hold them.
std::vector<uint8_t> writeAvi(Source* s) {
  RecordingMuxListener listener;
  AVIStreamMux mux(&listener);
  SystemBuffer sink;
  EXPECT_TRUE(sink.Allocate(1 << 20));
  mux.SetSink(&sink);
  mux.SetInputQueues(s->video.get(), s->audio.get());
  mux.ConfigureMedia(s->info);
  mux.inputEnded = true;
  std::ostringstream out;
  for (int guard = 0; guard < 1000; ++guard) {
    const int result = mux.Process();
    drainSink(&sink, &out);
    if (result == Mux::kFinished) break;
  }
  std::string bytes = out.str();
  const std::vector<uint8_t> header = mux.writer().BuildHeader();
  EXPECT_EQ(header.size(), static_cast<size_t>(AVIWriter::kHeaderBytes));
  std::vector<uint8_t> file(bytes.begin(), bytes.end());
  std::copy(header.begin(), header.end(), file.begin());
  const std::vector<uint8_t> index = mux.writer().BuildIndex();
  file.insert(file.end(), index.begin(), index.end());
  return file;
}

std::vector<uint8_t> nal(std::initializer_list<uint8_t> head, size_t size) {
  std::vector<uint8_t> n(4 + std::max(size, head.size()), 0x5A);
  n[0] = n[1] = n[2] = 0;
  n[3] = 1;
  std::copy(head.begin(), head.end(), n.begin() + 4);
  n.resize(4 + size);
  return n;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(AVIWriter, OneChunkPerAccessUnitKeepsEveryIndexOffsetOnItsChunk) {
  Source s;
  s.info.videoCodec = kCodecH264;
  const std::vector<uint8_t> sps = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80, 0xBF, 0xE5};
  const std::vector<uint8_t> pps = {0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
  pushFrame(s.video.get(), kParamFrame | ESBufferFrame::kKeyFrame, 0, 0, concat({sps, pps}));
  // An IDR of an odd size, then pictures of SEI and several slices.
  pushFrame(s.video.get(), ESBufferFrame::kKeyFrame, 0, 0, nal({0x65, 0x88}, 101 - (4 + 9) - (4 + 4) - 4));
  pushFrame(s.video.get(), 0, 3600, 3600,
            concat({nal({0x06, 0x05}, 30), nal({0x41, 0x9A}, 50), nal({0x41, 0x80}, 51)}));
  pushFrame(s.video.get(), 0, 7200, 7200, concat({nal({0x41, 0x9A}, 20), nal({0x41, 0x80}, 21)}));
  const std::vector<uint8_t> file = writeAvi(&s);
  const RiffIndexCheck check = checkAviIndex(file);
  EXPECT_EQ(check.error, "");
  EXPECT_EQ(check.videoEntries, 3u);
  EXPECT_EQ(check.totalFrames, 3u);
  // The key frame's chunk: the stored SPS and PPS, then its slice; 101 bytes.
  ASSERT_GE(check.offsets.size(), 2u);
  EXPECT_EQ(check.offsets[0], 4u);
  EXPECT_EQ(check.offsets[1], 4u + 101 + 8 + 1);
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 5220 + 8, file.begin() + 5220 + 8 + 9),
            (std::vector<uint8_t>{0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xDA}));
}

TEST(AVIWriter, AudioOnlyAlawHasOneStreamAndTheSameHeaderSize) {
  Source s;
  s.info.audio = AudioInfo{kCodecG711A, -1, 8000, 1, 8};
  for (int i = 0; i < 5; ++i) pushFrame(s.audio.get(), 0, i * 1800, -1, std::vector<uint8_t>(160, 0xD5));
  const std::vector<uint8_t> file = writeAvi(&s);
  EXPECT_EQ(checkAviIndex(file).error, "");
  EXPECT_EQ(std::string(file.begin() + 5216, file.begin() + 5220), "movi");
  EXPECT_EQ(std::string(file.begin() + 5220, file.begin() + 5224), "00wb");
  EXPECT_EQ(le32(file, 12 + 12 + 8 + 24), 1u);  // avih dwStreams
  // strl of the audio stream, then JUNK of 3064 bytes before the movi list.
  EXPECT_EQ(std::string(file.begin() + 5220 - 12 - 3064 - 8, file.begin() + 5220 - 12 - 3064 - 4), "JUNK");
  EXPECT_EQ(le32(file, 5220 - 12 - 3064 - 4), 3064u);
}

TEST(AVIWriter, TheAudioFormatComesFromTheFirstAdtsHeaderAndEarlyAudioIsDropped) {
  Source s;
  s.info.videoCodec = kCodecH264;
  s.info.audio = AudioInfo{kCodecAAC, -1, 0, 0, 16};
  // 48 kHz (index 3), five channels.
  std::vector<uint8_t> adts = {0xFF, 0xF1, 0x4C | 1, 0x40, 0x02, 0x1F, 0xFC};
  adts.resize(20, 0x21);
  pushFrame(s.audio.get(), 0, 0, -1, adts);  // before the key frame: dropped
  pushFrame(s.audio.get(), 0, 3600, -1, adts);
  pushFrame(s.video.get(), ESBufferFrame::kKeyFrame, 1800, 1800, nal({0x65, 0x88}, 40));
  const std::vector<uint8_t> file = writeAvi(&s);
  const RiffIndexCheck check = checkAviIndex(file);
  EXPECT_EQ(check.error, "");
  EXPECT_EQ(check.entries, 2u);
  // The audio strf follows the video strl (2048 bytes) and its own strh.
  const size_t strf = 12 + 12 + 64 + 2048 + 12 + 64 + 8;
  EXPECT_EQ(le32(file, strf) & 0xFFFF, 0xFFu);  // format tag
  EXPECT_EQ(le32(file, strf) >> 16, 5u);        // channels
  EXPECT_EQ(le32(file, strf + 4), 48000u);      // samples per second
}

}  // namespace
}  // namespace vmedia::player
