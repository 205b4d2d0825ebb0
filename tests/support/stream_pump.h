// StreamPump: stands in for the pipe under a business in tests. It joins the
// receive and send rings of a pipe build result to one loopback TCP
// connection: the socket's bytes fill the receive ring on the transport's
// runner thread, and a thread of its own moves whatever the business writes
// into the send ring to the socket as soon as the ring's write signal says
// so. The first line on the connection is the test's control line for the
// simulated device.
//
// Header-only, like the pipe-manager fake. Threads: Connected, Error and
// the destructor from the test thread; the rings follow SystemBuffer's
// one-producer/one-consumer rules (the pump is the send ring's consumer).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "foundation/clock.h"
#include "foundation/semaphore.h"
#include "foundation/system_buffer.h"
#include "net/aio/manager.h"
#include "net/aio/tcp_client.h"

namespace zeltest {

class StreamPump {
 public:
  StreamPump(uint16_t port, const std::string& controlLine, std::shared_ptr<vutil::container::SystemBuffer> recv,
             std::shared_ptr<vutil::container::SystemBuffer> send)
      : recv_(std::move(recv)), send_(std::move(send)), signal_(vutil::threads::makeSemaphore()) {
    vnet::aio::createAioManagers();
    send_->SetWriteSignal(signal_);
    client_ = vnet::aio::TCPClient::Create(vnet::aio::makeStreamRunnerSpec());
    client_->SetReadTimeout(0);
    vnet::aio::InstanceCallbacks callbacks;
    callbacks.onConnected = [this] {
      connected_ = true;
      signal_->Post();
    };
    callbacks.onError = [this](int code) {
      error_ = code;
      signal_->Post();
    };
    client_->SetCallbacks(callbacks);
    client_->SetReceiveBuffer(recv_);
    client_->Connect("127.0.0.1", port);
    signal_->WaitUntil(vutil::steadyClockMs() + 5000, [this] { return !connected_ && error_ == 0; });
    if (!connected_) return;
    const std::string line = controlLine + "\n";
    client_->Send(line.data(), static_cast<int>(line.size()));
    thread_ = std::thread([this] { Run(); });
  }
  ~StreamPump() {
    stop_ = true;
    signal_->Post();
    if (thread_.joinable()) thread_.join();
    client_->Close();
  }
  StreamPump(const StreamPump&) = delete;
  StreamPump& operator=(const StreamPump&) = delete;

  bool Connected() const { return connected_; }
  int Error() const { return error_; }

 private:
  void Run() {
    while (!stop_) {
      while (send_->Size() > 0) {
        const int n = send_->ContiguousSize(0);
        client_->Send(reinterpret_cast<const char*>(send_->ReadPointer(0)), n);
        send_->Consume(n);
      }
      signal_->WaitFor(1000, [this] { return !stop_ && send_->Size() == 0; });
    }
  }

  std::shared_ptr<vutil::container::SystemBuffer> recv_;
  std::shared_ptr<vutil::container::SystemBuffer> send_;
  std::shared_ptr<vutil::threads::Semaphore> signal_;
  std::shared_ptr<vnet::aio::TCPClient> client_;
  std::atomic<bool> connected_{false};
  std::atomic<int> error_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace zeltest
