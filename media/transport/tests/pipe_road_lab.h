// The pipe road's NAT cells: the client's whole road (pipe manager, P2P
// context, the STUN pipe's sockets) runs inside the app end of the punch
// lab (tests/support/nat_lab_punch.h), the device end inside dev. The
// device there punches back (punching_device.h) and runs the carrier of
// its punch version on its punched socket: the UDT rendezvous, with the
// stream request answered 401 and the Digest answer checked
// (udt_test_device.h), or a QUIC server (net/aio/tests/quic_test_peers.h).
// From then on it bridges the connection's bytes both ways to the
// simulated device session over loopback TCP, so the client's real
// commands meet the device's real answers and media. When the client ends
// its stream (the closing boundary of its parts) or the session ends it
// (a MULTITRANS teardown) the device closes the connection, as a device
// does; the simulated multipart session itself waits for the client to go.
//
// The platform's side of the punch (the signalling answers) is answered
// from what the client sent: the device learns the app's WAN address from
// the request, and the answer carries the device's address behind natB.
//
// Threads: the owner's thread answers the platform (AnswerPlatform, from
// the live view's wait); LabDevice runs a thread of its own that waits for
// the punch and then pumps the session's bytes back; the carrier's thread
// (the UDT runner, or the QUIC server's) writes the client's bytes into
// the session.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "net/aio/manager.h"
#include "net/aio/tests/quic_test_peers.h"
#include "net/p2p/stun/nat_detector.h"
#include "net/p2p/tests/lab_signalling.h"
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

// The device in dev: punch, the carrier of its punch version, then the
// bridge to the session.
class LabDevice {
 public:
  // How the device carries the session once punched. kUdt (versions 1.0
  // and 1.1): the client's stream request answered with 401, its Digest
  // answer checked, then the bytes both ways as they are. kQuic (2.0): the
  // device's QUIC server on the punched socket, no request, the stream's
  // bytes both ways from the first.
  enum class Carrier { kUdt, kQuic };

  // The heads the device answers an accepted stream request with: the
  // session's parts follow the first, a plain stream body (an HTTP
  // device's) the second.
  static constexpr const char* kOkHead =
      "HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=device-session-boundary\r\n\r\n";
  static constexpr const char* kPlainOkHead = "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\n\r\n";

  // How the client ends its stream: the closing boundary of its parts
  // (its boundary is "--client-stream-boundary--"), or a MULTITRANS
  // teardown, after which the session leaves the connection to the device.
  static constexpr std::string_view kClientEnds[] = {"----client-stream-boundary----", "TEARDOWN rtsp:"};

  // sessionPort: the device session on this process's loopback; scenario:
  // its control line.
  LabDevice(zeltest::PunchLab& lab, int sessionPort, std::string scenario, std::string password,
            Carrier carrier = Carrier::kUdt, std::string okHead = kOkHead)
      : punch_(lab),
        sessionPort_(sessionPort),
        scenario_(std::move(scenario)),
        password_(std::move(password)),
        carrier_(carrier),
        okHead_(std::move(okHead)) {}
  ~LabDevice() {
    stop_ = true;
    const int tcp = tcp_.load();
    if (tcp >= 0) ::shutdown(tcp, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    punch_.Stop();
    udt_.reset();
    quic_.reset();
    if (tcp >= 0) ::close(tcp);
  }
  LabDevice(const LabDevice&) = delete;
  LabDevice& operator=(const LabDevice&) = delete;

  // The device's port in dev (its WAN port too: the cones keep it).
  int port() const { return punch_.port(); }
  bool started() const { return thread_.joinable(); }
  // The device's carrier is up (so is the client's pipe).
  bool bridged() const {
    if (!bridged_.load()) return false;
    return udt_ ? udt_->connected() : quic_->Handshaken();
  }

  // Punches towards the app's WAN address; once through, runs the carrier
  // towards where the app's punch came from.
  void Start(const std::string& appIp, int appPort) {
    if (thread_.joinable()) return;
    punch_.Start(appIp, appPort);
    thread_ = std::thread([this] { Run(); });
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

  // The client's stream bytes, on the carrier's thread.
  void ToSession(int tcp, const std::string& bytes) {
    if (stop_) return;
    sendAll(tcp, bytes);
    // The end may straddle two reads: keep the tail that could start it.
    tail_ += bytes;
    size_t keep = 0;
    for (const std::string_view end : kClientEnds) {
      if (tail_.find(end) != std::string::npos) ended_ = true;
      keep = std::max(keep, end.size() - 1);
    }
    if (tail_.size() > keep) tail_.erase(0, tail_.size() - keep);
  }

  // Ends the connection as a device does when its stream is over.
  void CloseCarrier() {
    if (udt_) udt_->Close();
    if (quic_) quic_->CloseWith(0, true);
  }

  void Run() {
    // A device takes the app's ACK as the hole (its ACKs back are the
    // app's success): it then runs its carrier.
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
    const int fd = punch_.TakeSocket();
    const auto sink = [this, tcp](const std::string& bytes) { ToSession(tcp, bytes); };
    if (carrier_ == Carrier::kQuic) {
      // The QUIC server answers whoever its first Initial came from.
      quic_ =
          std::make_unique<vnet::aio::quictest::QuicServerPeer>(vnet::aio::quictest::QuicServerPeer::Mode::kKeep, fd);
      quic_->Bridge(sink);
    } else {
      udt_ = std::make_unique<vnet::p2p::test::UdtDevice>(vnet::p2p::test::UdtDevice::Script::kChallengeOnce, password_,
                                                          fd, port);
      udt_->SetBridge(okHead_, sink);
      // The rendezvous goes where the app was heard from, which a NAT that
      // changes ports makes other than the signalled address.
      udt_->ConnectTo(punch_.appPort(), punch_.appIp());
    }
    bridged_ = true;
    char buffer[16384];
    while (!stop_) {
      if (ended_) {
        CloseCarrier();
        return;
      }
      // A device streams once it accepted the request: the session's
      // bytes wait in its socket until then (an HTTP device's start at once).
      if (udt_ && !udt_->bridging()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      pollfd entry{tcp, POLLIN, 0};
      if (::poll(&entry, 1, 50) <= 0) continue;
      const ssize_t got = ::recv(tcp, buffer, sizeof(buffer), 0);
      if (got <= 0) {
        // The session ended the stream (a MULTITRANS teardown).
        CloseCarrier();
        return;
      }
      const std::string bytes(buffer, static_cast<size_t>(got));
      if (udt_) {
        udt_->Write(bytes);
      } else {
        quic_->Write(bytes);
      }
    }
  }

  vnet::p2p::test::PunchingDevice punch_;
  const int sessionPort_;
  const std::string scenario_;
  const std::string password_;
  const Carrier carrier_;
  const std::string okHead_;
  // Made by the device's thread before bridged_ is set, read after it.
  std::unique_ptr<vnet::p2p::test::UdtDevice> udt_;
  std::unique_ptr<vnet::aio::quictest::QuicServerPeer> quic_;
  std::thread thread_;
  std::atomic<int> tcp_{-1};
  std::atomic<bool> stop_{false};
  std::atomic<bool> bridged_{false};
  std::atomic<bool> ended_{false};
  std::string tail_;  // the carrier thread's
};

// The platform's side, started the device's punch.
class LabSignalling : public vnet::p2p::test::LabSignalling {
 public:
  LabSignalling(zeltest::RelayGatewayScript& script, zeltest::PunchLab& lab, LabDevice& device, int32_t deviceType)
      : vnet::p2p::test::LabSignalling(script, lab, device.port(), deviceType,
                                       [&device](const std::string& ip, int port) { device.Start(ip, port); }) {}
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
        R"("forward":{"port":)" +
        std::to_string(sessionPort) + R"(,"scenario":)" + scenario + "}}";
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
