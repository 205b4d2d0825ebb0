// The hole-punching versions' signalling bodies, byte for byte, and the
// readers of the device's answers over the answers a device or a broken
// platform may give.
#include <gtest/gtest.h>

#include <string>

#include "foundation/result_codes.h"
#include "net/p2p/generator.h"
#include "net/p2p/stun/stun_bodies.h"
#include "net/p2p/stun/stun_ver1_0_protocol.h"
#include "net/p2p/stun/stun_ver1_1_protocol.h"

namespace vnet::p2p {
namespace {

using Style = StunBodyStyle;

StunProtocolVar filledVar(const char* version) {
  StunProtocolVar var;
  var.version = version;
  var.localPublicIp = "203.0.113.5";
  var.localPublicPort = 40001;
  var.localPrivateIp = "192.168.1.10";
  var.localPrivatePort = 50000;
  var.localNatType = 3;
  var.synPayload = "abc";
  var.punchLog.ownPunchPackets = 100;
  return var;
}

TEST(StunBodiesTest, RequestBodiesOfBothStyles) {
  struct Case {
    const char* name;
    Style style;
    bool cooperation, undifferentiated, requestTimes, shared;
    const char* body;
  };
  const Case cases[] = {
      {"1.0", Style::kCamelCase, false, false, false, false,
       R"({"method":"do","p2p":{"requestP2P":{"appImpVersion":4,"natType":3,"priIP":"192.168.1.10","priPort":50000,)"
       R"("pubIP":"203.0.113.5","pubPort":40001,"stunUrl":"stun.zelsim.test","version":"1.0"}}})"},
      {"1.0 ignores the cooperation flags", Style::kCamelCase, true, true, true, false,
       R"({"method":"do","p2p":{"requestP2P":{"appImpVersion":4,"natType":3,"priIP":"192.168.1.10","priPort":50000,)"
       R"("pubIP":"203.0.113.5","pubPort":40001,"stunUrl":"stun.zelsim.test","version":"1.0"}}})"},
      {"1.0 shared", Style::kCamelCase, false, false, false, true,
       R"({"method":"do","p2p":{"requestP2P":{"appImpVersion":4,"natType":3,"priIP":"192.168.1.10","priPort":50000,)"
       R"("pubIP":"203.0.113.5","pubPort":40001,"shareInfo":{"owner":"u1","share_id":7},"stunUrl":"stun.zelsim.test",)"
       R"("version":"1.0"}}})"},
      {"1.1", Style::kSnakeCase, false, false, false, false,
       R"({"method":"do","p2p":{"request_p2p":{"app_imp_version":4,"nat_type":3,"pri_ip":"192.168.1.10",)"
       R"("pri_port":50000,"pub_ip":"203.0.113.5","pub_port":40001,"stun_url":"stun.zelsim.test","version":"1.0"}}})"},
      {"1.1 role and count only with cooperation", Style::kSnakeCase, false, true, true, false,
       R"({"method":"do","p2p":{"request_p2p":{"app_imp_version":4,"nat_type":3,"pri_ip":"192.168.1.10",)"
       R"("pri_port":50000,"pub_ip":"203.0.113.5","pub_port":40001,"stun_url":"stun.zelsim.test","version":"1.0"}}})"},
      {"1.1 cooperation alone", Style::kSnakeCase, true, false, false, false,
       R"({"method":"do","p2p":{"request_p2p":{"app_imp_version":4,"nat_type":3,"pri_ip":"192.168.1.10",)"
       R"("pri_port":50000,"pub_ip":"203.0.113.5","pub_port":40001,"stun_url":"stun.zelsim.test",)"
       R"("support_p2p_punch_cooperation":"1","version":"1.0"}}})"},
      {"1.1 every flag, shared", Style::kSnakeCase, true, true, true, true,
       R"({"method":"do","p2p":{"request_p2p":{"app_imp_version":4,"nat_type":3,"pri_ip":"192.168.1.10",)"
       R"("pri_port":50000,"pub_ip":"203.0.113.5","pub_port":40001,"request_times":3,)"
       R"("share_info":{"owner":"u1","share_id":7},"stun_url":"stun.zelsim.test",)"
       R"("support_p2p_punch_cooperation":"1","support_undifferentiated_role_punch":"1","version":"1.0"}}})"},
  };
  P2PServerInfo server;
  server.stunServerHost = "stun.zelsim.test";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    P2PParams params;
    params.punchCooperation = c.cooperation;
    params.undifferentiatedRole = c.undifferentiated;
    params.sendRequestTimes = c.requestTimes;
    params.requestTimes = 3;
    params.shareKind = c.shared ? 1 : 0;
    params.shareInfo = R"({"share_id":7,"owner":"u1"})";
    StunProtocolVar var = filledVar("1.0");
    std::string body;
    EXPECT_EQ(buildStunRequestP2P(c.style, &params, &server, &var, &body), 0);
    EXPECT_EQ(body, c.body);
    EXPECT_EQ(var.punchLog.signalMark, 4);
  }
}

TEST(StunBodiesTest, ReadinessBodiesOfBothStyles) {
  struct Case {
    Style style;
    bool exchangeCount;
    const char* isReady;
    const char* isPunchReady;
  };
  const Case cases[] = {
      {Style::kCamelCase, false, R"({"method":"do","p2p":{"isP2pReady":{"sid":"abc"}}})",
       R"({"method":"do","p2p":{"isPunchReady":{"punchPacketNum":100,"sid":"abc"}}})"},
      {Style::kCamelCase, true, R"({"method":"do","p2p":{"isP2pReady":{"sid":"abc"}}})",
       R"({"method":"do","p2p":{"isPunchReady":{"punchPacketNum":100,"sid":"abc"}}})"},
      {Style::kSnakeCase, false, R"({"method":"do","p2p":{"is_p2p_ready":{"sid":"abc"}}})",
       R"({"method":"do","p2p":{"is_punch_ready":{"sid":"abc"}}})"},
      {Style::kSnakeCase, true, R"({"method":"do","p2p":{"is_p2p_ready":{"sid":"abc"}}})",
       R"({"method":"do","p2p":{"is_punch_ready":{"punch_packet_num":100,"sid":"abc"}}})"},
  };
  for (const Case& c : cases) {
    P2PParams params;
    params.punchPacketCount = c.exchangeCount;
    const StunProtocolVar var = filledVar("1.1");
    std::string ready;
    std::string punch;
    EXPECT_EQ(buildStunIsP2PReady(c.style, &var, &ready), 0);
    EXPECT_EQ(buildStunIsPunchReady(c.style, &params, &var, &punch), 0);
    EXPECT_EQ(ready, c.isReady);
    EXPECT_EQ(punch, c.isPunchReady);
  }
}

TEST(StunBodiesTest, BodiesThatCannotBeBuiltAreNotWritten) {
  P2PServerInfo server;
  P2PParams shared;
  shared.shareKind = 1;
  shared.shareInfo = "{not json";
  for (Style style : {Style::kCamelCase, Style::kSnakeCase}) {
    StunProtocolVar var = filledVar("1.0");
    std::string body = "untouched";
    EXPECT_EQ(buildStunRequestP2P(style, &shared, &server, &var, &body), vutil::kErrP2PReplyNotJson);
    EXPECT_EQ(body, "untouched");
    EXPECT_EQ(var.punchLog.signalMark, 0);

    // A text that is not valid UTF-8 cannot go into the JSON body.
    P2PParams params;
    var.version = "1.\xff";
    EXPECT_EQ(buildStunRequestP2P(style, &params, &server, &var, &body), vutil::kErrP2PReplyNotJson);
    var.synPayload = "\xc3";
    EXPECT_EQ(buildStunIsP2PReady(style, &var, &body), vutil::kErrP2PReplyNotJson);
    EXPECT_EQ(buildStunIsPunchReady(style, &params, &var, &body), vutil::kErrP2PReplyNotJson);
    EXPECT_EQ(body, "untouched");

    EXPECT_EQ(buildStunRequestP2P(style, nullptr, &server, &var, &body), vutil::kErrP2PMissingObject);
    EXPECT_EQ(buildStunRequestP2P(style, &params, nullptr, &var, &body), vutil::kErrP2PMissingObject);
    EXPECT_EQ(buildStunIsP2PReady(style, nullptr, &body), vutil::kErrP2PMissingObject);
    EXPECT_EQ(buildStunIsPunchReady(style, &params, &var, nullptr), vutil::kErrP2PMissingObject);
  }
}

TEST(StunBodiesTest, RequestAnswerReader) {
  struct Case {
    const char* name;
    Style style;
    const char* reply;
    int32_t code;
    bool ready;
    const char* sid;      // kept after the read
    const char* peerWan;  // kept after the read
  };
  const Case cases[] = {
      {"snake, ready", Style::kSnakeCase,
       R"({"error_code":0,"result":{"sid":"s1","is_ready":1,"dev_imp_version":4,"pub_ip":"198.51.100.7",)"
       R"("pub_port":41000,"pri_ip":"10.0.0.7","pri_port":42000,"nat_type":6}})",
       0, true, "s1", "198.51.100.7"},
      {"camel, ready", Style::kCamelCase,
       R"({"error_code":0,"result":{"sid":"s1","isReady":1,"appImpVersion":4,"pubIP":"198.51.100.7",)"
       R"("pubPort":41000,"priIP":"10.0.0.7","priPort":42000,"natType":6}})",
       0, true, "s1", "198.51.100.7"},
      {"not ready needs no address", Style::kCamelCase, R"({"error_code":0,"result":{"sid":"s2","isReady":0}})", 0,
       false, "s2", ""},
      {"isReady 1.0 counts as ready", Style::kCamelCase,
       R"({"error_code":0,"result":{"sid":"s1","isReady":1.0,"pubIP":"198.51.100.7","pubPort":41000,)"
       R"("priIP":"10.0.0.7","priPort":42000,"natType":6}})",
       0, true, "s1", "198.51.100.7"},
      {"is_ready 0.5 counts as ready", Style::kSnakeCase,
       R"({"error_code":0,"result":{"sid":"s1","is_ready":0.5,"pub_ip":"198.51.100.7","pub_port":41000,)"
       R"("pri_ip":"10.0.0.7","pri_port":42000,"nat_type":6}})",
       0, true, "s1", "198.51.100.7"},
      {"isReady as the text 1", Style::kCamelCase, R"({"error_code":0,"result":{"sid":"s3","isReady":"1"}})",
       vutil::kErrP2PNoResponse, false, "s3", ""},
      {"no error_code, complete result", Style::kSnakeCase,
       R"({"result":{"sid":"s1","is_ready":1,"pub_ip":"198.51.100.7","pub_port":41000,"pri_ip":"10.0.0.7",)"
       R"("pri_port":42000,"nat_type":6}})",
       vutil::kErrP2PReplyNotJson, false, "", ""},
      {"error_code as text", Style::kSnakeCase, R"({"error_code":"0","result":{}})", vutil::kErrP2PReplyNotJson, false,
       "", ""},
      {"not JSON", Style::kSnakeCase, "<html>", vutil::kErrP2PReplyNotJson, false, "", ""},
      {"a JSON array", Style::kSnakeCase, "[0]", vutil::kErrP2PReplyNotJson, false, "", ""},
      {"the platform's refusal", Style::kSnakeCase, R"({"error_code":-20571,"result":{"sid":"x"}})", -20571, false, "",
       ""},
      {"a positive error_code is no step code", Style::kSnakeCase,
       R"({"error_code":600203,"result":{"sid":"x","is_ready":1}})", vutil::kErrP2PReplyNotJson, false, "", ""},
      {"no result", Style::kSnakeCase, R"({"error_code":0})", vutil::kErrP2PNoResponse, false, "", ""},
      {"result not an object", Style::kSnakeCase, R"({"error_code":0,"result":"s"})", vutil::kErrP2PNoResponse, false,
       "", ""},
      {"sid a number", Style::kSnakeCase, R"({"error_code":0,"result":{"sid":5,"is_ready":1}})",
       vutil::kErrP2PNoResponse, false, "", ""},
      {"ready without the LAN port keeps the WAN address", Style::kSnakeCase,
       R"({"error_code":0,"result":{"sid":"s4","is_ready":1,"pub_ip":"198.51.100.9","pub_port":41000,)"
       R"("pri_ip":"10.0.0.7","nat_type":6}})",
       vutil::kErrP2PNoResponse, true, "s4", "198.51.100.9"},
      {"snake reader on a camel answer", Style::kSnakeCase, R"({"error_code":0,"result":{"sid":"s5","isReady":1}})",
       vutil::kErrP2PNoResponse, false, "s5", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StunProtocolVar var;
    EXPECT_EQ(readStunRequestP2PAnswer(c.style, c.reply, &var), c.code);
    EXPECT_EQ(var.isReady, c.ready);
    EXPECT_EQ(var.synPayload, c.sid);
    EXPECT_EQ(var.peerPublicIp, c.peerWan);
    if (c.code == 0 && c.ready) {
      EXPECT_EQ(var.peerPublicPort, 41000);
      EXPECT_EQ(var.peerPrivateIp, "10.0.0.7");
      EXPECT_EQ(var.peerPrivatePort, 42000);
      EXPECT_EQ(var.peerNatType, 6);
      EXPECT_EQ(var.punchLog.devNatType, 6);
    }
  }
  StunProtocolVar var;
  EXPECT_EQ(readStunRequestP2PAnswer(Style::kCamelCase,
                                     R"({"error_code":0,"result":{"sid":"a","isReady":1,)"
                                     R"("appImpVersion":5,"pubIP":"1.2.3.4","pubPort":1,)"
                                     R"("priIP":"10.0.0.1","priPort":2,"natType":1}})",
                                     &var),
            0);
  EXPECT_EQ(var.punchLog.devImpVersion, 5);
  EXPECT_EQ(readStunRequestP2PAnswer(Style::kCamelCase, "{}", nullptr), vutil::kErrP2PMissingObject);
}

TEST(StunBodiesTest, PunchReadyAnswerReader) {
  struct Case {
    Style style;
    bool exchangeCount;
    const char* reply;
    int32_t code;
    bool ready;
    int32_t peerPackets;
  };
  const Case cases[] = {
      {Style::kSnakeCase, true, R"({"error_code":0,"result":{"sid":"abc","is_ready":1,"punch_packet_num":80}})", 0,
       true, 80},
      {Style::kSnakeCase, false, R"({"error_code":0,"result":{"sid":"abc","is_ready":1,"punch_packet_num":80}})", 0,
       true, 0},
      {Style::kSnakeCase, true, R"({"error_code":0,"result":{"sid":"abc","is_ready":0,"punch_packet_num":80}})", 0,
       false, 0},
      {Style::kSnakeCase, true, R"({"error_code":0,"result":{"sid":"abc","is_ready":1}})", 0, true, 0},
      {Style::kCamelCase, true, R"({"error_code":0,"result":{"sid":"abc","isReady":1,"punchPacketNum":80}})", 0, true,
       0},
      {Style::kCamelCase, false, R"({"error_code":0,"result":{"sid":"abc"}})", vutil::kErrP2PNoResponse, false, 0},
      {Style::kSnakeCase, false, R"({"result":{"sid":"abc","is_ready":1}})", vutil::kErrP2PReplyNotJson, false, 0},
  };
  for (const Case& c : cases) {
    P2PParams params;
    params.punchPacketCount = c.exchangeCount;
    StunProtocolVar var;
    EXPECT_EQ(readStunIsPunchReadyAnswer(c.style, &params, c.reply, &var), c.code) << c.reply;
    EXPECT_EQ(var.isReady, c.ready) << c.reply;
    EXPECT_EQ(var.punchLog.peerPunchPackets, c.peerPackets) << c.reply;
  }
}

// The versions build their bodies in their own style through the punch
// base's hooks.
template <typename Version>
class Exposed : public Version {
 public:
  using Version::BuildIsP2PReady;
  using Version::BuildIsPunchReady;
  using Version::BuildRequestP2P;
  using Version::ReadRequestP2PAnswer;
  using Version::StunVar;
};

TEST(StunBodiesTest, VersionsSpeakTheirOwnStyle) {
  Generator generator;
  EXPECT_EQ(generator.CreateStunProtocol(2)->KindName(), "Stun1.0");
  EXPECT_EQ(generator.CreateStunProtocol(3)->KindName(), "Stun1.1");
  EXPECT_EQ(generator.CreateStunProtocol(4)->KindName(), "Stun2.0");

  auto params = std::make_shared<P2PParams>();
  auto server = std::make_shared<P2PServerInfo>();
  Exposed<StunVer1_0Protocol> v10;
  Exposed<StunVer1_1Protocol> v11;
  ASSERT_FALSE(v10.Init(params, nullptr, server).has_value());
  ASSERT_FALSE(v11.Init(params, nullptr, server).has_value());
  v10.StunVar()->synPayload = "abc";
  v11.StunVar()->synPayload = "abc";
  EXPECT_EQ(v10.BuildIsP2PReady(), R"({"method":"do","p2p":{"isP2pReady":{"sid":"abc"}}})");
  EXPECT_EQ(v11.BuildIsP2PReady(), R"({"method":"do","p2p":{"is_p2p_ready":{"sid":"abc"}}})");
  EXPECT_NE(v10.BuildRequestP2P().find(R"("version":"1.0")"), std::string::npos);
  EXPECT_NE(v11.BuildRequestP2P().find(R"("request_p2p":{"app_imp_version":4,)"), std::string::npos);
  EXPECT_EQ(stepValue(v11.ReadRequestP2PAnswer(R"({"error_code":0,"result":{"sid":"s","is_ready":0}})")), 0);
  EXPECT_EQ(stepValue(v10.ReadRequestP2PAnswer(R"({"error_code":0,"result":{"sid":"s","is_ready":0}})")),
            vutil::kErrP2PNoResponse);
  // A share text that is not JSON gives no body, which fails the stage.
  params->shareKind = 1;
  params->shareInfo = "nope";
  EXPECT_EQ(v10.BuildRequestP2P(), "");
}

}  // namespace
}  // namespace vnet::p2p
