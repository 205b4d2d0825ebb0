// Scriptable fake protocols for the five P2P connection kinds, the Delegate
// that makes them, and a P2P context wrapper that runs test tasks on the
// pipe manager's thread.
//
// A FakeProtocolScript says what each step operation answers (a queue of
// codes per operation, or a hook), whether Stop lets the protocol go at
// once, what MapError gives, which headers the connection has and what Send
// accepts; it records the calls, the bytes sent, the read time-outs and the
// answers handled. A test configures the script before the protocol runs.
//
// Threads: the fakes run where their service runs (the "pipeManager"
// thread, or the test thread that steps a context by hand); every member of
// the script is guarded by its mutex, so a test thread may wait on it.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "net/p2p/generator.h"
#include "net/p2p/lan/private_protocol.h"
#include "net/p2p/p2p_context.h"
#include "net/p2p/p2p_protocol_kinds.h"

namespace zeltest {

class FakeProtocolAccess;

struct FakeProtocolScript {
  using StepCode = vnet::p2p::StepCode;
  // A hook replaces the queued codes of its operation.
  using Hook = std::function<StepCode(FakeProtocolAccess&)>;

  // Operation names: "connecting", "connected", "stopping", "getRelayServer",
  // "notifyPeer", "preRelay", "getAddress", "getPeerAddress", "punch",
  // "streamHeader", "connect". An empty queue answers done (0), except
  // "connected" and "stopping", which answer nothing (stay, and end).
  void Queue(const std::string& op, std::initializer_list<StepCode> codes) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const StepCode& code : codes) steps[op].push_back(code);
  }
  void SetHook(const std::string& op, Hook hook) {
    std::lock_guard<std::mutex> lock(mutex);
    hooks[op] = std::move(hook);
  }
  // Waits (real time) until pred() holds under the lock.
  template <typename Pred>
  bool WaitUntil(Pred pred, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
  }
  int CallCount(const std::string& op) {
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (const auto& call : calls) n += call == op ? 1 : 0;
    return n;
  }

  std::mutex mutex;
  std::condition_variable cv;

  // ---- what the fake answers ----
  std::map<std::string, std::deque<StepCode>> steps;
  std::map<std::string, Hook> hooks;
  bool stopAtOnce = true;
  std::map<int32_t, std::pair<int32_t, int32_t>> mapError;  // code -> (code, detail)
  vnet::npm::P2PHeaderMap headers;
  int64_t nextTimeoutMs = vnet::p2p::P2PProtocol::kNoDeadline;
  std::deque<vutil::Result<int32_t>> sendResults;  // empty: every byte is taken
  bool streamsAtConnect = false;
  bool sendsHeaderAtConnect = false;
  bool lifetimePending = false;
  // Private server reply.
  int32_t channel = -1;
  std::string rtspUrl;
  std::string serverType;

  // ---- what it saw ----
  std::vector<std::string> calls;
  std::string sent;
  std::vector<int64_t> readTimeouts;
  std::shared_ptr<vutil::container::SystemBuffer> receiveBuffer;
  std::vector<std::string> answers;  // bodies given to OnHttpMessage
  std::vector<std::string> answerThreads;
  bool leftPreRelay = false;
  bool deferredStreamOrder = false;
  // Called on the sending thread after the bytes are recorded, unlocked.
  std::function<void(int32_t length)> onSend;
};

inline std::string p2pThreadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// What a hook may do with its protocol: the base's cloud requests, its
// stage and the result of the step that drained its queue.
class FakeProtocolAccess {
 public:
  virtual ~FakeProtocolAccess() = default;
  virtual vnet::p2p::P2PProtocol& Protocol() = 0;
  virtual std::optional<int32_t> CloudRequest(const std::string& body, const std::string& path) = 0;
  virtual std::optional<int32_t> DeviceRequest(const std::string& body) = 0;
  virtual std::optional<int32_t> RelayServerRequest(const std::string& body) = 0;
  virtual void Finish() = 0;
  // What Step answered before the hook ran.
  vnet::p2p::StepCode lastStep;
  int calls = 0;  // how often this hook ran
};

template <typename Family>
class FakeProtocol : public Family, public FakeProtocolAccess {
 public:
  using StepCode = vnet::p2p::StepCode;

  FakeProtocol(std::shared_ptr<FakeProtocolScript> script, const char* kindWord)
      : script_(std::move(script)), kindWord_(kindWord), logInfo_(std::make_shared<vnet::npm::P2PLogInfo>()) {}

  const std::shared_ptr<FakeProtocolScript>& Script() const { return script_; }

  // ---- FakeProtocolAccess ----
  vnet::p2p::P2PProtocol& Protocol() override { return *this; }
  std::optional<int32_t> CloudRequest(const std::string& body, const std::string& path) override {
    return this->SendCloudRequest(std::make_shared<std::string>(body), path);
  }
  std::optional<int32_t> DeviceRequest(const std::string& body) override {
    return this->PostHttpMsg(std::make_shared<std::string>(body));
  }
  std::optional<int32_t> RelayServerRequest(const std::string& body) override {
    return this->RequestRelayServer("127.0.0.1", 443, std::make_shared<std::string>(body), "share-1");
  }
  void Finish() override { this->ChangeStage(vnet::p2p::P2PProtocol::kStageFinish); }

  // ---- P2PProtocol ----
  bool Stop() override {
    Record("stop");
    std::lock_guard<std::mutex> lock(script_->mutex);
    return script_->stopAtOnce;
  }
  // Due at once with an answer queued or when the last step moved the
  // service on (as a real protocol that reached Finish is), else when the
  // script says.
  int64_t GetNextTimeout() override {
    if (this->QueuedMessages() > 0 || due_) return 0;
    std::lock_guard<std::mutex> lock(script_->mutex);
    return script_->nextTimeoutMs;
  }
  vutil::Result<int32_t> Send(const uint8_t* data, int32_t length) override {
    std::function<void(int32_t)> onSend;
    vutil::Result<int32_t> result = vutil::Result<int32_t>::Ok(length);
    {
      std::lock_guard<std::mutex> lock(script_->mutex);
      if (!script_->sendResults.empty()) {
        result = script_->sendResults.front();
        script_->sendResults.pop_front();
      }
      if (result.ok()) script_->sent.append(reinterpret_cast<const char*>(data), static_cast<size_t>(result.value()));
      script_->calls.push_back("send");
      onSend = script_->onSend;
    }
    script_->cv.notify_all();
    if (onSend) onSend(length);
    return result;
  }
  void SetReadTimeout(int64_t ms) override {
    std::lock_guard<std::mutex> lock(script_->mutex);
    script_->readTimeouts.push_back(ms);
  }
  void UpdateLifeTime() override { Record("updateLifeTime"); }
  void GetResponseHeaders(vnet::npm::P2PHeaderMap& headers) override {
    std::lock_guard<std::mutex> lock(script_->mutex);
    headers = script_->headers;
  }
  StepCode StepConnecting() override { return Scripted("connecting"); }
  StepCode StepConnected() override { return Scripted("connected"); }
  StepCode StepStopping() override { return Scripted("stopping"); }
  void MapError(int32_t code, int32_t* out, int32_t* outExtra) override {
    {
      std::lock_guard<std::mutex> lock(script_->mutex);
      auto found = script_->mapError.find(code);
      if (found != script_->mapError.end()) {
        *out = found->second.first;
        *outExtra = found->second.second;
        return;
      }
    }
    vnet::p2p::P2PProtocol::MapError(code, out, outExtra);
  }
  void SetReceiveBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) override {
    std::lock_guard<std::mutex> lock(script_->mutex);
    script_->receiveBuffer = std::move(buffer);
  }
  std::string KindName() override { return std::string(kindWord_) + "Fake"; }
  std::shared_ptr<vnet::npm::P2PLogInfo> GetLogInfo() override { return logInfo_; }

 protected:
  StepCode CheckHttpResponse(const vnet::gateway::HTTPResponse& response) override {
    return response.statusCode == 200 ? StepCode(0) : StepCode(vnet::p2p::kErrP2PHttpStatus);
  }
  void OnHttpMessage(const vnet::p2p::P2PProtocolHttpMsg& message) override {
    {
      std::lock_guard<std::mutex> lock(script_->mutex);
      script_->answers.push_back(message.body ? *message.body : std::string());
      script_->answerThreads.push_back(p2pThreadName());
    }
    script_->cv.notify_all();
    Finish();
  }

  void Record(const std::string& call) {
    {
      std::lock_guard<std::mutex> lock(script_->mutex);
      script_->calls.push_back(call);
    }
    script_->cv.notify_all();
  }

  StepCode Scripted(const std::string& op) {
    StepCode code = Answer(op);
    const int32_t value = vnet::p2p::stepValue(code);
    due_ = op != "connected" && op != "stopping" && (value == 0 || value == vnet::p2p::kStepRestart);
    return code;
  }

  StepCode Answer(const std::string& op) {
    Record(op);
    // Answers queued for the protocol are handled first, as a real
    // protocol's step does.
    lastStep = this->Step(0);
    FakeProtocolScript::Hook hook;
    StepCode code;
    bool fromQueue = false;
    {
      std::lock_guard<std::mutex> lock(script_->mutex);
      auto hooked = script_->hooks.find(op);
      if (hooked != script_->hooks.end()) {
        hook = hooked->second;
      } else {
        auto& queued = script_->steps[op];
        if (!queued.empty()) {
          code = queued.front();
          queued.pop_front();
          fromQueue = true;
        }
      }
    }
    if (hook) {
      ++calls;
      return hook(*this);
    }
    if (fromQueue) return code;
    if (op == "connected" || op == "stopping") return std::nullopt;
    return 0;
  }

  std::shared_ptr<FakeProtocolScript> script_;
  bool due_ = false;
  const char* kindWord_;
  std::shared_ptr<vnet::npm::P2PLogInfo> logInfo_;
};

class FakeRelayProtocol : public FakeProtocol<vnet::p2p::RelayProtocol> {
 public:
  explicit FakeRelayProtocol(std::shared_ptr<FakeProtocolScript> script) : FakeProtocol(std::move(script), "Relay") {}
  StepCode StepGetRelayServer() override { return Scripted("getRelayServer"); }
  StepCode StepNotifyPeer() override { return Scripted("notifyPeer"); }
  StepCode StepPreRelay() override { return Scripted("preRelay"); }
  bool IsLifetimeRequestPending() override {
    std::lock_guard<std::mutex> lock(script_->mutex);
    return script_->lifetimePending;
  }
  void DeferStreamOrder() override {
    std::lock_guard<std::mutex> lock(script_->mutex);
    script_->deferredStreamOrder = true;
  }
  void LeavePreRelay(bool /*connected*/) override {
    std::lock_guard<std::mutex> lock(script_->mutex);
    script_->leftPreRelay = true;
  }
  bool StreamsAtConnect() override {
    std::lock_guard<std::mutex> lock(script_->mutex);
    return script_->streamsAtConnect;
  }
  bool IsPreRelay() override {
    std::lock_guard<std::mutex> lock(script_->mutex);
    return Params() && Params()->preConnect && !script_->leftPreRelay;
  }
};

class FakeStunProtocol : public FakeProtocol<vnet::p2p::StunProtocol> {
 public:
  explicit FakeStunProtocol(std::shared_ptr<FakeProtocolScript> script) : FakeProtocol(std::move(script), "Stun") {
    SetVariables(std::make_shared<vnet::p2p::StunProtocolVar>());
  }
  StepCode StepGetAddress() override { return Scripted("getAddress"); }
  StepCode StepGetPeerAddress() override { return Scripted("getPeerAddress"); }
  StepCode StepPunch() override { return Scripted("punch"); }
  StepCode StepSendStreamHeader() override { return Scripted("streamHeader"); }
  bool SendsHeaderAtConnect() override {
    std::lock_guard<std::mutex> lock(script_->mutex);
    return script_->sendsHeaderAtConnect;
  }
  std::string GetPeerAddress() override { return "127.0.0.1:0"; }
};

template <typename Family>
class FakeConnectProtocol : public FakeProtocol<Family> {
 public:
  FakeConnectProtocol(std::shared_ptr<FakeProtocolScript> script, const char* kindWord)
      : FakeProtocol<Family>(std::move(script), kindWord) {}
  vnet::p2p::StepCode StepConnect() override { return this->Scripted("connect"); }
};

class FakePrivateProtocol : public FakeConnectProtocol<vnet::p2p::PrivateProtocol> {
 public:
  // Version code 4 answers with an RTSP URL, the codes below with a channel.
  FakePrivateProtocol(std::shared_ptr<FakeProtocolScript> script, int32_t code)
      : FakeConnectProtocol(std::move(script), "Private") {
    std::lock_guard<std::mutex> lock(script_->mutex);
    if (code >= 4) {
      auto reply = std::make_shared<vnet::p2p::PrivateVer2ProtocolVar>();
      reply->rtspUrl = script_->rtspUrl;
      reply->serverType = script_->serverType;
      SetVariables(std::move(reply));
    } else {
      auto reply = std::make_shared<vnet::p2p::PrivateVer1ProtocolVar>();
      reply->channel = script_->channel;
      SetVariables(std::move(reply));
    }
  }
};

// Makes fakes for every kind and code, each with the script the test
// prepared (Next) or a fresh one; remembers what it made.
class FakeProtocolFactory : public vnet::p2p::Delegate {
 public:
  struct Made {
    int32_t kind;
    int32_t versionCode;
    std::weak_ptr<vnet::p2p::P2PProtocol> protocol;
    std::shared_ptr<FakeProtocolScript> script;
  };

  // The script of the next protocol made.
  std::shared_ptr<FakeProtocolScript> Next() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!next_) next_ = std::make_shared<FakeProtocolScript>();
    return next_;
  }
  // Kinds and codes that give no protocol.
  void Refuse(int32_t kind, int32_t versionCode) {
    std::lock_guard<std::mutex> lock(mutex_);
    refused_.insert({kind, versionCode});
  }
  std::vector<Made> MadeSoFar() {
    std::lock_guard<std::mutex> lock(mutex_);
    return made_;
  }

  std::shared_ptr<vnet::p2p::RelayProtocol> CreateRelayProtocol(int32_t code) override {
    return Make<FakeRelayProtocol>(vnet::npm::kP2PKindRelay, code);
  }
  std::shared_ptr<vnet::p2p::StunProtocol> CreateStunProtocol(int32_t code) override {
    return Make<FakeStunProtocol>(vnet::npm::kP2PKindStun, code);
  }
  std::shared_ptr<vnet::p2p::LocalProtocol> CreateLocalProtocol(int32_t code) override {
    return Make<FakeConnectProtocol<vnet::p2p::LocalProtocol>>(vnet::npm::kP2PKindLocal, code, "Local");
  }
  std::shared_ptr<vnet::p2p::MulticastProtocol> CreateMulticastProtocol(int32_t code) override {
    return Make<FakeConnectProtocol<vnet::p2p::MulticastProtocol>>(vnet::npm::kP2PKindMulticast, code, "Multicast");
  }
  std::shared_ptr<vnet::p2p::PrivateProtocol> CreatePrivateProtocol(int32_t code) override {
    return Make<FakePrivateProtocol>(vnet::npm::kP2PKindPrivate, code, code);
  }

 private:
  template <typename Fake, typename... Extra>
  std::shared_ptr<Fake> Make(int32_t kind, int32_t code, Extra... extra) {
    std::shared_ptr<FakeProtocolScript> script;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (refused_.count({kind, code}) != 0) return nullptr;
      script = next_ ? std::move(next_) : std::make_shared<FakeProtocolScript>();
      next_.reset();
    }
    auto protocol = std::make_shared<Fake>(script, extra...);
    std::lock_guard<std::mutex> lock(mutex_);
    made_.push_back(Made{kind, code, protocol, script});
    return protocol;
  }

  std::mutex mutex_;
  std::shared_ptr<FakeProtocolScript> next_;
  std::set<std::pair<int32_t, int32_t>> refused_;
  std::vector<Made> made_;
};

// A real P2PContext for a real NetworkPipeManager, plus a way to run test
// code on the manager's thread (where the context must be called): Run
// queues a task and wakes the manager, whose next pass runs it before the
// context's step.
class TaskingP2PContext : public vnet::npm::P2PContextInterface {
 public:
  explicit TaskingP2PContext(std::shared_ptr<vnet::p2p::Delegate> delegate)
      : inner_(std::make_unique<vnet::p2p::P2PContext>(std::move(delegate))) {}

  vnet::p2p::P2PContext& Inner() { return *inner_; }

  // Any thread.
  void Run(std::function<void()> task) {
    std::shared_ptr<vutil::threads::Semaphore> semaphore;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
      semaphore = semaphore_;
    }
    if (semaphore) semaphore->PostAll();
  }

  std::optional<int32_t> SetCondMutex(std::shared_ptr<vutil::threads::Semaphore> semaphore, bool locking) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      semaphore_ = semaphore;
    }
    return inner_->SetCondMutex(std::move(semaphore), locking);
  }
  std::optional<int32_t> SetClientInfo(const vnet::npm::P2PClientInfo& info) override {
    return inner_->SetClientInfo(info);
  }
  void SetUserParams(const vnet::npm::NPMUserParams& params) override { inner_->SetUserParams(params); }
  std::optional<int32_t> Connect(const vnet::npm::P2PParams& params, int32_t* id) override {
    return inner_->Connect(params, id);
  }
  void DestroyService(int32_t id) override { inner_->DestroyService(id); }
  void ReuseService(int32_t id, std::function<void()> reuse) override { inner_->ReuseService(id, std::move(reuse)); }
  void UpdatePassword(int32_t id, const std::string& password) override { inner_->UpdatePassword(id, password); }
  void UpdateTimeout(int32_t id, int64_t ms) override { inner_->UpdateTimeout(id, ms); }
  void UpdateLifeTime(int32_t id) override { inner_->UpdateLifeTime(id); }
  void UpdateServiceType(int32_t id, const std::string& type) override { inner_->UpdateServiceType(id, type); }
  void UpdateShare(int32_t id, uint8_t sharer, const std::string& info, const std::string& text) override {
    inner_->UpdateShare(id, sharer, info, text);
  }
  void Process() override {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
    inner_->Process();
  }
  int64_t GetNextTimeout() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!tasks_.empty()) return 0;
    }
    return inner_->GetNextTimeout();
  }
  void StopThread() override { inner_->StopThread(); }

 private:
  std::unique_ptr<vnet::p2p::P2PContext> inner_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::shared_ptr<vutil::threads::Semaphore> semaphore_;
};

}  // namespace zeltest
