// The network-device source and the decode stage together, fed by a fake
// device client that writes an ffmpeg-made stream into the source's input
// from its own thread, as the real client does. Counts are checked against
// ffprobe on the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/clock.h"
#include "foundation/ref_count_mem_pool.h"
#include "foundation/result_codes.h"
#include "foundation/semaphore.h"
#include "foundation/system_buffer.h"
#include "media/formats/codec_id.h"
#include "media/formats/tests/fixtures.h"
#include "media/player/data_source_net_device.h"
#include "media/player/decode_engine.h"
#include "media/player/tests/fake_net_device_client.h"
#include "media/player/tests/file_source.h"

namespace vmedia::player {
namespace {

using test::ESBufferQueue;
using test::FileSource;
using test::Pipeline;
using test::probedFrames;
using test::Script;
using test::scriptOf;

// One fixture and the content type its stream is announced with. The type decides the
// demultiplexer: 4 gives MJPEG, 5 and 6 elementary, 0 TS. Where audio is set, the audio frames are
// counted as well.
struct DecodeCase {
  const char* file;
  int32_t contentType;
  bool audio;
};

TEST(DecodeSource, EveryFrameTheFileHoldsIsDecoded) {
  ASSERT_FALSE(zelmedia::fixtureDir().empty());
  const DecodeCase cases[] = {
      {"h264_320x240_25.h264", 5, false}, {"dec_h264_720p.h264", 5, false},  {"dec_h264_1440p.h264", 5, false},
      {"hevc_320x240_25.h265", 6, false}, {"mjpeg_320x240.mjpeg", 4, false}, {"av.ts", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Pipeline p(scriptOf(c.file, c.contentType));
    ASSERT_EQ(p.source->Start(StartParams{}), 0);
    p.Run();
    const int expected = probedFrames(c.file);
    // Without this a probe that counted nothing would let a pipeline that decoded nothing pass, as
    // 0 equals 0.
    ASSERT_GT(expected, 0);
    EXPECT_EQ(p.videoFrames, expected);
    EXPECT_EQ(p.finishCodes, std::vector<int32_t>{0});
    EXPECT_TRUE(p.ptsRise);
    // The whole list is compared, so a repeated, missing or swapped status fails the case.
    EXPECT_EQ(p.sessionStatuses, (std::vector<int32_t>{2, 3}));
    if (c.audio) {
      // The probe counts packets, not frames, so the check below holds one decoded audio frame
      // against each audio packet of the file.
      const std::string packets = zelmedia::probe(zelmedia::fixtureDir() / c.file, "stream=nb_read_packets",
                                                  "-count_packets -select_streams a:0");
      EXPECT_EQ(p.audioFrames, std::atoi(packets.c_str()));
    }
  }
}

// The total of the packets' durations: samples, for a stream whose time base
// is its sample rate.
int64_t probedSamples(const std::string& file, const std::string& input = "") {
  const std::string out =
      zelmedia::probe(zelmedia::fixtureDir() / file, "packet=duration", input + " -select_streams a:0");
  int64_t total = 0;
  // One duration per line: "1024\n1024\n512" adds up to 2560. A last line without a newline gives
  // npos, where substr stops at the end of the text and the position moves to out.size(), which
  // ends the loop. Text that is not a number adds 0, and an empty output returns 0.
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find('\n', at);
    total += std::atoll(out.substr(at, end - at).c_str());
    at = end == std::string::npos ? out.size() : end + 1;
  }
  return total;
}

TEST(DecodeSource, FileFormatsOfTheBaseSourceAreDecoded) {
  ASSERT_FALSE(zelmedia::fixtureDir().empty());
  struct Row {
    const char* file;
    int32_t format;
    // ffprobe's reading of a raw file; empty for a container.
    const char* probeInput;
    int32_t audioCodec;  // the source's audio codec after the set-up; -1 none
  };
  const Row rows[] = {
      {"dec_av.mp4", kStreamFormatMP4, "", -1},
      {"pcm_44k_stereo.wav", kStreamFormatWAV, "", -1},
      // Plain audio without a description is taken as A-law.
      {"g711a_8k.alaw", kStreamFormatPlainAudio, "-f alaw -sample_rate 8000", codec::kCodecG711A},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    auto file = std::make_shared<FileSource>(row.format, zelmedia::readBytes(zelmedia::fixtureDir() / row.file));
    Pipeline p(file);
    ASSERT_EQ(file->Start(StartParams{}), 0);
    // Checked before Run: the set-up in Start has to leave a demultiplexer behind, without any
    // announced content type.
    ASSERT_NE(file->demux(), nullptr);
    EXPECT_EQ(file->audioCodec(), row.audioCodec);
    p.Run();
    EXPECT_EQ(p.finishCodes, std::vector<int32_t>{0});
    EXPECT_EQ(p.statuses, (std::vector<std::pair<int32_t, int32_t>>{{2, 0}}));
    const std::string streams =
        zelmedia::probe(zelmedia::fixtureDir() / row.file, "stream=codec_type", std::string(row.probeInput));
    // A file with video is checked by frame and packet counts. A file with audio alone is checked
    // by samples, because the way ffprobe cuts plain audio into packets need not match the frames
    // the decode stage hands out.
    if (streams.find("video") != std::string::npos) {
      EXPECT_EQ(p.videoFrames, probedFrames(row.file));
      EXPECT_TRUE(p.ptsRise);
      const std::string packets = zelmedia::probe(zelmedia::fixtureDir() / row.file, "stream=nb_read_packets",
                                                  "-count_packets -select_streams a:0");
      EXPECT_EQ(p.audioFrames, std::atoi(packets.c_str()));
    } else {
      EXPECT_EQ(p.videoFrames, 0);
      EXPECT_EQ(p.audioSamples, probedSamples(row.file, row.probeInput));
    }
    // Also covers the audio-only rows against a probe that returned nothing: zero samples would
    // equal a zero total there.
    EXPECT_GT(p.audioFrames, 0);
  }
}

// A recording cut short plays what it holds and then ends, as a whole one
// does; one the reader cannot read (no moov, or movie fragments) fails with
// the demultiplexer's code. Neither waits for bytes that will not come.
TEST(DecodeSource, ACutOrUnreadableMp4EndsThePlay) {
  ASSERT_FALSE(zelmedia::fixtureDir().empty());
  const std::vector<uint8_t> whole = zelmedia::readBytes(zelmedia::fixtureDir() / "dec_av.mp4");
  std::vector<uint8_t> fragmented;
  // Copies the coded streams unchanged, so this input differs from the whole file in its container
  // layout and not in its pictures or sound.
  const std::string remux = "ffmpeg -nostdin -v error -i " + zelmedia::quote(zelmedia::fixtureDir() / "dec_av.mp4") +
                            " -c copy -movflags frag_keyframe+empty_moov -f mp4 - 2>/dev/null";
  const std::string out = zelmedia::runCommand(remux);
  // The output is binary and may hold zero bytes, so it is copied by its iterators, not as a C
  // string.
  fragmented.assign(out.begin(), out.end());
  // If ffmpeg failed, the output would be empty or tiny, and the fragmented row could then fail to
  // demultiplex for the wrong reason.
  ASSERT_GT(fragmented.size(), 1000u);
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
    // The only status the play may report. A first value of 2 also selects the checks for a play
    // that yields part of its frames; otherwise no picture may come out.
    std::pair<int32_t, int32_t> status;
  };
  const Row rows[] = {
      {"cut at 60 %",
       std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(whole.size() * 6 / 10)),
       {2, 0}},
      {"cut inside the moov", std::vector<uint8_t>(whole.begin(), whole.begin() + 200), {-1, vutil::kErrDemux}},
      {"fragmented", fragmented, {-1, vutil::kErrDemux}},
  };
  const int all = probedFrames("dec_av.mp4");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto file = std::make_shared<FileSource>(kStreamFormatMP4, row.bytes);
    Pipeline p(file);
    ASSERT_EQ(file->Start(StartParams{}), 0);
    const int64_t start = vutil::steadyClockMs();
    p.Run();
    EXPECT_LT(vutil::steadyClockMs() - start, 10000);
    EXPECT_EQ(p.statuses, (std::vector<std::pair<int32_t, int32_t>>{row.status}));
    if (row.status.first == 2) {
      EXPECT_EQ(p.finishCodes, std::vector<int32_t>{0});
      EXPECT_GT(p.videoFrames, 0);
      // With the check above this keeps the count strictly between none and all: the cut has to
      // cost frames, and what lies before it has to be played.
      EXPECT_LT(p.videoFrames, all);
      EXPECT_GT(p.audioFrames, 0);
    } else {
      EXPECT_EQ(p.videoFrames, 0);
    }
  }
}

// The two halves are probed as separate files and their counts added, so a picture still inside
// the decoder when the size changes must come out and not be dropped. The sizes hold one entry per
// change, in stream order.
TEST(DecodeSource, AnSpsChangeRestartsAtTheNewSize) {
  ASSERT_FALSE(zelmedia::fixtureDir().empty());
  Pipeline p(scriptOf("dec_sps_change.h264", 5));
  ASSERT_EQ(p.source->Start(StartParams{}), 0);
  p.Run();
  EXPECT_EQ(p.videoFrames, probedFrames("dec_sps_a.h264") + probedFrames("dec_sps_b.h264"));
  EXPECT_EQ(p.sizes, (std::vector<std::pair<int32_t, int32_t>>{{640, 480}, {1280, 720}}));
  EXPECT_EQ(p.finishCodes, std::vector<int32_t>{0});
}

TEST(DecodeSource, ContentTypePicksTheDemultiplexer) {
  struct Row {
    int32_t type;
    int32_t format;
  };
  for (const Row& row : {Row{4, kStreamFormatMJPEG}, Row{5, kStreamFormatElementary}, Row{6, kStreamFormatElementary},
                         Row{8, kStreamFormatRTP}, Row{0, kStreamFormatTS}, Row{1, kStreamFormatTS},
                         Row{7, kStreamFormatTS}, Row{-1, kStreamFormatTS}}) {
    // A new pipeline for each row, since the demultiplexer is chosen by the first announcement
    // alone, as the end of this test shows.
    Pipeline p(std::make_shared<Script>());
    p.source->OnContentType(row.type);
    EXPECT_EQ(p.source->streamFormat(), row.format) << row.type;
    EXPECT_NE(p.source->demux(), nullptr) << row.type;
  }
  // A second announcement changes only the recorded format.
  Pipeline p(std::make_shared<Script>());
  p.source->OnContentType(4);
  const demux::Demux* first = p.source->demux();
  p.source->OnContentType(5);
  EXPECT_EQ(p.source->streamFormat(), kStreamFormatElementary);
  // The recorded format now says elementary while the demultiplexer is still the object made for
  // type 4, so the two may disagree after a second announcement.
  EXPECT_EQ(p.source->demux(), first);
}

TEST(DecodeSource, SessionStatusRestartsOrFails) {
  {
    // 600703 starts the session again without a report.
    auto script = std::make_shared<Script>();
    script->finishCode = INT32_MIN;
    Pipeline p(script);
    ASSERT_EQ(p.source->Start(StartParams{}), 0);
    p.source->OnSessionStatus(DataSourceNetDevice::kRestartSession);
    // One start from Start and one from the restart. The input must not count as ended in between,
    // or the decode stage would finish the play.
    EXPECT_EQ(p.client->starts.load(), 2);
    EXPECT_FALSE(p.source->inputEnded());
    EXPECT_TRUE(p.statuses.empty());
  }
  {
    // A restart that fails reports the start failure.
    auto script = std::make_shared<Script>();
    script->finishCode = INT32_MIN;
    // The answers are used in order: the first start succeeds and the one made by the restart
    // fails.
    script->startAnswers = {0, -1};
    Pipeline p(script);
    ASSERT_EQ(p.source->Start(StartParams{}), 0);
    p.source->OnSessionStatus(DataSourceNetDevice::kRestartSession);
    EXPECT_EQ(p.statuses, (std::vector<std::pair<int32_t, int32_t>>{{-1, vutil::kErrMediaOperationFailed}}));
  }
  {
    auto script = std::make_shared<Script>();
    script->finishCode = INT32_MIN;
    Pipeline p(script);
    ASSERT_EQ(p.source->Start(StartParams{}), 0);
    // A failure code other than the restart one is passed on unchanged in the status, and no new
    // start hides it.
    p.source->OnSessionStatus(-600735);
    EXPECT_EQ(p.source->state(), 5);
    EXPECT_EQ(p.statuses, (std::vector<std::pair<int32_t, int32_t>>{{-1, -600735}}));
  }
  {
    // A start the client refuses.
    auto script = std::make_shared<Script>();
    script->startAnswers = {-1};
    Pipeline p(script);
    // The caller gets -2, not the client's own -1, and the status carries the same code as a
    // failed restart.
    EXPECT_EQ(p.source->Start(StartParams{}), -2);
    EXPECT_EQ(p.statuses, (std::vector<std::pair<int32_t, int32_t>>{{-1, vutil::kErrMediaOperationFailed}}));
  }
}

TEST(DecodeSource, EndTimeStopsPlaybackWithPausedTimeExcluded) {
  vutil::ManualClock clock;
  // Declared before the pipeline and so destroyed after it: the source never outlives the clock it
  // reads.
  vutil::ScopedClockOverride use(clock);
  transport::SessionParam param;
  param.args = std::make_shared<vnet::npm::NetworkStartDetectArgs>();
  param.args->number4 = 10'000;  // the end time
  auto script = std::make_shared<Script>();
  script->finishCode = INT32_MIN;
  Pipeline p(script, param);
  ASSERT_EQ(p.source->endTime(), 10'000);
  StartParams start;
  // Device time starts here and grows only while playing: 4,000 + 3,000 before the pause + 3,000
  // after it = 10,000. Counting the pause would give 70,000 and end the play too early.
  start.startTime = 4'000;
  ASSERT_EQ(p.source->Start(start), 0);
  clock.AdvanceMs(3'000);
  ASSERT_EQ(p.source->Pause(), 0);
  clock.AdvanceMs(60'000);  // paused: does not count
  ASSERT_EQ(p.source->Resume(), 0);
  clock.AdvanceMs(3'000);  // device time 10,000: not past the end yet
  p.source->Step();
  EXPECT_TRUE(p.statuses.empty());
  // The comparison is strict: 10,000 plays on, and 10,001 stops the client and reports the end.
  clock.AdvanceMs(1);
  p.source->Step();
  EXPECT_EQ(p.statuses, (std::vector<std::pair<int32_t, int32_t>>{{3, 1}}));
  EXPECT_EQ(p.client->stops.load(), 1);
  // A further step past the end must not report it again.
  p.source->Step();
  EXPECT_EQ(p.statuses.size(), 1u);
}

TEST(DecodeSource, SeekAfterTheEndRestartsWithAnEmptyBuffer) {
  auto script = std::make_shared<Script>();
  script->finishCode = INT32_MIN;
  Pipeline p(script);
  ASSERT_EQ(p.source->Start(StartParams{}), 0);
  const uint8_t stale[100] = {};
  // Bytes from the old position that nobody has read. Left in the buffer, they would reach the
  // demultiplexer ahead of the data from the new position.
  p.input->Write(stale, sizeof(stale));
  p.source->OnSessionStatus(0);
  ASSERT_TRUE(p.source->inputEnded());
  PlayOptions seek;
  seek.startTime = 5'000;
  seek.endTime = -1;
  EXPECT_EQ(p.source->ChangePlayOption(seek), 0);
  EXPECT_EQ(p.input->Size(), 0);
  EXPECT_FALSE(p.source->inputEnded());
  // With the session already over, the seek has to go through a second start of the client.
  EXPECT_EQ(p.client->starts.load(), 2);
}

TEST(DecodeSource, CanSleepOnlyAtMostHalfFull) {
  auto script = std::make_shared<Script>();
  Pipeline p(script);
  // The source is never started here, so the two writes alone set the fill level. With a capacity
  // of 100, 50 bytes still allow sleep and the 51st forbids it.
  std::vector<uint8_t> bytes(static_cast<size_t>(p.input->Capacity() / 2));
  p.input->Write(bytes.data(), static_cast<int>(bytes.size()));
  EXPECT_TRUE(p.source->CanSleep());
  p.input->Write(bytes.data(), 1);
  EXPECT_FALSE(p.source->CanSleep());
}

}  // namespace
}  // namespace vmedia::player
