// LAN and multicast pipes asked for through PipeManager::Request, on the
// real pipe manager, P2P context and local or multicast services: what the
// request names (the device's LAN address and port, its credentials, the
// stream inputs, the group) reaches the protocol through the pipe's
// parameters. The far sides are the simulated device's own stream service
// on loopback (codes 2, 3 and 4, chosen by the device's stream version) and
// a receiver joined to the group in a namespace the test makes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/build_config.h"
#include "foundation/hex.h"
#include "foundation/hmac.h"
#include "net/aio/manager.h"
#include "net/p2p/tests/digest_scramble_fixture.h"
#include "net/p2p/tests/relay_pipe_road.h"
#include "tests/support/nat_lab.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_support.h"

namespace vnet::p2p {
namespace {

constexpr const char* kPassword = "lan-pass";

std::unique_ptr<test::RelayPipeRoad> makeRoad() {
  // No platform: these pipes speak to the device or the group alone.
  return std::make_unique<test::RelayPipeRoad>("", nullptr, "", "", "");
}

std::shared_ptr<vnet::npm::NPMDevParam> lanDevice(int32_t tryType, const std::string& streamVersion) {
  auto dev = std::make_shared<vnet::npm::NPMDevParam>();
  dev->tryType = tryType;
  dev->skipStun = 1;
  dev->credential1 = "admin";
  dev->credential2 = kPassword;
  dev->device.devID = "dev-lan";
  dev->device.localVersion = streamVersion;
  return dev;
}

std::string bufferText(const vutil::container::SystemBuffer& buffer) {
  std::string bytes(static_cast<size_t>(buffer.Size()), '\0');
  if (!bytes.empty()) {
    EXPECT_FALSE(buffer.Peek(0, buffer.Size(), bytes.data()).has_value());
  }
  return bytes;
}

std::string sha256Hex(const std::string& bytes) {
  uint8_t digest[32];
  EXPECT_TRUE(vutil::sha256(bytes, digest));
  std::string hex;
  vutil::hexEncode(digest, 32, hex);
  return hex;
}

class LanPipeManagerPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vnet::aio::createAioManagers();
    sim_ = new zeltest::SimProcess({"stream-device", "--digest-user=admin", std::string("--digest-password=") + kPassword,
                                    test::simScrambleOption()});
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(sim_->ready()) << sim_->error(); }

  // The device's lines from linesBefore on that begin with prefix, without
  // it, once atLeast are there.
  std::vector<std::string> Lines(size_t linesBefore, const std::string& prefix, size_t atLeast = 1) {
    std::vector<std::string> out;
    zeltest::waitFor([&] {
      out.clear();
      const auto all = sim_->OutputLines();
      for (size_t i = linesBefore; i < all.size(); ++i) {
        if (all[i].rfind(prefix, 0) == 0) out.push_back(all[i].substr(prefix.size()));
      }
      return out.size() >= atLeast;
    }, 5000);
    return out;
  }
  std::vector<nlohmann::json> Requests(size_t linesBefore, size_t atLeast) {
    std::vector<nlohmann::json> out;
    for (const std::string& line : Lines(linesBefore, "stream-device lan {", atLeast)) {
      out.push_back(nlohmann::json::parse("{" + line, nullptr, false));
    }
    return out;
  }

  static zeltest::SimProcess* sim_;
  vutil::ScopedBuildConfigOverride scramble_{test::configWithScramble()};
};

zeltest::SimProcess* LanPipeManagerPeerTest::sim_ = nullptr;

// The stream version picks code 2 or 3; the request's stream inputs shape
// the path, the device's credentials answer its challenge, and the device's
// stream lands in the pipe's buffer.
TEST_F(LanPipeManagerPeerTest, HttpCodesTakeAddressCredentialsAndStreamInputsFromTheRequest) {
  struct Case {
    const char* streamVersion;
    const char* method;
    const char* path;
  };
  const Case cases[] = {
      {"0.9", "GET", "/stream/playback?client_id=c%201&start_time=1500&type_exclude=5&channels=2,7&scale=2%2f1"},
      {"1.0", "POST", "/stream"},
  };
  auto road = makeRoad();
  ASSERT_TRUE(road->started());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.streamVersion);
    const size_t linesBefore = sim_->OutputLines().size();
    auto args = std::make_shared<vnet::npm::NetworkStartDetectArgs>();
    args->deviceId = "dev-lan";
    args->requestType = 1;  // playback
    args->text1 = "c 1";    // client id
    args->text2 = "2/1";    // scale
    args->number3 = 1500999;
    args->flagList = {1, 4};
    args->flag2 = 1;  // the event types are excluded
    args->channels = {2, 7};
    args->lanAddress = "127.0.0.1";
    args->lanPort = sim_->Port("stream-device-lan");
    auto id = road->Request(args, lanDevice(vnet::npm::kKindLan, c.streamVersion));
    ASSERT_TRUE(id.ok());
    auto outcome = road->WaitResult();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->result.iRet, 0);
    EXPECT_EQ(outcome->result.source, vnet::npm::kKindLan);
    ASSERT_TRUE(outcome->buffer);

    const auto requests = Requests(linesBefore, 2);
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
      EXPECT_EQ(request["method"], c.method);
      EXPECT_EQ(request["path"], c.path);
    }
    EXPECT_EQ(requests[0]["verdict"], "challenge");
    EXPECT_EQ(requests[1]["verdict"], "accepted");
    // The device's stream, byte for byte, is what the pipe holds.
    const auto sent = Lines(linesBefore, "stream-device lan sent ");
    ASSERT_EQ(sent.size(), 1u);
    const int n = std::stoi(sent[0]);
    ASSERT_TRUE(zeltest::waitFor([&] { return outcome->buffer->Size() >= n; }));
    EXPECT_EQ(sent[0], std::to_string(n) + " sha256 " + sha256Hex(bufferText(*outcome->buffer)));
    road->manager().ClosePipe(id.value());
  }
}

// Stream version 2.0: a plain TCP pipe; what the user writes into the
// pipe's send buffer reaches the device, whose answer comes back.
TEST_F(LanPipeManagerPeerTest, Code4CarriesTheSendBufferToTheDeviceAndItsAnswerBack) {
  auto road = makeRoad();
  ASSERT_TRUE(road->started());
  auto args = std::make_shared<vnet::npm::NetworkStartDetectArgs>();
  args->deviceId = "dev-lan";
  args->lanAddress = "127.0.0.1";
  args->lanPort = sim_->Port("stream-device-lan-tcp");
  auto id = road->Request(args, lanDevice(vnet::npm::kKindLan, "2.0"));
  ASSERT_TRUE(id.ok());
  auto outcome = road->WaitResult();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->result.iRet, 0);
  EXPECT_EQ(outcome->result.source, vnet::npm::kKindLan);
  ASSERT_TRUE(outcome->buffer && outcome->sendBuffer);
  const std::string handshake = "OPTIONS rtsp://127.0.0.1/multitrans RTSP/1.0\r\nCSeq: 1\r\n\r\n";
  ASSERT_FALSE(outcome->sendBuffer->Write(handshake.data(), static_cast<int>(handshake.size())).has_value());
  const std::string answer = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n";
  ASSERT_TRUE(zeltest::waitFor([&] { return outcome->buffer->Size() >= static_cast<int>(answer.size()); }));
  EXPECT_EQ(bufferText(*outcome->buffer), answer);
  road->manager().ClosePipe(id.value());
}

// A request without the device's LAN address fails the pipe with the
// protocol's peer-address code.
TEST_F(LanPipeManagerPeerTest, ARequestWithoutTheLanAddressFails) {
  auto road = makeRoad();
  ASSERT_TRUE(road->started());
  auto args = std::make_shared<vnet::npm::NetworkStartDetectArgs>();
  args->deviceId = "dev-lan";
  args->lanPort = sim_->Port("stream-device-lan");
  auto id = road->Request(args, lanDevice(vnet::npm::kKindLan, "1.0"));
  ASSERT_TRUE(id.ok());
  auto outcome = road->WaitResult();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->result.iRet, vutil::kErrP2PServerInfoIncomplete);
  EXPECT_FALSE(outcome->buffer);
}

// The group of the request: a frame written into the pipe's send buffer
// reaches a receiver joined to it on the other side of the LAN as one
// datagram. The manager runs in the sender's namespace, so the pipe's
// socket is made there.
TEST(MulticastPipeManagerLabTest, TheRequestsGroupGetsTheFramesOfTheSendBuffer) {
  zeltest::NetnsChain chain({"lan", "dev"});
  if (!chain.Permitted()) GTEST_SKIP() << "network namespaces cannot be made here (needs root)";
  ASSERT_EQ(chain.Start(), "");
  vnet::aio::createAioManagers();
  constexpr const char* kGroup = "239.255.42.18";
  constexpr int kGroupPort = 47018;
  int receiver = -1;
  ASSERT_TRUE(chain.RunIn(1, [&] {
    receiver = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(receiver, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kGroupPort);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ip_mreq membership{};
    inet_pton(AF_INET, kGroup, &membership.imr_multiaddr);
    inet_pton(AF_INET, chain.Address(1).c_str(), &membership.imr_interface);
    ASSERT_EQ(setsockopt(receiver, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)), 0);
    timeval wait{5, 0};
    setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  }));
  std::unique_ptr<test::RelayPipeRoad> road;
  ASSERT_TRUE(chain.RunIn(0, [&] { road = makeRoad(); }));
  ASSERT_TRUE(road->started());

  auto args = std::make_shared<vnet::npm::NetworkStartDetectArgs>();
  args->deviceId = "dev-lan";
  args->multicastAddress = kGroup;
  args->multicastPort = kGroupPort;
  args->multicastLocalAddress = chain.Address(0);
  auto id = road->Request(args, lanDevice(vnet::npm::kKindMulticast, "1.0"));
  ASSERT_TRUE(id.ok());
  auto outcome = road->WaitResult();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->result.iRet, 0);
  EXPECT_EQ(outcome->result.source, vnet::npm::kKindMulticast);
  EXPECT_FALSE(outcome->buffer);
  ASSERT_TRUE(outcome->sendBuffer);
  const std::vector<uint8_t> frame = {'$', 3, 0, 4, 'a', 'b', 'c', 'd'};
  ASSERT_FALSE(outcome->sendBuffer->Write(frame.data(), static_cast<int>(frame.size())).has_value());
  uint8_t bytes[2048];
  const ssize_t n = recv(receiver, bytes, sizeof(bytes), 0);
  ASSERT_EQ(n, static_cast<ssize_t>(frame.size()));
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + n), frame);
  road->manager().ClosePipe(id.value());
  road.reset();
  close(receiver);
}

}  // namespace
}  // namespace vnet::p2p
