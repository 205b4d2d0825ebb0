// FakePipeManager: a PipeManager that builds no pipe. It records every call
// with its arguments, answers Request with scripted identifiers or errors,
// and fires a request's build, broken and additional-information callbacks
// from a thread of its own, as the real manager does from "pipeManager".
//
// Header-only, so that suites above the pipe manager can use it without
// tests/support linking the manager.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/result.h"
#include "foundation/result_codes.h"
#include "net/npm/pipe_manager.h"

namespace zeltest {

class FakePipeManager : public vnet::npm::PipeManager {
 public:
  struct Call {
    std::string op;  // "Request", "StopPipe", "ClosePipe", "UpdateUsing", ...
    int32_t pipeId = -1;
    int64_t value = 0;  // the kind mask, in-use flag or time-out
  };

  FakePipeManager() : worker_([this] { Run(); }) {}
  ~FakePipeManager() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    worker_.join();
  }

  // The next Request answers error instead of an identifier (once each).
  void FailNextRequest(int32_t error) {
    std::lock_guard<std::mutex> lock(mutex_);
    scriptedErrors_.push_back(error);
  }

  int32_t Start() override { return 0; }
  void Stop() override {}
  void Join() override {}

  vutil::Result<int32_t> Request(std::shared_ptr<vnet::npm::NetworkStartDetectArgs> args,
                                 std::shared_ptr<vnet::npm::NPMDevParam> devParam) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!scriptedErrors_.empty()) {
      const int32_t error = scriptedErrors_.front();
      scriptedErrors_.pop_front();
      calls_.push_back({"Request", -1, error});
      return vutil::Result<int32_t>::Error(error);
    }
    if (!args || !devParam) return vutil::Result<int32_t>::Error(vutil::kErrMissingPipeRecord);
    if (devParam->tryType <= 0) return vutil::Result<int32_t>::Error(vutil::kErrNoConnectionKind);
    const int32_t id = nextId_++;
    callbacks_[id] = args->callbacks;  // the manager keeps its own copy
    calls_.push_back({"Request", id, devParam->tryType});
    return vutil::Result<int32_t>::Ok(id);
  }
  void StopPipe(int32_t pipeId, int32_t kindMask) override { Record("StopPipe", pipeId, kindMask); }
  void UpdateUsing(int32_t pipeId, bool inUse) override { Record("UpdateUsing", pipeId, inUse ? 1 : 0); }
  void UpdateUserParams(int32_t pipeId, vnet::npm::PipeRequestCallbacks callbacks) override {
    std::lock_guard<std::mutex> lock(mutex_);
    callbacks_[pipeId] = std::move(callbacks);
    calls_.push_back({"UpdateUserParams", pipeId, 0});
  }
  void ClosePipe(int32_t pipeId) override { Record("ClosePipe", pipeId, 0); }
  void UpdateStunAvailable(const std::string&, const std::string&, const std::set<int32_t>&, bool, bool) override {
    Record("UpdateStunAvailable", -1, 0);
  }
  void UpdateRecvTimeout(int32_t pipeId, int64_t recvTimeoutMs) override {
    Record("UpdateRecvTimeout", pipeId, recvTimeoutMs);
  }
  void UpdateLifeTime(int32_t pipeId) override { Record("UpdateLifeTime", pipeId, 0); }

  // Fire the request's callback on the fake's own thread (returns at once).
  void FireResult(int32_t pipeId, vnet::npm::PipeResult result) {
    if (result.pipeId < 0) result.pipeId = pipeId;
    Post(pipeId, [result](const vnet::npm::PipeRequestCallbacks& c) {
      if (c.onResult) c.onResult(result);
    });
  }
  void FireBroken(int32_t pipeId, vnet::npm::PipeBrokenInfo info) {
    Post(pipeId, [info](const vnet::npm::PipeRequestCallbacks& c) {
      if (c.onBroken) c.onBroken(info);
    });
  }
  void FireAdditionalInfos(int32_t pipeId, vnet::npm::PipeAdditionalInfos infos) {
    Post(pipeId, [infos](const vnet::npm::PipeRequestCallbacks& c) {
      if (c.onAdditionalInfos) c.onAdditionalInfos(infos);
    });
  }
  // Waits until every fired callback has returned.
  void Flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return work_.empty() && !busy_; });
  }

  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::vector<Call> CallsOf(const std::string& op) {
    std::vector<Call> out;
    for (const auto& call : Calls()) {
      if (call.op == op) out.push_back(call);
    }
    return out;
  }
  std::thread::id WorkerId() const { return worker_.get_id(); }

 private:
  void Record(const char* op, int32_t pipeId, int64_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({op, pipeId, value});
  }
  void Post(int32_t pipeId, std::function<void(const vnet::npm::PipeRequestCallbacks&)> fire) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      work_.push_back([this, pipeId, fire = std::move(fire)] {
        vnet::npm::PipeRequestCallbacks callbacks;
        {
          std::lock_guard<std::mutex> inner(mutex_);
          auto it = callbacks_.find(pipeId);
          if (it == callbacks_.end()) return;
          callbacks = it->second;
        }
        fire(callbacks);
      });
    }
    cv_.notify_all();
  }
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cv_.wait(lock, [this] { return stopping_ || !work_.empty(); });
      if (work_.empty()) return;
      auto job = std::move(work_.front());
      work_.pop_front();
      busy_ = true;
      lock.unlock();
      job();
      lock.lock();
      busy_ = false;
      cv_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  bool busy_ = false;
  int32_t nextId_ = 100;
  std::deque<int32_t> scriptedErrors_;
  std::map<int32_t, vnet::npm::PipeRequestCallbacks> callbacks_;
  std::vector<Call> calls_;
  std::deque<std::function<void()>> work_;
  std::thread worker_;  // last: starts once the rest is built
};

}  // namespace zeltest
