// Doubles for the device transport's neighbours: a framing that records what
// the business asks of it, a media master loop that drives a service on a
// thread of its own and sleeps on the wake semaphore, a session-parameter
// builder, a business that records the service's calls, and a client owner
// that records its reports.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/link_queue.h"
#include "foundation/message.h"
#include "foundation/semaphore.h"
#include "foundation/system_buffer.h"
#include "media/transport/net_device_business.h"
#include "media/transport/net_device_client.h"
#include "media/transport/net_device_data_handler.h"
#include "media/transport/net_device_service.h"
#include "media/transport/stream_request_fields.h"

namespace vmedia::transport::test {

// ---- framing ----

struct FramingLog {
  std::vector<DataHandlerSpec> made;
  std::vector<std::string> commands;
  // Media parts: none are taken while mediaChunk is 0; else up to that
  // many bytes a part, noted as "content-type encrypt session bytes".
  int mediaChunk = 0;
  std::vector<std::string> media;
  int ends = 0;
  int processed = 0;
};

class RecordingDataHandler : public NetDeviceDataHandler {
 public:
  explicit RecordingDataHandler(std::shared_ptr<FramingLog> log) : log_(std::move(log)) {}
  void SetRecvBuffer(std::shared_ptr<vutil::container::SystemBuffer>) override {}
  void SetSendBuffer(std::shared_ptr<vutil::container::SystemBuffer>) override {}
  vutil::Result<int32_t> SendMedia(const PartHeader& header,
                                   const std::shared_ptr<vutil::container::SystemBuffer>& source) override {
    if (log_->mediaChunk <= 0) return vutil::Result<int32_t>::Error(-1);
    const int n = std::min(source->Size(), log_->mediaChunk);
    if (n <= 0) return vutil::Result<int32_t>::Error(-3);
    log_->media.push_back(header.contentType + " " + std::to_string(header.encrypt) + " " +
                          std::to_string(header.sessionId) + " " + std::to_string(n));
    return vutil::Result<int32_t>::Ok(n);
  }
  vutil::Result<int32_t> SendRaw(const PartHeader&, const uint8_t*, int32_t) override {
    return vutil::Result<int32_t>::Error(-1);
  }
  int SendControl(int32_t, const StatusRecord&, bool) override { return 0; }
  vutil::Result<int32_t> SendCommand(const PartHeader&, const std::string& text) override {
    log_->commands.push_back(text);
    return vutil::Result<int32_t>::Ok(static_cast<int32_t>(text.size()));
  }
  void SendEnd() override { ++log_->ends; }
  int ProcessRecv() override {
    ++log_->processed;
    return -3;
  }
  void Reset() override {}
  void SetBoundary(const std::string&) override {}

 private:
  std::shared_ptr<FramingLog> log_;
};

inline DataHandlerFactory recordingFraming(std::shared_ptr<FramingLog> log) {
  return [log](const DataHandlerSpec& framing, NetDeviceDataHandler::StatusListener*) {
    log->made.push_back(framing);
    return std::make_unique<RecordingDataHandler>(log);
  };
}

// ---- session parameters, as the business player fills them ----

inline SessionParam makeParam(const std::string& device, int32_t sessionType = kSessionPreview,
                              const std::string& streamVersion = "1.5", int32_t tryType = 2,
                              std::vector<int32_t> channels = {1}) {
  SessionParam p;
  p.sessionType = sessionType;
  p.args = std::make_shared<vnet::npm::NetworkStartDetectArgs>();
  p.devParam = std::make_shared<vnet::npm::NPMDevParam>();
  fields::key(*p.args) = device;
  fields::channels(*p.args) = std::move(channels);
  p.devParam->tryType = tryType;
  p.devParam->device.devID = device;
  p.devParam->device.localVersion = streamVersion;
  return p;
}

inline vnet::npm::PipeResult builtPipe(int32_t kind = 2) {
  vnet::npm::PipeResult r;
  r.iRet = 0;
  r.source = kind;
  return r;
}

// The same with a receive and a send ring of size bytes each, as a built
// pipe hands them to its user.
inline vnet::npm::PipeResult builtPipeWithRings(int32_t kind, int size = 65536) {
  vnet::npm::PipeResult r = builtPipe(kind);
  auto recv = std::make_shared<vutil::container::SystemBuffer>();
  recv->Allocate(size);
  auto send = std::make_shared<vutil::container::SystemBuffer>();
  send->Allocate(size);
  r.connection = recv;
  r.companion = send;
  return r;
}

// ---- a client as its business sees it ----

// A linker with a buffer that records what reaches it: the reports (kinds
// and records), the finishes, and the bytes it holds.
struct LinkerClient {
  explicit LinkerClient(int bufferSize) : linker(std::make_shared<SessionLinker>()) {
    linker->id = nextLinkerId();
    linker->dataBuffer = std::make_shared<vutil::container::SystemBuffer>();
    linker->dataBuffer->Allocate(bufferSize);
    linker->onSessionInfo = [this](std::shared_ptr<const SessionInfo> info) {
      kinds.push_back(info->kind);
      infos.push_back(std::move(info));
    };
    linker->onFinish = [this](int32_t code) { finishes.push_back(code); };
  }
  int Count(int32_t kind) const { return static_cast<int>(std::count(kinds.begin(), kinds.end(), kind)); }
  // Every report of the record type, in order.
  template <typename Info>
  std::vector<Info> All() const {
    std::vector<Info> out;
    for (const auto& info : infos) {
      if (const auto* r = dynamic_cast<const Info*>(info.get())) out.push_back(*r);
    }
    return out;
  }
  std::string Bytes() const {
    std::string out(static_cast<size_t>(linker->dataBuffer->Size()), '\0');
    if (!out.empty()) linker->dataBuffer->Peek(0, static_cast<int>(out.size()), out.data());
    return out;
  }
  std::shared_ptr<SessionLinker> linker;
  std::vector<int32_t> kinds;
  std::vector<std::shared_ptr<const SessionInfo>> infos;
  std::vector<int32_t> finishes;
};

// ---- the media master loop ----

// Runs its own queued calls, then one service cycle, then sleeps on its
// semaphore while the service is idle, at most NextWakeTime ms.
class MasterLoopDouble {
 public:
  explicit MasterLoopDouble(NetDeviceService& service)
      : service_(service), semaphore_(vutil::threads::makeSemaphore()) {
    own_.SetDataSignal(semaphore_);
    service_.SetWakeSemaphore(semaphore_);
    thread_ = std::thread([this] { Run(); });
  }
  ~MasterLoopDouble() {
    stop_ = true;
    semaphore_->Post();
    thread_.join();
  }

  // Runs fn on the master thread and waits for it.
  void RunSync(std::function<void()> fn) {
    std::promise<void> done;
    auto message = vutil::container::makeCallbackMessage();
    message->callback = [&](std::shared_ptr<vutil::container::Message>) {
      fn();
      done.set_value();
    };
    while (!own_.Push(message)) std::this_thread::yield();
    done.get_future().wait();
  }
  // Waits until the loop has been through at least n more cycles.
  void WaitCycles(int n) {
    const long long target = cycles_.load() + n;
    while (cycles_.load() < target) {
      semaphore_->Post();
      std::this_thread::yield();
    }
  }
  long long cycles() const { return cycles_.load(); }
  std::thread::id threadId() const { return thread_.get_id(); }

 private:
  void Run() {
    while (!stop_) {
      std::shared_ptr<vutil::container::CallbackMessage> message;
      while (own_.TryPopFront(&message)) message->callback(message);
      service_.Step();
      const int64_t wake = std::min<int64_t>(service_.NextWakeTime(), 86400000);
      ++cycles_;
      semaphore_->WaitFor(wake, [this] { return !stop_ && own_.Size() == 0 && service_.IsIdle(); });
    }
  }

  NetDeviceService& service_;
  std::shared_ptr<vutil::threads::Semaphore> semaphore_;
  vutil::container::LinkQueue<std::shared_ptr<vutil::container::CallbackMessage>> own_{32, true};
  std::atomic<bool> stop_{false};
  std::atomic<long long> cycles_{0};
  std::thread thread_;
};

// ---- a business that records what the service asks of it ----

struct BusinessCall {
  std::string op;
  int32_t index = -1;
  int64_t linkerId = -1;
  int32_t value = 0;
};

class RecordingBusiness : public NetDeviceBusiness {
 public:
  RecordingBusiness(uint32_t id, std::string device) : NetDeviceBusiness(id), device_(std::move(device)) {}

  int32_t Step() override {
    ++steps;
    return stepResult;
  }
  int64_t NextWakeTime() override { return wakeTime; }
  bool IsIdle() override { return idle; }
  int32_t CanReuse(const SessionParam& param, int32_t&) override {
    return requestDeviceKey(param) == device_ ? reuseAnswer : -1;
  }
  // Answers kind 1 at once unless holdStart (then the test sends it later).
  int32_t StartSession(const SessionParam&, std::weak_ptr<SessionLinker> linker, int32_t,
                       std::shared_ptr<NetDeviceSession>, int32_t mode) override {
    calls.push_back({"Start", nextIndex, -1, mode});
    linkers.push_back(linker);
    if (!holdStart) SendSessionId(static_cast<int32_t>(linkers.size()) - 1);
    return startResult;
  }
  // The business's own start report: a linker that is gone by then stops
  // the session instead.
  void SendSessionId(int32_t which) { ReportSessionId(nextIndex, linkers[static_cast<size_t>(which)], kInfoSessionId); }
  void StopSession(int32_t index, int64_t linkerId, int32_t flag) override {
    calls.push_back({"Stop", index, linkerId, flag});
    if (finishOnStop) {
      for (auto& weak : linkers) {
        if (auto l = weak.lock(); l && l->id == linkerId && l->onFinish) l->onFinish(0);
      }
    }
  }
  void Pause(int32_t index, int64_t linkerId) override { calls.push_back({"Pause", index, linkerId, 0}); }
  void Resume(int32_t index, int64_t linkerId) override { calls.push_back({"Resume", index, linkerId, 0}); }
  void ChangePlayOption(int32_t index, int64_t linkerId, const PlayOptions&) override {
    calls.push_back({"PlayOption", index, linkerId, 0});
  }
  void ChangeResolution(int32_t index, int64_t linkerId, int32_t resolution) override {
    calls.push_back({"Resolution", index, linkerId, resolution});
  }
  void UpdatePlayTime(int32_t index, int64_t linkerId, int64_t) override {
    calls.push_back({"PlayTime", index, linkerId, 0});
  }
  std::vector<std::string> Ops() const {
    std::vector<std::string> ops;
    for (const auto& c : calls) ops.push_back(c.op);
    return ops;
  }

  int32_t stepResult = 0;
  int64_t wakeTime = 2147483647;
  bool idle = true;
  int32_t reuseAnswer = 0;
  int32_t startResult = 0;
  bool holdStart = false;
  bool finishOnStop = true;
  int32_t nextIndex = 0;
  int steps = 0;
  std::vector<BusinessCall> calls;
  std::vector<std::weak_ptr<SessionLinker>> linkers;

 private:
  std::string device_;
};

// A service whose businesses are RecordingBusiness objects, kept for the test.
struct RecordingWorld {
  std::vector<std::shared_ptr<RecordingBusiness>> made;
  std::function<void(RecordingBusiness&)> configure;
  NetDeviceService service{nullptr, {}, [this](vnet::npm::PipeManager*, const SessionParam& p, uint32_t id) {
                             auto b = std::make_shared<RecordingBusiness>(id, requestDeviceKey(p));
                             if (configure) configure(*b);
                             made.push_back(b);
                             return b;
                           }};
};

// ---- the owner of a client ----

class RecordingOwner final : public NetDeviceClient::Callback {
 public:
  void OnContentType(int32_t code) override { events.push_back("content:" + std::to_string(code)); }
  void OnFirstData() override { events.push_back("first-data"); }
  void OnSessionStatus(int32_t code) override {
    events.push_back("finish:" + std::to_string(code));
    finishes.push_back(code);
  }
  std::vector<std::string> events;
  std::vector<int32_t> finishes;
};

}  // namespace vmedia::transport::test
