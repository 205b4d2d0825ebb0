// A loopback TCP relay between the library and the simulated platform that
// can hold the platform's answers back: what the library sends always goes
// through, while bytes coming back wait in the relay until Release().
//
// Threads: one relay thread of its own; every public method may be called
// from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

class AnswerRelay {
 public:
  // Listens on 127.0.0.1:listenPort and connects each accepted connection
  // to 127.0.0.1:targetPort.
  AnswerRelay(int listenPort, int targetPort);
  ~AnswerRelay();
  AnswerRelay(const AnswerRelay&) = delete;
  AnswerRelay& operator=(const AnswerRelay&) = delete;

  bool listening() const { return listenFd_ >= 0; }
  void Hold() { held_ = true; }
  void Release() { held_ = false; }
  // Bytes passed from the library to the platform so far.
  int64_t BytesToPlatform() const { return toPlatform_; }

 private:
  void Run();

  int listenFd_ = -1;
  int targetPort_;
  int wakeFds_[2] = {-1, -1};
  std::atomic<bool> held_{false};
  std::atomic<int64_t> toPlatform_{0};
  std::thread thread_;
};
