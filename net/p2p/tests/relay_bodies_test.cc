// The relay's documents without a network: the platform bodies of each
// stream type, the version bodies (golden texts), the command-line check
// of version 1.1, and the answer readers with their missing and mistyped
// keys, as tables of cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/result_codes.h"
#include "net/p2p/relay/relay_bodies.h"

namespace vnet::p2p {
namespace {

struct Fixture {
  P2PParams params;
  RelayStreamParams relay;
  RelayVer1ProtocolVar var;
  P2PClientInfo client;

  Fixture() {
    params.deviceId = "dev-1";
    params.relayHttpAddress = "relay.zelsim.test:8080";
    relay.relayHttpsAddress = "relay.zelsim.test:8443";
    relay.localStreamPort = 554;
    relay.localStreamPath = "/livestream/11";
    var.token = "tok";
    var.playerId = "uuid-1";
    client.terminalId = "uuid";
    client.appId = "Surveillance";
    client.osType = "Linux";
  }
};

TEST(RelayBodies, CloudRequestBodyByStreamType) {
  struct Case {
    const char* name;
    int32_t streamType;
    int32_t resolution;
    bool hasChannel;
    bool nvrSelf;
    std::vector<int32_t> channels;
    const char* body;
  };
  const Case cases[] = {
      {"preview HD on channel 3",
       0,
       1,
       true,
       false,
       {3},
       R"({"cameraId":3,"clientType":"Surveillance","clientUUID":"uuid","devInfoId":"dev-1","resolution":2,"token":"tok"})"},
      {"preview VGA",
       0,
       0,
       false,
       false,
       {3},
       R"({"clientType":"Surveillance","clientUUID":"uuid","devInfoId":"dev-1","resolution":0,"token":"tok"})"},
      {"talk of the recorder itself",
       2,
       1,
       true,
       true,
       {3},
       R"({"clientType":"Surveillance","clientUUID":"uuid","devInfoId":"dev-1","isNvrSelf":true,"token":"tok"})"},
      {"playback, channel -1",
       1,
       1,
       true,
       true,
       {-1},
       R"({"clientType":"Surveillance","clientUUID":"uuid","devInfoId":"dev-1","token":"tok"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.params.streamType = c.streamType;
    f.params.resolution = c.resolution;
    f.params.channels = c.channels;
    f.relay.hasChannel = c.hasChannel;
    f.relay.nvrSelf = c.nvrSelf;
    std::string out;
    ASSERT_EQ(buildCloudRequestBody(f.params, f.relay, f.var, f.client, &out), vutil::kOk);
    EXPECT_EQ(out, c.body);
  }
}

TEST(RelayBodies, VersionRequestBodiesAreTheGoldenTexts) {
  Fixture f;
  f.params.versionCode = 2;
  f.params.username = "admin";
  f.params.password = "p@ss";
  std::string out;
  ASSERT_EQ(buildRelay12RequestBody(f.params, f.relay, f.var, &out), vutil::kOk);
  EXPECT_EQ(out, R"({"method":"do","relay":{"requestRelay":{"devPasswd":"p%40ss","devUserName":"admin",)"
                 R"("localRequestUrl":"%2flivestream%2f11","protocol":0,"relayPort":8080,)"
                 R"("relayRequestUrl":"%2frelayservice%3fdeviceid%3ddev-1%26type%3dvideo%26resolution%3dVGA",)"
                 R"("relayServer":"relay.zelsim.test","relaysPort":8443,"streamType":0,"token":"tok"}}})");

  // Without a password neither credential goes, nor does the 1.1 line have them.
  Fixture g;
  g.params.username = "admin";
  g.relay.relayHttpsAddress = "relay.zelsim.test";
  g.params.relayHttpAddress = "relay.zelsim.test";
  ASSERT_EQ(buildRelay12RequestBody(g.params, g.relay, g.var, &out), vutil::kOk);
  EXPECT_EQ(out.find("devUserName"), std::string::npos);
  EXPECT_NE(out.find(R"("relayPort":80,)"), std::string::npos);
  EXPECT_NE(out.find(R"("relaysPort":443,)"), std::string::npos);
  ASSERT_EQ(buildRelayDaemonCommand(g.params, g.relay, g.var, "access", &out), vutil::kOk);
  EXPECT_EQ(out,
            "relayd -d 'http://relay.zelsim.test/relayservice?deviceid=dev-1&type=video&resolution=VGA' "
            "-s 'http://127.0.0.1:554/livestream/11' -a 'X-token: access' -t 3600 ");

  ASSERT_EQ(buildRelayReadyBody(2, f.var, &out), vutil::kOk);
  EXPECT_EQ(out, R"({"method":"do","relay":{"isRelayPrepared":{"sid":""}}})");
  f.var.sessionId = "s 1";
  ASSERT_EQ(buildRelayReadyBody(3, f.var, &out), vutil::kOk);
  EXPECT_EQ(out, R"({"method":"do","relay":{"is_relay_prepared":{"sid":"s%201"}}})");
  EXPECT_EQ(buildRelayReadyBody(4, f.var, &out), kErrP2PMissingObject);  // 2.0 has none
}

TEST(RelayBodies, DaemonCommandFlagsAndRefusedValues) {
  struct Case {
    const char* name;
    int32_t retryCount;
    int32_t streamType;
    const char* user;
    const char* password;
    const char* token;
    int32_t code;
    const char* tail;  // the end of the line
  };
  const Case cases[] = {
      {"four retries", 4, 0, "", "", "a", vutil::kOk, "-t 3600 "},
      {"five retries", 5, 0, "", "", "a", vutil::kOk, "-t 3600 -R "},
      {"talk", 0, 2, "", "", "a", vutil::kOk, "-t 3600 -D "},
      {"quote in the user", 0, 0, "ad'min", "x", "a", kErrP2PReplyNotJson, nullptr},
      {"newline in the password", 0, 0, "admin", "x\ny", "a", kErrP2PReplyNotJson, nullptr},
      {"control character in the token", 0, 0, "", "", "a\x01", kErrP2PReplyNotJson, nullptr},
      {"quote in the token", 0, 0, "", "", "a'; reboot; '", kErrP2PReplyNotJson, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.var.retryCount = c.retryCount;
    f.params.streamType = c.streamType;
    f.params.username = c.user;
    f.params.password = c.password;
    std::string out = "untouched";
    EXPECT_EQ(buildRelay11RequestBody(f.params, f.relay, f.var, c.token, &out), c.code);
    if (c.tail == nullptr) {
      EXPECT_EQ(out, "untouched");
      continue;
    }
    std::string line;
    ASSERT_EQ(buildRelayDaemonCommand(f.params, f.relay, f.var, c.token, &line), vutil::kOk);
    EXPECT_EQ(line.substr(line.size() - std::string(c.tail).size()), c.tail);
  }
  // The relay address from the platform is not encoded on the line, so a
  // quote there is refused too.
  Fixture f;
  f.params.relayHttpAddress = "relay.zelsim.test'";
  std::string out;
  EXPECT_EQ(buildRelay11RequestBody(f.params, f.relay, f.var, "a", &out), kErrP2PReplyNotJson);
}

TEST(RelayBodies, ABuilderFailureIsNoBody) {
  Fixture f;
  f.params.shareKind = 1;
  f.params.shareInfo = "not json";
  std::string out = "untouched";
  EXPECT_EQ(buildRelay12RequestBody(f.params, f.relay, f.var, &out), kErrP2PReplyNotJson);
  EXPECT_EQ(buildRelay13RequestBody(f.params, f.relay, f.var, &out), kErrP2PReplyNotJson);
  EXPECT_EQ(out, "untouched");
  f.params.shareInfo = R"([{"shareId":"s"}])";
  EXPECT_EQ(buildRelay13RequestBody(f.params, f.relay, f.var, &out), vutil::kOk);
  EXPECT_NE(out.find(R"("request_relay")"), std::string::npos);
}

TEST(RelayBodies, CloudAnswers) {
  struct Case {
    const char* name;
    bool readiness;
    const char* body;  // null: no body
    int32_t code;
    bool ready;
    const char* sessionId;
    const char* host;
  };
  const Case cases[] = {
      {"no body", false, nullptr, kErrP2PMissingObject, false, "", ""},
      {"not json", false, "<html>", kErrP2PReplyNotJson, false, "", ""},
      {"no error code", false, R"({"result":{}})", kErrP2PReplyNotJson, false, "", ""},
      {"share rule", false, R"({"error_code":-52003})", -52003, false, "", ""},
      {"preparing with a session", false, R"({"error_code":-80703,"result":{"sessionId":"s1"}})",
       kPlatformRelayPreparing, false, "s1", ""},
      {"preparing, readiness keeps the session", true, R"({"error_code":-80703,"result":{"sessionId":"s2"}})",
       kPlatformRelayPreparing, false, "", ""},
      {"ready", false,
       R"({"error_code":0,"result":{"cookie":"c","url":"https://relay.zelsim.test:8443/relayservice?x"}})", vutil::kOk,
       true, "", "relay.zelsim.test:8443"},
      {"ready without port", true, R"({"error_code":0,"result":{"cookie":"c","url":"https://127.0.0.1/r"}})",
       vutil::kOk, true, "", "127.0.0.1:443"},
      {"no cookie polls on", true, R"({"error_code":0,"result":{"url":"https://relay.zelsim.test/r"}})", vutil::kOk,
       false, "", ""},
      {"url without a scheme", true, R"({"error_code":0,"result":{"cookie":"c","url":"relay.zelsim.test/r"}})",
       kErrP2PNoResponse, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RelayVer1ProtocolVar var;
    const std::string text = c.body ? c.body : "";
    EXPECT_EQ(readCloudAnswer(c.body ? &text : nullptr, c.readiness, &var), c.code);
    EXPECT_EQ(var.ready, c.ready);
    EXPECT_EQ(var.sessionId, c.sessionId);
    EXPECT_EQ(var.host, c.host);
  }
}

TEST(RelayBodies, VmsAnswers) {
  struct Case {
    const char* name;
    const char* body;
    int32_t code;
    const char* uuid;
  };
  const Case cases[] = {
      {"ready",
       R"({"error_code":0,"result":{"relayVersion":"1.2","cookie":"c","token":"t2","url":"https://relay.zelsim.test:8443/relayservice?a=1","clientUUID":"u2"}})",
       vutil::kOk, "u2"},
      {"other version",
       R"({"error_code":0,"result":{"relayVersion":"1.3","cookie":"c","token":"t","url":"https://h/p","clientUUID":"u"}})",
       vutil::kErrP2PRelayVersionMismatch, ""},
      {"missing token",
       R"({"error_code":0,"result":{"relayVersion":"1.2","cookie":"c","url":"https://h/p","clientUUID":"u"}})",
       kErrP2PReplyNotJson, ""},
      {"no result", R"({"error_code":0})", kErrP2PReplyNotJson, ""},
      {"preparing without token", R"({"error_code":-80703,"result":{"sessionId":"s"}})", kErrP2PReplyNotJson, ""},
      {"preparing", R"({"error_code":-80703,"result":{"sessionId":"s","token":"t3"}})", kPlatformRelayPreparing, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RelayVer1ProtocolVar var;
    var.version = "1.2";
    std::string uuid;
    const std::string text = c.body;
    EXPECT_EQ(readVmsAnswer(&text, &var, &uuid), c.code);
    EXPECT_EQ(uuid, c.uuid);
  }
  RelayVer1ProtocolVar var;
  var.version = "1.2";
  std::string uuid;
  const std::string ready = cases[0].body;
  ASSERT_EQ(readVmsAnswer(&ready, &var, &uuid), vutil::kOk);
  EXPECT_EQ(var.relayServiceUrl, "/relayservice?a=1");
  EXPECT_EQ(var.host, "relay.zelsim.test:8443");
  EXPECT_EQ(var.token, "t2");
}

TEST(RelayBodies, DeviceRouteAnswersOfEachVersion) {
  struct Case {
    const char* name;
    int32_t versionCode;
    const char* body;
    int32_t code;
    bool ready;
    const char* sessionId;
    const char* cookie;
  };
  const Case cases[] = {
      {"1.2 not prepared needs no cookie", 2, R"({"error_code":0,"result":{"sid":"s%201","isPrepared":0}})", vutil::kOk,
       false, "s 1", ""},
      {"1.2 prepared without cookie", 2, R"({"error_code":0,"result":{"sid":"s","isPrepared":1}})", kErrP2PNoResponse,
       true, "s", ""},
      {"1.2 prepared", 2, R"({"error_code":0,"result":{"sid":"s","isPrepared":1,"realServerKey":"k%3D1"}})", vutil::kOk,
       true, "s", "k=1"},
      {"1.2 flag as boolean", 2, R"({"error_code":0,"result":{"sid":"s","isPrepared":true}})", kErrP2PNoResponse, false,
       "s", ""},
      {"1.3 snake keys", 3, R"({"error_code":0,"result":{"sid":"s","is_prepared":1,"elb_cookie":"e"}})", vutil::kOk,
       true, "s", "e"},
      {"1.3 camel keys are not its own", 3, R"({"error_code":0,"result":{"sid":"s","isPrepared":1}})",
       kErrP2PNoResponse, false, "s", ""},
      {"device error", 1, R"({"error_code":-52212})", kPlatformRetryOnce, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RelayVer1ProtocolVar var;
    const std::string text = c.body;
    EXPECT_EQ(readRequestRelayAnswer(c.versionCode, &text, &var), c.code);
    EXPECT_EQ(var.ready, c.ready);
    EXPECT_EQ(var.sessionId, c.sessionId);
    EXPECT_EQ(var.cookie, c.cookie);
  }
  RelayVer1ProtocolVar var;
  std::string text = R"({"error_code":0,"result":"sess%2F1"})";
  EXPECT_EQ(readRelay20RequestAnswer(&text, &var), vutil::kOk);
  EXPECT_TRUE(var.ready);
  EXPECT_EQ(var.sessionId, "sess/1");
  text = R"({"error_code":0,"result":{"sid":"s"}})";
  EXPECT_EQ(readRelay20RequestAnswer(&text, &var), kErrP2PNoResponse);
}

TEST(RelayBodies, RelayServerBodyAndAnswer) {
  Fixture f;
  f.params.streamType = 1;
  f.params.serviceTypeHeader = "vip";
  f.relay.hwType = "ipc";
  std::string out;
  ASSERT_EQ(buildRelayServerBody(f.params, f.relay, f.var, f.client, true, &out), vutil::kOk);
  EXPECT_EQ(out, R"({"channelId":0,"clientType":"Linux","clientUUID":"uuid","deviceId":"dev-1","hwType":"ipc",)"
                 R"("isPrePostStream":true,"isVipPreview":true,"playerId":"uuid-1","type":"sdvod"})");

  struct Case {
    const char* name;
    const char* body;
    int32_t code;
    bool drop;
    const char* address;
    const char* relayIp;
  };
  const Case cases[] = {
      {"same address",
       R"({"error_code":0,"result":{"isRequestRelayRequired":false,"cookie":"c","relayServer":"relay.zelsim.test","relaysPort":8443}})",
       vutil::kOk, false, "relay.zelsim.test:8443", ""},
      {"new address with ip",
       R"({"error_code":0,"result":{"isRequestRelayRequired":true,"cookie":"c","relayServer":"relay2.zelsim.test","relaysPort":9443,"relayIp":"127.0.0.2"}})",
       vutil::kOk, true, "relay2.zelsim.test:9443", "127.0.0.2"},
      {"flag as number",
       R"({"error_code":0,"result":{"isRequestRelayRequired":1,"cookie":"c","relayServer":"h","relaysPort":1}})",
       kErrP2PNoResponse, true, "relay.zelsim.test:8443", ""},
      {"no result", R"({"error_code":0})", kErrP2PNoResponse, true, "relay.zelsim.test:8443", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture g;
    RelayVer2ProtocolVar var;
    bool drop = true;
    const std::string text = c.body;
    EXPECT_EQ(readRelayServerAnswer(&text, &g.params, &g.relay, &var, &drop), c.code);
    EXPECT_EQ(drop, c.drop);
    EXPECT_EQ(g.relay.relayHttpsAddress, c.address);
    EXPECT_EQ(g.params.relayIp, c.relayIp);
  }
}

TEST(RelayBodies, PassthroughAndAddresses) {
  RelayProtocolVar var;
  var.clientId = "rc1";
  std::string out;
  EXPECT_EQ(buildPassthroughCommand("abc", 3, var, &out), kErrP2PReplyNotJson);
  ASSERT_EQ(buildPassthroughCommand(R"({"a":1})", 7, var, &out), vutil::kOk);
  EXPECT_EQ(out, R"({"command":{"X-Client-Id":"rc1"},"payload":{"a":1},"service":"passthrough"})");

  struct Case {
    const char* address;
    int32_t defaultPort;
    bool ok;
    const char* normalised;
  };
  const Case cases[] = {
      {"https://relay.zelsim.test:8443/relayservice?x=1", 443, true, "relay.zelsim.test:8443"},
      {"relay.zelsim.test", 443, true, "relay.zelsim.test:443"},
      {"http://relay.zelsim.test", 443, true, "relay.zelsim.test:80"},
  };
  for (const Case& c : cases) {
    std::string text = c.address;
    EXPECT_EQ(normaliseRelayAddress(&text, c.defaultPort), c.ok) << c.address;
    EXPECT_EQ(text, c.normalised) << c.address;
  }
  std::string tooLong = std::string(254, 'a') + ":443";
  EXPECT_FALSE(normaliseRelayAddress(&tooLong, 443));

  struct Redirect {
    const char* target;
    const char* platformHost;
    bool allowed;
  };
  const Redirect redirects[] = {
      {"relay.zelsim.test:8443", "relay.zelsim.test", true},
      {"relay2.zelsim.test:9443", "relay.zelsim.test", true},  // under the parent domain
      {"evil.test:443", "relay.zelsim.test", false},
      {"zelsim.test.evil.test", "relay.zelsim.test", false},
      {"127.0.0.2:8443", "relay.zelsim.test", false},  // an address the platform never gave
      {"127.0.0.2:8443", "127.0.0.1", true},
      {"other.test", "127.0.0.1", false},
      {"x.test", "relay.test", false},  // "test" is no platform domain
      {"relay.zelsim.test", "", false},
  };
  for (const Redirect& r : redirects) {
    EXPECT_EQ(redirectHostAllowed(r.target, r.platformHost), r.allowed) << r.target << " from " << r.platformHost;
  }
}

}  // namespace
}  // namespace vnet::p2p
