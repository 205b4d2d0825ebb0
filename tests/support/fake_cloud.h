// A stand-in for the cloud API service, for the tests of the cloud
// operations and of the exports above them: a gateway of its own with a
// service under the cloud API key that records every request and answers it
// from a script, or holds the answers until the test releases them.
// FakeCloud installs its gateway for every request builder while it lives.
//
// Completed waits for completions; expectBodies runs the body cases of a
// request builder against a fresh fake cloud each.
//
// Header-only: it needs the cloud road and the gateway, which sit above
// zel_test_support's own library; the target zel_test_support_cloud links
// them for the suites of business/cloud and above.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "business/cloud/cloud_request.h"
#include "foundation/error_category.h"
#include "net/gateway/service.h"
#include "net/gateway/service_gateway.h"
#include "tests/support/test_support.h"

namespace zeltest {

struct SentRequest {
  uint32_t id = 0;
  bool isCloudRequest = false;
  std::string path;
  int64_t timeoutMs = 0;
  std::shared_ptr<std::string> body;  // null: the request carries none
};

class ScriptedCloudService : public vnet::gateway::Service {
 public:
  int64_t NextTimeout() override { return 3600; }

  void SendRequest(vnet::gateway::GatewayRequestEntry entry) override {
    auto http = std::dynamic_pointer_cast<vnet::gateway::HTTPRequest>(entry.request);
    SentRequest sent;
    sent.id = entry.id;
    sent.isCloudRequest = std::dynamic_pointer_cast<vnet::gateway::ZELCloudRequest>(entry.request) != nullptr;
    if (http) {
      sent.path = http->path;
      sent.timeoutMs = http->timeoutMs;
      sent.body = http->body;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sent_.push_back(sent);
      if (hold_) {
        held_.push_back(std::move(entry));
        return;
      }
    }
    Answer(entry, sent.path);
  }

  // The answer to every later request whose path has none of its own: the
  // gateway error code, the body (nullopt: none) and the HTTP status, which
  // the road must ignore.
  void Script(std::optional<std::string> body, int32_t status = 0, int32_t httpStatus = 200) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = std::move(body);
    status_ = status;
    httpStatus_ = httpStatus;
  }
  // The body every later request to path gets (status 200).
  void Script(const std::string& path, std::string body) {
    std::lock_guard<std::mutex> lock(mutex_);
    pathAnswers_[path] = std::move(body);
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

  std::vector<SentRequest> Sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  size_t HeldCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.size();
  }

 private:
  void Answer(const vnet::gateway::GatewayRequestEntry& entry, const std::string& path) {
    int32_t status = 0;
    int32_t httpStatus = 200;
    std::shared_ptr<std::string> body;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (auto found = pathAnswers_.find(path); found != pathAnswers_.end()) {
        body = std::make_shared<std::string>(found->second);
      } else {
        status = status_;
        httpStatus = httpStatus_;
        if (answer_) body = std::make_shared<std::string>(*answer_);
      }
    }
    auto response =
        std::make_shared<vnet::gateway::HTTPResponse>(std::make_pair(httpStatus, 0), vnet::gateway::HeaderMap{});
    CompleteOnGateway(entry.delegate, entry.id, vutil::classifyErrorCode(status), status == 0 ? response : nullptr,
                      status == 0 ? body : nullptr);
  }

  std::mutex mutex_;
  std::vector<SentRequest> sent_;
  std::map<std::string, std::string> pathAnswers_;
  std::optional<std::string> answer_ = std::string(R"({"error_code":0})");
  int32_t status_ = 0;
  int32_t httpStatus_ = 200;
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
  vnet::gateway::ServiceGateway& gateway() { return *gateway_; }

  // The one request sent so far (fails the test when there is not exactly one).
  SentRequest Only() {
    auto sent = service_->Sent();
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? SentRequest{} : sent.back();
  }

 private:
  std::shared_ptr<vnet::gateway::ServiceGateway> gateway_;
  std::shared_ptr<ScriptedCloudService> service_;
  vbusiness::bizZELDevePlat::ScopedCloudGatewayForTesting scope_;
};

// Counts completions and remembers the thread of the last one.
class Completed {
 public:
  void Mark() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++calls_;
    thread_ = currentThreadName();
    changed_.notify_all();
  }
  // Real time bounds the wait only so that a lost completion fails the test.
  bool Wait(int calls = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return calls_ >= calls; });
  }
  int calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::string thread() {
    std::lock_guard<std::mutex> lock(mutex_);
    return thread_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int calls_ = 0;
  std::string thread_;
};

// A completion of any signature that only marks done.
inline auto marker(Completed& done) {
  return [&done](auto&&...) { done.Mark(); };
}

// One request a builder sends, and the exact body it must carry.
struct BodyCase {
  const char* name;
  std::function<void(Completed&)> post;  // posts with marker(done)
  const char* path;
  std::optional<std::string> body;  // nullopt: no body at all
};

// Posts each case on a fresh fake cloud and compares path, time-out and
// body byte for byte.
inline void expectBodies(const std::vector<BodyCase>& cases) {
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCloud cloud;
    Completed done;
    c.post(done);
    ASSERT_TRUE(done.Wait());
    const SentRequest sent = cloud.Only();
    EXPECT_EQ(sent.path, c.path);
    EXPECT_EQ(sent.timeoutMs, 30000);
    EXPECT_TRUE(sent.isCloudRequest);
    if (c.body) {
      ASSERT_TRUE(sent.body);
      EXPECT_EQ(*sent.body, *c.body);
    } else {
      EXPECT_FALSE(sent.body);
    }
  }
}

}  // namespace zeltest
