// One export call against the fake cloud, waited for: its code, whether
// data was null, and a copy of the delivered record taken during the
// callback (records with pointers are read by the caller's own reader).
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "sdk/include/ZELCloudSDK.h"
#include "sdk/tests/fake_cloud.h"

namespace vsdk::testing {

struct Outcome {
  int32_t code = 99;
  bool dataNull = false;
};

// call(callback) posts the request; read(data) runs during a successful
// callback.
inline Outcome fetchWith(const std::function<int32_t(ZELSDKCallback)>& call, std::function<void(void*)> read) {
  CallbackRecorder recorder(std::move(read));
  EXPECT_GT(call(recorder.Callback()), 0);
  Outcome outcome;
  EXPECT_TRUE(recorder.WaitOnce());
  outcome.code = recorder.code();
  outcome.dataNull = recorder.dataNull();
  return outcome;
}

// A flat record (no pointers) copied whole.
template <typename Record>
struct Fetched : Outcome {
  Record record{};
};

template <typename Record>
Fetched<Record> fetch(const std::function<int32_t(ZELSDKCallback)>& call) {
  Fetched<Record> got;
  Record copy{};
  const Outcome outcome = fetchWith(call, [&](void* data) { std::memcpy(&copy, data, sizeof copy); });
  got.code = outcome.code;
  got.dataNull = outcome.dataNull;
  got.record = copy;
  return got;
}

// The body of the last request the fake cloud received, parsed.
inline nlohmann::json lastBody(FakeCloud& cloud) {
  auto sent = cloud.service().SentRequests();
  return sent.empty() ? nlohmann::json() : nlohmann::json::parse(sent.back().body);
}
inline std::string lastPath(FakeCloud& cloud) {
  auto sent = cloud.service().SentRequests();
  return sent.empty() ? std::string() : sent.back().path;
}

// An answer whose "result" is result.
inline std::string answer(const nlohmann::json& result) {
  return nlohmann::json{{"error_code", 0}, {"result", result}}.dump();
}

}  // namespace vsdk::testing
