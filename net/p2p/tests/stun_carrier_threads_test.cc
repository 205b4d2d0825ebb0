// The UDT carrier of the punch versions 1.0 and 1.1 against a device side
// that is a UDT endpoint of its own on loopback (udt_test_device.h: the
// Digest-checking responder that then streams numbered bytes). The
// carrier's and the device's callbacks run on runner threads while the
// protocol runs here, so the suite also runs under ThreadSanitizer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "foundation/build_config.h"
#include "foundation/clock.h"
#include "foundation/result_codes.h"
#include "foundation/system_buffer.h"
#include "net/aio/manager.h"
#include "net/p2p/stun/punch_packet.h"
#include "net/p2p/stun/stun_ver1_0_protocol.h"
#include "net/p2p/stun/stun_ver1_1_protocol.h"
#include "net/p2p/tests/carrier_fixture.h"
#include "net/p2p/tests/digest_scramble_fixture.h"
#include "net/p2p/tests/udt_test_device.h"
#include "tests/support/test_support.h"

namespace vnet::p2p {
namespace {

constexpr int kStreamBytes = test::UdtDevice::kStreamBytes;

using test::boundLoopbackUdp;
using Device = test::UdtDevice;

// The versions with the punch's hand-over done by hand: the punched
// descriptor and the peer that answered on the base path.
template <typename Version>
class Carrier : public Version {
 public:
  using Version::OnPunchPacket;
  using Version::StartCarrier;
  using Version::StunVar;
  StepCode Pump() { return this->Step(0); }
  void HandOver(int fd, int peerPort) {
    auto var = this->StunVar();
    var->socketFd.Reset(fd);
    var->baseOutputIp = "127.0.0.1";
    var->baseOutputPort = peerPort;
  }
  // The second socket's punch answered too (the fixed-port path).
  void HandOverFixed(int fd, int peerPort, const std::string& ip = "127.0.0.1") {
    auto var = this->StunVar();
    var->socketFd.Reset(fd);
    var->fixedOutputIp = ip;
    var->fixedOutputPort = peerPort;
  }
  // Hands a fresh socket to a path and starts its client; the socket's port.
  int StartPath(bool basePath, const std::string& ip, int peerPort) {
    int ownPort = 0;
    const int fd = boundLoopbackUdp(&ownPort);
    if (basePath) {
      HandOver(fd, peerPort);
      this->StunVar()->baseOutputIp = ip;
    } else {
      HandOverFixed(fd, peerPort, ip);
    }
    EXPECT_EQ(StartCarrier(basePath), 0);
    return ownPort;
  }
};

// A peer no datagram can go to from a loopback socket: the rendezvous never
// completes, and the connect time-out is the client's error.
constexpr const char* kUnreachable = "255.255.255.255";

// A carrier client whose first stream requests find UDT's send buffer full.
class FullAtFirst : public P2PHTTPClient {
 public:
  explicit FullAtFirst(int refusals) : refusals_(refusals) {
    InitTransport(vnet::aio::kTransportUdt, vnet::aio::makeStreamRunnerSpec());
  }
  int SendRequest(const std::string& method, const std::string& target, const char* body, int length) override {
    ++attempts;
    if (refusals_.load() > 0) {
      --refusals_;
      return vutil::kErrBufferFull;
    }
    return P2PHTTPClient::SendRequest(method, target, body, length);
  }

  std::atomic<int> attempts{0};

 private:
  std::atomic<int> refusals_;
};

class RetryingCarrier : public Carrier<StunVer1_0Protocol> {
 public:
  std::shared_ptr<FullAtFirst> made;

 protected:
  std::shared_ptr<P2PHTTPClient> MakeCarrierClient() override {
    made = std::make_shared<FullAtFirst>(2);
    return made;
  }
};

// Version 1.0 as it was before the answer followed the request's method.
class PostAnswering : public Carrier<StunVer1_0Protocol> {
 protected:
  std::string AuthMethod() const override { return "POST"; }
};

class StunCarrierTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vnet::aio::createAioManagers(); }

  std::shared_ptr<P2PParams> Params(const std::string& password = "pw-1") {
    auto params = std::make_shared<P2PParams>();
    params->pipeId = 9;
    params->username = "admin";
    params->password = password;
    params->connectTimeoutMs = 5000;
    params->resolution = 3;
    params->channels = {2};
    return params;
  }

  // Connects the protocol's carrier to the device.
  template <typename P>
  void ConnectCarrier(P& protocol, Device& device, std::shared_ptr<P2PParams> params) {
    auto client = std::make_shared<P2PClientInfo>();
    client->terminalId = "uuid-9";
    client->osType = "Linux";
    EXPECT_FALSE(protocol.Init(params, client, std::make_shared<P2PServerInfo>()).has_value());
    int ownPort = 0;
    const int fd = boundLoopbackUdp(&ownPort);
    protocol.HandOver(fd, device.port());
    device.ConnectTo(ownPort);
    EXPECT_EQ(protocol.StartCarrier(true), 0);
    // A second success of the same path starts nothing.
    EXPECT_EQ(protocol.StartCarrier(true), 0);
    EXPECT_TRUE(zeltest::waitFor([&] {
      protocol.Pump();
      return protocol.Stage() == P2PProtocol::kStageFinish;
    })) << protocol.Stage();
    protocol.SetReceiveBuffer(buffer_);
  }

  // Runs the stream header step to its end; its result.
  static StepCode HeaderToEnd(StunVer1Protocol& protocol) {
    StepCode r = kStepAgain;
    zeltest::waitFor([&] {
      r = protocol.StepSendStreamHeader();
      return !r || *r != kStepAgain;
    });
    return r;
  }

  // Connects the carrier and runs the stream header to its end.
  template <typename P>
  StepCode Run(P& protocol, Device& device, std::shared_ptr<P2PParams> params) {
    ConnectCarrier(protocol, device, std::move(params));
    return HeaderToEnd(protocol);
  }

  // The stream bytes, in order, once they have all arrived.
  bool StreamArrived() { return test::holdsNumberedBytes(*buffer_, kStreamBytes); }

  vutil::ScopedBuildConfigOverride scramble_{test::configWithScramble()};
  vutil::ManualClock clock_;
  vutil::ScopedClockOverride clockOverride_{clock_};
  std::shared_ptr<vutil::container::SystemBuffer> buffer_ = [] {
    auto b = std::make_shared<vutil::container::SystemBuffer>();
    b->Allocate(385024);
    return b;
  }();
};

TEST_F(StunCarrierTest, Version1_0GetStreamAnswersTheChallengeForGet) {
  Device device(Device::Script::kChallengeOnce, "pw-1");
  auto protocol = std::make_shared<Carrier<StunVer1_0Protocol>>();
  EXPECT_EQ(stepValue(Run(*protocol, device, Params())), 0);
  const auto requests = device.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& head : requests) {
    EXPECT_EQ(head.rfind("GET /stream/video/h264?resolution=third&channel=2 HTTP/1.1\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nHost: 127.0.0.1\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nX-Client-UUID: uuid-9\r\n"), std::string::npos) << head;
  }
  EXPECT_EQ(device.Verdicts(), (std::vector<std::string>{"challenge", "accepted"}));
  EXPECT_TRUE(StreamArrived());
  EXPECT_TRUE(protocol->SendsHeaderAtConnect());

  // Data of version 1.0 go as one POST "/" per block.
  const std::string block = "talk-bytes";
  const auto sent = protocol->Send(reinterpret_cast<const uint8_t*>(block.data()), static_cast<int32_t>(block.size()));
  EXPECT_TRUE(sent.ok()) << sent.error();
  EXPECT_TRUE(zeltest::waitFor([&] { return device.Requests().size() == 3; }));
  const auto all = device.Requests();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].rfind("POST / HTTP/1.1\r\n", 0), 0u) << all[2];
  EXPECT_NE(all[2].find("\r\nContent-Length: 10\r\n"), std::string::npos) << all[2];
}

TEST_F(StunCarrierTest, AnswerComputedForPostIsRefusedByACorrectDevice) {
  Device device(Device::Script::kChallengeOnce, "pw-1");
  auto protocol = std::make_shared<PostAnswering>();
  EXPECT_EQ(stepValue(Run(*protocol, device, Params())), vutil::kErrP2PStreamAuthRefused);
  EXPECT_EQ(device.Verdicts(), (std::vector<std::string>{"challenge", "wrong response"}));
}

TEST_F(StunCarrierTest, Version1_1SendsTheMultipartPostAndGetsTheStream) {
  Device device(Device::Script::kChallengeOnce, "pw-1");
  auto protocol = std::make_shared<Carrier<StunVer1_1Protocol>>();
  auto params = Params();
  params->versionCode = 3;
  EXPECT_EQ(stepValue(Run(*protocol, device, params)), 0);
  const auto requests = device.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& head : requests) {
    EXPECT_EQ(head.rfind("POST /stream HTTP/1.1\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nContent-Length: -1\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nContent-Type: multipart/mixed;boundary=--client-stream-boundary--\r\n"), std::string::npos)
        << head;
  }
  EXPECT_EQ(device.Verdicts(), (std::vector<std::string>{"challenge", "accepted"}));
  EXPECT_TRUE(StreamArrived());
  EXPECT_FALSE(protocol->SendsHeaderAtConnect());
}

TEST_F(StunCarrierTest, FullSendBufferResendsTheRequestAfter500Ms) {
  Device device(Device::Script::kChallengeOnce, "pw-1");
  auto protocol = std::make_shared<RetryingCarrier>();
  ConnectCarrier(*protocol, device, Params());
  // Two refusals: each waits 500 ms of the protocol's clock, no less.
  ASSERT_TRUE(protocol->made);
  for (int refusal = 1; refusal <= 2; ++refusal) {
    EXPECT_EQ(stepValue(protocol->StepSendStreamHeader()), kStepAgain);
    EXPECT_EQ(protocol->made->attempts.load(), refusal);
    clock_.AdvanceMs(499);
    EXPECT_EQ(stepValue(protocol->StepSendStreamHeader()), kStepAgain);
    EXPECT_EQ(protocol->made->attempts.load(), refusal);  // not before 500 ms
    clock_.AdvanceMs(1);
  }
  EXPECT_TRUE(device.Requests().empty());
  EXPECT_EQ(stepValue(HeaderToEnd(*protocol)), 0);
  EXPECT_EQ(device.Requests().size(), 2u);
  EXPECT_TRUE(StreamArrived());
}

// The whole road on loopback: the punch on the protocol's own socket, the
// device's ACK, the carrier started by the punch on the punched descriptor,
// then the stream request with its Digest answer, and nothing left open.
// With the device's LAN port equal to its WAN port both punch paths send
// from that one socket (portMode 2): whichever path reads the ACK, the punch
// ends both and each path starts a carrier on the socket, the other path's
// towards the fixed port where nothing answers; the base path's connects
// and carries, and the loser goes without closing the winner's socket.
TEST_F(StunCarrierTest, PunchedSocketCarriesTheStreamAndIsClosedAfterwards) {
  auto road = [&](bool sharedSocket) {
    SCOPED_TRACE(sharedSocket ? "both paths on one socket" : "the base path alone");
    buffer_->Reset();
    Device device(Device::Script::kChallengeOnce, "pw-1");
    auto protocol = std::make_shared<Carrier<StunVer1_0Protocol>>();
    auto params = Params();
    ASSERT_FALSE(
        protocol->Init(params, std::make_shared<P2PClientInfo>(), std::make_shared<P2PServerInfo>()).has_value());
    const std::string syn = "SYN:sid-carrier";
    int ownPort = 0;
    auto var = protocol->StunVar();
    const int ownFd = boundLoopbackUdp(&ownPort);
    test::setLoopbackPunch(*var, syn, ownFd, ownPort, device.port());
    if (sharedSocket) var->peerPrivatePort = device.port();
    EXPECT_EQ(protocol->StepPunch(), StepCode(kStepAgain));
    EXPECT_EQ(protocol->PortMode(), sharedSocket ? StunProtocol::kFixedPortBit : 0);
    EXPECT_EQ(protocol->StepPunch(), StepCode(kStepAgain));

    // The datagrams both sockets may have queued before the punch ended.
    std::vector<PunchRecvMsg> late;
    for (const PunchContext* context : {&protocol->BaseContext(), &protocol->FixedContext()}) {
      if (!context->client) continue;
      PunchRecvMsg message;
      message.payload = makePunchAck(syn);
      message.sourceIp = "127.0.0.1";
      message.sourcePort = device.port();
      message.client = context->client;
      late.push_back(message);
    }
    EXPECT_EQ(late.size(), sharedSocket ? 2u : 1u);

    // The device answers the punch, then runs UDT on the same socket.
    ASSERT_TRUE(device.SendTo(makePunchAck(syn), ownPort));
    ASSERT_TRUE(zeltest::waitFor([&] {
      protocol->StepPunch();
      return protocol->StreamClient() != nullptr || protocol->FixedPathClient() != nullptr;
    }));
    // A carrier on each path of the shared socket, else one; no path is left
    // to punch.
    if (sharedSocket) {
      EXPECT_TRUE(protocol->StreamClient() && protocol->FixedPathClient());
      EXPECT_NE(protocol->StreamClient(), protocol->FixedPathClient());
    } else {
      EXPECT_EQ(protocol->FixedPathClient(), nullptr);
    }
    EXPECT_EQ(var->socketFd.Get(), -1);  // the carrier owns the descriptor now
    for (const PunchRecvMsg& message : late) EXPECT_EQ(protocol->OnPunchPacket(message), 0);
    EXPECT_NE(protocol->Stage(), P2PProtocol::kStageError);
    if (sharedSocket) {
      for (const PunchContext* context : {&protocol->BaseContext(), &protocol->FixedContext()}) {
        EXPECT_EQ(context->client, nullptr) << context->name;
        EXPECT_TRUE(context->succeeded) << context->name;
      }
    }
    device.ConnectTo(ownPort);
    StepCode punch = kStepAgain;
    ASSERT_TRUE(zeltest::waitFor([&] {
      punch = protocol->StepPunch();
      return !punch || *punch != kStepAgain;
    }));
    EXPECT_FALSE(punch.has_value()) << *punch;
    EXPECT_EQ(protocol->FixedPathClient(), nullptr);

    protocol->SetReceiveBuffer(buffer_);
    const StepCode r = HeaderToEnd(*protocol);
    EXPECT_EQ(stepValue(r), 0);
    EXPECT_EQ(device.Verdicts(), (std::vector<std::string>{"challenge", "accepted"}));
    EXPECT_TRUE(StreamArrived());
  };
  // The first road also starts the runners and UDT's own threads, which
  // stay for a while; the later ones must leave the count as they found it.
  road(false);
  const long before = zeltest::openDescriptorCount();
  road(false);
  road(true);
  road(true);
  EXPECT_TRUE(test::noMoreDescriptorsThan(before));
}

// Both paths' carriers start; the first that connects carries the stream
// and the other's client and socket go, so repeated races leave no
// descriptor behind.
TEST_F(StunCarrierTest, WhenBothPathsPunchTheFirstConnectedOneCarries) {
  auto race = [&](bool fixedWins) {
    SCOPED_TRACE(fixedWins ? "the fixed-port path connects" : "the base path connects");
    buffer_->Reset();
    Device basePeer(Device::Script::kChallengeOnce, "pw-1");
    Device fixedPeer(Device::Script::kChallengeOnce, "pw-1");
    auto protocol = std::make_shared<Carrier<StunVer1_0Protocol>>();
    ASSERT_FALSE(protocol->Init(Params(), nullptr, std::make_shared<P2PServerInfo>()).has_value());
    int basePort = 0;
    int fixedPort = 0;
    protocol->HandOver(boundLoopbackUdp(&basePort), basePeer.port());
    EXPECT_EQ(protocol->StartCarrier(true), 0);
    protocol->HandOverFixed(boundLoopbackUdp(&fixedPort), fixedPeer.port());
    EXPECT_EQ(protocol->StartCarrier(false), 0);
    ASSERT_TRUE(protocol->StreamClient() && protocol->FixedPathClient());
    // Only one device side answers; the other path never connects.
    Device& winner = fixedWins ? fixedPeer : basePeer;
    winner.ConnectTo(fixedWins ? fixedPort : basePort);
    ASSERT_TRUE(zeltest::waitFor([&] {
      protocol->Pump();
      return protocol->Stage() == P2PProtocol::kStageFinish;
    }));
    if (fixedWins) {
      EXPECT_EQ(protocol->StreamClient(), protocol->FixedPathClient());
    } else {
      EXPECT_EQ(protocol->FixedPathClient(), nullptr);
    }
    protocol->SetReceiveBuffer(buffer_);
    const StepCode r = HeaderToEnd(*protocol);
    EXPECT_EQ(stepValue(r), 0);
    EXPECT_EQ(winner.Verdicts(), (std::vector<std::string>{"challenge", "accepted"}));
    EXPECT_TRUE((fixedWins ? basePeer : fixedPeer).Requests().empty());
    EXPECT_TRUE(StreamArrived());
  };
  // The first race also starts the runners and UDT's own threads.
  race(false);
  const long before = zeltest::openDescriptorCount();
  race(true);
  race(false);
  EXPECT_TRUE(test::noMoreDescriptorsThan(before));
}

// The messages of both paths queue before the protocol runs them, so their
// order is set here; each case names the path whose event comes first.
TEST_F(StunCarrierTest, AnErrorCountsOnlyWhileItsClientIsHeld) {
  auto params = [this] {
    auto p = Params();
    p->connectTimeoutMs = 1000;
    return p;
  };
  for (const bool fixedFails : {true, false}) {
    {
      SCOPED_TRACE(fixedFails ? "base connected, then the fixed path's error" : "fixed connected, then base's error");
      Device device(Device::Script::kChallengeOnce, "pw-1");
      auto protocol = std::make_shared<Carrier<StunVer1_0Protocol>>();
      ASSERT_FALSE(protocol->Init(params(), nullptr, std::make_shared<P2PServerInfo>()).has_value());
      device.ConnectTo(protocol->StartPath(fixedFails, "127.0.0.1", device.port()));
      ASSERT_TRUE(zeltest::waitFor([&] { return protocol->QueuedMessages() == 1; }));
      protocol->StartPath(!fixedFails, kUnreachable, 9);
      ASSERT_TRUE(zeltest::waitFor([&] { return protocol->QueuedMessages() == 2; }));
      // The winner drops the loser, whose late error then changes nothing.
      EXPECT_FALSE(protocol->Pump().has_value());
      EXPECT_EQ(protocol->Stage(), P2PProtocol::kStageFinish);
      EXPECT_EQ(protocol->ErrorCode(), 0);
      buffer_->Reset();
      protocol->SetReceiveBuffer(buffer_);
      EXPECT_EQ(stepValue(HeaderToEnd(*protocol)), 0);
      EXPECT_TRUE(StreamArrived());
    }
    {
      SCOPED_TRACE(fixedFails ? "the fixed path's error while base connects" : "base's error while fixed connects");
      Device device(Device::Script::kChallengeOnce, "pw-1");
      auto protocol = std::make_shared<Carrier<StunVer1_0Protocol>>();
      ASSERT_FALSE(protocol->Init(params(), nullptr, std::make_shared<P2PServerInfo>()).has_value());
      protocol->StartPath(!fixedFails, kUnreachable, 9);
      ASSERT_TRUE(zeltest::waitFor([&] { return protocol->QueuedMessages() == 1; }));
      device.ConnectTo(protocol->StartPath(fixedFails, "127.0.0.1", device.port()));
      ASSERT_TRUE(zeltest::waitFor([&] { return protocol->QueuedMessages() == 2; }));
      // The failure holds: the connection queued behind it does not undo it.
      const StepCode r = protocol->Pump();
      ASSERT_TRUE(r.has_value());
      EXPECT_LT(*r, 0);
      EXPECT_EQ(protocol->Stage(), P2PProtocol::kStageError);
      EXPECT_EQ(protocol->ErrorCode(), *r);
    }
  }
}

TEST_F(StunCarrierTest, RefusalsEndTheHeaderStepWithTheirCodes) {
  {
    SCOPED_TRACE("401 twice");
    Device device(Device::Script::kAlwaysChallenge, "pw-1");
    auto protocol = std::make_shared<Carrier<StunVer1_0Protocol>>();
    EXPECT_EQ(stepValue(Run(*protocol, device, Params())), vutil::kErrP2PStreamAuthRefused);
    EXPECT_EQ(device.Requests().size(), 2u);
  }
  {
    SCOPED_TRACE("404 keeps its status");
    Device device(Device::Script::kNotFound, "pw-1");
    auto protocol = std::make_shared<Carrier<StunVer1_0Protocol>>();
    EXPECT_EQ(stepValue(Run(*protocol, device, Params())), kErrP2PHttpStatus);
    int32_t mapped = 0;
    int32_t extra = 0;
    protocol->MapError(kErrP2PHttpStatus, &mapped, &extra);
    EXPECT_EQ(mapped, 404);
  }
  {
    SCOPED_TRACE("no carrier");
    auto protocol = std::make_shared<Carrier<StunVer1_1Protocol>>();
    const uint8_t byte = 0;
    EXPECT_EQ(protocol->Send(&byte, 1).error(), vutil::kErrP2PMissingObject);
    ASSERT_FALSE(protocol->Init(Params(), nullptr, std::make_shared<P2PServerInfo>()).has_value());
    EXPECT_EQ(stepValue(protocol->StepSendStreamHeader()), vutil::kErrP2PMissingObject);
  }
}

}  // namespace
}  // namespace vnet::p2p
