// The cloud as the exports' tests see it: a gateway of its own with a
// service under "service.zelAPICloud" that records each request (path and
// body) and answers from a per-path script, or holds the answers until the
// test releases them. Installed for every request builder while it lives.
//
// And a recorder for the C callbacks: each call's code, whether data was
// null, the thread, and whatever the test's reader took from the data
// during the call.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "business/cloud/cloud_request.h"
#include "foundation/error_category.h"
#include "net/gateway/service.h"
#include "net/gateway/service_gateway.h"
#include "sdk/include/ZELCloudSDK.h"

namespace vsdk::test {

inline std::string currentThreadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

struct Sent {
  std::string path;
  std::string body;
};

class ScriptedCloudService : public vnet::gateway::Service {
 public:
  int64_t NextTimeout() override { return 3600; }

  void SendRequest(vnet::gateway::GatewayRequestEntry entry) override {
    auto http = std::dynamic_pointer_cast<vnet::gateway::HTTPRequest>(entry.request);
    std::string path = http ? http->path : "";
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sent_.push_back({path, http && http->body ? *http->body : ""});
      if (hold_) {
        held_.push_back(std::move(entry));
        return;
      }
    }
    Answer(entry, path);
  }

  // The body every later request to path gets (status 200).
  void Script(const std::string& path, std::string body) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[path] = std::move(body);
  }
  // While on, requests wait for Release.
  void Hold(bool hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = hold;
  }
  // Answers every held request (from the calling thread: the completions
  // still run on the gateway thread).
  void Release() {
    std::vector<vnet::gateway::GatewayRequestEntry> held;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held.swap(held_);
    }
    for (auto& entry : held) {
      auto http = std::dynamic_pointer_cast<vnet::gateway::HTTPRequest>(entry.request);
      Answer(entry, http ? http->path : "");
    }
  }
  std::vector<Sent> SentRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  size_t HeldCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.size();
  }

 private:
  void Answer(const vnet::gateway::GatewayRequestEntry& entry, const std::string& path) {
    std::string body;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = answers_.find(path);
      body = found != answers_.end() ? found->second : R"({"error_code":0})";
    }
    auto response = std::make_shared<vnet::gateway::HTTPResponse>(std::make_pair(200, 0), vnet::gateway::HeaderMap{});
    CompleteOnGateway(entry.delegate, entry.id, vutil::Error{}, response, std::make_shared<std::string>(body));
  }

  std::mutex mutex_;
  std::map<std::string, std::string> answers_;
  std::vector<Sent> sent_;
  bool hold_ = false;
  std::vector<vnet::gateway::GatewayRequestEntry> held_;
};

class FakeCloud {
 public:
  FakeCloud()
      : gateway_(std::make_shared<vnet::gateway::ServiceGateway>()),
        service_(std::make_shared<ScriptedCloudService>()),
        scope_(gateway_) {
    gateway_->Start();
    gateway_->RegisterService(vbusiness::bizZELDevePlat::kCloudApiServiceKey, service_);
  }
  ~FakeCloud() { gateway_->Stop(); }

  ScriptedCloudService& service() { return *service_; }

 private:
  std::shared_ptr<vnet::gateway::ServiceGateway> gateway_;
  std::shared_ptr<ScriptedCloudService> service_;
  vbusiness::bizZELDevePlat::ScopedCloudGatewayForTesting scope_;
};

// One export call's callbacks. read runs inside the callback, on success
// only, so that the test copies what it checks while the data is alive.
class CallbackRecorder {
 public:
  explicit CallbackRecorder(std::function<void(void* data)> read = {}) : read_(std::move(read)) {}

  ZELSDKCallback Callback() { return ZELSDKCallback{&CallbackRecorder::Trampoline, this}; }

  // Waits (real time bounds it only so that a lost callback fails the
  // test) for the first call, then briefly for any further one.
  bool WaitOnce() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return calls_ > 0; })) return false;
    changed_.wait_for(lock, std::chrono::milliseconds(50), [&] { return calls_ > 1; });
    return calls_ == 1;
  }
  int calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  int32_t code() {
    std::lock_guard<std::mutex> lock(mutex_);
    return code_;
  }
  bool dataNull() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dataNull_;
  }
  std::string thread() {
    std::lock_guard<std::mutex> lock(mutex_);
    return thread_;
  }

 private:
  static void Trampoline(void* userData, ZELSDKResponse* response) {
    auto* self = static_cast<CallbackRecorder*>(userData);
    if (response->code == 0 && response->data != nullptr && self->read_) self->read_(response->data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    ++self->calls_;
    self->code_ = response->code;
    self->dataNull_ = response->data == nullptr;
    self->thread_ = currentThreadName();
    self->changed_.notify_all();
  }

  std::function<void(void* data)> read_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int calls_ = 0;
  int32_t code_ = 0;
  bool dataNull_ = false;
  std::string thread_;
};

}  // namespace vsdk::test
