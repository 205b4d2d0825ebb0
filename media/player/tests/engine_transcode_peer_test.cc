// The transcode road on a real engine: which stages and queues a target
// format gives a program's data out, and whole recordings of a transcode
// instance (a network-device source fed from an ffmpeg-made file, the real
// demultiplexer, decoder, encoder and muxer) that ffprobe reads back with
// the source's frame counts.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/clock.h"
#include "media/audio/video_scale.h"
#include "media/formats/tests/fixtures.h"
#include "media/formats/tests/mux_support.h"
#include "media/player/data_out_file.h"
#include "media/player/data_out_setup.h"
#include "media/player/engine/engine.h"
#include "media/player/tests/fake_net_device_client.h"
#include "media/player/tests/stage_doubles.h"

namespace vmedia::player {
namespace {

namespace fs = std::filesystem;

// Remembers the queues the engine hands it.
class InputsDataOut : public DataOut {
 public:
  void SetInputQueues(int32_t, std::shared_ptr<ESBufferQueue> video, std::shared_ptr<ESBufferQueue> audio) override {
    video_ = std::move(video);
    audio_ = std::move(audio);
  }
  void SetRawQueue(int32_t, std::shared_ptr<FrameQueue> queue) override { raw_ = std::move(queue); }
  void ApplyMediaInfo(const MediaInfo& info) override { described = info; }
  int32_t ReadMediaInfo(MediaInfo* out) override {
    *out = current;
    return 0;
  }
  MediaInfo current;
  std::shared_ptr<ESBufferQueue> video_, audio_;
  std::shared_ptr<FrameQueue> raw_;
  MediaInfo described;
};

constexpr auto media = test::streamsOf;

// Which of the data out program's queues a data out input is.
std::string readsOf(const DataOutProgram& bound, const std::shared_ptr<ESBufferQueue>& q, bool audio) {
  if (!q) return "none";
  if (q == (audio ? bound.transcodeAudioPackets : bound.transcodeVideoPackets)) return "encoded";
  return q == (audio ? bound.audioPackets : bound.videoPackets) ? "direct" : "other";
}

class TranscodeSetupTest : public test::EngineFixture {};

// What each target builds for a play program's data out.
TEST_F(TranscodeSetupTest, TargetsBuildOnlyWhatTheyNeed) {
  struct Row {
    const char* name;
    MediaInfo program;
    int32_t video, audio, width, height, rate;
    bool syncOther;
    // Expected: an encoder with these codecs (0: no encoder), a scaling
    // context, a raw queue, and what the data out reads per kind ("direct",
    // "encoded", "none").
    int32_t encodeVideo, encodeAudio;
    bool scaled, raw;
    const char* readsVideo;
    const char* readsAudio;
    // What the encoder is set to write (-1: that kind is not re-encoded),
    // and a channel count the target asks for (0: the source's).
    int32_t outVideo = -1, outAudio = -1;
    int32_t channels = 0;
  };
  const Row kRows[] = {
      {"defaults remux", media(100, 200, 16000), -2, -2, 0, 0, 0, false, 0, 0, false, false, "direct", "direct"},
      {"-3 on MJPEG gives H.264", media(102, -1, 0), -3, -2, 0, 0, 0, false, 100, -1, false, false, "encoded", "none",
       100, -1},
      {"-3 on H.264 changes nothing", media(100, 200, 16000), -3, -2, 0, 0, 0, false, 0, 0, false, false, "direct",
       "direct"},
      {"0 x 720 does not scale", media(100, 200, 16000), -2, -2, 0, 720, 0, false, 0, 0, false, false, "direct",
       "direct"},
      {"640 x 360 scales", media(100, 200, 16000), -2, -2, 640, 360, 0, false, 100, 200, true, false, "encoded",
       "direct", 100, -1},
      {"a sample rate change transcodes audio only", media(100, 200, 16000), -2, 200, 0, 0, 8000, false, 100, 200,
       false, false, "direct", "encoded", -1, 200},
      {"a channel count change transcodes audio only", media(100, 200, 16000), -2, 200, 0, 0, 0, false, 100, 200, false,
       false, "direct", "encoded", -1, 200, 2},
      {"raw 103 goes to the raw writer", media(103, -1, 0), -2, -2, 0, 0, 0, false, 0, 0, false, true, "none", "none"},
      {"not the sync master records no audio", media(100, 200, 16000), -2, -2, 0, 0, 0, true, 0, 0, false, false,
       "direct", "none"},
  };
  int32_t dataId = 10;
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.name);
    ++dataId;
    EncodeParams target = defaultTranscodeTarget();
    target.videoCodec = r.video;
    target.audioCodec = r.audio;
    target.unused0 = r.width;
    target.unused1 = r.height;
    target.sampleRate = r.rate;
    target.channels = r.channels;
    target.fps = 15;
    engine_->transcode().SetTarget(target);
    engine_->SetSyncMaster({dataId, 0, r.syncOther ? 999 : 100 + dataId});
    PlayInstance(dataId, 1, {{0, 100 + dataId}});
    AddProgram(dataId, 0, r.program);
    auto out = std::make_shared<InputsDataOut>();
    engine_->AttachDataOut(out, 1, {dataId, 0, 0});
    engine_->Step();
    const DataOutProgram* bound = engine_->FindDataOutProgram({dataId, 0});
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->dataOut, out);
    if (r.encodeVideo == 0) {
      EXPECT_EQ(bound->encode, nullptr);
    } else {
      ASSERT_NE(bound->encode, nullptr);
      EXPECT_EQ(bound->encode->params().videoCodec, r.encodeVideo);
      EXPECT_EQ(bound->encode->params().audioCodec, r.encodeAudio);
      EXPECT_TRUE(bound->encode->hardwarePreferred());
    }
    const EncodeParams& output = bound->transcodeOutput;
    EXPECT_EQ(output.videoCodec, r.outVideo);
    EXPECT_EQ(output.fps, r.outVideo == -1 ? 0 : 15);
    EXPECT_EQ(output.quality, 3);
    EXPECT_EQ(output.audioCodec, r.outAudio);
    // The target's own rate and channels (0: the encoder takes the frames').
    EXPECT_EQ(output.sampleRate, r.rate);
    EXPECT_EQ(output.channels, r.channels);
    if (r.channels > 0) {
      EXPECT_EQ(out->described.audio.channels, r.channels);
    }
    ProcessContext* context = engine_->FindProcessContext({dataId, 0});
    EXPECT_EQ(context != nullptr && context->IsRunning(ProcessContext::kVideo), r.scaled);
    EXPECT_EQ(out->raw_ != nullptr, r.raw);
    EXPECT_EQ(readsOf(*bound, out->video_, false), r.readsVideo);
    EXPECT_EQ(readsOf(*bound, out->audio_, true), r.readsAudio);
    if (r.rate > 0) {
      EXPECT_EQ(out->described.audio.sampleRate, r.rate);
    }
    engine_->StopRecord(0, dataId);
    engine_->Step();
  }
}

// A play program's decoded frames reach the encoder by reference, with
// times regenerated at the target's frame rate; audio keeps its own.
TEST_F(TranscodeSetupTest, DecodedFramesOfAPlayProgramReachTheEncoder) {
  EncodeParams target = defaultTranscodeTarget();
  target.videoCodec = 101;
  target.audioCodec = 200;
  target.sampleRate = 8000;
  target.fps = 25;
  engine_->transcode().SetTarget(target);
  PlayInstance(1, 1, {{0, 11}});
  AddProgram(1, 0, media(100, 200, 16000));
  engine_->AttachDataOut(std::make_shared<InputsDataOut>(), 1, {1, 0, 0});
  engine_->Step();
  DataOutProgram* bound = engine_->FindDataOutProgram({1, 0});
  ASSERT_NE(bound, nullptr);
  ASSERT_TRUE(bound->videoFrames && bound->audioFrames);
  Frame picture;
  picture.clockRate = 90000;
  picture.SetPts(123456);
  engine_->OnDecodedFrame(1, 0, 0, &picture);
  engine_->OnDecodedFrame(1, 0, 0, &picture);
  Frame sound;
  ASSERT_TRUE(sound.AllocAudio(20, 1024, 1));
  sound.clockRate = 16000;
  sound.SetPts(777);
  engine_->OnDecodedFrame(1, 0, 1, &sound);
  ASSERT_EQ(bound->videoFrames->Size(), 2);
  EXPECT_EQ(bound->videoFrames->Peek()->Pts(), 90000);
  bound->videoFrames->Next();
  EXPECT_EQ(bound->videoFrames->Peek()->Pts(), 93600);
  ASSERT_EQ(bound->audioFrames->Size(), 1);
  EXPECT_EQ(bound->audioFrames->Peek()->Pts(), 777);
}

// A running data out re-checked after its media changed: a split with
// the same media keeps everything; new audio adds its branch, to a new
// encoder or to the one already running.
TEST_F(TranscodeSetupTest, RecheckAddsOnlyTheMissingBranch) {
  EncodeParams target = defaultTranscodeTarget();
  target.videoCodec = kKeepCodecMjpegToH264;
  target.audioCodec = 200;
  target.sampleRate = 8000;
  engine_->transcode().SetTarget(target);
  struct Row {
    const char* name;
    MediaInfo before, after;
    bool readAfter;  // the data out's own media (as after a split) instead of a description
    bool encodeBefore;
    const char* readsVideo;
    const char* readsAudio;
    // What the encoder is set to write (-1: that kind is not re-encoded),
    // and a channel count the target asks for (0: the source's).
    int32_t outVideo = -1, outAudio = -1;
    int32_t channels = 0;
  };
  const Row kRows[] = {
      {"a split with the same media", media(100, 200, 16000), media(100, 200, 16000), true, true, "direct", "encoded"},
      {"audio appears: a new encoder", media(100, -1, 0), media(100, 200, 16000), false, false, "direct", "encoded"},
      {"audio appears beside encoded video", media(102, -1, 0), media(102, 200, 16000), false, true, "encoded",
       "encoded"},
  };
  int32_t dataId = 40;
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.name);
    ++dataId;
    PlayInstance(dataId, 1, {{0, 100 + dataId}});
    AddProgram(dataId, 0, r.before);
    auto out = std::make_shared<InputsDataOut>();
    engine_->AttachDataOut(out, 1, {dataId, 0, 0});
    engine_->Step();
    DataOutProgram* bound = engine_->FindDataOutProgram({dataId, 0});
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->encode != nullptr, r.encodeBefore);
    const std::shared_ptr<Encode> encodeBefore = bound->encode;
    const auto transcodedAudio = bound->transcodeAudioPackets;
    // A split file reports its media as written: the encoder's codecs.
    out->current = r.after;
    out->current.audio.sampleRate = 0;
    engine_->transcode().RecheckDataOut(dataId, 0, r.readAfter ? nullptr : &r.after);
    ASSERT_NE(bound->encode, nullptr);
    if (r.encodeBefore) {
      EXPECT_EQ(bound->encode, encodeBefore);
    }
    if (transcodedAudio) {
      EXPECT_EQ(bound->transcodeAudioPackets, transcodedAudio);
    }
    EXPECT_EQ(bound->encode->params().audioCodec, 200);
    EXPECT_EQ(readsOf(*bound, out->video_, false), r.readsVideo);
    EXPECT_EQ(readsOf(*bound, out->audio_, true), r.readsAudio);
  }
}

// A transcode instance given its data out before its program: the data
// out waits unstepped, is wired when the program comes, and audio that
// appears later gets its own branch and a decoder for it.
TEST_F(TranscodeSetupTest, ATranscodeInstanceWiresItsDataOutWhenItsProgramComes) {
  EncodeParams target = defaultTranscodeTarget();
  target.audioCodec = 200;
  target.sampleRate = 8000;
  engine_->transcode().SetTarget(target);
  engine_->AttachDataSource(std::make_shared<test::FakeDataSource>(journal_), 2, 7);
  auto out = std::make_shared<InputsDataOut>();
  engine_->AttachDataOut(out, 1, {7, -1, 0});
  engine_->Step();
  const DataOutProgram* waiting = engine_->FindDataOutProgram({7, -1});
  ASSERT_NE(waiting, nullptr);
  EXPECT_TRUE(waiting->awaitingWiring);
  const MediaInfo pictures = media(100, -1, 0);
  engine_->OnMediaChange(7, 0, 1, &pictures);
  DataOutProgram* bound = engine_->FindDataOutProgram({7, 0});
  ASSERT_NE(bound, nullptr);
  EXPECT_EQ(bound->key, (ProgramKey{7, 0}));
  EXPECT_FALSE(bound->awaitingWiring);
  EXPECT_EQ(bound->encode, nullptr);
  EXPECT_EQ(readsOf(*bound, out->video_, false), "direct");
  EXPECT_EQ(readsOf(*bound, out->audio_, true), "none");
  const MediaInfo withSound = media(100, 200, 16000);
  engine_->OnMediaChange(7, 0, 2, &withSound);
  ASSERT_NE(bound->encode, nullptr);
  EXPECT_EQ(bound->encode->params().audioCodec, 200);
  EXPECT_EQ(readsOf(*bound, out->video_, false), "direct");
  EXPECT_EQ(readsOf(*bound, out->audio_, true), "encoded");
  const MediaProgram* program = engine_->FindInstance(7)->GetOrCreateProgram(0, false);
  ASSERT_NE(program->decoder, nullptr);
  EXPECT_EQ(program->decoder->mediaInfo().audio.codec, 200);
  EXPECT_EQ(program->mediaInfo.audio.codec, 200);
}

// One data out for the programs of every transcode instance: nothing is
// encoded until every video program has its frame queue, then the mix
// takes them in id order and its output is encoded for the data out.
TEST_F(TranscodeSetupTest, AnAllInstancesDataOutWaitsForEveryVideoProgram) {
  EncodeParams target = defaultTranscodeTarget();
  target.videoCodec = 100;
  engine_->transcode().SetTarget(target);
  for (int32_t id : {1, 2}) engine_->AttachDataSource(std::make_shared<test::FakeDataSource>(journal_), 2, id);
  auto mix = std::make_shared<ProcessContext>(engine_.get(), 1);
  mix->AddProcessor(std::make_shared<avprocess::VideoScale>(320, 240));
  mix->SetInputCount(ProcessContext::kVideo, 2);
  engine_->AttachProcessContext({-2, -1}, mix);
  auto out = std::make_shared<InputsDataOut>();
  engine_->AttachDataOut(out, 1, {-2, -1, 0});
  engine_->Step();
  const auto journaled = Take();
  EXPECT_NE(std::find(journaled.begin(), journaled.end(), "record {1,0,} {-2,-1,0}"), journaled.end());
  DataOutProgram* all = engine_->FindDataOutProgram({-2, -1});
  ASSERT_NE(all, nullptr);
  const MediaInfo first = media(100, 200, 16000);
  const MediaInfo second = media(100, -1, 0);
  engine_->OnMediaChange(1, 0, 1, &first);
  EXPECT_EQ(all->encode, nullptr);
  EXPECT_EQ(out->video_, nullptr);
  engine_->OnMediaChange(2, 0, 1, &second);
  ASSERT_NE(all->encode, nullptr);
  EXPECT_EQ(all->encode->params().videoCodec, 100);
  EXPECT_EQ(out->video_, all->transcodeVideoPackets);
  // The first program with audio gives the mix its sound, unchanged.
  EXPECT_EQ(all->mixAudioSource, (ProgramKey{1, 0}));
  EXPECT_EQ(out->audio_, engine_->FindInstance(1)->GetOrCreateProgram(0, false)->audioPackets);
  EXPECT_EQ(out->described.videoCodec, 100);
}

// The tap a raw-video recording puts on its processing chain: times at
// the stream's rate, a full queue drops, and nothing once the recording
// (its queue or its rate) is gone.
TEST(RawVideoTap, CopiesProcessedFramesWhileTheRecordingLives) {
  // A queue of n slots holds n - 1 frames.
  auto queue = std::make_shared<FrameQueue>(3);
  auto rate = std::make_shared<FrameRateConverter>();
  rate->fps = 25;
  auto tap = makeRawVideoTap(queue, rate);
  Frame frame;
  frame.clockRate = 90000;
  frame.SetPts(5);
  tap(&frame);
  tap(&frame);
  tap(&frame);  // the queue is full: dropped
  ASSERT_EQ(queue->Size(), 2);
  EXPECT_EQ(queue->Peek()->Pts(), 90000);
  queue->Next();
  EXPECT_EQ(queue->Peek()->Pts(), 93600);
  queue->Next();
  rate.reset();
  tap(&frame);
  EXPECT_EQ(queue->Size(), 0);
  tap(nullptr);
}

// A raw-video play program encoded for its recording: the tap goes on
// the program's processing chain with the recording and comes off with
// its stop, so the chain copies no frame for a recording that is gone.
TEST_F(TranscodeSetupTest, StoppingARawVideoRecordingTakesItsTapOff) {
  EncodeParams target = defaultTranscodeTarget();
  target.videoCodec = 100;
  engine_->transcode().SetTarget(target);
  constexpr int64_t kRender = 61;
  PlayInstance(6, 1, {{0, kRender}});
  AddProgram(6, 0, media(103, -1, 0));
  auto context = std::make_shared<ProcessContext>(engine_.get());
  engine_->AttachProcessContext({6, 0}, context);
  engine_->AttachDataOut(std::make_shared<InputsDataOut>(), 1, {6, 0, 0});
  engine_->Step();
  const DataOutProgram* bound = engine_->FindDataOutProgram({6, 0});
  ASSERT_NE(bound, nullptr);
  ASSERT_NE(bound->encode, nullptr);
  EXPECT_TRUE(context->HasFrameCallback(ProcessContext::kVideo));
  engine_->StopRecord(kRender, 6);
  engine_->Step();
  EXPECT_EQ(engine_->FindDataOutProgram({6, 0}), nullptr);
  EXPECT_FALSE(context->HasFrameCallback(ProcessContext::kVideo));
}

// ---- whole recordings of a transcode instance ----

class TranscodeRecordTest : public test::EngineFixture {
 protected:
  void SetUp() override {
    dir_ = fs::absolute(std::string("engine-transcode-") +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // Records file (of the source content type) through a transcode
  // instance into out, until the instance has finished.
  void Record(const std::string& file, int32_t contentType, const fs::path& out) {
    auto script = test::scriptOf(file, contentType);
    NetDeviceClientFactory clients = [script](const transport::SessionParam&, bool,
                                              transport::NetDeviceClient::Callback* cb,
                                              transport::NetDeviceClient::CallbackQueue* queue) {
      return std::make_unique<test::FakeNetDeviceClient>(script, cb, queue);
    };
    auto source = std::make_shared<DataSourceNetDevice>(transport::SessionParam{}, false, clients);
    engine_->AttachDataSource(source, 2, 5);
    engine_->StartRecord("file://" + out.string(), -1, 1, {5, -1, 0});
    engine_->RestartSource(StartParams{}, 5);
    engine_->Step();
    const int64_t until = vutil::steadyClockMs() + 60000;
    while (engine_->FindInstance(5) != nullptr && vutil::steadyClockMs() < until) {
      engine_->Step();
      if (engine_->CanSleep()) usleep(500);
    }
    ASSERT_EQ(engine_->FindInstance(5), nullptr) << "the instance never finished";
  }
  // The first stream line only (a TS lists its streams under the program
  // as well).
  static std::string Probe(const fs::path& file, const std::string& stream, const std::string& entries) {
    const std::string out =
        zelmedia::runCommand("ffprobe -v error -count_frames -select_streams " + stream +
                             " -show_entries stream=" + entries + " -of csv=p=0 " + zelmedia::quote(file) + " 2>&1");
    return out.substr(0, out.find('\n'));
  }
  // The mean PSNR of file's pictures against the source's (brought to
  // file's size by filter), frame by frame.
  static double Psnr(const fs::path& file, const fs::path& source, const std::string& filter = "null") {
    const std::string out =
        zelmedia::runCommand("ffmpeg -nostdin -v info -i " + zelmedia::quote(file) + " -i " + zelmedia::quote(source) +
                             " -lavfi \"[1:v]" + filter + "[ref];[0:v][ref]psnr\" -f null - 2>&1");
    const size_t at = out.find("average:");
    return at == std::string::npos ? 0.0 : std::atof(out.c_str() + at + 8);
  }
  fs::path dir_;
};

TEST_F(TranscodeRecordTest, MjpegBecomesH264WithTheSourcesFrames) {
  EncodeParams target = defaultTranscodeTarget();
  target.videoCodec = kKeepCodecMjpegToH264;
  // MJPEG carries no times: the target's rate gives the pictures theirs.
  target.fps = 25;
  engine_->transcode().SetTarget(target);
  const fs::path out = dir_ / "cam.mp4";
  ASSERT_NO_FATAL_FAILURE(Record("mjpeg_320x240.mjpeg", 4, out));
  EXPECT_EQ(test::ffmpegComplaints(out), "");
  const int frames = test::probedFrames("mjpeg_320x240.mjpeg");
  ASSERT_GT(frames, 0);
  EXPECT_EQ(Probe(out, "v:0", "codec_name,width,height,nb_read_frames"), "h264,320,240," + std::to_string(frames));
  // The encoder's default quality over a q5 MJPEG source.
  EXPECT_GT(Psnr(out, zelmedia::fixtureDir() / "mjpeg_320x240.mjpeg"), 25.0);
}

TEST_F(TranscodeRecordTest, ATargetSizeScalesEveryPicture) {
  EncodeParams target = defaultTranscodeTarget();
  target.unused0 = 160;
  target.unused1 = 120;
  engine_->transcode().SetTarget(target);
  const fs::path out = dir_ / "small.mp4";
  ASSERT_NO_FATAL_FAILURE(Record("av.ts", 0, out));
  EXPECT_EQ(test::ffmpegComplaints(out), "");
  const fs::path source = zelmedia::fixtureDir() / "av.ts";
  const std::string frames = Probe(source, "v:0", "nb_read_frames");
  EXPECT_EQ(Probe(out, "v:0", "codec_name,width,height,nb_read_frames"), "h264,160,120," + frames);
  // The sound is the source's packets: the MP4 index may leave out the
  // last one, which comes after the last picture.
  EXPECT_EQ(Probe(out, "a:0", "codec_name"), "aac");
  EXPECT_NEAR(std::atof(Probe(out, "a:0", "nb_read_frames").c_str()),
              std::atof(Probe(source, "a:0", "nb_read_frames").c_str()), 1.0);
  EXPECT_GT(Psnr(out, source, "scale=160:120"), 25.0);
}

TEST_F(TranscodeRecordTest, A16kHzProgramIsRecordedWith8kHzAudio) {
  EncodeParams target = defaultTranscodeTarget();
  target.audioCodec = 200;
  target.sampleRate = 8000;
  engine_->transcode().SetTarget(target);
  const fs::path out = dir_ / "cam.ts";
  const std::string sourceFile = "cache_h264_g25.ts";
  ASSERT_NO_FATAL_FAILURE(Record(sourceFile, 0, out));
  EXPECT_EQ(test::ffmpegComplaints(out), "");
  const fs::path source = zelmedia::fixtureDir() / sourceFile;
  // Video is the source's packets, untouched.
  EXPECT_EQ(Probe(out, "v:0", "codec_name,nb_read_frames"), Probe(source, "v:0", "codec_name,nb_read_frames"));
  EXPECT_EQ(Probe(out, "a:0", "codec_name,sample_rate,channels"), "aac,8000,1");
  // The same stretch of sound at half the rate: short by at most the tail
  // under one 1024-sample frame and the resampler's delay, two frames.
  const double sourceFrames = std::atof(Probe(source, "a:0", "nb_read_frames").c_str());
  const double outFrames = std::atof(Probe(out, "a:0", "nb_read_frames").c_str());
  ASSERT_GT(sourceFrames, 0);
  EXPECT_NEAR(outFrames * 1024 / 8000, sourceFrames * 1024 / 16000, 2 * 1024.0 / 8000);
}

// The target's channel count holds against the source's, alone or with a
// new rate: the sound is mixed to it before the encoder, which would
// otherwise follow the frames, and it keeps its place beside the pictures.
TEST_F(TranscodeRecordTest, AMonoProgramIsRecordedWithStereoAudio) {
  const std::string sourceFile = "cache_h264_g25.ts";
  const fs::path source = zelmedia::fixtureDir() / sourceFile;
  ASSERT_EQ(Probe(source, "a:0", "sample_rate,channels"), "16000,1");
  for (int32_t rate : {0, 8000}) {
    SCOPED_TRACE(rate);
    EncodeParams target = defaultTranscodeTarget();
    target.audioCodec = 200;
    target.sampleRate = rate;
    target.channels = 2;
    engine_->transcode().SetTarget(target);
    const fs::path out = dir_ / ("stereo" + std::to_string(rate) + ".ts");
    ASSERT_NO_FATAL_FAILURE(Record(sourceFile, 0, out));
    EXPECT_EQ(test::ffmpegComplaints(out), "");
    EXPECT_EQ(Probe(out, "a:0", "codec_name,sample_rate,channels"),
              "aac," + std::to_string(rate > 0 ? rate : 16000) + ",2");
    EXPECT_EQ(Probe(out, "v:0", "codec_name,nb_read_frames"), Probe(source, "v:0", "codec_name,nb_read_frames"));
    // It starts and ends with the pictures, within a few frames of either.
    for (const char* entry : {"start_time", "duration"}) {
      SCOPED_TRACE(entry);
      EXPECT_NEAR(std::atof(Probe(out, "a:0", entry).c_str()), std::atof(Probe(out, "v:0", entry).c_str()), 0.2);
    }
  }
}

}  // namespace
}  // namespace vmedia::player
