// Private-server pipes asked for through PipeManager::Request: the
// simulated cloud (through the real gateway, signed over TLS) answers the
// installation's API as scripted, and the simulated private media server
// checks the stream request and carries the stream. Version 1 carries a
// talk stream both ways over its multipart POST; version 2 opens plain TCP
// to the RTSP URL's host and port and carries a playback's MULTITRANS.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "foundation/text_util.h"
#include "net/gateway/tests/cloud_sim_fixture.h"
#include "net/gateway/zel_cloud_service.h"
#include "net/p2p/tests/relay_pipe_road.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_support.h"

namespace vnet::p2p {
namespace {

constexpr const char* kCloudKey = "service.zelAPICloud";
constexpr const char* kBidirectionPath = "/wexa/preview/v1/requestBidirectionStream";

std::string sha256Hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string out;
  char hex[3];
  for (unsigned char b : digest) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    out += hex;
  }
  return out;
}

std::string bufferText(vutil::container::SystemBuffer& buffer) {
  std::string out(static_cast<size_t>(buffer.Size()), '\0');
  if (!out.empty()) buffer.Peek(0, static_cast<int>(out.size()), out.data());
  return out;
}

class PrivatePipePeerTest : public vnet::gateway::test::CloudSimTest {
 protected:
  void SetUp() override {
    CloudSimTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(server_.ready()) << server_.error();
    gateway_->RegisterService(kCloudKey, vnet::gateway::makeZELCloudService(kHost, Port("cloud-api")));
    auto credentials = std::make_shared<vnet::gateway::ZELAPICloudMsg>();
    credentials->AK = vnet::gateway::test::kSimAccessKey;
    credentials->SK = vnet::gateway::test::kSimSecretKey;
    credentials->terminalId = "terminal-private";
    credentials->authMode = 2;
    gateway_->PostServiceConfig(kCloudKey, credentials);
    road_ = NewRoad();
    ASSERT_TRUE(road_->started());
  }
  std::unique_ptr<test::RelayPipeRoad> NewRoad() {
    return std::make_unique<test::RelayPipeRoad>("relay.zelsim.test:1", gateway_, kCloudKey, "service.none",
                                                 "service.none", "vms.zelsim.test");
  }
  void TearDown() override {
    road_.reset();
    CloudSimTest::TearDown();
  }

  static void Script(const std::string& path, const std::string& answers) {
    const auto answer = vnet::gateway::test::simControl(
        ControlPort(), "POST", "/__sim/relay?path=" + vutil::urlEncode(path) + "&answers=" + vutil::urlEncode(answers));
    ASSERT_TRUE(answer.is_object());
    ASSERT_EQ(answer.value("error_code", 1), 0) << answer.dump();
  }
  // The bodies the cloud received on path, in order.
  static std::vector<std::string> BodiesOf(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& entry : Requests()) {
      if (entry.value("target", "") == path && entry["body"].is_string()) out.push_back(entry["body"]);
    }
    return out;
  }
  static std::shared_ptr<vnet::npm::NPMDevParam> PrivateDevice(const char* localVersion) {
    auto dev = test::RelayPipeRoad::RelayDevice("1.3", 0);
    dev->tryType = vnet::npm::kKindPrivateServer;
    dev->device.localVersion = localVersion;
    return dev;
  }
  // The sim's lines that start with prefix.
  std::vector<std::string> ServerLines(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& line : server_.OutputLines()) {
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
  }
  bool WaitServerLine(const std::string& prefix, int timeoutMs = 10000) const {
    return zeltest::waitFor([&] { return !ServerLines(prefix).empty(); }, timeoutMs);
  }
  // Requests a pipe and expects a connected private one.
  std::optional<test::RoadOutcome> Connect(std::shared_ptr<vnet::npm::NetworkStartDetectArgs> args,
                                           std::shared_ptr<vnet::npm::NPMDevParam> dev) {
    auto id = road_->Request(std::move(args), std::move(dev));
    EXPECT_TRUE(id.ok());
    if (!id.ok()) return std::nullopt;
    auto outcome = road_->WaitResult(15000);
    EXPECT_TRUE(outcome.has_value());
    if (!outcome) return std::nullopt;
    EXPECT_EQ(outcome->result.iRet, 0);
    EXPECT_EQ(outcome->result.source, vnet::npm::kKindPrivateServer);
    if (outcome->result.iRet != 0) return std::nullopt;
    return outcome;
  }
  std::string V1Answer(const std::string& connectionId) const {
    return R"([{"error_code":0,"result":{"connectionId":")" + connectionId +
           R"(","serverUrl":"127%2E0%2E0%2E1","port":)" + std::to_string(server_.Port("private-server-v1")) +
           R"(,"token":"private-token","protocol":"tcp","channel":1,"deviceType":"IPC"}}])";
  }

  zeltest::SimProcess server_{{"private-server"}};
  std::unique_ptr<test::RelayPipeRoad> road_;
};

TEST_F(PrivatePipePeerTest, Version1CarriesATalkStreamBothWays) {
  zeltest::LogCapture log;
  Script(kBidirectionPath, V1Answer("conn%2D1"));
  auto args = test::RelayPipeRoad::PreviewArgs();
  args->requestType = 2;
  auto outcome = Connect(args, PrivateDevice("1.5"));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(BodiesOf(kBidirectionPath), std::vector<std::string>{R"({"devId":"dev-1","requestType":"voiceIntercom"})"});

  ASSERT_TRUE(WaitServerLine("private-server v1 request "));
  const auto request = nlohmann::json::parse(ServerLines("private-server v1 request ")[0].substr(26));
  EXPECT_EQ(request["verdict"], "accepted") << request.dump();
  EXPECT_EQ(request["connectionid"], "conn-1");
  EXPECT_EQ(request["headers"]["content-type"], "multipart/mixed;boundary=--client-stream-boundary--");

  // The server's 40 audio parts reach the pipe's buffer.
  auto& received = *outcome->buffer;
  EXPECT_TRUE(zeltest::waitFor([&] {
    const std::string text = bufferText(received);
    size_t parts = 0;
    for (size_t at = text.find("--private-boundary\r\n"); at != std::string::npos;
         at = text.find("--private-boundary\r\n", at + 1)) {
      ++parts;
    }
    return parts == 40 && text.size() > 40 * 320;
  })) << received.Size()
      << " " << bufferText(received).substr(0, 200);

  // A talk part written to the pipe's send buffer reaches the server.
  auto send = std::static_pointer_cast<vutil::container::SystemBuffer>(outcome->result.companion);
  ASSERT_TRUE(send);
  std::string talk(320, '\0');
  for (size_t i = 0; i < talk.size(); ++i) talk[i] = static_cast<char>(i * 7);
  const std::string part =
      "----client-stream-boundary--\r\nContent-Type: audio/basic\r\nContent-Length: 320\r\n\r\n" + talk + "\r\n";
  ASSERT_FALSE(send->Write(part.data(), static_cast<int>(part.size())).has_value());
  ASSERT_TRUE(WaitServerLine("private-server v1 received "));
  EXPECT_EQ(ServerLines("private-server v1 received ")[0], "private-server v1 received 320 sha256 " + sha256Hex(talk));
  road_->manager().ClosePipe(outcome->result.pipeId);
  // The token crossed the wire (the server checked it) but no log line.
  EXPECT_GT(log.Lines().size(), 0u);
  EXPECT_EQ(log.Count("private-token"), 0);
}

TEST_F(PrivatePipePeerTest, ADecodedLineBreakInTheConnectionIdStaysInOneRequestLine) {
  Script(kBidirectionPath, V1Answer("a%0D%0AX-Injected%3A%201"));
  auto args = test::RelayPipeRoad::PreviewArgs();
  args->requestType = 2;
  auto outcome = Connect(args, PrivateDevice("1.0"));
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(WaitServerLine("private-server v1 request "));
  const auto lines = ServerLines("private-server v1 request ");
  ASSERT_EQ(lines.size(), 1u);
  const auto request = nlohmann::json::parse(lines[0].substr(26));
  EXPECT_EQ(request["line"], "POST /mediaservice?type=bidirection&connectionid=a%0d%0aX-Injected%3a%201 HTTP/1.1");
  EXPECT_EQ(request["connectionid"], "a\r\nX-Injected: 1");
  EXPECT_FALSE(request["headers"].contains("x-injected"));
  EXPECT_EQ(request["verdict"], "accepted");
  road_->manager().ClosePipe(outcome->result.pipeId);
}

TEST_F(PrivatePipePeerTest, Version2SplitsTheRtspUrlAndCarriesAPlayback) {
  const std::string url = "rtsp://viewer:pw@127.0.0.1:" + std::to_string(server_.Port("private-server-v2")) + "/pb.sdp";
  Script("/wexa/playback/v1/getMultitransUrl",
         R"([{"error_code":0,"result":{"rtspUrl":")" + url + R"(","serverType":"mediaServer"}}])");
  auto args = test::RelayPipeRoad::PreviewArgs();
  args->requestType = 1;
  args->hasChannel = true;
  args->channels = {0};
  auto dev = PrivateDevice("2.1");
  auto outcome = Connect(args, dev);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(BodiesOf("/wexa/playback/v1/getMultitransUrl"),
            std::vector<std::string>{R"({"channelId":1,"devId":"dev-1"})"});
  EXPECT_TRUE(BodiesOf("/wexa/preview/v1/getMultitransUrl").empty());

  // The MULTITRANS handshake goes out on the pipe; the 200 and the frames come back.
  auto send = std::static_pointer_cast<vutil::container::SystemBuffer>(outcome->result.companion);
  ASSERT_TRUE(send);
  const std::string handshake = "OPTIONS rtsp://127.0.0.1/multitrans RTSP/1.0\r\nCSeq: 1\r\n\r\n";
  ASSERT_FALSE(send->Write(handshake.data(), static_cast<int>(handshake.size())).has_value());
  ASSERT_TRUE(WaitServerLine("private-server v2 sent frames "));
  const std::string sent = ServerLines("private-server v2 sent frames ")[0];
  const std::string head = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n";
  std::string payloads;
  EXPECT_TRUE(zeltest::waitFor([&] {
    const std::string text = bufferText(*outcome->buffer);
    if (text.rfind(head, 0) != 0) return false;
    payloads.clear();
    size_t frames = 0;
    size_t at = head.size();
    while (at + 4 <= text.size() && text[at] == '$') {
      const size_t length = (static_cast<unsigned char>(text[at + 2]) << 8) | static_cast<unsigned char>(text[at + 3]);
      if (at + 4 + length > text.size()) break;
      payloads += text.substr(at + 4, length);
      at += 4 + length;
      ++frames;
    }
    return frames == 60;
  }));
  EXPECT_EQ(sent, "private-server v2 sent frames 60 sha256 " + sha256Hex(payloads));
  road_->manager().ClosePipe(outcome->result.pipeId);

  // A talk stream asks the preview namespace.
  Script("/wexa/preview/v1/getMultitransUrl",
         R"([{"error_code":0,"result":{"rtspUrl":")" + url + R"(","serverType":"device"}}])");
  road_ = NewRoad();
  auto talk = test::RelayPipeRoad::PreviewArgs();
  talk->requestType = 2;
  ASSERT_TRUE(Connect(talk, PrivateDevice("2.0")));
  EXPECT_EQ(BodiesOf("/wexa/preview/v1/getMultitransUrl"), std::vector<std::string>{R"({"devId":"dev-1"})"});
}

TEST_F(PrivatePipePeerTest, RefusalsOfTheInstallationAndTheServerFailThePipe) {
  struct Case {
    const char* name;
    const char* localVersion;
    std::string path;
    std::string answers;
    int32_t code;
  };
  const std::string v2Path = "/wexa/playback/v1/getMultitransUrl";
  const Case cases[] = {
      {"no media server", "1.5", kBidirectionPath, "", -80730},
      {"answer without token", "1.5", kBidirectionPath,
       R"([{"error_code":0,"result":{"connectionId":"c","serverUrl":"127.0.0.1","port":1}}])", kErrP2PNoResponse},
      {"url without path", "2.0", v2Path,
       R"([{"error_code":0,"result":{"rtspUrl":"rtsp://127.0.0.1:1","serverType":"x"}}])", kErrP2PNoResponse},
      {"wrong token", "1.5", kBidirectionPath,
       R"([{"error_code":0,"result":{"connectionId":"c","serverUrl":"127.0.0.1","port":)" +
           std::to_string(server_.Port("private-server-v1")) +
           R"(,"token":"stolen","protocol":"tcp","channel":1,"deviceType":"IPC"}}])",
       403},  // the refused status, kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.answers.empty()) Script(c.path, c.answers);
    road_ = NewRoad();
    auto args = test::RelayPipeRoad::PreviewArgs();
    args->requestType = 1;
    ASSERT_TRUE(road_->Request(args, PrivateDevice(c.localVersion)).ok());
    auto outcome = road_->WaitResult(15000);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->result.iRet, c.code);
  }
}

}  // namespace
}  // namespace vnet::p2p
