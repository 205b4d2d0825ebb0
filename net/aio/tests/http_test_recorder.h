// Test helper of the HTTP client suites: records what a client reports.
// Held by shared ownership so that a callback still running on a runner
// thread never outlives it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/aio/http_client.h"
#include "tests/support/test_support.h"

namespace vnet::aio::test {

struct HttpRecorder {
  std::mutex mutex;
  std::vector<std::string> deliveries;  // one entry per onData call
  std::vector<int> errors;
  std::atomic<bool> connected{false};
  std::atomic<int> nullNotices{0};  // onData(nullptr, 0): receive-buffer notices

  static HttpCallbacks CallbacksFor(const std::shared_ptr<HttpRecorder>& recorder) {
    HttpCallbacks callbacks;
    callbacks.onConnected = [recorder] { recorder->connected = true; };
    callbacks.onError = [recorder](int code) {
      std::lock_guard<std::mutex> lock(recorder->mutex);
      recorder->errors.push_back(code);
    };
    callbacks.onData = [recorder](const char* data, int length) {
      if (data == nullptr) {
        ++recorder->nullNotices;
        return;
      }
      std::lock_guard<std::mutex> lock(recorder->mutex);
      recorder->deliveries.emplace_back(data, static_cast<size_t>(length));
    };
    return callbacks;
  }

  std::vector<std::string> Deliveries() {
    std::lock_guard<std::mutex> lock(mutex);
    return deliveries;
  }
  std::vector<int> Errors() {
    std::lock_guard<std::mutex> lock(mutex);
    return errors;
  }
  std::string Joined() {
    std::lock_guard<std::mutex> lock(mutex);
    std::string all;
    for (const auto& d : deliveries) all += d;
    return all;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return deliveries.size();
  }
  bool WaitDeliveries(size_t n, int timeoutMs = 10000) {
    return zeltest::waitFor([&] { return Count() >= n || !Errors().empty(); }, timeoutMs);
  }
  bool WaitError(int timeoutMs = 10000) {
    return zeltest::waitFor([&] { return !Errors().empty(); }, timeoutMs);
  }
};

// A client of the given type and mode with a recorder installed.
struct HttpProbe {
  std::shared_ptr<HTTPClient> client;
  std::shared_ptr<HttpRecorder> recorder = std::make_shared<HttpRecorder>();

  explicit HttpProbe(TransportType type = kTransportTcp, HttpDeliveryMode mode = HttpDeliveryMode::kWholeResponse,
                     bool keepAlive = true)
      : client(HTTPClient::Create(type)) {
    client->SetDeliveryMode(mode);
    client->SetCallbacks(HttpRecorder::CallbacksFor(recorder), false);
    if (keepAlive) client->SetRequestHeader("Connection", "keep-alive");
  }
};

// The bytes of the sim's /large and /drip bodies: byte i is i % 251.
inline std::string patternBytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

}  // namespace vnet::aio::test
