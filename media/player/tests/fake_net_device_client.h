// A fake device client for the source and decode suites: it writes a file
// into the source's input buffer from its own thread, as the real client
// does, and posts its callbacks into the source's queue. Pipeline plays one
// source through one decode stage as the engine would, counting what comes
// out.
#pragma once

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/clock.h"
#include "foundation/ref_count_mem_pool.h"
#include "foundation/semaphore.h"
#include "foundation/system_buffer.h"
#include "media/formats/tests/fixtures.h"
#include "media/player/data_source_net_device.h"
#include "media/player/decode_engine.h"

namespace vmedia::player::test {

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
  // Called on the writer thread once holdAt bytes are written, before the
  // rest: a device that stalls for as long as it runs.
  size_t holdAt = SIZE_MAX;
  std::function<void()> atHold;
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
      if (at == script_->holdAt && script_->atHold) script_->atHold();
      const size_t end = at < script_->holdAt ? std::min(bytes.size(), script_->holdAt) : bytes.size();
      const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(room), end - at));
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
  // clients: the real client road when given; the fake client otherwise.
  explicit Pipeline(std::shared_ptr<Script> script, transport::SessionParam param = {}, bool hardwareAllowed = false,
                    DecodeEngine::DecoderFactory decoders = DecodeEngine::DefaultFactory(),
                    NetDeviceClientFactory clients = nullptr)
      : script_(std::move(script)) {
    NetDeviceClientFactory factory =
        [this](const transport::SessionParam&, bool, transport::NetDeviceClient::Callback* cb,
               transport::NetDeviceClient::CallbackQueue* queue) -> std::unique_ptr<NetDeviceClientPort> {
      auto fake = std::make_unique<FakeNetDeviceClient>(script_, cb, queue);
      client = fake.get();
      return fake;
    };
    source = std::make_shared<DataSourceNetDevice>(std::move(param), false, clients ? clients : factory);
    Wire(source, std::move(decoders), hardwareAllowed);
  }
  // Any other source, fed by the caller.
  explicit Pipeline(std::shared_ptr<DataSource> other) {
    Wire(std::move(other), DecodeEngine::DefaultFactory(), false);
  }

  void Wire(std::shared_ptr<DataSource> what, DecodeEngine::DecoderFactory decoders, bool hardwareAllowed) {
    base = std::move(what);
    signal = std::make_shared<vutil::threads::Semaphore>();
    input = std::make_shared<SystemBuffer>();
    input->Allocate(0x5E000);
    auto videoPool = std::make_shared<vutil::RefCountMemPool>(0x100000, true, 0);
    auto audioPool = std::make_shared<vutil::RefCountMemPool>(0x40000, true, 0);
    videoIn = std::make_shared<ESBufferQueue>(128, videoPool, true);
    audioIn = std::make_shared<ESBufferQueue>(128, audioPool, true);
    videoOut = std::make_shared<FrameQueue>(5);
    audioOut = std::make_shared<FrameQueue>(10);
    base->dataId = 7;
    base->SetSignal(signal);
    base->SetInputBuffer(input);
    base->SetListener(this);
    base->SetOutputQueues(1, videoIn, audioIn);
    decode = std::make_unique<DecodeEngine>(this, hardwareAllowed, std::move(decoders));
    decode->SetIds(7, 1);
    decode->SetSignal(signal);
    decode->SetInputQueues(videoIn, audioIn);
    decode->SetOutputQueues(videoOut, audioOut);
  }

  // Steps until the decode stage has finished (or the source failed).
  void Run(int64_t timeoutMs = 20000) {
    const int64_t deadline = vutil::steadyClockMs() + timeoutMs;
    while (!done && vutil::steadyClockMs() < deadline) {
      if (onStep) onStep();
      base->Step();
      decode->Step();
      Drain();
      if (!done) {
        signal->WaitFor(onStep ? 5 : 50, [&] { return base->CanSleep() && decode->CanSleep(); });
      }
    }
  }

  void Drain() {
    while (videoOut->Size() > holdVideo) {
      Frame* f = videoOut->Peek();
      if (f->Pts() != -1) {
        if (lastPts != INT64_MIN) ptsRise &= f->Pts() > lastPts;
        lastPts = f->Pts();
      }
      videoOut->Next();
    }
    while (Frame* f = audioOut->Peek()) {
      ++audioFrames;
      audioSamples += f->NbSamples();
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
    base->SetOutputQueues(programId, videoIn, audioIn);
  }
  void OnSessionStatus(int32_t, int32_t status) override { sessionStatuses.push_back(status); }

  // DecodeEngine::StatusListener.
  void OnDecodedFrame(int32_t, int32_t, int32_t isAudio, Frame* frame) override {
    if (isAudio != 0) return;
    ++videoFrames;
    formats.push_back(frame->format);
  }
  int32_t GetRenderDisplay(int32_t, int32_t, std::shared_ptr<render::Display>& out) override {
    ++displayAsks;
    return display ? display(out) : -1;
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
  // Decoded pictures left in the output queue, as a render holding its
  // latest ones would.
  int holdVideo = 0;
  // Runs first in every round of Run (a service the source's client needs).
  std::function<void()> onStep;
  FakeNetDeviceClient* client = nullptr;
  // The device source; null when the pipeline plays another source.
  std::shared_ptr<DataSourceNetDevice> source;
  std::shared_ptr<DataSource> base;
  std::shared_ptr<vutil::threads::Semaphore> signal;
  std::shared_ptr<SystemBuffer> input;
  std::shared_ptr<ESBufferQueue> videoIn, audioIn;
  std::shared_ptr<FrameQueue> videoOut, audioOut;
  std::unique_ptr<DecodeEngine> decode;
  bool done = false;
  int videoFrames = 0;
  int videoPackets = 0;
  int audioFrames = 0;
  int64_t audioSamples = 0;
  int64_t lastPts = INT64_MIN;
  bool ptsRise = true;
  std::vector<std::pair<int32_t, int32_t>> statuses;
  std::vector<int32_t> sessionStatuses;
  std::vector<int32_t> finishCodes;
  std::vector<std::pair<int32_t, int32_t>> sizes;
  std::vector<int32_t> formats;
  int displayAsks = 0;
  // Answers GetRenderDisplay; none when empty.
  std::function<int32_t(std::shared_ptr<render::Display>&)> display;
};

inline std::shared_ptr<Script> scriptOf(const std::string& file, int32_t contentType) {
  auto s = std::make_shared<Script>();
  s->bytes = zelmedia::readBytes(zelmedia::fixtureDir() / file);
  s->contentType = contentType;
  return s;
}

inline int probedFrames(const std::string& file) {
  const std::string out =
      zelmedia::probe(zelmedia::fixtureDir() / file, "stream=nb_read_frames", "-count_frames -select_streams v:0");
  return std::atoi(out.c_str());
}

}  // namespace vmedia::player::test
