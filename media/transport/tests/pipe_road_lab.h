// The pipe road's NAT cells: the client's whole road (pipe manager, P2P
// context, the STUN pipe's sockets) runs inside the app end of the punch
// lab (tests/support/nat_lab_punch.h), the device end inside dev. The
// device there punches back (punching_device.h), accepts the UDT
// rendezvous on its punched socket, answers the stream request with 401,
// checks the Digest answer (udt_test_device.h), and from then on bridges
// the connection's bytes both ways to the simulated device session over
// loopback TCP, so the client's real commands meet the device's real
// answers and media. When the client ends its stream (the closing
// boundary of its parts) the device closes the connection, as a device
// does; the simulated session itself waits for the client to go.
//
// The platform's side of the punch (the signalling answers) is answered
// from what the client sent: the device learns the app's WAN address from
// the request, and the answer carries the device's address behind natB.
//
// Threads: the owner's thread answers the platform (AnswerPlatform, from
// the live view's wait); LabDevice runs a thread of its own that waits for
// the punch and then pumps the session's bytes back; the UDT runner thread
// writes the client's bytes into the session.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "net/aio/manager.h"
#include "net/p2p/nat_detector.h"
#include "net/p2p/tests/punch_fixture.h"
#include "net/p2p/tests/punching_device.h"
#include "net/p2p/tests/relay_fixture.h"
#include "net/p2p/tests/udt_test_device.h"
#include "tests/support/nat_lab_punch.h"
#include "tests/support/relay_gateway_script.h"
#include "tests/support/relay_sim_script.h"
#include "tests/support/sim_process.h"
#include "tests/support/tcp_forwarder.h"

namespace vmedia::transport::test {

// The NAT type the detector finds from namespace `end` of the lab against
// its stund, or -1 when it gave none within 10 s.
inline int32_t detectNatType(zeltest::PunchLab& lab, int end) {
  auto detector = vnet::p2p::makeNatDetector(1);
  if (detector->SetServer(lab.ServerAddress(), zeltest::PunchLab::kServerPort) != 0) return -1;
  std::mutex mutex;
  std::condition_variable done;
  int32_t type = -1;
  int32_t started = -1;
  lab.chain().RunIn(end, [&] {
    started = detector->Start([&](int32_t error, int32_t found) {
      std::lock_guard<std::mutex> lock(mutex);
      type = error == 0 ? found : -1;
      done.notify_all();
    });
  });
  if (started == 0) {
    std::unique_lock<std::mutex> lock(mutex);
    done.wait_for(lock, std::chrono::seconds(10), [&] { return type != -1; });
  }
  detector->Stop(true);
  std::lock_guard<std::mutex> lock(mutex);
  return type;
}

// The device in dev: punch, UDT, Digest, then the bridge to the session.
class LabDevice {
 public:
  // The head the device answers an accepted stream request with; the
  // session's parts follow it.
  static constexpr const char* kOkHead =
      "HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=device-session-boundary\r\n\r\n";

  // The closing boundary of the client's parts (its boundary is
  // "--client-stream-boundary--").
  static constexpr char kClientEnd[] = "----client-stream-boundary----";

  // sessionPort: the device session on this process's loopback; scenario:
  // its control line.
  LabDevice(zeltest::PunchLab& lab, int sessionPort, std::string scenario, std::string password)
      : punch_(lab), sessionPort_(sessionPort), scenario_(std::move(scenario)), password_(std::move(password)) {}
  ~LabDevice() {
    stop_ = true;
    const int tcp = tcp_.load();
    if (tcp >= 0) ::shutdown(tcp, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    punch_.Stop();
    udt_.reset();
    if (tcp >= 0) ::close(tcp);
  }
  LabDevice(const LabDevice&) = delete;
  LabDevice& operator=(const LabDevice&) = delete;

  // The device's port in dev (its WAN port too: the cones keep it).
  int port() const { return punch_.port(); }
  bool started() const { return thread_.joinable(); }
  // The device's UDT connection is up (so is the client's pipe).
  bool bridged() const { return bridged_.load() && udt_->connected(); }

  // Punches towards the app's WAN address; once through, runs UDT there.
  void Start(const std::string& appIp, int appPort) {
    if (thread_.joinable()) return;
    punch_.Start(appIp, appPort);
    thread_ = std::thread([this, appIp, appPort] { Run(appIp, appPort); });
  }

 private:
  static bool sendAll(int fd, const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t sent = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      at += static_cast<size_t>(sent);
    }
    return true;
  }

  void Run(const std::string& appIp, int appPort) {
    // A device takes the app's ACK as the hole: it then runs its carrier,
    // whose first packet the app also takes as the punch's success.
    while (!stop_ && !punch_.punched() && !punch_.acknowledged()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (stop_) return;
    // This thread is the test's, so the session's loopback is the host's.
    const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(sessionPort_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(tcp, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        !sendAll(tcp, scenario_ + "\n")) {
      ADD_FAILURE() << "the device session refused the bridge";
      ::close(tcp);
      return;
    }
    tcp_ = tcp;
    const int port = punch_.port();
    udt_ = std::make_unique<vnet::p2p::test::UdtDevice>(vnet::p2p::test::UdtDevice::Script::kChallengeOnce,
                                                         password_, punch_.TakeSocket(), port);
    udt_->SetBridge(kOkHead, [this, tcp](const std::string& bytes) {
      if (stop_) return;
      sendAll(tcp, bytes);
      // The end may straddle two reads: keep the tail that could start it.
      tail_ += bytes;
      if (tail_.find(kClientEnd) != std::string::npos) ended_ = true;
      const size_t keep = sizeof(kClientEnd) - 1;
      if (tail_.size() > keep) tail_.erase(0, tail_.size() - keep);
    });
    udt_->ConnectTo(appPort, appIp);
    bridged_ = true;
    char buffer[16384];
    while (!stop_) {
      if (ended_) {
        udt_->Close();
        return;
      }
      pollfd entry{tcp, POLLIN, 0};
      if (::poll(&entry, 1, 50) <= 0) continue;
      const ssize_t got = ::recv(tcp, buffer, sizeof(buffer), 0);
      if (got <= 0) return;
      udt_->Write(std::string(buffer, static_cast<size_t>(got)));
    }
  }

  vnet::p2p::test::PunchingDevice punch_;
  const int sessionPort_;
  const std::string scenario_;
  const std::string password_;
  std::unique_ptr<vnet::p2p::test::UdtDevice> udt_;
  std::thread thread_;
  std::atomic<int> tcp_{-1};
  std::atomic<bool> stop_{false};
  std::atomic<bool> bridged_{false};
  std::atomic<bool> ended_{false};
  std::string tail_;  // the runner thread's
};

// The platform's answers of a punch, made from the requests the client's
// protocol sent (both body styles: the keys of the request's style).
class LabSignalling {
 public:
  LabSignalling(zeltest::RelayGatewayScript& script, zeltest::PunchLab& lab, LabDevice& device, int32_t deviceType)
      : script_(script), lab_(lab), device_(device), deviceType_(deviceType) {}

  // The platform's answer to the relay requests of a request with the
  // relay bit (LabRelay::PlatformAnswer); without one they are unexpected.
  void SetRelayAnswer(std::string body) { relayAnswer_ = std::move(body); }

  // Answers every request sent since the last call.
  void AnswerPlatform() {
    const auto sent = script_.Sent();
    for (; answered_ < sent.size(); ++answered_) script_.Answer(AnswerOf(sent[answered_]));
  }
  const std::string& unexpected() const { return unexpected_; }

 private:
  std::string AnswerOf(const zeltest::RelayPlatformRequest& request) {
    using Json = nlohmann::json;
    if (!relayAnswer_.empty() && request.kind == "cloud" && request.path.rfind("/wexa/relay", 0) == 0) {
      return relayAnswer_;
    }
    const Json body = Json::parse(request.body, nullptr, false);
    const Json* p2p = body.is_object() && body.contains("p2p") ? &body["p2p"] : nullptr;
    const auto has = [&](const char* key) { return p2p != nullptr && p2p->is_object() && p2p->contains(key); };
    const bool snake = has("request_p2p") || has("is_p2p_ready") || has("is_punch_ready");
    Json result = {{"sid", vnet::p2p::test::kSyn}, {snake ? "is_ready" : "isReady", 1}};
    if (has("request_p2p") || has("requestP2P")) {
      const Json& asked = (*p2p)[snake ? "request_p2p" : "requestP2P"];
      const std::string ip = asked.value(snake ? "pub_ip" : "pubIP", std::string());
      const int port = asked.value(snake ? "pub_port" : "pubPort", 0);
      device_.Start(ip, port);
    }
    if (has("request_p2p") || has("requestP2P") || has("is_p2p_ready") || has("isP2pReady")) {
      result[snake ? "pub_ip" : "pubIP"] = lab_.NatBPublic();
      result[snake ? "pub_port" : "pubPort"] = device_.port();
      result[snake ? "pri_ip" : "priIP"] = lab_.DevAddress();
      result[snake ? "pri_port" : "priPort"] = device_.port();
      result[snake ? "nat_type" : "natType"] = deviceType_;
      result[snake ? "dev_imp_version" : "appImpVersion"] = 4;
    } else if (has("is_punch_ready") || has("isPunchReady")) {
      result[snake ? "punch_packet_num" : "punchPacketNum"] = 400;
    } else {
      unexpected_ += request.kind + " " + request.path + " " + request.body + "\n";
      return R"({"error_code":-1,"result":{}})";
    }
    return Json{{"error_code", 0}, {"result", result}}.dump();
  }

  zeltest::RelayGatewayScript& script_;
  zeltest::PunchLab& lab_;
  LabDevice& device_;
  const int32_t deviceType_;
  size_t answered_ = 0;
  std::string unexpected_;
  std::string relayAnswer_;
};

// The relay road from app: the simulated TLS relay listens on the host's
// loopback, which app cannot reach, so a forwarder listening on app's own
// loopback carries each connection there; the relay name resolves to
// 127.0.0.1 in this process (RelaySimPeer), which from app's sockets is
// the forwarder. Each of the relay's next `streams` connections is joined
// to a fresh session of the simulated device.
class LabRelay {
 public:
  LabRelay(zeltest::PunchLab& lab, const vnet::p2p::test::RelaySimPeer& peer, int sessionPort,
           const std::string& scenario, int streams)
      : forwarder_(zeltest::TcpForwarder::Start(&lab.chain(), zeltest::PunchLab::kApp, peer.Port("relay"))) {
    const std::string forward =
        R"({"status":200,"headers":{"Content-Type":"multipart/mixed; boundary=device-session-boundary"},)"
        R"("forward":{"port":)" + std::to_string(sessionPort) + R"(,"scenario":)" + scenario + "}}";
    std::string answers;
    for (int i = 0; i < streams; ++i) answers += (i == 0 ? "" : ",") + forward;
    scripted_ = zeltest::postRelayScript(peer.Port("relay-control"), "{}", "/reset") &&
                zeltest::postRelayScript(peer.Port("relay-control"), R"({"stream":[)" + answers + "]}");
  }

  bool ready() const { return forwarder_ != nullptr && scripted_; }
  // The relay's HTTPS address as app reaches it.
  std::string Address() const { return "relay.zelsim.test:" + std::to_string(forwarder_->port()); }
  // The platform's answer naming the relay's stream URL.
  std::string PlatformAnswer() const {
    return R"({"error_code":0,"result":{"cookie":"cookie-1","url":"https://)" + Address() +
           R"(/relayservice?deviceid=dev-1&type=nvr&resolution=HD"}})";
  }
  // Connections the relay took from app.
  int connections() const { return forwarder_->accepted(); }

 private:
  std::unique_ptr<zeltest::TcpForwarder> forwarder_;
  bool scripted_ = false;
};

// A suite over the lab's far sides that live on the host: the process's
// event loops, the simulated device session the lab device bridges to,
// and the simulated TLS relay (reached from app through LabRelay), all
// started once for the suite.
class LabSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vnet::aio::createAioManagers();
    relay_ = new vnet::p2p::test::RelaySimPeer();
  }
  static void TearDownTestSuite() {
    delete relay_;
    relay_ = nullptr;
    vnet::aio::destroyAioManagers();
  }
  void SetUp() override {
    ASSERT_TRUE(device_.ready()) << device_.error();
    ASSERT_EQ(relay_->Problem(), "");
  }

  zeltest::SimProcess device_{{"device-session"}};
  static inline vnet::p2p::test::RelaySimPeer* relay_ = nullptr;
};

}  // namespace vmedia::transport::test
