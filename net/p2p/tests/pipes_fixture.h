// A real NetworkPipeManager on a manual clock, running the real P2P context
// with fake protocols, plus a requester that records every callback with its
// thread, a recorder of the P2P activities and of the NPM log lines, and a
// way to run code on the manager thread (one full pass as a barrier).
#pragma once

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/clock.h"
#include "net/gateway/service_gateway.h"
#include "net/npm/network_pipe_manager.h"
#include "net/npm/pipe_kinds.h"
#include "net/statistics/activity_log.h"
#include "net/statistics/ds_interface.h"
#include "tests/support/fake_p2p_protocols.h"
#include "tests/support/test_support.h"

namespace vnet::npm::testing {

// Builds a running pipe manager for a test and turns what it does on its own thread into values
// the test thread can wait for and compare. PipeWorld puts a pass-counting context and the
// recorders into the manager, Start supplies the user parameters and starts it, and Request binds
// a device to a Requester. Callbacks arrive while the manager runs and are stored under a mutex as
// Told entries. Pipe state has no such lock, so tests read it through OnManager, which runs a
// closure on the manager thread.
struct Told {
  bool broken = false;
  int32_t pipeId = 0;
  int32_t code = 0;
  // Holds the source of a result, but the kind of a broken pipe.
  int32_t source = 0;
  bool preRelay = false;
  bool buffers = false;  // both connection objects present
  std::string thread;
  int pass = -1;  // the manager pass it ran in, when the requester counts them
  // Thread and pass are left out, so an expected value can be written without knowing where or
  // when the callback ran.
  friend bool operator==(const Told& a, const Told& b) {
    return a.broken == b.broken && a.pipeId == b.pipeId && a.code == b.code && a.source == b.source &&
           a.preRelay == b.preRelay && a.buffers == b.buffers;
  }
};

// Lets gtest print a failed comparison in words; it shows the fields that equality compares.
inline std::ostream& operator<<(std::ostream& out, const Told& t) {
  return out << (t.broken ? "broken{" : "result{") << t.pipeId << ", " << t.code << ", source " << t.source
             << (t.preRelay ? ", pre-relay" : "") << (t.buffers ? ", buffers" : "") << "}";
}

// Records every callback of the requests made with its callbacks.
class Requester {
 public:
  // passes, when given, says which manager pass a callback ran in.
  explicit Requester(const std::atomic<int>* passes = nullptr) : passes_(passes) {}
  // The callbacks capture this object, so it must outlive the requests made with them.
  PipeRequestCallbacks Callbacks() {
    PipeRequestCallbacks callbacks;
    callbacks.onResult = [this](const PipeResult& r) {
      Add(Told{false, r.pipeId, r.iRet, r.source, r.preRelay, r.connection && r.companion, zeltest::p2pThreadName(),
               Pass()});
    };
    callbacks.onBroken = [this](const PipeBrokenInfo& b) {
      Add(Told{true, b.pipeId, b.iRet, b.kind, false, false, zeltest::p2pThreadName(), Pass()});
    };
    callbacks.onAdditionalInfos = [this](const PipeAdditionalInfos&) {
      {
        // The inner block releases the mutex before the notify, so a woken waiter can take it at
        // once.
        std::lock_guard<std::mutex> lock(mutex_);
        additionalPasses_.push_back(Pass());
      }
      cv_.notify_all();
    };
    return callbacks;
  }
  std::vector<int> AdditionalPasses() {
    std::lock_guard<std::mutex> lock(mutex_);
    return additionalPasses_;
  }
  bool WaitAdditional(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return additionalPasses_.size() >= n; });
  }
  std::vector<Told> Seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return told_;
  }
  // Returns false on time-out. More than n entries also satisfy it, so a test for an exact count
  // must check Seen as well.
  bool WaitCount(size_t n, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return told_.size() >= n; });
  }

 private:
  void Add(Told told) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      told_.push_back(std::move(told));
    }
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  // Called from the callback itself, so the number is that of the pass in progress; -1 means no
  // counter was given.
  int Pass() const { return passes_ ? passes_->load() : -1; }
  const std::atomic<int>* passes_;
  std::vector<Told> told_;
  std::vector<int> additionalPasses_;
};

// The activities and events the manager hands to the log service.
class RecordingActivityLog : public vnet::statistics::ActivityLog {
 public:
  struct Activity {
    std::string userType;
    std::string activityType;
    std::string deviceId;
    std::vector<std::shared_ptr<vnet::statistics::Event>> events;
  };
  int32_t RegisterActivity(const std::string& userType, const std::string& activityType,
                           const vnet::statistics::ActivityDevice& device, int64_t* id) override {
    std::lock_guard<std::mutex> lock(mutex);
    *id = static_cast<int64_t>(activities.size()) + 100;
    // Ids are the index plus 100: the first activity gets 100, the third 102.
    activities.push_back({userType, activityType, device.deviceId, {}});
    return 0;
  }
  int32_t SendEvent(int64_t activityId, std::shared_ptr<vnet::statistics::Event> event) override {
    std::lock_guard<std::mutex> lock(mutex);
    // An id below 100 wraps to a huge unsigned index, so the single check below refuses it too.
    const size_t index = static_cast<size_t>(activityId - 100);
    if (index >= activities.size()) return -1;
    activities[index].events.push_back(std::move(event));
    return 0;
  }
  std::vector<Activity> Snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return activities;
  }
  std::mutex mutex;
  std::vector<Activity> activities;
};

// The tracked "NPM.*" events, as the data-event sink sees them.
class NpmLines : public vnet::statistics::DataEventSink {
 public:
  struct Line {
    std::string name;
    std::string params;  // the compact JSON of the parameters
  };
  void AddRecord(const std::shared_ptr<vnet::statistics::DataEventRecord>& record) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // rfind with position 0 matches only at the start of the name, so it's a prefix test.
    if (record->name().rfind("NPM.", 0) == 0) lines_.push_back({record->name(), record->endParams()});
  }
  std::vector<Line> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  int Count(const std::string& text) {
    int n = 0;
    // Counts lines that contain the text, not occurrences. The lock is taken inside Lines, so
    // Count must not hold it: the mutex isn't recursive.
    for (const auto& line : Lines()) n += line.params.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  std::mutex mutex_;
  std::vector<Line> lines_;
};

// Counts the manager's passes, so that a callback can say in which pass it ran.
class CountingContext : public zeltest::TaskingP2PContext {
 public:
  using TaskingP2PContext::TaskingP2PContext;
  void Process() override {
    // Counted before the work, so callbacks of the first pass see 1.
    passes.fetch_add(1);
    TaskingP2PContext::Process();
  }
  std::atomic<int> passes{0};
};

// Each flag that is switched off leaves its setting at the default in Start, so a test can take
// away one server at a time.
struct Servers {
  bool token = true;
  bool serviceKey = true;
  bool gateway = true;
  bool stunHost = true;
  bool relayAddress = true;
  bool privateServer = true;
};

// One manager with its fakes. The clock must outlive it.
class PipeWorld {
 public:
  explicit PipeWorld(int32_t natType = NetworkPipeManager::kNatTypeUndetected, size_t capacity = 0,
                     vnet::statistics::ActivityLog* activityLog = nullptr,
                     std::shared_ptr<zeltest::FakeProtocolFactory> protocols = nullptr) {
    // Must come before the context is built, which takes the factory.
    if (protocols) factory = std::move(protocols);
    auto context = std::make_unique<CountingContext>(factory);
    // The manager owns the context after the move; this plain pointer is valid only as long as the
    // manager.
    context_ = context.get();
    NetworkPipeManager::Parts parts;
    parts.p2pContext = std::move(context);
    parts.natType = natType;
    parts.activityLog = activityLog ? activityLog : &activities;
    // A capacity of 0 keeps the manager's own default.
    if (capacity != 0) parts.pipeListCapacity = static_cast<int32_t>(capacity);
    manager = std::make_unique<NetworkPipeManager>(std::move(parts));
    // The sink belongs to a process-wide object, so two worlds alive at once would share the later
    // one's sink.
    vnet::statistics::DSInterface::GetInstance().SetSink(npmLines);
  }
  ~PipeWorld() {
    // The thread is joined before the sink is removed and the recorders are destroyed, so it can't
    // report into them afterwards.
    StopManager();
    vnet::statistics::DSInterface::GetInstance().SetSink(nullptr);
  }
  void StopManager() {
    // The manager stays set after the stop, so the destructor stops and joins it again when a test
    // has already done so.
    if (!manager) return;
    manager->Stop();
    manager->Join();
  }

  void Start(const Servers& servers = {}) {
    NPMUserParams user;
    if (servers.token) user.token = "secret-token";
    if (servers.serviceKey) user.serviceKey = "service.relay";
    if (servers.gateway) user.gateway = std::make_shared<vnet::gateway::ServiceGateway>();
    if (servers.stunHost) user.stunServerHost = "127.0.0.1";
    if (servers.privateServer) user.privateServerAddress = "127.0.0.1:7000";
    NPMServerSettings settings;
    if (servers.relayAddress) settings.httpsRelayAddress = "127.0.0.1:8443";
    // The entry exists even without a relay address, which is then left at its default.
    user.serverSettings[kDefaultServerSettingsKey] = settings;
    manager->SetUserParams(user, false);
    // A failed assertion here only returns from Start; the test body goes on.
    ASSERT_EQ(manager->Start(), 0);
  }

  // The two version texts and the try type are the test's levers; the remaining device fields are
  // fixed.
  static std::shared_ptr<NPMDevParam> Dev(int32_t tryType, const std::string& stun, const std::string& relay,
                                          int32_t relayMode = 2, const std::string& devId = "dev-1") {
    auto dev = std::make_shared<NPMDevParam>();
    dev->tryType = tryType;
    dev->relayMode = relayMode;
    dev->device.devID = devId;
    dev->device.statisticsDeviceId = devId;
    dev->device.deviceModel = "model-4";
    dev->device.deviceText8 = "text-8";
    dev->device.stunVersion = stun;
    dev->device.relayVersion = relay;
    dev->device.localVersion = "1.0";
    dev->device.relayServerVersion = "1.0";
    dev->credential2 = "device-password";
    return dev;
  }

  // Returns the pipe id, or -1 after a recorded failure when the manager refuses the request.
  int32_t Request(const std::shared_ptr<NPMDevParam>& dev, Requester& requester, int32_t requestType = 0,
                  uint8_t accessFlag = 0) {
    auto args = std::make_shared<NetworkStartDetectArgs>();
    args->deviceId = dev->device.devID;
    args->requestType = requestType;
    args->accessFlag1 = accessFlag;
    args->channels = {1};
    args->callbacks = requester.Callbacks();
    auto id = manager->Request(args, dev);
    EXPECT_TRUE(id.ok());
    return id.ok() ? id.value() : -1;
  }

  // Runs f on the manager thread after the pass's pipe work and waits.
  template <typename F>
  auto OnManager(F f) -> decltype(f()) {
    using R = decltype(f());
    // A promise can only be moved; sharing it keeps the closure copyable.
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    // Not for use on the manager thread itself, which would wait for work that only it can run.
    context_->Run([promise, f]() mutable {
      // A void result has no value to pass on, so the promise is fulfilled separately after the
      // call.
      if constexpr (std::is_void_v<R>) {
        f();
        promise->set_value();
      } else {
        promise->set_value(f());
      }
    });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return future.get();
  }
  // Two barriers: whatever the manager had queued has had a full pass.
  void Settle() {
    OnManager([] {});
    OnManager([] {});
  }
  // Returns a reference to the live list, so call it only inside OnManager.
  const PipeList& Pipes() { return manager->PipesOnManagerThread(); }
  // The kinds of the listed pipes, in list order.
  std::vector<int32_t> Kinds() {
    // The kinds are copied out on the manager thread, so the result stays valid when the list
    // changes.
    return OnManager([this] {
      std::vector<int32_t> kinds;
      for (size_t i = 0; i < Pipes().size(); ++i) kinds.push_back(Pipes().at(i)->iType());
      return kinds;
    });
  }
  // The shared pointer keeps the pipe alive after it has left the list, but its state still
  // belongs to the manager thread.
  std::shared_ptr<Pipe> Find(int32_t id) {
    return OnManager([this, id] { return Pipes().FindById(id); });
  }
  int Passes() const { return context_->passes.load(); }
  CountingContext& Context() { return *context_; }

  std::shared_ptr<zeltest::FakeProtocolFactory> factory = std::make_shared<zeltest::FakeProtocolFactory>();
  RecordingActivityLog activities;
  std::shared_ptr<NpmLines> npmLines = std::make_shared<NpmLines>();
  // Declared after the factory and the recorders, so it is destroyed before them; it holds a plain
  // pointer to the activities.
  std::unique_ptr<NetworkPipeManager> manager;

 private:
  CountingContext* context_ = nullptr;
};

// The manual clock every test of the pipes runs on.
class PipesTest : public ::testing::Test {
 protected:
  // Fixture members outlive the locals of a test body, so a PipeWorld made there is gone before
  // the clock.
  vutil::ManualClock clock_;
  vutil::ScopedClockOverride clockOverride_{clock_};
};

}  // namespace vnet::npm::testing
