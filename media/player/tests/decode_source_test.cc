// The network-device source and the decode stage together, fed by a fake
// device client that writes an ffmpeg-made stream into the source's input
// from its own thread, as the real client does. Counts are checked against
// ffprobe on the same file.
#include <gtest/gtest.h>

#include <atomic>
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
#include "media/formats/tests/fixtures.h"
#include "media/player/data_source_net_device.h"
#include "media/player/decode_engine.h"

namespace vmedia::player {
namespace {

using vutil::container::ESBufferQueue;
using vutil::container::SystemBuffer;

// What the fake client does in one session.
struct Script {
  std::vector<uint8_t> bytes;
  int32_t contentType = 5;
  // Status reported after the last byte; INT32_MIN: none.
  int32_t finishCode = 0;
  // Answers of StartSession, in order; 0 afterwards.
  std::vector<int> startAnswers;
};

class FakeNetDeviceClient : public NetDeviceClientPort {
 public:
  FakeNetDeviceClient(std::shared_ptr<Script> script, transport::NetDeviceClient::Callback* callback,
                      transport::NetDeviceClient::CallbackQueue* queue)
      : script_(std::move(script)), callback_(callback), queue_(queue) {}
  ~FakeNetDeviceClient() override { Join(); }

  void SetDataBuffer(std::shared_ptr<SystemBuffer> buffer) override { buffer_ = std::move(buffer); }
  int StartSession() override {
    ++starts;
    const size_t i = static_cast<size_t>(starts - 1);
    if (i < script_->startAnswers.size() && script_->startAnswers[i] != 0) return script_->startAnswers[i];
    Join();
    stop_ = false;
    writer_ = std::thread([this] { Write(); });
    return 0;
  }
  int StopSession(int32_t) override {
    ++stops;
    stop_ = true;
    return 0;
  }
  int Pause() override { return 0; }
  int Resume() override { return 0; }
  int ChangePlayOption(const PlayOptions&) override { return 0; }
  int ChangeResolution(int32_t) override { return 0; }
  int ChangeChannel(const std::vector<int32_t>&, const std::vector<int32_t>&) override { return 0; }
  int UpdatePlayTime(int64_t) override { return 0; }
  int SwitchConnectType() override { return 0; }
  int UpdateLifeTime() override { return 0; }

  std::atomic<int> starts{0};
  std::atomic<int> stops{0};

 private:
  // Callbacks go through the source's queue, as with sameThread false.
  void Post(std::function<void()> fn) {
    auto message = vutil::container::makeCallbackMessage();
    message->callback = [fn = std::move(fn)](std::shared_ptr<vutil::container::Message>) { fn(); };
    queue_->Push(std::move(message));
  }
  void Write() {
    Post([this] { callback_->OnContentType(script_->contentType); });
    size_t at = 0;
    const auto& bytes = script_->bytes;
    bool first = true;
    while (at < bytes.size() && !stop_) {
      const int room = buffer_->FreeSpace();
      if (room <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(room), bytes.size() - at));
      buffer_->Write(bytes.data() + at, n);
      at += static_cast<size_t>(n);
      if (first) Post([this] { callback_->OnFirstData(); });
      first = false;
    }
    if (!stop_ && script_->finishCode != INT32_MIN) {
      const int32_t code = script_->finishCode;
      Post([this, code] { callback_->OnSessionStatus(code); });
    }
  }
  void Join() {
    if (writer_.joinable()) writer_.join();
  }

  std::shared_ptr<Script> script_;
  transport::NetDeviceClient::Callback* callback_;
  transport::NetDeviceClient::CallbackQueue* queue_;
  std::shared_ptr<SystemBuffer> buffer_;
  std::atomic<bool> stop_{false};
  std::thread writer_;
};

// Plays one source through one decode stage as the engine would, counting
// what comes out.
class Pipeline : public DataSource::StatusListener, public DecodeEngine::StatusListener {
 public:
  explicit Pipeline(std::shared_ptr<Script> script, transport::SessionParam param = {}) : script_(std::move(script)) {
    auto factory = [this](const transport::SessionParam&, bool, transport::NetDeviceClient::Callback* cb,
                          transport::NetDeviceClient::CallbackQueue* queue) -> std::unique_ptr<NetDeviceClientPort> {
      auto fake = std::make_unique<FakeNetDeviceClient>(script_, cb, queue);
      client = fake.get();
      return fake;
    };
    source = std::make_shared<DataSourceNetDevice>(std::move(param), false, factory);
    signal = std::make_shared<vutil::threads::Semaphore>();
    input = std::make_shared<SystemBuffer>();
    input->Allocate(0x5E000);
    auto videoPool = std::make_shared<vutil::RefCountMemPool>(0x100000, true, 0);
    auto audioPool = std::make_shared<vutil::RefCountMemPool>(0x40000, true, 0);
    videoIn = std::make_shared<ESBufferQueue>(128, videoPool, true);
    audioIn = std::make_shared<ESBufferQueue>(128, audioPool, true);
    videoOut = std::make_shared<FrameQueue>(5);
    audioOut = std::make_shared<FrameQueue>(10);
    source->dataId = 7;
    source->SetSignal(signal);
    source->SetInputBuffer(input);
    source->SetListener(this);
    source->SetOutputQueues(1, videoIn, audioIn);
    decode = std::make_unique<DecodeEngine>(this, false);
    decode->SetIds(7, 1);
    decode->SetSignal(signal);
    decode->SetInputQueues(videoIn, audioIn);
    decode->SetOutputQueues(videoOut, audioOut);
  }

  // Steps until the decode stage has finished (or the source failed).
  void Run(int64_t timeoutMs = 20000) {
    const int64_t deadline = vutil::steadyClockMs() + timeoutMs;
    while (!done && vutil::steadyClockMs() < deadline) {
      source->Step();
      decode->Step();
      Drain();
      if (!done) signal->WaitFor(50, [&] { return source->CanSleep() && decode->CanSleep(); });
    }
  }

  void Drain() {
    while (Frame* f = videoOut->Peek()) {
      if (f->Pts() != -1) {
        if (lastPts != INT64_MIN) ptsRise &= f->Pts() > lastPts;
        lastPts = f->Pts();
      }
      videoOut->Next();
    }
    while (audioOut->Peek() != nullptr) {
      ++audioFrames;
      audioOut->Next();
    }
  }

  // DataSource::StatusListener.
  void OnDataSourceStatus(int32_t, int32_t, int32_t status, int32_t error) override {
    statuses.push_back({status, error});
    if (status == 2 && decode->StartDrain() == 0) done = true;
    if (status == -1) done = true;
  }
  // As the engine's set-up: the channel that appears gets the queues.
  void OnMediaChange(int32_t, int32_t programId, int32_t, const MediaInfo* info) override {
    if (info == nullptr) return;
    decode->ApplyMediaInfo(*info);
    source->SetOutputQueues(programId, videoIn, audioIn);
  }
  void OnSessionStatus(int32_t, int32_t status) override { sessionStatuses.push_back(status); }

  // DecodeEngine::StatusListener.
  void OnDecodedFrame(int32_t, int32_t, int32_t isAudio, Frame*) override {
    if (isAudio == 0) ++videoFrames;
  }
  void OnDecodeFinished(int32_t, int32_t, int32_t code) override {
    finishCodes.push_back(code);
    done = true;
  }
  void OnVideoSize(int32_t, int32_t, int32_t w, int32_t h) override { sizes.emplace_back(w, h); }
  void OnDecodePacket(int32_t, int32_t, int32_t isAudio, const vutil::container::ESBufferFrame&) override {
    if (isAudio == 0) ++videoPackets;
  }

  std::shared_ptr<Script> script_;
  FakeNetDeviceClient* client = nullptr;
  std::shared_ptr<DataSourceNetDevice> source;
  std::shared_ptr<vutil::threads::Semaphore> signal;
  std::shared_ptr<SystemBuffer> input;
  std::shared_ptr<ESBufferQueue> videoIn, audioIn;
  std::shared_ptr<FrameQueue> videoOut, audioOut;
  std::unique_ptr<DecodeEngine> decode;
  bool done = false;
  int videoFrames = 0;
  int videoPackets = 0;
  int audioFrames = 0;
  int64_t lastPts = INT64_MIN;
  bool ptsRise = true;
  std::vector<std::pair<int32_t, int32_t>> statuses;
  std::vector<int32_t> sessionStatuses;
  std::vector<int32_t> finishCodes;
  std::vector<std::pair<int32_t, int32_t>> sizes;
};

std::shared_ptr<Script> scriptOf(const std::string& file, int32_t contentType) {
  auto s = std::make_shared<Script>();
  s->bytes = zelmedia::readBytes(zelmedia::fixtureDir() / file);
  s->contentType = contentType;
  return s;
}

int probedFrames(const std::string& file) {
  const std::string out = zelmedia::probe(zelmedia::fixtureDir() / file, "stream=nb_read_frames",
                                          "-count_frames -select_streams v:0");
  return std::atoi(out.c_str());
}

struct DecodeCase {
  const char* file;
  int32_t contentType;
  bool audio;
};

TEST(DecodeSource, EveryFrameTheFileHoldsIsDecoded) {
  ASSERT_FALSE(zelmedia::fixtureDir().empty());
  const DecodeCase cases[] = {
      {"h264_320x240_25.h264", 5, false}, {"dec_h264_720p.h264", 5, false}, {"dec_h264_1440p.h264", 5, false},
      {"hevc_320x240_25.h265", 6, false}, {"mjpeg_320x240.mjpeg", 4, false}, {"av.ts", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Pipeline p(scriptOf(c.file, c.contentType));
    ASSERT_EQ(p.source->Start(StartParams{}), 0);
    p.Run();
    const int expected = probedFrames(c.file);
    ASSERT_GT(expected, 0);
    EXPECT_EQ(p.videoFrames, expected);
    EXPECT_EQ(p.finishCodes, std::vector<int32_t>{0});
    EXPECT_TRUE(p.ptsRise);
    EXPECT_EQ(p.sessionStatuses, (std::vector<int32_t>{2, 3}));
    if (c.audio) {
      const std::string packets = zelmedia::probe(zelmedia::fixtureDir() / c.file, "stream=nb_read_packets",
                                                  "-count_packets -select_streams a:0");
      EXPECT_EQ(p.audioFrames, std::atoi(packets.c_str()));
    }
  }
}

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
                         Row{8, kStreamFormatRTP}, Row{1, kStreamFormatTS}}) {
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
    EXPECT_EQ(p.client->starts.load(), 2);
    EXPECT_FALSE(p.source->inputEnded());
    EXPECT_TRUE(p.statuses.empty());
  }
  {
    // A restart that fails reports the start failure.
    auto script = std::make_shared<Script>();
    script->finishCode = INT32_MIN;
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
    p.source->OnSessionStatus(-600735);
    EXPECT_EQ(p.source->state(), 5);
    EXPECT_EQ(p.statuses, (std::vector<std::pair<int32_t, int32_t>>{{-1, -600735}}));
  }
  {
    // A start the client refuses.
    auto script = std::make_shared<Script>();
    script->startAnswers = {-1};
    Pipeline p(script);
    EXPECT_EQ(p.source->Start(StartParams{}), -2);
    EXPECT_EQ(p.statuses, (std::vector<std::pair<int32_t, int32_t>>{{-1, vutil::kErrMediaOperationFailed}}));
  }
}

TEST(DecodeSource, EndTimeStopsPlaybackWithPausedTimeExcluded) {
  vutil::ManualClock clock;
  vutil::ScopedClockOverride use(clock);
  transport::SessionParam param;
  param.args = std::make_shared<vnet::npm::NetworkStartDetectArgs>();
  param.args->number4 = 10'000;  // the end time
  auto script = std::make_shared<Script>();
  script->finishCode = INT32_MIN;
  Pipeline p(script, param);
  ASSERT_EQ(p.source->endTime(), 10'000);
  StartParams start;
  start.startTime = 4'000;
  ASSERT_EQ(p.source->Start(start), 0);
  clock.AdvanceMs(3'000);
  ASSERT_EQ(p.source->Pause(), 0);
  clock.AdvanceMs(60'000);  // paused: does not count
  ASSERT_EQ(p.source->Resume(), 0);
  clock.AdvanceMs(3'000);  // device time 10,000: not past the end yet
  p.source->Step();
  EXPECT_TRUE(p.statuses.empty());
  clock.AdvanceMs(1);
  p.source->Step();
  EXPECT_EQ(p.statuses, (std::vector<std::pair<int32_t, int32_t>>{{3, 1}}));
  EXPECT_EQ(p.client->stops.load(), 1);
  p.source->Step();
  EXPECT_EQ(p.statuses.size(), 1u);
}

TEST(DecodeSource, SeekAfterTheEndRestartsWithAnEmptyBuffer) {
  auto script = std::make_shared<Script>();
  script->finishCode = INT32_MIN;
  Pipeline p(script);
  ASSERT_EQ(p.source->Start(StartParams{}), 0);
  const uint8_t stale[100] = {};
  p.input->Write(stale, sizeof(stale));
  p.source->OnSessionStatus(0);
  ASSERT_TRUE(p.source->inputEnded());
  PlayOptions seek;
  seek.startTime = 5'000;
  seek.endTime = -1;
  EXPECT_EQ(p.source->ChangePlayOption(seek), 0);
  EXPECT_EQ(p.input->Size(), 0);
  EXPECT_FALSE(p.source->inputEnded());
  EXPECT_EQ(p.client->starts.load(), 2);
}

TEST(DecodeSource, CanSleepOnlyAtMostHalfFull) {
  auto script = std::make_shared<Script>();
  Pipeline p(script);
  std::vector<uint8_t> bytes(static_cast<size_t>(p.input->Capacity() / 2));
  p.input->Write(bytes.data(), static_cast<int>(bytes.size()));
  EXPECT_TRUE(p.source->CanSleep());
  p.input->Write(bytes.data(), 1);
  EXPECT_FALSE(p.source->CanSleep());
}

}  // namespace
}  // namespace vmedia::player
