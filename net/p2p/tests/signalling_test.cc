// The signalling documents byte for byte, the relay URL and controls, the
// header sets, and the reply readers with the replies a cloud or a hostile
// peer may send.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/result_codes.h"
#include "net/aio/http_client.h"
#include "net/p2p/signalling/signalling.h"
#include "net/p2p/tests/signalling_fixture.h"

namespace vnet::p2p {
namespace {

using test::clientInfo;
using test::relayParams;
using test::relayVar;

StunProtocolVar stunVar() {
  StunProtocolVar var;
  var.version = "2.0";
  var.sid = "s/1 2";
  var.localPublicIp = "203.0.113.7";
  var.localPublicPort = 40001;
  var.localPrivateIp = "192.168.1.20";
  var.localPrivatePort = 50001;
  var.localNatType = 6;
  var.punchLog.ownPunchPackets = 12;
  return var;
}

TEST(SignallingDocuments, RequestP2PGoldenTable) {
  struct Case {
    const char* name;
    bool cooperation, undifferentiated, sendTimes;
    uint8_t shareKind;
    const char* shareInfo;
    const char* expected;
  };
  const char* kBase =
      R"({"method":"do","p2p":{"request_p2p":{"app_imp_version":4,"nat_type":6,"pri_ip":"192.168.1.20",)"
      R"("pri_port":50001,"pub_ip":"203.0.113.7","pub_port":40001,)";
  const std::vector<Case> cases = {
      {"plain", false, true, true, 0, "", R"("stun_url":"stun.zelsim.test","version":"2.0"}}})"},
      {"cooperating", true, false, false, 0, "",
       R"("stun_url":"stun.zelsim.test","support_p2p_punch_cooperation":"1","version":"2.0"}}})"},
      {"all flags", true, true, true, 0, "",
       R"("request_times":3,"stun_url":"stun.zelsim.test","support_p2p_punch_cooperation":"1",)"
       R"("support_undifferentiated_role_punch":"1","version":"2.0"}}})"},
      {"shared", false, false, false, 1, R"({"b":[1,2],"a":"x"})",
       R"("share_info":{"a":"x","b":[1,2]},"stun_url":"stun.zelsim.test","version":"2.0"}}})"},
  };
  P2PServerInfo server;
  server.stunServerHost = "stun.zelsim.test";
  for (const Case& c : cases) {
    P2PParams params;
    params.punchCooperation = c.cooperation;
    params.undifferentiatedRole = c.undifferentiated;
    params.sendRequestTimes = c.sendTimes;
    params.requestTimes = 3;
    params.shareKind = c.shareKind;
    params.shareInfo = c.shareInfo;
    StunProtocolVar var = stunVar();
    std::string out;
    ASSERT_EQ(buildRequestP2PBody(&params, &server, &var, &out), vutil::kOk) << c.name;
    EXPECT_EQ(out, std::string(kBase) + c.expected) << c.name;
    EXPECT_EQ(var.punchLog.appImpVersion, 4) << c.name;
  }
}

TEST(SignallingDocuments, PunchAndReadyRequests) {
  StunProtocolVar var = stunVar();
  P2PParams params;
  std::string out;
  ASSERT_EQ(buildIsPunchReadyRequest(&params, &var, &out), vutil::kOk);
  EXPECT_EQ(out, R"({"method":"do","p2p":{"is_punch_ready":{"sid":"s%2f1%202"}}})");
  params.punchPacketCount = true;
  ASSERT_EQ(buildIsPunchReadyRequest(&params, &var, &out), vutil::kOk);
  EXPECT_EQ(out, R"({"method":"do","p2p":{"is_punch_ready":{"punch_packet_num":12,"sid":"s%2f1%202"}}})");
  ASSERT_EQ(buildIsP2PReadyRequest(&var, &out), vutil::kOk);
  EXPECT_EQ(out, R"({"method":"do","p2p":{"is_p2p_ready":{"sid":"s%2f1%202"}}})");
}

TEST(SignallingDocuments, RelayRequestByVersionCode) {
  struct Case {
    int32_t versionCode;
    const char* tail;
  };
  // "relay_port" only for 3, "cookie" and "protocol" 1 only for 4.
  const std::vector<Case> cases = {
      {2,
       R"("protocol":0,"relay_req_url":"%2frelayservice%3fdeviceid%3dDEV01%26type%3dvideo%26resolution%3dTHIRD",)"
       R"("relay_server":"relay.zelsim.test","relays_port":443,"stream_type":0,"token":"tok%2ben","version":"1.3"}}})"},
      {3, R"("protocol":0,"relay_port":8080,"relay_req_url":"%2frelayservice%3fdeviceid%3dDEV01%26type%3dvideo)"
          R"(%26resolution%3dTHIRD","relay_server":"relay.zelsim.test","relays_port":443,"stream_type":0,)"
          R"("token":"tok%2ben","version":"1.3"}}})"},
      {4,
       R"("protocol":1,"relay_req_url":"%2frelayservice%3fdeviceid%3dDEV01%26type%3dvideo%26resolution%3dTHIRD",)"
       R"("relay_server":"relay.zelsim.test","relays_port":443,"stream_type":0,"token":"tok%2ben","version":"1.3"}}})"},
  };
  for (const Case& c : cases) {
    P2PParams params = relayParams(c.versionCode);
    RelayProtocolVar var = relayVar();
    std::string out;
    ASSERT_EQ(buildRequestRelayBody(&params, &var, "/live/1", &out), vutil::kOk) << c.versionCode;
    const std::string cookie = c.versionCode == 4 ? R"("cookie":"c%3d1",)" : "";
    EXPECT_EQ(out,
              R"({"method":"do","relay":{"request_relay":{)" + cookie + R"("local_req_url":"%2flive%2f1",)" + c.tail)
        << c.versionCode;
  }
}

TEST(SignallingDocuments, RelayRequestOptionalMembers) {
  P2PParams params = relayParams(2);
  params.privacyAuth = 1;
  params.relayIp = "198.51.100.4";
  params.relayServerAddress = "relay.zelsim.test:9443";
  params.shareKind = 2;
  params.shareInfo = R"({"k":1})";
  RelayProtocolVar var = relayVar();
  std::string out;
  ASSERT_EQ(buildRequestRelayBody(&params, &var, "/l", &out), vutil::kOk);
  const Json doc = parseJson(out);
  const Json& q = doc["relay"]["request_relay"];
  EXPECT_EQ(q["privary_auth"], 1);
  EXPECT_EQ(q["relay_ip"], "198.51.100.4");
  EXPECT_EQ(q["relays_port"], 9443);
  EXPECT_EQ(q["extra_data"].dump(), R"({"share_info":{"k":1}})");
}

TEST(SignallingDocuments, ShareTextThatIsNotJsonAbortsTheRequest) {
  P2PServerInfo server;
  for (const char* share : {"", "{not json", "{\"a\":1} trailing"}) {
    P2PParams params = relayParams(4);
    params.shareKind = 1;
    params.shareInfo = share;
    StunProtocolVar stun = stunVar();
    RelayProtocolVar relay = relayVar();
    std::string out = "untouched";
    EXPECT_EQ(buildRequestP2PBody(&params, &server, &stun, &out), kErrP2PReplyNotJson) << share;
    EXPECT_EQ(buildRequestRelayBody(&params, &relay, "/l", &out), kErrP2PReplyNotJson) << share;
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(stun.punchLog.appImpVersion, 0);
  }
}

TEST(SignallingDocuments, MissingInputsAndBadUtf8) {
  P2PParams params;
  P2PServerInfo server;
  StunProtocolVar var = stunVar();
  std::string out = "untouched";
  EXPECT_EQ(buildRequestP2PBody(nullptr, &server, &var, &out), vutil::kErrP2PMissingObject);
  EXPECT_EQ(buildRequestP2PBody(&params, nullptr, &var, &out), vutil::kErrP2PMissingObject);
  EXPECT_EQ(buildIsPunchReadyRequest(&params, nullptr, &out), vutil::kErrP2PMissingObject);
  EXPECT_EQ(buildIsP2PReadyRequest(&var, nullptr), vutil::kErrP2PMissingObject);
  EXPECT_EQ(buildRequestRelayBody(&params, nullptr, "", &out), vutil::kErrP2PMissingObject);
  // A share text with a lone continuation byte cannot be written as JSON;
  // the request fails here rather than with an exception in the dump.
  params.shareKind = 1;
  params.shareInfo = "{\"a\":\"\x80\"}";
  EXPECT_EQ(buildRequestP2PBody(&params, &server, &var, &out), vutil::kErrP2PReplyNotJson);
  RelayProtocolVar relay = relayVar();
  P2PParams control = relayParams(4);
  relay.clientId = "bad\xC3";
  EXPECT_EQ(buildRelayControlBody(RelayControl::kHeartbeat, control, relay, &out), vutil::kErrBodyNotUtf8);
  EXPECT_EQ(out, "untouched");
}

TEST(RelayServiceUrl, ByStreamType) {
  struct Case {
    int32_t streamType;
    std::vector<int32_t> channels;
    int32_t downloadKind;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {0, {}, 0, "/relayservice?deviceid=DEV01&type=video&resolution=THIRD"},
      {0, {-1}, 0, "/relayservice?deviceid=DEV01&type=video&resolution=THIRD"},
      {0, {2, 5}, 0, "/relayservice?deviceid=DEV01&type=nvr&resolution=THIRD&channel=2"},
      {1, {}, 0, "/relayservice?deviceid=DEV01&type=sdvod&playerid=p42"},
      {1, {0}, 0, "/relayservice?deviceid=DEV01&type=sdvod&playerid=p42&channel=0"},
      {2, {}, 0, "/relayservice?deviceid=DEV01&type=dtspk&playerid=p42&channel=0"},
      {2, {-3}, 0, "/relayservice?deviceid=DEV01&type=dtspk&playerid=p42&channel=0"},
      {3, {4}, 1, "/relayservice?deviceid=DEV01&type=msgDownload&bidirectionid=p42&channel=4"},
      {3, {}, 0, "/relayservice?deviceid=DEV01&type=download&bidirectionid=p42&channel=0"},
      {9, {1}, 0, "/relayservice?deviceid=DEV01"},
  };
  for (const Case& c : cases) {
    P2PParams params = relayParams(4);
    params.streamType = c.streamType;
    params.channels = c.channels;
    params.downloadKind = c.downloadKind;
    RelayProtocolVar var = relayVar();
    std::string url;
    ASSERT_EQ(buildRelayServiceUrl(params, var, &url), vutil::kOk);
    EXPECT_EQ(url, c.expected) << c.streamType;
  }
}

TEST(RelayServiceUrl, BuiltOncePerConnection) {
  P2PParams params = relayParams(4);
  RelayProtocolVar var = relayVar();
  std::string first;
  ASSERT_EQ(buildRelayServiceUrl(params, var, &first), vutil::kOk);
  params.streamType = 1;
  params.channels = {7};
  params.deviceId = "OTHER";
  std::string again;
  ASSERT_EQ(buildRelayServiceUrl(params, var, &again), vutil::kOk);
  EXPECT_EQ(again, first);
  std::string body;
  ASSERT_EQ(buildRelayControlBody(RelayControl::kClosePostStream, params, var, &body), vutil::kOk);
  EXPECT_EQ(body, R"({"command":{"relayRequestUrl":")" + first + R"("},"service":"closePostStream"})");
}

TEST(RelayServiceUrl, HostileIdsAreEncodedOrRefused) {
  P2PParams params = relayParams(4);
  params.deviceId = "D 1&type=x#";
  params.streamType = 1;
  RelayProtocolVar var = relayVar();
  var.playerId = "p?q=1";
  std::string url;
  ASSERT_EQ(buildRelayServiceUrl(params, var, &url), vutil::kOk);
  EXPECT_EQ(url, "/relayservice?deviceid=D%201%26type%3dx%23&type=sdvod&playerid=p%3fq%3d1");

  for (const std::string& bad : {std::string("DEV\r\nX-Evil: 1"), std::string("DEV\n"), std::string("DEV\0x", 5)}) {
    P2PParams hostile = relayParams(4);
    hostile.deviceId = bad;
    RelayProtocolVar fresh = relayVar();
    EXPECT_EQ(buildRelayServiceUrl(hostile, fresh, &url), vutil::kErrUnsafeRequestText);
    EXPECT_TRUE(fresh.relayServiceUrl.empty());
  }
  RelayProtocolVar fresh = relayVar();
  P2PParams talk = relayParams(4);
  talk.streamType = 2;
  fresh.playerId = "p\r\n";
  EXPECT_EQ(buildRelayServiceUrl(talk, fresh, &url), vutil::kErrUnsafeRequestText);
}

TEST(RelayControl, CommandBodies) {
  struct Case {
    RelayControl control;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {RelayControl::kGetPrePostConnectLifetime,
       R"({"command":{"relayRequestUrl":"/relayservice?deviceid=DEV01&type=video&resolution=THIRD"},)"
       R"("service":"getPrePostConnectLifetime"})"},
      {RelayControl::kHeartbeat, R"({"command":{"X-Client-Id":"cid7"},"service":"heartbeat"})"},
      {RelayControl::kKillClient, R"({"command":{"X-Client-Id":"cid7"},"service":"killclient"})"},
      {RelayControl::kKillDTPlayer, R"({"command":{"DTplayerid":"p42"},"service":"killDTplayer"})"},
      {RelayControl::kUpdateLifetime, R"({"command":{"X-Client-Id":"cid7"},"service":"updateLifetime"})"},
  };
  for (const Case& c : cases) {
    P2PParams params = relayParams(4);
    RelayProtocolVar var = relayVar();
    std::string out;
    ASSERT_EQ(buildRelayControlBody(c.control, params, var, &out), vutil::kOk);
    EXPECT_EQ(out, c.expected);
  }
}

std::vector<std::string> names(const HeaderList& headers) {
  std::vector<std::string> out;
  for (const auto& header : headers) out.push_back(header.first);
  return out;
}

TEST(SignallingHeaders, OrderAndConditions) {
  const std::vector<std::string> head = {"User-Agent",     "Content-Length", "Accept",    "Host",     "X-Token",
                                         "X-Client-Model", "X-Client-UUID",  "X-AppType", "X-TermID", "X-Ospf",
                                         "X-AppVer",       "X-NetType",      "X-Locale",  "X-Model"};
  struct Case {
    int32_t versionCode;
    int32_t streamType;
    bool session;
    bool preRelayHeaders;
  };
  // Only talk (stream type 2) at codes 1 and 2 leaves the two out.
  const std::vector<Case> cases = {
      {1, 2, false, false}, {2, 2, true, false}, {3, 2, false, true},
      {1, 0, false, true},  {2, 1, true, true},  {4, 3, false, true},
  };
  for (const Case& c : cases) {
    P2PParams params = relayParams(c.versionCode);
    params.streamType = c.streamType;
    params.preConnect = true;
    params.serviceTypeHeader = "live";
    RelayProtocolVar var = relayVar();
    if (c.session) var.sessionId = "sess";
    const HeaderList headers = signallingHeaders(var, params, clientInfo());
    std::vector<std::string> expected = head;
    if (c.session) expected.push_back("X-Client-SessionID");
    expected.push_back("X-Service-Type");
    if (c.preRelayHeaders) {
      expected.push_back("X-PrePostStream-FirstPreview");
      expected.push_back("X-Redirect-Times");
    }
    expected.push_back("Cookie");
    EXPECT_EQ(names(headers), expected) << c.versionCode << "/" << c.streamType;
    EXPECT_EQ(headers[1].second, "9223372036854775807");
    if (c.preRelayHeaders) {
      EXPECT_EQ(headers[headers.size() - 3].second, "true");
      EXPECT_EQ(headers[headers.size() - 2].second, "2");
    }
  }
  const HeaderList headers = signallingHeaders(relayVar(), relayParams(4), clientInfo());
  const std::vector<std::string> values = {"Client=app/1.3",
                                           "9223372036854775807",
                                           "*/*",
                                           "relay.zelsim.test",
                                           "tok+en",
                                           "Windows",
                                           "T-UUID",
                                           "ZELCloudSDK_Windows",
                                           "T-UUID",
                                           "Windows 6.1",
                                           "9.8",
                                           "wifi",
                                           "zh-CN",
                                           "Debian"};
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(headers[i].second, values[i]) << headers[i].first;
}

TEST(SignallingHeaders, SetOnTheClientAndLocalSet) {
  auto client = vnet::aio::HTTPClient::Create(vnet::aio::kTransportTcp);
  const P2PClientInfo info = clientInfo();
  RelayProtocolVar var = relayVar();
  P2PParams params = relayParams(4);
  setSignallingHeaders(&var, &params, nullptr, client.get());
  EXPECT_TRUE(client->GetRequestHeaders().empty());
  setSignallingHeaders(&var, &params, &info, client.get());
  EXPECT_EQ(client->GetRequestHeaders().size(), signallingHeaders(var, params, info).size());
  EXPECT_EQ(client->GetRequestHeaders().at("X-Token"), "tok+en");

  auto local = vnet::aio::HTTPClient::Create(vnet::aio::kTransportTcp);
  setLocalRequestHeaders(nullptr, local.get());
  EXPECT_TRUE(local->GetRequestHeaders().empty());
  setLocalRequestHeaders(&info, local.get());
  const auto set = local->GetRequestHeaders();
  EXPECT_EQ(set.size(), 4u);
  EXPECT_EQ(set.at("Host"), "127.0.0.1");
  EXPECT_EQ(set.at("Connection"), "keep-alive");
  EXPECT_EQ(set.at("X-Client-Model"), "Windows");
  EXPECT_EQ(set.at("X-Client-UUID"), "T-UUID");
}

TEST(SignallingReplies, ReadErrorCode) {
  struct Case {
    const char* reply;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {R"({"error_code":0})", 0},
      {R"({"error_code":-20001})", -20001},
      {R"({"error_code":"0"})", kErrP2PReplyNotJson},
      {R"({"error_code":true})", kErrP2PReplyNotJson},
      {R"({"result":{}})", kErrP2PReplyNotJson},
      {R"({"error_code":4294967296})", kErrP2PReplyNotJson},
      {R"({"error_code":-2147483649})", kErrP2PReplyNotJson},
      {R"([0])", kErrP2PReplyNotJson},
      {"not json", kErrP2PReplyNotJson},
  };
  for (const Case& c : cases) EXPECT_EQ(readErrorCode(parseJson(c.reply)), c.expected) << c.reply;
}

TEST(SignallingReplies, RequestP2PResponse) {
  struct Case {
    const char* reply;
    int32_t expected;
    const char* peerPublicIp;  // after the read
    int32_t peerNatType;
  };
  const char* kUntouched = "10.9.9.9";
  const std::vector<Case> cases = {
      {R"({"error_code":0,"result":{"sid":"a%2Fb","is_ready":1,"dev_imp_version":3,"pub_ip":"198.51.100.1",)"
       R"("pub_port":4000,"pri_ip":"10.0.0.5","pri_port":5000,"nat_type":2}})",
       0, "198.51.100.1", 2},
      // Not ready: success, nothing more read.
      {R"({"error_code":0,"result":{"sid":"a","is_ready":0,"pub_ip":"198.51.100.1"}})", 0, kUntouched, 0},
      {R"({"error_code":0})", vutil::kErrP2PNoResponse, kUntouched, 0},
      {R"({"error_code":0,"result":[]})", vutil::kErrP2PNoResponse, kUntouched, 0},
      {R"({"error_code":0,"result":{"is_ready":1}})", vutil::kErrP2PNoResponse, kUntouched, 0},
      {R"({"error_code":0,"result":{"sid":"a","is_ready":"1"}})", vutil::kErrP2PNoResponse, kUntouched, 0},
      {R"({"result":{"sid":"a","is_ready":1}})", kErrP2PReplyNotJson, kUntouched, 0},
      {R"({"error_code":-20301,"result":{"sid":"a","is_ready":1}})", -20301, kUntouched, 0},
      // A member missing late: those read before it stay written.
      {R"({"error_code":0,"result":{"sid":"a","is_ready":1,"pub_ip":"198.51.100.1","pub_port":4000,)"
       R"("pri_ip":"10.0.0.5","pri_port":5000}})",
       vutil::kErrP2PNoResponse, "198.51.100.1", 0},
      {R"({"error_code":0,"result":{"sid":"a","is_ready":1,"pub_ip":7}})", vutil::kErrP2PNoResponse, kUntouched, 0},
      {"<html>", kErrP2PReplyNotJson, kUntouched, 0},
  };
  for (const Case& c : cases) {
    StunProtocolVar var;
    var.peerPublicIp = kUntouched;
    const std::string reply = c.reply;
    EXPECT_EQ(parseRequestP2PResponse(&reply, &var), c.expected) << c.reply;
    EXPECT_EQ(var.peerPublicIp, c.peerPublicIp) << c.reply;
    EXPECT_EQ(var.peerNatType, c.peerNatType) << c.reply;
    EXPECT_EQ(var.punchLog.peerNatType, c.peerNatType) << c.reply;
  }
  StunProtocolVar var;
  const std::string full = cases[0].reply;
  ASSERT_EQ(parseRequestP2PResponse(&full, &var), 0);
  EXPECT_EQ(var.sid, "a/b");
  EXPECT_TRUE(var.isReady);
  EXPECT_EQ(var.punchLog.devImpVersion, 3);
  EXPECT_EQ(var.peerPublicPort, 4000);
  EXPECT_EQ(var.peerPrivateIp, "10.0.0.5");
  EXPECT_EQ(var.peerPrivatePort, 5000);
  EXPECT_EQ(parseRequestP2PResponse(nullptr, &var), vutil::kErrP2PMissingObject);
}

TEST(SignallingReplies, PunchReadyResponse) {
  P2PParams params;
  params.punchPacketCount = true;
  StunProtocolVar var;
  std::string reply = R"({"error_code":0,"result":{"sid":"x%20y","is_ready":2,"punch_packet_num":9}})";
  ASSERT_EQ(parseIsPunchReadyResponse(&params, &reply, &var), 0);
  EXPECT_EQ(var.sid, "x y");
  EXPECT_TRUE(var.isReady);
  EXPECT_EQ(var.punchLog.peerPunchPackets, 9);

  params.punchPacketCount = false;
  var.punchLog.peerPunchPackets = 0;
  ASSERT_EQ(parseIsPunchReadyResponse(&params, &reply, &var), 0);
  EXPECT_EQ(var.punchLog.peerPunchPackets, 0);

  reply = R"({"error_code":0,"result":{"sid":"x","is_ready":0}})";
  ASSERT_EQ(parseIsPunchReadyResponse(&params, &reply, &var), 0);
  EXPECT_FALSE(var.isReady);
  reply = R"({"error_code":0})";
  EXPECT_EQ(parseIsPunchReadyResponse(&params, &reply, &var), vutil::kErrP2PNoResponse);
  reply = R"({"result":{"sid":"x","is_ready":0}})";
  EXPECT_EQ(parseIsPunchReadyResponse(&params, &reply, &var), kErrP2PReplyNotJson);
  EXPECT_EQ(parseIsPunchReadyResponse(&params, nullptr, &var), vutil::kErrP2PMissingObject);
}

TEST(SignallingReplies, PrePostConnectLifetime) {
  struct Case {
    const char* reply;
    int32_t expected;
    int32_t lifetime;
  };
  const std::vector<Case> cases = {
      {R"({"X-PrePostConnect-Lifetime":70})", 0, 70},
      {R"({"X-PrePostConnect-Lifetime":1e12})", 0, 2147483647},
      {R"({"X-PrePostConnect-Lifetime":"70"})", vutil::kErrP2PNoResponse, -1},
      {R"({})", vutil::kErrP2PNoResponse, -1},
      {"garbage", vutil::kErrP2PNoResponse, -1},
  };
  for (const Case& c : cases) {
    int32_t lifetime = -1;
    const std::string reply = c.reply;
    EXPECT_EQ(readPrePostConnectLifetime(&reply, &lifetime), c.expected) << c.reply;
    EXPECT_EQ(lifetime, c.lifetime) << c.reply;
  }
}

}  // namespace
}  // namespace vnet::p2p
