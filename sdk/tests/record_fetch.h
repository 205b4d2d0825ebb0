// One export call against the fake cloud, waited for: its code, whether
// data was null, and a copy of the delivered record taken during the
// callback (records with pointers are read by the caller's own reader).
// And the fixture of the export tests: a fake cloud of the test's own and
// what its last request sent.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "sdk/include/ZELCloudSDK.h"
#include "sdk/tests/callback_recorder.h"
#include "tests/support/fake_cloud.h"

namespace vsdk::test {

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

// The body of the last request the fake cloud received, parsed (null when
// there was none or it was empty).
inline nlohmann::json lastBody(zeltest::FakeCloud& cloud) {
  auto sent = cloud.service().Sent();
  if (sent.empty() || !sent.back().body || sent.back().body->empty()) return nlohmann::json();
  return nlohmann::json::parse(*sent.back().body);
}
inline std::string lastPath(zeltest::FakeCloud& cloud) {
  auto sent = cloud.service().Sent();
  return sent.empty() ? std::string() : sent.back().path;
}

// An answer whose "result" is result.
inline std::string answer(const nlohmann::json& result) {
  return nlohmann::json{{"error_code", 0}, {"result", result}}.dump();
}

// One export that sends body to path and, on success, delivers NULL data.
inline void expectSentWithNullData(zeltest::FakeCloud& cloud, const std::function<int32_t(ZELSDKCallback)>& call,
                                   const std::string& path, const nlohmann::json& body) {
  SCOPED_TRACE(path);
  bool read = false;
  const Outcome outcome = fetchWith(call, [&](void*) { read = true; });
  EXPECT_EQ(outcome.code, 0);
  EXPECT_TRUE(outcome.dataNull);
  EXPECT_FALSE(read);
  EXPECT_EQ(lastPath(cloud), path);
  EXPECT_EQ(lastBody(cloud), body);
}

// A fake cloud of the test's own, scripted by the test.
class FakeCloudTest : public ::testing::Test {
 protected:
  nlohmann::json LastBody() { return lastBody(cloud_); }
  std::string LastPath() { return lastPath(cloud_); }
  // Runs one export, waits for its one callback and returns the body sent.
  nlohmann::json Run(const std::function<int32_t(ZELSDKCallback)>& call, CallbackRecorder& recorder) {
    EXPECT_GT(call(recorder.Callback()), 0);
    EXPECT_TRUE(recorder.WaitOnce());
    return LastBody();
  }
  // Runs call with path answering answer: the code of its one callback,
  // which must carry NULL data (the test's reader never runs).
  int32_t FailureCode(const std::string& path, const std::string& answer,
                      const std::function<int32_t(ZELSDKCallback)>& call) {
    cloud_.service().Script(path, answer);
    bool read = false;
    CallbackRecorder recorder([&](void*) { read = true; });
    Run(call, recorder);
    EXPECT_TRUE(recorder.dataNull());
    EXPECT_FALSE(read);
    return recorder.code();
  }

  zeltest::FakeCloud cloud_;
};

}  // namespace vsdk::test
