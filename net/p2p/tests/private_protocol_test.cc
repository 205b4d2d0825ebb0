// The private-server documents: the request bodies and paths, the answer
// readers (what stays stored when a member is missing, decoding, types),
// the RTSP URL split and the stream request's query value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/result_codes.h"
#include "net/p2p/lan/private_protocol.h"
#include "tests/support/test_support.h"

namespace vnet::p2p {
namespace {

TEST(PrivateProtocolTest, RtspUrlSplitsIntoHostAndPortOrIsRefused) {
  struct Case {
    const char* url;
    int32_t code;
    const char* host;
    int32_t port;
  };
  const Case cases[] = {
      {"rtsp://admin:secret@10.0.0.7:8554/live/ch1", 0, "10.0.0.7", 8554},
      {"rtsp://10.0.0.7:8554/live/ch1", 0, "10.0.0.7", 8554},
      {"rtsp://media.example.test:554/x.sdp", 0, "media.example.test", 554},
      {"rtsp://10.0.0.7:8554/", 0, "10.0.0.7", 8554},
      // Read from the start of the port text; what follows the digits is ignored.
      {"rtsp://10.0.0.7: 8554x/a", 0, "10.0.0.7", 8554},
      {"rtsp://10.0.0.7:65535/a", 0, "10.0.0.7", 65535},
      {"rtsp://10.0.0.7:1/a", 0, "10.0.0.7", 1},
      // Nothing after the port: no path, refused.
      {"rtsp://10.0.0.7:8554", kErrP2PNoResponse, "", -1},
      {"rtsp://user@10.0.0.7:8554", kErrP2PNoResponse, "", -1},
      {"rtsp://10.0.0.7:port/a", kErrP2PNoResponse, "", -1},
      {"rtsp://10.0.0.7:0/a", kErrP2PNoResponse, "", -1},
      {"rtsp://10.0.0.7:65536/a", kErrP2PNoResponse, "", -1},
      {"rtsp://10.0.0.7:-554/a", kErrP2PNoResponse, "", -1},
      {"rtsp://10.0.0.7:99999999999999999999/a", kErrP2PNoResponse, "", -1},
      {"rtsp://10.0.0.7/a", kErrP2PNoResponse, "", -1},
      {"10.0.0.7:8554/a", kErrP2PNoResponse, "", -1},
      {"", kErrP2PNoResponse, "", -1},
      // The ":" of the user part does not count once the host has its own.
      {"rtsp://u:p@10.0.0.7/a", kErrP2PNoResponse, "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::string host;
    int32_t port = -1;
    EXPECT_EQ(splitRtspUrl(c.url, &host, &port), c.code);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
  }
}

TEST(PrivateProtocolTest, AnInvalidPortIsLoggedWithoutTheUrlsUserPart) {
  zeltest::LogCapture log;
  std::string host;
  int32_t port = -1;
  EXPECT_EQ(splitRtspUrl("rtsp://admin:hunter2@10.0.0.7:abc/x", &host, &port, 7), kErrP2PNoResponse);
  EXPECT_EQ(log.Count("Invalid port: abc"), 1);
  EXPECT_EQ(log.Count("hunter2"), 0);
  EXPECT_EQ(log.Count("admin"), 0);
}

TEST(PrivateProtocolTest, Version1AnswerKeepsWhatWasReadBeforeAMissingMember) {
  struct Case {
    const char* name;
    std::string body;
    int32_t code;
    const char* connectionId;
    const char* serverUrl;
    int32_t port;
    const char* token;
    int32_t channel;
  };
  const std::string full =
      R"({"error_code":0,"result":{"connectionId":"c%2D1","serverUrl":"media%2Eexample%2Etest","port":9000,)"
      R"("token":"t0k","protocol":"tcp","channel":2,"deviceType":"IPC"}})";
  const Case cases[] = {
      {"whole", full, 0, "c-1", "media.example.test", 9000, "t0k", 2},
      {"no token",
       R"({"error_code":0,"result":{"connectionId":"c1","serverUrl":"10.0.0.9","port":9000,"protocol":"tcp"}})",
       kErrP2PNoResponse, "c1", "10.0.0.9", 9000, "", -1},
      {"port as text", R"({"error_code":0,"result":{"connectionId":"c1","serverUrl":"h","port":"9000","token":"t"}})",
       kErrP2PNoResponse, "c1", "h", -1, "", -1},
      {"id as number read leniently",
       R"({"error_code":0,"result":{"connectionId":12,"serverUrl":"h","port":1,"token":true,"protocol":"p",)"
       R"("channel":3,"deviceType":"d"}})",
       0, "12", "h", 1, "1", 3},
      {"id null", R"({"error_code":0,"result":{"connectionId":null,"serverUrl":"h"}})", kErrP2PNoResponse, "", "", -1,
       "", -1},
      {"server url an object", R"({"error_code":0,"result":{"connectionId":"c","serverUrl":{}}})", kErrP2PNoResponse,
       "c", "", -1, "", -1},
      {"result a text", R"({"error_code":0,"result":"x"})", kErrP2PNoResponse, "", "", -1, "", -1},
      {"refused", R"({"error_code":-70012,"result":{}})", -70012, "", "", -1, "", -1},
      {"error code as text", R"({"error_code":"0","result":{}})", kErrP2PReplyNotJson, "", "", -1, "", -1},
      {"not json", "<html>", kErrP2PReplyNotJson, "", "", -1, "", -1},
      {"empty", "", kErrP2PMissingObject, "", "", -1, "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateVer1ProtocolVar var;
    EXPECT_EQ(readPrivateVer1Answer(&c.body, &var), c.code);
    EXPECT_EQ(var.connectionId, c.connectionId);
    EXPECT_EQ(var.serverUrl, c.serverUrl);
    EXPECT_EQ(var.peerPort, c.port);
    EXPECT_EQ(var.token, c.token);
    EXPECT_EQ(var.channel, c.channel);
  }
  PrivateVer1ProtocolVar var;
  EXPECT_EQ(readPrivateVer1Answer(nullptr, &var), kErrP2PMissingObject);
  ASSERT_EQ(readPrivateVer1Answer(&full, &var), 0);
  EXPECT_EQ(var.protocol, "tcp");
  EXPECT_EQ(var.deviceType, "IPC");
}

TEST(PrivateProtocolTest, Version2AnswerStoresTheUrlAndItsPeer) {
  struct Case {
    const char* name;
    std::string body;
    int32_t code;
    const char* rtspUrl;
    const char* serverType;
    const char* host;
    int32_t port;
  };
  const Case cases[] = {
      {"media server",
       R"({"error_code":0,"result":{"rtspUrl":"rtsp%3A%2F%2F127.0.0.1%3A8554%2Fx.sdp","serverType":"mediaServer"}})", 0,
       "rtsp://127.0.0.1:8554/x.sdp", "mediaServer", "127.0.0.1", 8554},
      {"no server type", R"({"error_code":0,"result":{"rtspUrl":"rtsp://h:1/x"}})", kErrP2PNoResponse, "rtsp://h:1/x",
       "", "", -1},
      {"url without path", R"({"error_code":0,"result":{"rtspUrl":"rtsp://h:8554","serverType":"device"}})",
       kErrP2PNoResponse, "rtsp://h:8554", "device", "", -1},
      {"url an array", R"({"error_code":0,"result":{"rtspUrl":[],"serverType":"device"}})", kErrP2PNoResponse, "", "",
       "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateVer2ProtocolVar var;
    EXPECT_EQ(readPrivateVer2Answer(&c.body, &var), c.code);
    EXPECT_EQ(var.rtspUrl, c.rtspUrl);
    EXPECT_EQ(var.serverType, c.serverType);
    EXPECT_EQ(var.peerAddress, c.host);
    EXPECT_EQ(var.peerPort, c.port);
  }
}

TEST(PrivateProtocolTest, RequestBodiesNameTheDeviceAndTheChannel) {
  struct Case {
    const char* name;
    int32_t versionCode;
    int64_t deviceNumber;
    bool hasChannel;
    std::vector<int32_t> channels;
    const char* body;
  };
  const Case cases[] = {
      {"number 0 gives the id", 3, 0, false, {}, R"({"devId":"dev-1","requestType":"voiceIntercom"})"},
      {"number 12", 3, 12, true, {4}, R"({"devId":"12","requestType":"voiceIntercom"})"},
      {"negative number", 3, -5, false, {}, R"({"devId":"dev-1","requestType":"voiceIntercom"})"},
      {"64-bit number", 4, 8589934592, false, {}, R"({"devId":"8589934592"})"},
      {"channel 0 is 1", 4, 0, true, {0, 5}, R"({"channelId":1,"devId":"dev-1"})"},
      {"channel 6 is 7", 4, 0, true, {6}, R"({"channelId":7,"devId":"dev-1"})"},
      {"no channels", 4, 0, true, {}, R"({"channelId":1,"devId":"dev-1"})"},
      {"negative channel", 4, 0, true, {-1}, R"({"channelId":1,"devId":"dev-1"})"},
      {"no channel flag", 4, 0, false, {3}, R"({"devId":"dev-1"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    P2PParams params;
    params.deviceId = "dev-1";
    params.deviceNumber = c.deviceNumber;
    params.hasChannel = c.hasChannel;
    params.channels = c.channels;
    std::string body;
    ASSERT_EQ(buildPrivateRequestBody(params, c.versionCode, &body), 0);
    EXPECT_EQ(body, c.body);
  }
  P2PParams params;
  params.deviceId = "\xff\xfe";
  std::string body = "kept";
  EXPECT_EQ(buildPrivateRequestBody(params, 3, &body), kErrP2PReplyNotJson);
}

TEST(PrivateProtocolTest, EachStreamAsksItsOwnPath) {
  EXPECT_EQ(privateRequestPath(3, 2), "/wexa/preview/v1/requestBidirectionStream");
  EXPECT_EQ(privateRequestPath(3, 0), "/wexa/preview/v1/requestBidirectionStream");
  EXPECT_EQ(privateRequestPath(4, 2), "/wexa/preview/v1/getMultitransUrl");
  EXPECT_EQ(privateRequestPath(4, 0), "/wexa/playback/v1/getMultitransUrl");
  EXPECT_EQ(privateRequestPath(4, 1), "/wexa/playback/v1/getMultitransUrl");
  EXPECT_EQ(privateRequestPath(4, 3), "/wexa/playback/v1/getMultitransUrl");
}

TEST(PrivateProtocolTest, TheConnectionIdCannotSplitTheRequestLine) {
  const struct {
    const char* id;
    const char* path;
  } cases[] = {
      {"c-1_x.y~z", "/mediaservice?type=bidirection&connectionid=c-1_x.y~z"},
      {"a\r\nX-Evil: 1", "/mediaservice?type=bidirection&connectionid=a%0d%0aX-Evil%3a%201"},
      {"a&type=other#f", "/mediaservice?type=bidirection&connectionid=a%26type%3dother%23f"},
  };
  for (const auto& c : cases) EXPECT_EQ(privateStreamPath(c.id), c.path);
}

TEST(PrivateProtocolTest, KindAndStageNames) {
  PrivateVer1Protocol v1;
  PrivateVer2Protocol v2;
  EXPECT_EQ(v1.KindName(), "Private");
  EXPECT_EQ(v1.StageName(PrivateVer1Protocol::kStageRequestBidirection), "Request BidirectionStream");
  EXPECT_EQ(v2.StageName(PrivateVer2Protocol::kStageGetMultitransUrl), "Get MultitransUrl");
  EXPECT_EQ(v1.StageName(PrivateProtocolBase::kStageConnecting), v2.StageName(PrivateProtocolBase::kStageConnecting));
  EXPECT_EQ(v1.Answer().peerPort, -1);
  EXPECT_EQ(v1.Answer().channel, -1);
  ASSERT_TRUE(v2.GetLogInfo());
  EXPECT_TRUE(std::dynamic_pointer_cast<P2PPrivateLogInfo>(v2.GetLogInfo()));
}

}  // namespace
}  // namespace vnet::p2p
