// A stand-in for the cloud API service: a gateway of its own with a service
// under "service.zelAPICloud" that records every request and answers each
// with the scripted status and body, and a waiter for completions.
//
// FakeCloud installs its gateway for every request builder while it lives.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "business/cloud/cloud_request.h"
#include "foundation/error_category.h"
#include "net/gateway/service.h"
#include "net/gateway/service_gateway.h"

namespace vbusiness::bizZELDevePlat::test {

inline std::string currentThreadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

struct SentRequest {
  uint32_t id = 0;
  bool isCloudRequest = false;
  std::string path;
  int64_t timeoutMs = 0;
  std::shared_ptr<std::string> body;  // null: the request carries none
};

class FakeCloudService : public vnet::gateway::Service {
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
    int32_t status = 0;
    std::shared_ptr<std::string> body;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sent_.push_back(sent);
      status = status_;
      if (answer_) body = std::make_shared<std::string>(*answer_);
    }
    auto response =
        std::make_shared<vnet::gateway::HTTPResponse>(std::make_pair(httpStatus_, 0), vnet::gateway::HeaderMap{});
    CompleteOnGateway(entry.delegate, entry.id, vutil::classifyErrorCode(status), status == 0 ? response : nullptr,
                      status == 0 ? body : nullptr);
  }

  // The answer to every later request: the gateway error code, the body
  // (nullopt: none) and the HTTP status, which the road must ignore.
  void Script(std::optional<std::string> body, int32_t status = 0, int32_t httpStatus = 200) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = std::move(body);
    status_ = status;
    httpStatus_ = httpStatus;
  }

  std::vector<SentRequest> Sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }

 private:
  std::mutex mutex_;
  std::vector<SentRequest> sent_;
  std::optional<std::string> answer_ = std::string(R"({"error_code":0})");
  int32_t status_ = 0;
  int32_t httpStatus_ = 200;
};

class FakeCloud {
 public:
  FakeCloud()
      : gateway_(std::make_shared<vnet::gateway::ServiceGateway>()),
        service_(std::make_shared<FakeCloudService>()),
        scope_(gateway_) {
    gateway_->Start();
    gateway_->RegisterService(kCloudApiServiceKey, service_);
  }
  ~FakeCloud() { gateway_->Stop(); }

  FakeCloudService& service() { return *service_; }
  vnet::gateway::ServiceGateway& gateway() { return *gateway_; }

  // The one request sent so far (fails the test when there is not exactly one).
  SentRequest Only() {
    auto sent = service_->Sent();
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? SentRequest{} : sent.back();
  }

 private:
  std::shared_ptr<vnet::gateway::ServiceGateway> gateway_;
  std::shared_ptr<FakeCloudService> service_;
  ScopedCloudGatewayForTesting scope_;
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

}  // namespace vbusiness::bizZELDevePlat::test
