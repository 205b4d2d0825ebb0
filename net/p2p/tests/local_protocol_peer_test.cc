// LAN pipes against the simulated device's own stream service on loopback:
// the HTTP stream requests of codes 2 and 3 with their Digest answer on the
// kept connection (checked by the device from its own copy of the password
// and the test's scramble texts), the device's multipart stream in the
// pipe's buffer, the refusals, and the plain TCP stream of code 4 carrying
// the device's MULTITRANS answer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "foundation/build_config.h"
#include "foundation/clock.h"
#include "foundation/result_codes.h"
#include "foundation/system_buffer.h"
#include "net/aio/manager.h"
#include "net/p2p/lan/local_protocol.h"
#include "net/p2p/tests/digest_scramble_fixture.h"
#include "net/p2p/tests/lan_device_lines.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_support.h"

namespace vnet::p2p {
namespace {

constexpr const char* kPassword = test::kLanDevicePassword;

// A client whose authorised repetition first finds the send buffer full.
class FullOnAnswer : public P2PHTTPClient {
 public:
  FullOnAnswer() { InitTransport(vnet::aio::kTransportTcp, vnet::aio::makeStreamRunnerSpec()); }
  int SendRequest(const std::string& method, const std::string& target, const char* body, int length) override {
    if (++attempts == 2) return vutil::kErrBufferFull;
    return P2PHTTPClient::SendRequest(method, target, body, length);
  }
  std::atomic<int> attempts{0};
};

class RetryingLocal : public LocalVer1Protocol {
 public:
  std::shared_ptr<FullOnAnswer> made;

 protected:
  std::shared_ptr<P2PHTTPClient> MakeClient() override {
    made = std::make_shared<FullOnAnswer>();
    return made;
  }
};

class LocalPeerTest : public test::LanDeviceSuite {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_->ready()) << sim_->error();
    Fresh();
  }
  // A new pipe buffer, and only the device's lines from now on.
  void Fresh() {
    linesBefore_ = sim_->OutputLines().size();
    buffer_ = std::make_shared<vutil::container::SystemBuffer>();
    ASSERT_TRUE(buffer_->Allocate(385024));
  }

  // A protocol of the version against the named endpoint, as the local
  // service prepares it: peer address, receive buffer, then connecting.
  std::shared_ptr<LocalProtocolBase> Make(int32_t versionCode, LocalStreamParams stream, const char* endpoint,
                                          const std::string& password = kPassword) {
    auto params = std::make_shared<P2PParams>();
    params->versionCode = versionCode;
    params->pipeId = 3;
    params->username = "admin";
    params->password = password;
    params->connectTimeoutMs = 5000;
    auto client = std::make_shared<P2PClientInfo>();
    client->terminalId = "uuid-1";
    client->osType = "Linux";
    std::shared_ptr<LocalProtocolBase> p;
    if (retrying_) {
      p = std::make_shared<RetryingLocal>();
    } else if (versionCode == 4) {
      p = std::make_shared<LocalVer2Protocol>();
    } else {
      p = std::make_shared<LocalVer1Protocol>();
    }
    stream.versionCode = versionCode;
    stream.lanAddress = "127.0.0.1";
    stream.lanPort = sim_->Port(endpoint);
    p->SetStreamParams(stream);
    EXPECT_FALSE(p->Init(params, client, nullptr).has_value());
    EXPECT_FALSE(p->StepConnect().has_value());
    p->SetReceiveBuffer(buffer_);
    return p;
  }

  // Steps until the connection stages end (the answers come from runner
  // threads; real time bounds the wait only so that a lost answer fails).
  static StepCode Connect(LocalProtocolBase& p) {
    StepCode r = kStepAgain;
    zeltest::waitFor([&] {
      r = p.StepConnecting();
      return !r || *r != kStepAgain;
    });
    return r;
  }

  // The device's lines of this test that begin with prefix.
  std::vector<std::string> Lines(const std::string& prefix, size_t atLeast = 0) {
    return test::deviceLines(*sim_, linesBefore_, prefix, atLeast);
  }
  std::vector<nlohmann::json> Requests(size_t atLeast) { return test::lanRequests(*sim_, linesBefore_, atLeast); }

  // The buffer's bytes once n have arrived.
  std::string Received(int n) {
    zeltest::waitFor([&] { return buffer_->Size() >= n; });
    std::string bytes(static_cast<size_t>(buffer_->Size()), '\0');
    if (!bytes.empty()) {
      EXPECT_FALSE(buffer_->Peek(0, buffer_->Size(), bytes.data()).has_value());
    }
    return bytes;
  }

  vutil::ScopedBuildConfigOverride scramble_{test::configWithScramble()};
  vutil::ManualClock clock_;
  vutil::ScopedClockOverride clockOverride_{clock_};
  std::shared_ptr<vutil::container::SystemBuffer> buffer_ = std::make_shared<vutil::container::SystemBuffer>();
  size_t linesBefore_ = 0;
  bool retrying_ = false;
};

TEST_F(LocalPeerTest, StreamRequestsAnswerTheChallengeAndCarryTheDevicesStream) {
  struct Case {
    const char* name;
    int32_t versionCode;
    LocalStreamParams stream;
    const char* method;
    const char* path;
    bool hostWithPort;
    bool lengthMinusOne;
    bool multipartType;
  };
  LocalStreamParams preview;
  preview.resolution = 3;
  preview.channels = {5};
  LocalStreamParams playback;
  playback.streamType = 1;
  playback.clientId = "c 1";
  LocalStreamParams talk;
  talk.streamType = 2;
  talk.audioMode = 1;
  const Case cases[] = {
      {"code 2 preview", 2, preview, "GET", "/stream/video/h264?resolution=third&channel=5", false, false, false},
      {"code 2 talk", 2, talk, "POST", "/stream/audio?mode=vad", false, true, false},
      {"code 3 multipart", 3, playback, "POST", "/stream", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    auto p = Make(c.versionCode, c.stream, "stream-device-lan");
    EXPECT_EQ(stepValue(Connect(*p)), 0);
    EXPECT_EQ(p->Stage(), P2PProtocol::kStageFinish);

    const auto requests = Requests(2);
    ASSERT_EQ(requests.size(), 2u);
    const std::string port = std::to_string(sim_->Port("stream-device-lan"));
    for (const auto& request : requests) {
      EXPECT_EQ(request["method"], c.method);
      EXPECT_EQ(request["path"], c.path);
      const auto& headers = request["headers"];
      EXPECT_EQ(headers["host"], c.hostWithPort ? "127.0.0.1:" + port : "127.0.0.1");
      EXPECT_EQ(headers["connection"], "keep-alive");
      EXPECT_EQ(headers["x-client-model"], "Linux");
      EXPECT_EQ(headers["x-client-uuid"], "uuid-1");
      EXPECT_EQ(headers.contains("content-length"), c.lengthMinusOne);
      if (c.lengthMinusOne) {
        EXPECT_EQ(headers["content-length"], "-1");
      }
      EXPECT_EQ(headers.value("content-type", ""),
                c.multipartType ? "multipart/mixed;boundary=--client-stream-boundary--" : "");
    }
    EXPECT_EQ(requests[0]["verdict"], "challenge");
    EXPECT_EQ(requests[1]["verdict"], "accepted");

    // The device's multipart stream, byte for byte, is what the pipe holds.
    const auto sent = Lines("stream-device lan sent ", 1);
    ASSERT_EQ(sent.size(), 1u);
    const int n = std::stoi(sent[0]);
    const std::string bytes = Received(n);
    EXPECT_EQ(static_cast<int>(bytes.size()), n);
    EXPECT_EQ(sent[0], std::to_string(n) + " sha256 " + test::sha256Hex(bytes));
    P2PHeaderMap headers;
    p->GetResponseHeaders(headers);
    EXPECT_EQ(headers["Content-Type"], "multipart/x-mixed-replace;boundary=device-boundary");
  }
}

TEST_F(LocalPeerTest, RefusalsEndTheProtocolWithTheirCodes) {
  {
    SCOPED_TRACE("a wrong password gets a second 401");
    auto p = Make(2, {}, "stream-device-lan", "wrong");
    EXPECT_EQ(stepValue(Connect(*p)), vutil::kErrP2PStreamAuthRefused);
    const auto requests = Requests(2);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["verdict"], "challenge");
    EXPECT_EQ(requests[1]["verdict"], "wrong response");
  }
  {
    SCOPED_TRACE("401 without a challenge");
    Fresh();
    auto p = Make(3, {}, "stream-device-lan-bare");
    EXPECT_EQ(stepValue(Connect(*p)), vutil::kErrP2PNoResponse);
    EXPECT_EQ(Lines("stream-device lan-bare request", 1).size(), 1u);
  }
  {
    // Without the devices' scramble texts any answer would be wrong: none
    // is sent.
    SCOPED_TRACE("no scramble settings");
    Fresh();
    vutil::BuildConfig config = vutil::buildConfig();
    config.digestScrambleKey.clear();
    config.digestScrambleFiller.clear();
    config.digestScrambleTable.clear();
    vutil::ScopedBuildConfigOverride empty(config);
    auto p = Make(2, {}, "stream-device-lan");
    EXPECT_EQ(stepValue(Connect(*p)), vutil::kErrDigestNoScramble);
    clock_.AdvanceMs(1000);
    EXPECT_EQ(stepValue(p->StepConnecting()), vutil::kErrDigestNoScramble);
    EXPECT_EQ(Requests(1).size(), 1u);
  }
}

TEST_F(LocalPeerTest, FullBufferResendsTheAuthorisedRequestAfter500Ms) {
  retrying_ = true;
  auto p = std::static_pointer_cast<RetryingLocal>(Make(2, {}, "stream-device-lan"));
  StepCode r = kStepAgain;
  // Until the refusal of the repetition: the challenge has come back.
  ASSERT_TRUE(zeltest::waitFor([&] {
    r = p->StepConnecting();
    return p->made && p->made->attempts.load() == 2;
  }));
  EXPECT_EQ(stepValue(r), kStepAgain);
  clock_.AdvanceMs(499);
  EXPECT_EQ(stepValue(p->StepConnecting()), kStepAgain);
  EXPECT_EQ(p->made->attempts.load(), 2);  // not before 500 ms
  clock_.AdvanceMs(1);
  EXPECT_EQ(stepValue(Connect(*p)), 0);
  EXPECT_EQ(p->made->attempts.load(), 3);
  const auto requests = Requests(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["verdict"], "accepted");
}

TEST_F(LocalPeerTest, Code4IsAPlainTcpStreamToTheDevicesMultitrans) {
  auto p = Make(4, {}, "stream-device-lan-tcp");
  EXPECT_EQ(stepValue(Connect(*p)), 0);
  // The framing handler above the pipe speaks first; the device answers on
  // the same connection, into the pipe's buffer.
  const std::string handshake = "OPTIONS rtsp://127.0.0.1/multitrans RTSP/1.0\r\nCSeq: 1\r\n\r\n";
  const auto sent = p->Send(reinterpret_cast<const uint8_t*>(handshake.data()), static_cast<int32_t>(handshake.size()));
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_EQ(sent.value(), static_cast<int32_t>(handshake.size()));
  const std::string answer = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n";
  EXPECT_EQ(Received(static_cast<int>(answer.size())), answer);
  const auto seen = Lines("stream-device handshake ", 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], test::hexOf(handshake));
  // A connected protocol reports a broken transport to its service.
  EXPECT_FALSE(p->StepConnected().has_value());
}

TEST_F(LocalPeerTest, RefusedConnectionIsReportedAsTheTransportsError) {
  // A port nobody listens on any more: the connection itself fails.
  int port = 0;
  {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port = ntohs(address.sin_port);
    close(fd);
  }
  LocalStreamParams stream;
  stream.lanAddress = "127.0.0.1";
  stream.lanPort = port;
  auto p = std::make_shared<LocalVer2Protocol>();
  p->SetStreamParams(stream);
  ASSERT_FALSE(p->Init(std::make_shared<P2PParams>(), nullptr, nullptr).has_value());
  ASSERT_FALSE(p->StepConnect().has_value());
  const StepCode r = Connect(*p);
  ASSERT_TRUE(r.has_value());
  EXPECT_LT(*r, 0);
  EXPECT_EQ(p->Stage(), P2PProtocol::kStageError);
}

}  // namespace
}  // namespace vnet::p2p
