// The talk path's own stages: the capture source fed by the microphone
// stand-in (a WAV made by ffmpeg), its capture errors, and the network
// device data out's session reports.
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/clock.h"
#include "foundation/result_codes.h"
#include "foundation/semaphore.h"
#include "media/formats/tests/fixtures.h"
#include "media/player/data_out_net_device.h"
#include "media/player/data_source_audio.h"
#include "media/player/engine/media_instance.h"
#include "standins/dsound/dsound_capture.h"
#include "standins/wasapi/wasapi_loopback.h"
#include "tests/support/test_support.h"

namespace vmedia::player {
namespace {

namespace fs = std::filesystem;
namespace pf = vutil::platform;
using zelmedia::quote;
using zelmedia::runCommand;

struct CaptureOverride {
  explicit CaptureOverride(pf::CaptureSourceFactory f) { pf::setCaptureSourceFactory(std::move(f)); }
  ~CaptureOverride() { pf::setCaptureSourceFactory(nullptr); }
};

// Every report of the source, as text.
struct SourceReports : DataSource::StatusListener {
  void OnDataSourceStatus(int32_t dataId, int32_t programId, int32_t status, int32_t error) override {
    lines.push_back("status " + std::to_string(dataId) + " " + std::to_string(programId) + " " +
                    std::to_string(status) + " " + std::to_string(error));
  }
  void OnMediaChange(int32_t dataId, int32_t programId, int32_t changeType, const MediaInfo* info) override {
    lines.push_back("media " + std::to_string(dataId) + " " + std::to_string(programId) + " " +
                    std::to_string(changeType) + " v" + std::to_string(info->videoCodec) + " a" +
                    std::to_string(info->audio.codec) + "/" + std::to_string(info->audio.sampleRate) + "/" +
                    std::to_string(info->audio.channels) + "/" + std::to_string(info->audio.bitsPerSample));
  }
  std::vector<std::string> lines;
};

// A non-periodic 8 kHz mono fixture: a chirp, so any lost or doubled block
// shows as a mismatch.
fs::path chirpWav(const fs::path& dir, int rate) {
  const fs::path wav = dir / ("chirp" + std::to_string(rate) + ".wav");
  runCommand("ffmpeg -nostdin -v error -y -f lavfi -i \"aevalsrc='0.5*sin(2*PI*(200+600*t)*t)':s=" +
             std::to_string(rate) + ":d=2\" -ac 1 -c:a pcm_s16le " + quote(wav));
  return wav;
}

TEST(DataSourceAudio, MicrophoneBlocksReachTheQueueInOrder) {
  zeltest::ScopedTempDir dir;
  const fs::path wav = chirpWav(dir.path(), 8000);
  const auto bytes = zelmedia::readBytes(wav);
  // The samples start after the "data" chunk's header.
  const std::string text(bytes.begin(), bytes.end());
  const size_t data = text.find("data");
  ASSERT_NE(data, std::string::npos);
  const size_t first = data + 8;
  ASSERT_GT(bytes.size(), first + 16000u);
  CaptureOverride capture([wav] { return pf::makeWavCaptureSource(wav.string()); });
  SourceReports reports;
  DataSourceAudio source({210, -1, 8000, 1, 16}, DataSourceAudio::kCaptureMicrophone);
  EXPECT_EQ(source.dataId, kTalkDataId);
  source.SetListener(&reports);
  // The stream is announced before the start.
  EXPECT_EQ(reports.lines, std::vector<std::string>{"media 917505 1 1 v-1 a210/8000/1/16"});
  auto signal = std::make_shared<vutil::threads::Semaphore>();
  auto queue = std::make_shared<FrameQueue>(64);
  source.SetSignal(signal);
  source.SetOutputFrameQueues(nullptr, queue);
  const int64_t startMs = vutil::systemClockMs();
  ASSERT_EQ(source.Start({}), 0);
  // One second of samples, taken as they come.
  std::vector<uint8_t> got;
  int64_t lastPts = -1;
  const int64_t deadline = vutil::steadyClockMs() + 10000;
  while (got.size() < 16000 && vutil::steadyClockMs() < deadline) {
    signal->WaitFor(500, [&] { return queue->Size() == 0; });
    while (Frame* f = queue->Peek()) {
      EXPECT_EQ(f->clockRate, 1000000);
      EXPECT_EQ(f->SampleRate(), 8000);
      EXPECT_GT(f->Pts(), lastPts);
      EXPECT_GE(f->Pts() / 1000, startMs - 1000);
      lastPts = f->Pts();
      got.insert(got.end(), f->Data(0), f->Data(0) + f->NbSamples() * 2);
      queue->Next();
    }
  }
  source.Stop();
  ASSERT_GE(got.size(), 16000u);
  // Byte for byte the file's samples, from the first on.
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 16000, bytes.begin() + static_cast<std::ptrdiff_t>(first)));
}

TEST(DataSourceAudio, LoopbackCapturesWhatThePlayersMix) {
  zeltest::ScopedTempDir dir;
  // The WAV's samples in the mix's own format: 48 kHz stereo float.
  const fs::path wav = chirpWav(dir.path(), 48000);
  const std::string mixed =
      runCommand("ffmpeg -nostdin -v error -i " + quote(wav) + " -ac 2 -f f32le -c:a pcm_f32le -");
  ASSERT_GE(mixed.size(), 48000u * 8);
  auto& mix = pf::RenderMix::Instance();
  mix.Configure(48000, 2);
  DataSourceAudio source({-1, -1, 48000, 2, 32}, DataSourceAudio::kCaptureLoopback);
  auto signal = std::make_shared<vutil::threads::Semaphore>();
  auto queue = std::make_shared<FrameQueue>(64);
  source.SetSignal(signal);
  source.SetOutputFrameQueues(nullptr, queue);
  // Fed before the capture starts, so no silent packet comes first.
  mix.Feed(reinterpret_cast<const uint8_t*>(mixed.data()), 48000u * 8);
  ASSERT_EQ(source.Start({}), 0);
  // Half a second of what was fed, in order and whole.
  std::string got;
  const size_t want = 24000u * 8;
  const int64_t deadline = vutil::steadyClockMs() + 10000;
  while (got.size() < want && vutil::steadyClockMs() < deadline) {
    signal->WaitFor(500, [&] { return queue->Size() == 0; });
    while (Frame* f = queue->Peek()) {
      EXPECT_EQ(f->Channels(), 2);
      got.append(reinterpret_cast<const char*>(f->Data(0)), static_cast<size_t>(f->NbSamples()) * 8);
      queue->Next();
    }
  }
  source.Stop();
  mix.Clear();
  ASSERT_GE(got.size(), want);
  EXPECT_TRUE(got.compare(0, want, mixed, 0, want) == 0);
}

TEST(DataSourceAudio, CaptureErrorsEndOrRestartOnce) {
  CaptureOverride capture([] { return pf::makeToneCaptureSource(440, 0.2); });
  struct Row {
    std::vector<int32_t> codes;
    std::vector<std::string> reports;
  };
  const Row rows[] = {
      {{0}, {"status 917505 -1 2 1"}},
      {{-3}, {"status 917505 -1 -1 -600818"}},
      // Another code restarts the capture once; the second error ends it,
      // whatever its code.
      {{-4}, {}},
      {{-4, -4}, {"status 917505 -1 -1 -600818"}},
      {{-1, -3}, {"status 917505 -1 -1 -600818"}},
      {{-1, 0}, {"status 917505 -1 2 1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.codes));
    SourceReports reports;
    DataSourceAudio source({211, -1, 16000, 1, 16}, DataSourceAudio::kCaptureMicrophone);
    source.SetListener(&reports);
    reports.lines.clear();
    ASSERT_EQ(source.Start({}), 0);
    for (int32_t code : row.codes) {
      // The capture thread's report, latched until the engine steps.
      source.OnError(code);
      source.Step();
    }
    EXPECT_EQ(reports.lines, row.reports);
    source.Stop();
  }
}

TEST(DataSourceAudio, StartWithoutACaptureDeviceFails) {
  pf::setCaptureCreateResult(pf::DSERR_NODRIVER);
  SourceReports reports;
  DataSourceAudio source({210, -1, 8000, 1, 16}, DataSourceAudio::kCaptureMicrophone);
  pf::setCaptureCreateResult(0);
  source.SetListener(&reports);
  reports.lines.clear();
  EXPECT_EQ(source.Start({}), -2);
  EXPECT_EQ(reports.lines, std::vector<std::string>{"status 917505 -1 -1 -600801"});
}

// ---- the network device data out ----

// The session client as the data out drives it; its finish report comes
// from another thread, as an inline client's does.
class ScriptedClient : public NetDeviceClientPort {
 public:
  ScriptedClient(std::vector<std::string>& log, int startResult, int stopResult)
      : log_(log), startResult_(startResult), stopResult_(stopResult) {}
  void SetDataBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) override {
    log_.push_back(buffer ? "client buffer" : "client no buffer");
  }
  int StartSession() override {
    log_.push_back("client start");
    return startResult_;
  }
  int StopSession(int32_t flag) override {
    log_.push_back("client stop " + std::to_string(flag));
    return stopResult_;
  }
  int Pause() override { return -1; }
  int Resume() override { return -1; }
  int ChangePlayOption(const PlayOptions&) override { return -1; }
  int ChangeResolution(int32_t) override { return -1; }
  int ChangeChannel(const std::vector<int32_t>&, const std::vector<int32_t>&) override { return -1; }
  int UpdatePlayTime(int64_t) override { return -1; }
  int SwitchConnectType() override { return -1; }
  int UpdateLifeTime() override { return -1; }

 private:
  std::vector<std::string>& log_;
  int startResult_;
  int stopResult_;
};

struct OutReports : DataOut::StatusListener {
  explicit OutReports(std::vector<std::string>& log) : log(log) {}
  void OnDataOutFinished(int32_t dataId, int32_t programId, int32_t code) override {
    log.push_back("finished " + std::to_string(dataId) + " " + std::to_string(programId) + " " + std::to_string(code) +
                  (std::this_thread::get_id() == owner ? "" : " (other thread)"));
  }
  void OnDataOutSessionStatus(int32_t dataId, int32_t status) override {
    log.push_back("session " + std::to_string(dataId) + " " + std::to_string(status));
  }
  std::vector<std::string>& log;
  std::thread::id owner = std::this_thread::get_id();
};

std::unique_ptr<DataOutNetDevice> makeOut(std::vector<std::string>& log, int startResult, int stopResult,
                                          NetDeviceClientPort** client = nullptr) {
  transport::SessionParam params;
  auto out = std::make_unique<DataOutNetDevice>(
      0, params, true,
      [&log, startResult, stopResult, client](const transport::SessionParam&, bool runInline,
                                              transport::NetDeviceClient::Callback*,
                                              transport::NetDeviceClient::CallbackQueue*) {
        log.push_back(runInline ? "client inline" : "client queued");
        auto made = std::make_unique<ScriptedClient>(log, startResult, stopResult);
        if (client != nullptr) *client = made.get();
        return made;
      });
  out->dataId = kTalkDataId;
  out->stream = 1;
  // What the talk encoder feeds it: A-law at 8 kHz.
  MediaInfo info;
  info.audio = {210, -1, 8000, 1, 16};
  out->ApplyMediaInfo(info);
  out->SetInputQueues(-1, nullptr, std::make_shared<vutil::container::ESBufferQueue>(16, nullptr, true));
  return out;
}

// The input ends (without a muxer nothing is left to mux) and the data out
// steps to its close.
void endInput(DataOutNetDevice& out) {
  out.EnableMux(false);
  out.SetInputEnd();
  out.Step();
  out.Step();
}

TEST(DataOutNetDevice, StartAnnouncesStatusTwoFirst) {
  for (int startResult : {0, -1}) {
    SCOPED_TRACE(startResult);
    std::vector<std::string> log;
    auto out = makeOut(log, startResult, 0);
    OutReports reports(log);
    out->SetListener(&reports);
    EXPECT_EQ(out->Start(), startResult == 0 ? 0 : -2);
    std::vector<std::string> expected{"client inline", "session 917505 2", "client buffer", "client start"};
    if (startResult != 0) expected.push_back("finished 917505 1 -600801");
    EXPECT_EQ(log, expected);
  }
}

TEST(DataOutNetDevice, StopDuringStartLeavesOneEndReportFromTheSession) {
  std::vector<std::string> log;
  auto out = makeOut(log, 0, -2);
  OutReports reports(log);
  out->SetListener(&reports);
  auto wake = std::make_shared<vutil::threads::Semaphore>();
  out->SetWakeSemaphore(wake);
  ASSERT_EQ(out->Start(), 0);
  log.clear();
  // The stop waits for the start.
  endInput(*out);
  EXPECT_EQ(log, std::vector<std::string>{"client stop 0"});
  // The session's own end arrives on the client's thread and is reported
  // on the engine's, once.
  std::thread session([&out] { out->OnSessionStatus(-600803); });
  session.join();
  EXPECT_EQ(log, std::vector<std::string>{"client stop 0"});
  out->Step();
  out->Step();
  EXPECT_EQ(log, (std::vector<std::string>{"client stop 0", "finished 917505 1 -600803"}));
}

TEST(DataOutNetDevice, ImmediateStopReportsTheNormalEnd) {
  std::vector<std::string> log;
  auto out = makeOut(log, 0, 0);
  OutReports reports(log);
  out->SetListener(&reports);
  ASSERT_EQ(out->Start(), 0);
  log.clear();
  endInput(*out);
  EXPECT_EQ(log, (std::vector<std::string>{"client stop 0", "finished 917505 1 1"}));
}

}  // namespace
}  // namespace vmedia::player
