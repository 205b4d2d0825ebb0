// The recording operations on a real engine: which parameters a target
// format gives and what they decide, refused recording addresses, and an
// H.264 + AAC program's packets recorded by StartRecord and StopRecord into
// a file that ffmpeg reads back as a run of the source.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "media/audio/tests/audio_test_util.h"
#include "media/formats/tests/mux_support.h"
#include "media/player/data_out_file.h"
#include "media/player/data_out_setup.h"
#include "media/player/data_source_audio.h"
#include "media/player/engine/engine.h"
#include "media/player/tests/stage_doubles.h"
#include "standins/dsound/dsound_capture.h"

namespace vmedia::player {
namespace {

namespace fs = std::filesystem;
using test::EngineFixture;

using test::streamsOf;
constexpr auto source = streamsOf;

TEST(DataOutSetup, TargetsDecideRemuxScaleAndTranscode) {
  struct Row {
    const char* name;
    MediaInfo source;
    int32_t video, audio, width, height, rate;
    bool noAudio;
    int32_t paramsVideo, paramsAudio;
    bool transcodeVideo, scale, transcodeAudio;
  };
  const Row kRows[] = {
      {"defaults remux", source(100, 200, 16000), -2, -2, 0, 0, 0, false, 100, 200, false, false, false},
      {"-3 turns MJPEG into H.264", source(102, -1, 0), -3, -2, 0, 0, 0, false, 100, -1, true, false, false},
      {"-3 keeps H.264", source(100, 200, 16000), -3, -2, 0, 0, 0, false, 100, 200, false, false, false},
      {"0 x 720 does not scale", source(100, 200, 16000), -2, -2, 0, 720, 0, false, 100, 200, false, false, false},
      {"1280 x 720 scales", source(100, 200, 16000), -2, -2, 1280, 720, 0, false, 100, 200, false, true, false},
      {"a new rate transcodes audio only", source(100, 200, 16000), -2, 200, 0, 0, 8000, false, 100, 200, false, false,
       true},
      {"the same rate is a remux", source(100, 200, 16000), -2, 200, 0, 0, 16000, false, 100, 200, false, false, false},
      {"no source audio keeps none", source(100, -1, 0), -2, 200, 0, 0, 8000, false, 100, -1, false, false, false},
      {"not the sync master: no audio", source(100, 200, 16000), -2, -2, 0, 0, 0, true, 100, -1, false, false, false},
      {"raw video stays raw", source(103, -1, 0), -2, -2, 0, 0, 0, false, 103, -1, false, false, false},
  };
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.name);
    EncodeParams target = defaultTranscodeTarget();
    target.videoCodec = r.video;
    target.audioCodec = r.audio;
    target.unused0 = r.width;
    target.unused1 = r.height;
    target.sampleRate = r.rate;
    const EncodeParams p = encodeParamsFor(target, r.source, r.noAudio);
    EXPECT_EQ(p.videoCodec, r.paramsVideo);
    EXPECT_EQ(p.audioCodec, r.paramsAudio);
    const TranscodeDecisions d = decideTranscode(r.source, p);
    EXPECT_EQ(d.video, r.transcodeVideo);
    EXPECT_EQ(d.scale, r.scale);
    EXPECT_EQ(d.audio, r.transcodeAudio);
  }
}

// Keeps the last recording duration the engine reported.
class DurationListener : public test::RecordingListener {
 public:
  using RecordingListener::RecordingListener;
  void OnRecordDuration(int64_t ms, const MediaID& id) override {
    last = ms;
    RecordingListener::OnRecordDuration(ms, id);
  }
  int64_t last = -1;
};

class EngineRecordTest : public EngineFixture {
 protected:
  void SetUp() override {
    engine_ = Engine::Create(&durations_);
    // One folder per test: ctest runs them side by side.
    dir_ =
        fs::absolute(std::string("engine-record-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    PlayInstance(1, 2, {{0, 11}});
  }
  bool Journaled(const std::string& line) {
    const auto entries = Take();
    return std::find(entries.begin(), entries.end(), line) != entries.end();
  }
  // Lets the data out of {1, 0} write what its queues hold, then stops the
  // recording of uri.
  void DrainAndStop(const std::string& uri) {
    DataOutProgram* bound = engine_->FindDataOutProgram({1, 0});
    ASSERT_NE(bound, nullptr);
    auto waiting = [](const std::shared_ptr<ESBufferQueue>& q) { return q && q->Size() > 0; };
    for (int i = 0; i < 2000 && (waiting(bound->videoPackets) || waiting(bound->audioPackets)); ++i) {
      engine_->Step();
      usleep(100);
    }
    engine_->StopRecord(0, 1);
    engine_->Step();
    EXPECT_TRUE(Journaled("record {0,0," + uri + "} {1,0,0}"));
  }
  DurationListener durations_{journal_};
  void RecordFromTheCache(int32_t clock);
  fs::path dir_;
};

TEST_F(EngineRecordTest, RefusedAddressesReportAndCreateNothing) {
  test::Source s;
  AddProgram(1, 0, s.info);
  Take();
  const std::string kRefused[] = {dir_.string() + "/plain.ts", "file://" + dir_.string() + "/../up.ts",
                                  "file://" + dir_.string() + std::string("/a\0b.ts", 7)};
  for (const auto& uri : kRefused) {
    engine_->StartRecord(uri, -1, 1, {1, 0, 0});
    engine_->Step();
    EXPECT_TRUE(Journaled("record {0,-600828,} {1,0,0}")) << uri;
  }
  EXPECT_TRUE(fs::is_empty(dir_));
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "up.ts"));
  // Nothing recorded: a stop only logs, and a fake-slice switch changes nothing.
  engine_->StopRecord(0, 1);
  engine_->SetFakeSlice(true, 1);
  engine_->Step();
  EXPECT_FALSE(Journaled("record {0,0,} {1,0,0}"));
}

TEST_F(EngineRecordTest, StartAndStopRecordAProgramsPacketsIntoEachContainer) {
  const fs::path sourceFile = zelmedia::fixtureDir() / "av.ts";
  const auto videoHashes = test::frameHashes(sourceFile, "v", false);
  const auto audioPackets = test::frameHashes(sourceFile, "a", true);
  for (const char* extension : {".ts", ".mp4", ".avi", ".v", ".a"}) {
    SCOPED_TRACE(extension);
    // An elementary-stream file holds the one stream its name asks for.
    const bool esAudio = std::string(extension) == ".a";
    const bool es = esAudio || std::string(extension) == ".v";
    test::Source s;
    test::demuxTs(sourceFile, &s);
    AddProgram(1, 0, s.info);
    Take();
    const fs::path file = dir_ / (std::string("cam") + extension);
    const std::string uri = "file://" + file.string();
    engine_->StartRecord(uri, -1, 1, {1, 0, 0});
    engine_->Step();
    EXPECT_TRUE(Journaled("record {1,0," + uri + "} {1,0,0}"));
    // The decode stage hands every packet it takes to the engine.
    for (ESBufferQueue* q : {s.video.get(), s.audio.get()}) {
      while (q->Size() > 0) {
        ESBufferFrame packet;
        q->PeekFrontInfo(&packet);
        if (packet.Kind() == ESBufferFrame::kKindMedia || packet.Kind() == 1) {
          engine_->OnDecodePacket(1, 0, q == s.audio.get() ? 1 : 0, *q->Front());
        }
        q->PopFront();
      }
    }
    durations_.last = -1;
    ASSERT_NO_FATAL_FAILURE(DrainAndStop(uri));
    EXPECT_EQ(engine_->FindDataOutProgram({1, 0}), nullptr);
    EXPECT_EQ(test::ffmpegComplaints(file), "");
    if (esAudio) {
      // ADTS frames: the packets copied out are the source's, every one.
      EXPECT_EQ(test::frameHashes(file, "a", true), audioPackets);
      EXPECT_EQ(test::frameHashes(file, "v", false).size(), 0u);
      continue;
    }
    const auto v = test::frameHashes(file, "v", false);
    ASSERT_FALSE(v.empty());
    EXPECT_NE(std::search(videoHashes.begin(), videoHashes.end(), v.begin(), v.end()), videoHashes.end());
    // A raw stream has no times for ffprobe to read a duration from.
    if (es) continue;
    // The last reported duration is the pictures', within one picture
    // (40 ms): it runs to the last picture's time, the stream to its end.
    const double probed = std::atof(
        zelmedia::runCommand("ffprobe -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 " +
                             zelmedia::quote(file))
            .c_str());
    std::printf("%s: pictures %.3f s, last reported %lld ms\n", extension, probed,
                static_cast<long long>(durations_.last));
    EXPECT_NEAR(static_cast<double>(durations_.last) / 1000.0, probed, 0.0401);
  }
}

// A source's packets as the decode stage hands them on: in the
// demultiplexer's interleaving (by time, both streams on one clock),
// restamped in clock; media and description frames only.
struct CachePacket {
  int32_t isAudio;
  ESBufferFrame info;
  std::vector<uint8_t> bytes;
};
std::vector<CachePacket> packetsOf(test::Source& s, int32_t clock) {
  std::vector<CachePacket> packets;
  for (ESBufferQueue* q : {s.video.get(), s.audio.get()}) {
    while (q->Size() > 0) {
      CachePacket p{q == s.audio.get() ? 1 : 0, {}, {}};
      q->PeekFrontInfo(&p.info);
      q->ReadFront([&p](const uint8_t* data, int length) { p.bytes.assign(data, data + length); });
      const int64_t from = q->ClockRate();
      if (p.info.pts >= 0) p.info.pts = p.info.pts * clock / from;
      if (p.info.dts >= 0) p.info.dts = p.info.dts * clock / from;
      if (p.info.Kind() == ESBufferFrame::kKindMedia || p.info.Kind() == 1) packets.push_back(std::move(p));
      q->PopFront();
    }
  }
  std::stable_sort(packets.begin(), packets.end(),
                   [](const CachePacket& a, const CachePacket& b) { return a.info.pts < b.info.pts; });
  return packets;
}

// With the cache on, a recording asked for in the middle of a GOP begins at
// that GOP's key frame, taken before the request; the live packets follow at
// the display's pace, and a stop keeps the GOP for the next recording. The
// source's packets are stamped in clock; a source that learns its time base
// only once the program is set up sets it on the program's queues then.
void EngineRecordTest::RecordFromTheCache(int32_t clock) {
  const fs::path sourceFile = zelmedia::fixtureDir() / "av.ts";
  const auto videoHashes = test::frameHashes(sourceFile, "v", false);
  test::Source s;
  test::demuxTs(sourceFile, &s);
  ASSERT_EQ(s.video->ClockRate(), s.audio->ClockRate());
  const std::vector<CachePacket> packets = packetsOf(s, clock);
  std::vector<size_t> keys;
  size_t pictures = 0;
  for (const CachePacket& p : packets) {
    if (p.isAudio != 0 || p.info.Kind() != ESBufferFrame::kKindMedia) continue;
    if (p.info.IsKeyFrame()) keys.push_back(pictures);
    ++pictures;
  }
  ASSERT_GE(keys.size(), 3u);
  // Record is pressed while the second GOP's fourth picture has been taken
  // and its second is on screen.
  const size_t requestAfter = keys[1] + 4;
  ASSERT_LT(requestAfter, keys[2]);

  Instance(1)->mediaCacheEnabled = true;
  MediaProgram* program = AddProgram(1, 0, s.info);
  ASSERT_NE(program->mediaCache, nullptr);
  ASSERT_NE(program->videoPackets, nullptr);
  ASSERT_NE(program->audioPackets, nullptr);
  ASSERT_EQ(program->videoPackets->ClockRate(), s.video->ClockRate());
  program->videoPackets->SetClockRate(clock);
  program->audioPackets->SetClockRate(clock);
  Take();
  const fs::path file = dir_ / "cached.mp4";
  const std::string uri = "file://" + file.string();
  std::vector<int64_t> shown;
  size_t taken = 0;
  for (const CachePacket& p : packets) {
    // As the decode stage does: the packet is the front of the program's
    // queue, on the program's pool, when the engine sees it.
    ESBufferQueue* queue = (p.isAudio != 0 ? program->audioPackets : program->videoPackets).get();
    test::pushFrame(queue, p.info.flags, p.info.pts, p.info.dts, p.bytes);
    engine_->OnDecodePacket(1, 0, p.isAudio, *queue->Front());
    queue->PopFront();
    if (p.isAudio != 0 || p.info.Kind() != ESBufferFrame::kKindMedia) continue;
    shown.push_back(p.info.pts);
    // The display runs two pictures behind the decoder.
    if (shown.size() > 2) engine_->OnRenderPts(11, shown[shown.size() - 3]);
    if (++taken == requestAfter) {
      EXPECT_EQ(program->mediaCache->GopStart(), shown[keys[1]]);
      engine_->StartRecord(uri, -1, 1, {1, 0, 0});
      engine_->Step();
      EXPECT_TRUE(Journaled("record {1,0," + uri + "} {1,0,0}"));
    }
  }
  engine_->OnRenderPts(11, shown.back());
  ASSERT_NO_FATAL_FAILURE(DrainAndStop(uri));
  EXPECT_EQ(test::ffmpegComplaints(file), "");
  const auto v = test::frameHashes(file, "v", false);
  ASSERT_FALSE(v.empty());
  const auto at = std::search(videoHashes.begin(), videoHashes.end(), v.begin(), v.end());
  ASSERT_NE(at, videoHashes.end());
  // Closed GOPs: the key frame's place is the same in decode and display
  // order, so the file begins with the picture the second GOP began with.
  EXPECT_EQ(static_cast<size_t>(at - videoHashes.begin()), keys[1]);
  EXPECT_EQ(v.size(), pictures - keys[1]);
  EXPECT_FALSE(test::frameHashes(file, "a", false).empty());
  // The file lasts what was shown from the key frame on, in seconds of the
  // packets' own clock.
  const double span = static_cast<double>(shown.back() - shown[keys[1]]) / clock;
  const double duration = std::atof(zelmedia::runCommand("ffprobe -v error -show_entries format=duration -of "
                                                         "csv=p=0 " +
                                                         zelmedia::quote(file))
                                        .c_str());
  EXPECT_NEAR(duration, span, 0.2) << "clock " << clock;
  // The stop disconnected the recording and left the last GOP cached.
  EXPECT_EQ(program->mediaCache->VideoPending()->Size(), 0);
  EXPECT_GT(program->mediaCache->VideoCache()->Size(), 0);
  EXPECT_NE(program->mediaCache->GopStart(), -1);
}

TEST_F(EngineRecordTest, WithTheCacheOnARecordingBeginsAtTheGopOnScreen) { RecordFromTheCache(90000); }

// A file source stamps in milliseconds and says so after the set-up: the
// cache must not hand the recording its packets under the default clock.
TEST_F(EngineRecordTest, ACachedRecordingKeepsTheClockTheSourceSetLate) { RecordFromTheCache(1000); }

// The sound decoder keeps pace with its own render, so its last packets may
// reach the cache after the last picture was shown. The end of the stream
// must still bring them into the recording: its sound is a run of the
// source's that reaches the source's end.
TEST_F(EngineRecordTest, ACachedRecordingEndsWithTheSoundThatCameAfterTheLastPicture) {
  const fs::path sourceFile = zelmedia::fixtureDir() / "av.ts";
  const std::string adts = "-bsf:a aac_adtstoasc";
  const auto soundHashes = test::frameHashes(sourceFile, "a", true, adts);
  test::Source s;
  test::demuxTs(sourceFile, &s);
  const std::vector<CachePacket> packets = packetsOf(s, s.video->ClockRate());
  // The last three sound packets come after the last picture.
  constexpr int kLate = 3;
  std::vector<const CachePacket*> late;
  for (auto it = packets.rbegin(); it != packets.rend() && late.size() < kLate; ++it) {
    if (it->isAudio != 0 && it->info.Kind() == ESBufferFrame::kKindMedia) late.insert(late.begin(), &*it);
  }
  ASSERT_EQ(late.size(), static_cast<size_t>(kLate));

  Instance(1)->mediaCacheEnabled = true;
  MediaProgram* program = AddProgram(1, 0, s.info);
  ASSERT_NE(program->mediaCache, nullptr);
  Take();
  const fs::path file = dir_ / "late-sound.mp4";
  const std::string uri = "file://" + file.string();
  auto decodePacket = [&](const CachePacket& p) {
    ESBufferQueue* queue = (p.isAudio != 0 ? program->audioPackets : program->videoPackets).get();
    test::pushFrame(queue, p.info.flags, p.info.pts, p.info.dts, p.bytes);
    engine_->OnDecodePacket(1, 0, p.isAudio, *queue->Front());
    queue->PopFront();
  };
  int64_t shown = -1;
  for (const CachePacket& p : packets) {
    if (std::find(late.begin(), late.end(), &p) != late.end()) continue;
    decodePacket(p);
    if (p.isAudio != 0 || p.info.Kind() != ESBufferFrame::kKindMedia) continue;
    if (shown == -1) {
      engine_->StartRecord(uri, -1, 1, {1, 0, 0});
      engine_->Step();
      ASSERT_TRUE(Journaled("record {1,0," + uri + "} {1,0,0}"));
    }
    shown = p.info.pts;
    engine_->OnRenderPts(11, shown);
  }
  for (const CachePacket* p : late) decodePacket(*p);
  // The end of the stream reaches the data out.
  engine_->stop().DrainDataOut(1, 0);
  ASSERT_NO_FATAL_FAILURE(DrainAndStop(uri));
  EXPECT_EQ(test::ffmpegComplaints(file), "");
  const auto recorded = test::frameHashes(file, "a", true, adts);
  ASSERT_FALSE(recorded.empty());
  const auto at = std::search(soundHashes.begin(), soundHashes.end(), recorded.begin(), recorded.end());
  ASSERT_NE(at, soundHashes.end()) << "the recorded sound is not a run of the source's";
  EXPECT_EQ(static_cast<size_t>(at - soundHashes.begin()) + recorded.size(), soundHashes.size());
}

// A raw-video program recorded in the raw-frame format: every picture the
// source hands over lands in the file in order, by reference to the
// source's bytes.
TEST_F(EngineRecordTest, ARawVideoRecordingWritesTheSourcesFrames) {
  MediaInfo raw = source(103, -1, 0);
  AddProgram(1, 0, raw);
  Take();
  const fs::path file = dir_ / "raw.bin";
  const std::string uri = "file://" + file.string();
  engine_->StartRecord(uri, 7, 1, {1, 0, 0});
  engine_->Step();
  ASSERT_TRUE(Journaled("record {1,0," + uri + "} {1,0,0}"));
  DataOutProgram* bound = engine_->FindDataOutProgram({1, 0});
  ASSERT_NE(bound, nullptr);
  ASSERT_NE(bound->videoFrames, nullptr);
  constexpr int kFrames = 12;
  constexpr int kBytes = 1000;
  for (int i = 0; i < kFrames; ++i) {
    // Each picture in a buffer of its own, as a source's decoder gives them.
    Frame picture;
    ASSERT_TRUE(picture.ResizeBuffer(kBytes));
    std::memset(picture.Data(0), i + 1, kBytes);
    picture.clockRate = 90000;
    picture.SetPts(int64_t{3600} * i);
    // The writer thread frees room as it goes; the source waits for it.
    for (int wait = 0; wait < 20000 && bound->videoFrames->PeekWritable() == nullptr; ++wait) usleep(50);
    engine_->OnSourceFrame(1, 0, 0, &picture);
    // The recording holds its own reference past the source's frame.
  }
  for (int i = 0; i < 20000 && bound->videoFrames->Size() > 0; ++i) usleep(50);
  engine_->StopRecord(0, 1);
  engine_->Step();
  EXPECT_TRUE(Journaled("record {0,0," + uri + "} {1,0,0}"));
  const std::vector<uint8_t> bytes = zelmedia::readBytes(file);
  ASSERT_EQ(bytes.size(), static_cast<size_t>(kFrames * kBytes));
  for (int i = 0; i < kFrames; ++i) EXPECT_EQ(bytes[static_cast<size_t>(i * kBytes + kBytes - 1)], i + 1) << i;
}

// The talk path on the real encoder and file writer: captured 8 kHz PCM
// becomes AAC in the device program's format, whatever channels the
// capture gives; without a data out nothing is made.
TEST_F(EngineRecordTest, TalkEncodeTurnsCapturedAudioIntoTheProgramsAudio) {
  const MediaInfo device = source(100, Encode::kCodecAAC, 8000);
  // Program id, capture channels, and whether the device's format is the
  // target (else the program's own, mono, is kept).
  const std::tuple<int32_t, int, bool> kRows[] = {{0, 1, false}, {1, 2, true}};
  for (const auto& [programId, captureChannels, deviceTarget] : kRows) {
    SCOPED_TRACE(testing::Message() << captureChannels << " capture channels");
    MediaProgram* program = AddProgram(1, programId, device);
    ASSERT_NE(program, nullptr);
    ASSERT_EQ(program->mediaInfo.audio.channels, 1);
    program->mediaInfo.audio.channels = captureChannels;
    engine_->record().SetupTalkEncode(program);
    DataOutProgram* talk = engine_->FindDataOutProgram({kTalkDataId, programId});
    ASSERT_NE(talk, nullptr);
    EXPECT_EQ(talk->encode, nullptr);
    EXPECT_EQ(talk->captureAudio, nullptr);

    const fs::path file = dir_ / ("talk" + std::to_string(programId) + ".a");
    talk->dataOut = DataOutFile::Create("file://" + file.string(), -1);
    ASSERT_NE(talk->dataOut, nullptr);
    talk->dataOut->SetListener(engine_.get());
    // The capture's channels against the device's: the set-up mixes one
    // to the other.
    if (deviceTarget) {
      EncodeParams target = defaultTranscodeTarget();
      target.audioCodec = Encode::kCodecAAC;
      target.sampleRate = 8000;
      target.channels = 1;
      engine_->transcode().SetTarget(target);
    }
    engine_->record().SetupTalkEncode(program);
    ASSERT_NE(talk->encode, nullptr);
    EXPECT_EQ(talk->encode->params().audioCodec, Encode::kCodecAAC);
    EXPECT_EQ(talk->encode->params().sampleRate, 8000);
    EXPECT_TRUE(talk->encode->hardwarePreferred());
    ASSERT_NE(talk->captureAudio, nullptr);
    ASSERT_NE(talk->transcodeAudioPackets, nullptr);
    constexpr int kBlocks = 40;  // 320 ms at 8 kHz
    for (int i = 0; i < kBlocks; ++i) {
      for (int wait = 0; wait < 20000 && talk->captureAudio->PeekWritable() == nullptr; ++wait) {
        engine_->Step();
        usleep(50);
      }
      Frame* f = talk->captureAudio->PeekWritable();
      ASSERT_NE(f, nullptr);
      ASSERT_TRUE(f->AllocAudio(20, 64, captureChannels));
      f->SetSampleRate(8000);
      f->SetPts(int64_t{64} * i);
      f->clockRate = 8000;
      auto* samples = reinterpret_cast<int16_t*>(f->Data(0));
      for (int k = 0; k < 64 * captureChannels; ++k) {
        samples[k] = static_cast<int16_t>(((i * 64 + k / captureChannels) / 8) % 2 == 0 ? 6000 : -6000);
      }
      talk->captureAudio->Push();
      engine_->Step();
    }
    // The encoder works in 1024-sample blocks; the end of talk flushes the
    // last part block.
    talk->encode->SetInputEnd();
    for (int i = 0; i < 2000 && (!talk->encode->IsIdle() || talk->transcodeAudioPackets->Size() > 0); ++i) {
      engine_->Step();
      usleep(100);
    }
    EXPECT_EQ(talk->transcodeAudioPackets->Size(), 0);
    talk->dataOut->Close(false);
    EXPECT_EQ(zelmedia::runCommand("ffprobe -v error -f aac " + zelmedia::quote(file) + " 2>&1"), "");
    const std::string probed = zelmedia::runCommand(
        "ffprobe -v error -f aac -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 " +
        zelmedia::quote(file));
    EXPECT_EQ(probed, "aac,8000,1\n");
  }
}

// Talk through the engine's own messages, in the business player's order:
// the capture (fed a 1 kHz tone at 16 kHz) first, then the data out, an
// elementary-stream file that holds the encoded bytes as a device gets them.
class EngineTalkTest : public EngineRecordTest {
 protected:
  void SetUp() override {
    EngineRecordTest::SetUp();
    file_ = dir_ / "talk.ul";
    const fs::path wav = dir_ / "tone.wav";
    zelmedia::runCommand(
        "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=1000:sample_rate=16000:duration=3 "
        "-ac 1 -c:a pcm_s16le " +
        zelmedia::quote(wav));
    ASSERT_TRUE(fs::exists(wav));
    vutil::platform::setCaptureSourceFactory([wav] { return vutil::platform::makeWavCaptureSource(wav.string()); });
  }
  void TearDown() override { vutil::platform::setCaptureSourceFactory(nullptr); }

  void AttachTalk() {
    ASSERT_TRUE(engine_->AttachDataSource(
        std::make_shared<DataSourceAudio>(AudioInfo{211, -1, 16000, 1, 16}, DataSourceAudio::kCaptureMicrophone), 2,
        kTalkDataId));
    ASSERT_TRUE(engine_->AttachDataOut(DataOutFile::Create("file://" + file_.string(), 6), 1, {kTalkDataId, -1, 0}));
  }
  // Steps the engine until the file holds bytes (one per sample).
  void StepUntil(uintmax_t bytes) {
    for (int i = 0; i < 20000 && (!fs::exists(file_) || fs::file_size(file_) < bytes); ++i) {
      engine_->Step();
      usleep(500);
    }
    ASSERT_GE(fs::file_size(file_), bytes);
    // Never more than was captured: an encoded byte leaves once.
    ASSERT_LE(fs::file_size(file_), kCapturedBytes);
  }
  // The file as ffmpeg decodes µ-law at 16 kHz.
  std::vector<int16_t> Decoded() {
    DataOutProgram* talk = engine_->FindDataOutProgram({kTalkDataId, 1});
    if (talk != nullptr && talk->dataOut) talk->dataOut->Close(false);
    const fs::path pcm = dir_ / "talk.s16";
    zelmedia::runCommand("ffmpeg -nostdin -v error -y -f mulaw -ar 16000 -ac 1 -i " + zelmedia::quote(file_) +
                         " -f s16le " + zelmedia::quote(pcm));
    const std::vector<uint8_t> bytes = zelmedia::readBytes(pcm);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }
  static constexpr uintmax_t kCapturedBytes = 3 * 16000;  // the tone's 3 s, a byte a sample
  fs::path file_;
};

TEST_F(EngineTalkTest, CaptureAttachedBeforeItsDataOutSendsMuLaw) {
  AttachTalk();
  ASSERT_TRUE(engine_->RestartSource(StartParams{}, kTalkDataId));
  StepUntil(16000);
  DataOutProgram* talk = engine_->FindDataOutProgram({kTalkDataId, 1});
  ASSERT_NE(talk, nullptr);
  ASSERT_NE(talk->encode, nullptr) << "the data out waited for the capture's audio";
  EXPECT_EQ(talk->encode->params().audioCodec, 211);
  EXPECT_EQ(talk->encode->params().sampleRate, 16000);
  const std::vector<int16_t> samples = Decoded();
  ASSERT_GE(samples.size(), size_t{16000});
  EXPECT_NEAR(vmedia::audio::test::dominantFrequency(samples, 1600, 8000, 16000, 900, 1100), 1000.0, 10.0);
}

// One-way talk starts muted: the device gets silence until the mute is
// lifted, then the voice.
TEST_F(EngineTalkTest, MutedTalkIsSilentUntilUnmuted) {
  AttachTalk();
  ASSERT_TRUE(engine_->SetFakeSlice(true, kTalkDataId));
  ASSERT_TRUE(engine_->RestartSource(StartParams{}, kTalkDataId));
  StepUntil(8000);
  const uintmax_t muted = fs::file_size(file_);
  ASSERT_TRUE(engine_->SetFakeSlice(false, kTalkDataId));
  StepUntil(muted + 16000);
  const std::vector<int16_t> samples = Decoded();
  ASSERT_GE(samples.size(), static_cast<size_t>(muted) + 16000);
  EXPECT_LT(vmedia::audio::test::energy(samples, 0, 7000) / 7000, 4.0) << "the muted part carries sound";
  const size_t voice = samples.size() - 8000;
  EXPECT_GT(vmedia::audio::test::energy(samples, voice, 8000) / 8000, 1e5);
  EXPECT_NEAR(vmedia::audio::test::dominantFrequency(samples, voice, 8000, 16000, 900, 1100), 1000.0, 10.0);
}

}  // namespace
}  // namespace vmedia::player
