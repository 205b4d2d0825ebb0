// Doubles for the stream framings: a listener that records every report a
// handler makes and takes session data as told, and a loopback connection to
// the simulated stream device read through net/aio's TCP transport into a
// receive ring, with the handler's send ring drained back to the device.
#pragma once

#include <openssl/sha.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/clock.h"
#include "foundation/semaphore.h"
#include "foundation/system_buffer.h"
#include "media/transport/net_device_data_handler.h"
#include "media/transport/net_device_data_parser.h"
#include "net/aio/manager.h"
#include "net/aio/tcp_client.h"

namespace vmedia::transport::test {

inline std::string sha256Hex(const std::string& bytes) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), digest);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (uint8_t b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

inline std::shared_ptr<vutil::container::SystemBuffer> makeRing(int size) {
  auto ring = std::make_shared<vutil::container::SystemBuffer>();
  ring->Allocate(size);
  return ring;
}

inline std::string drain(vutil::container::SystemBuffer& ring) {
  std::string out(static_cast<size_t>(ring.Size()), '\0');
  if (!out.empty()) ring.Peek(0, ring.Size(), out.data());
  ring.Consume(ring.Size());
  return out;
}

class RecordingListener : public NetDeviceDataHandler::StatusListener {
 public:
  struct Session {
    std::string bytes;           // media delivered, in order
    std::vector<int32_t> parts;  // sizes of whole parts or frames taken (answer 1)
    int contentTypes = 0;
    std::string contentType;
  };

  // How deliveries are answered: at most takeLimit bytes per call (-1: all),
  // answer refuse (-4 / -2 / an error) instead while refuse is set.
  int32_t takeLimit = -1;
  int refuse = 0;
  int refuseCount = 0;  // refusals still to give; -1 for ever
  int commandAnswer = 0;

  std::map<int32_t, Session> sessions;
  std::vector<std::pair<int32_t, std::string>> commands;
  std::vector<std::pair<int32_t, int32_t>> errors;
  std::vector<std::pair<int32_t, int64_t>> sequences;
  std::vector<std::pair<int32_t, int32_t>> windows;
  std::vector<std::pair<int32_t, std::string>> toSession;  // SendToSession blocks
  int allFinished = 0;
  int enoughData = 0;
  int handshakeDone = 0;
  int credentialCalls = 0;

  std::string user = "admin";
  std::string password = "pw";
  std::string keyExchange;
  std::string clientModel = "ZelClient";
  std::string clientUuid = "1f0c8a52-5b3e-4d1c-9a8e-2b7d4e6f1a90";
  std::map<int32_t, int32_t> channelSessions;

  int OnCommandData(int32_t sessionId, const std::string& text) override {
    commands.emplace_back(sessionId, text);
    return commandAnswer;
  }
  vutil::Result<int32_t> OnSessionData(int32_t sessionId, const uint8_t* bytes, int32_t length, int32_t) override {
    if (int code = Refusal(); code != 0) return vutil::Result<int32_t>::Error(code);
    const int32_t n = takeLimit < 0 ? length : std::min(length, takeLimit);
    sessions[sessionId].bytes.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
    return vutil::Result<int32_t>::Ok(n);
  }
  int OnSessionParserData(int32_t sessionId, NetDeviceDataParser& parser) override {
    if (int code = Refusal(); code != 0) return code;
    Sink sink{this, &sessions[sessionId]};
    const int64_t before = static_cast<int64_t>(sink.session->bytes.size());
    const int read = parser.ReadBody(&sink, &Sink::Take);
    if (read == NetDeviceDataParser::kBodyDone) {
      sink.session->parts.push_back(static_cast<int32_t>(static_cast<int64_t>(sink.session->bytes.size()) - before));
      return 1;
    }
    return read == NetDeviceDataParser::kPending ? 0 : read;
  }
  int SendToSession(int32_t sessionId, const uint8_t* bytes, int32_t length, bool) override {
    toSession.emplace_back(sessionId, std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)));
    return 0;
  }
  void OnDataSequence(int32_t sessionId, int64_t value) override { sequences.emplace_back(sessionId, value); }
  void OnDataWindowSize(int32_t sessionId, int32_t window) override { windows.emplace_back(sessionId, window); }
  void OnError(int32_t sessionId, int32_t code) override { errors.emplace_back(sessionId, code); }
  void OnAllFinished() override { ++allFinished; }
  void OnEnoughData() override { ++enoughData; }
  void OnHandshakeDone() override { ++handshakeDone; }
  void OnContentType(int32_t sessionId, const std::string& contentType) override {
    ++sessions[sessionId].contentTypes;
    sessions[sessionId].contentType = contentType;
  }
  void GetStreamCredentials(std::string& u, std::string& p, std::string& k) override {
    ++credentialCalls;
    u = user;
    p = password;
    k = keyExchange;
  }
  void GetClientIdentity(std::string& model, std::string& uuid) override {
    model = clientModel;
    uuid = clientUuid;
  }
  int32_t SessionIdByInterleaved(int32_t channel) override {
    const auto it = channelSessions.find(channel);
    return it == channelSessions.end() ? -1 : it->second;
  }

  int64_t delivered() const {
    int64_t total = 0;
    for (const auto& [id, s] : sessions) total += static_cast<int64_t>(s.bytes.size());
    return total;
  }

 private:
  struct Sink {
    RecordingListener* self;
    Session* session;
    static vutil::Result<int32_t> Take(void* context, const uint8_t* bytes, int32_t length) {
      auto& sink = *static_cast<Sink*>(context);
      const int32_t n = sink.self->takeLimit < 0 ? length : std::min(length, sink.self->takeLimit);
      sink.session->bytes.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
      return vutil::Result<int32_t>::Ok(n);
    }
  };
  int Refusal() {
    if (refuse == 0 || refuseCount == 0) return 0;
    if (refuseCount > 0) --refuseCount;
    return refuse;
  }
};

// A loopback connection to the stream device: the scenario line goes out
// first, then the receive ring fills on the transport's runner thread while
// the test thread, standing in for the media master thread, runs the handler.
class StreamDeviceLink {
 public:
  StreamDeviceLink(uint16_t port, const std::string& scenario, int ringSize = 65536)
      : recv_(makeRing(ringSize)), send_(makeRing(65536)), signal_(vutil::threads::makeSemaphore()) {
    vnet::aio::createAioManagers();
    recv_->SetWriteSignal(signal_);
    client_ = vnet::aio::TCPClient::Create();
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
    const int64_t deadline = vutil::steadyClockMs() + 5000;
    signal_->WaitUntil(deadline, [this] { return !connected_ && error_ == 0; });
    const std::string line = "SCENARIO " + scenario + "\n";
    if (connected_) client_->Send(line.data(), static_cast<int>(line.size()));
  }
  ~StreamDeviceLink() { client_->Close(); }

  bool connected() const { return connected_; }
  const std::shared_ptr<vutil::container::SystemBuffer>& recv() const { return recv_; }
  const std::shared_ptr<vutil::container::SystemBuffer>& send() const { return send_; }
  int error() const { return error_; }

  // Hands what the handler wrote to the device.
  void Flush() {
    while (send_->Size() > 0) {
      const int n = send_->ContiguousSize(0);
      client_->Send(reinterpret_cast<const char*>(send_->ReadPointer(0)), n);
      send_->Consume(n);
    }
  }

  // Runs the handler whenever bytes arrive until done() holds or the time
  // runs out; true when done() held.
  template <typename Done>
  bool Run(NetDeviceDataHandler& handler, Done done, int timeoutMs = 20000) {
    const int64_t deadline = vutil::steadyClockMs() + timeoutMs;
    for (;;) {
      handler.ProcessRecv();
      Flush();
      if (done()) return true;
      if (vutil::steadyClockMs() >= deadline) return false;
      const int64_t seen = recv_->Written();
      signal_->WaitUntil(std::min(deadline, vutil::steadyClockMs() + 50),
                         [&] { return recv_->Written() == seen && error_ == 0; });
    }
  }

 private:
  std::shared_ptr<vutil::container::SystemBuffer> recv_;
  std::shared_ptr<vutil::container::SystemBuffer> send_;
  std::shared_ptr<vutil::threads::Semaphore> signal_;
  std::shared_ptr<vnet::aio::TCPClient> client_;
  std::atomic<bool> connected_{false};
  std::atomic<int> error_{0};
};

}  // namespace vmedia::transport::test
