// The device side of the UDT carrier's tests: a UDT endpoint on its own UDP
// socket (rendezvous, as a punched device runs it) with an HTTP responder
// that challenges with 401 and checks the Digest answer from its own MD5
// over the method and the uri it received, then streams numbered bytes
// (byte i is i % 251). Shared by the loopback suite and the NAT lab.
// With a bridge (SetBridge) the accepted request is answered with the
// bridge's head instead, and every byte after it goes to the bridge, so a
// device session elsewhere answers the client's commands; Write sends the
// session's bytes back.
//
// Threads: the responder and the bridge's sink run on the device's runner
// thread; Requests and Verdicts may be read from any thread, Write from
// the bridge's own.
#pragma once

#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/md5.h"
#include "foundation/result_codes.h"
#include "net/aio/udt_client.h"
#include "net/p2p/signalling/digest_auth.h"
#include "net/p2p/tests/carrier_fixture.h"
#include "net/p2p/tests/digest_scramble_fixture.h"

namespace vnet::p2p::test {

class UdtDevice {
 public:
  enum class Script { kChallengeOnce, kAlwaysChallenge, kNotFound };
  static constexpr int kStreamBytes = 200000;
  static constexpr const char* kChallenge = R"(Digest realm="cam", qop="auth", nonce="n0nce-9", opaque="op-9")";

  // On a loopback socket of its own.
  UdtDevice(Script script, std::string password) : UdtDevice(script, std::move(password), -1, 0) {
    fd_ = boundLoopbackUdp(&port_);
  }
  // On fd (bound to port), which the device now owns: a socket it punched.
  UdtDevice(Script script, std::string password, int fd, int port)
      : script_(script), password_(std::move(password)), fd_(fd), port_(port) {}
  ~UdtDevice() {
    if (client_) {
      client_->Close();
    } else if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  UdtDevice(const UdtDevice&) = delete;
  UdtDevice& operator=(const UdtDevice&) = delete;

  // Rendezvous towards ip:peerPort on the device's socket.
  void ConnectTo(int peerPort, const std::string& ip = "127.0.0.1") {
    client_ = vnet::aio::UDTClient::Create(vnet::aio::RunnerSpec{"udt-device", 200});
    ASSERT_EQ(client_->AttachSocket(fd_), 0);
    vnet::aio::InstanceCallbacks callbacks;
    callbacks.onData = [this](const char* data, int length) {
      OnBytes(std::string(data, static_cast<size_t>(length)));
      return length;
    };
    callbacks.onConnected = [this] { connected_ = true; };
    client_->SetCallbacks(callbacks);
    ASSERT_EQ(client_->Connect(ip, peerPort), 0);
  }

  int port() const { return port_; }
  // Before ConnectTo: the accepted request gets okHead, and the bytes that
  // follow it go to sink.
  void SetBridge(std::string okHead, std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    bridgeHead_ = std::move(okHead);
    sink_ = std::move(sink);
  }
  // The rendezvous is through: the client's side is connected too.
  bool connected() const { return connected_.load(); }
  // With a bridge: the stream request was accepted and its head sent, so
  // the bridge's bytes may follow.
  bool bridging() const { return bridgeOpen_.load(); }
  // Bytes towards the client, on the UDT connection.
  void Write(const std::string& bytes) { Send(bytes); }
  // Ends the connection as a device does when its stream is over; not on
  // the runner thread.
  void Close() {
    if (client_) client_->Close();
  }
  // The device's punch answer, from the socket its UDT endpoint then runs on.
  bool SendTo(const std::string& payload, int port) const { return sendFrom(fd_, payload, port); }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  std::vector<std::string> Verdicts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return verdicts_;
  }

  static std::string Md5Hex(const std::string& text) {
    std::string hex;
    EXPECT_TRUE(vutil::md5HexString(text, hex));
    return hex;
  }
  // The value of key in an unquoted Digest answer ("k=v, k=v").
  static std::string Field(const std::string& answer, const std::string& key) {
    const size_t at = answer.find(key + "=");
    if (at == std::string::npos) return "";
    const size_t start = at + key.size() + 1;
    const size_t end = answer.find(", ", start);
    return answer.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }

 private:
  // Runs on the device's runner thread.
  void OnBytes(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (bridging_) {
      sink_(bytes);
      return;
    }
    pending_ += bytes;
    size_t end;
    while (!bridging_ && (end = pending_.find("\r\n\r\n")) != std::string::npos) {
      const std::string head = pending_.substr(0, end + 2);
      pending_.erase(0, end + 4);
      requests_.push_back(head);
      Answer(head);
    }
    if (bridging_ && !pending_.empty()) {
      sink_(pending_);
      pending_.clear();
    }
  }

  void Answer(const std::string& head) {
    const size_t sp1 = head.find(' ');
    const size_t sp2 = head.find(' ', sp1 + 1);
    const std::string method = head.substr(0, sp1);
    const std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string authorization;
    const size_t at = head.find("\r\nAuthorization: ");
    if (at != std::string::npos) {
      const size_t start = at + 17;
      authorization = head.substr(start, head.find("\r\n", start) - start);
    }
    if (script_ == Script::kNotFound) {
      Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    const std::string verdict = authorization.empty() ? "challenge" : Check(method, target, authorization);
    verdicts_.push_back(verdict);
    if (verdict != "accepted" || script_ == Script::kAlwaysChallenge) {
      Send(std::string("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: ") + kChallenge +
           "\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    if (sink_) {
      Send(bridgeHead_);
      bridging_ = true;
      bridgeOpen_ = true;
      return;
    }
    std::string stream = "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=b\r\n\r\n";
    for (int i = 0; i < kStreamBytes; ++i) stream.push_back(static_cast<char>(i % 251));
    Send(stream);
  }

  // The device's own reading of the answer: HA2 over the method and the uri
  // it received (without the query), as a correct device computes it.
  std::string Check(const std::string& method, const std::string& target, const std::string& answer) {
    const std::string uri = target.substr(0, target.find('?'));
    if (Field(answer, "uri") != uri) return "wrong uri";
    const std::string secret = scrambleCredential(password_, testScramble());
    const std::string ha1 = Md5Hex("admin:cam:" + secret);
    const std::string ha2 = Md5Hex(method + ":" + uri);
    const std::string expected =
        Md5Hex(ha1 + ":n0nce-9:" + Field(answer, "nc") + ":" + Field(answer, "cnonce") + ":auth:" + ha2);
    return Field(answer, "response") == expected ? "accepted" : "wrong response";
  }

  void Send(const std::string& bytes) {
    size_t at = 0;
    for (int tries = 0; at < bytes.size() && tries < 100000; ++tries) {
      const auto sent = client_->Send(bytes.data() + at, static_cast<int>(bytes.size() - at));
      if (sent.ok()) {
        at += static_cast<size_t>(sent.value());
      } else if (sent.error() != vutil::kErrBufferFull) {
        return;
      }
      if (at < bytes.size()) usleep(200);
    }
  }

  Script script_;
  std::string password_;
  int fd_ = -1;
  int port_ = 0;
  std::shared_ptr<vnet::aio::UDTClient> client_;
  std::mutex mutex_;
  std::string pending_;
  std::vector<std::string> requests_;
  std::vector<std::string> verdicts_;
  std::string bridgeHead_;
  std::function<void(const std::string&)> sink_;
  bool bridging_ = false;
  std::atomic<bool> bridgeOpen_{false};  // bridging_, for other threads
  std::atomic<bool> connected_{false};
};

}  // namespace vnet::p2p::test
