// The relay's negotiation with the platform on the manual clock, against
// the scripted platform: the three platforms' requests and readiness polls,
// -80703 waits, the single -52212 retry, refused statuses, malformed URLs
// and bodies that cannot be built, and the relay-server step of version 2.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/result_codes.h"
#include "net/p2p/relay/relay_ver2_protocol.h"
#include "net/p2p/tests/relay_fixture.h"

namespace vnet::p2p {
namespace {

using test::RelayRig;
using zeltest::RelayPlatformAnswer;

// Names port 9443 while the rig's own relay address has 8443, so a host ending in 9443 after this
// answer can only have come from the answer's url.
constexpr const char* kReady =
    R"({"error_code":0,"result":{"cookie":"c1","url":"https://relay.zelsim.test:9443/relayservice?deviceid=dev-1"}})";

// Steps until the protocol sent its n-th request and its answer is queued,
// then takes the answer.
StepCode answerRound(RelayRig& rig, size_t n, const RelayPlatformAnswer& answer) {
  EXPECT_EQ(rig.protocol->StepNotifyPeer(), StepCode(kStepAgain));
  EXPECT_TRUE(rig.WaitSent(n));
  // The answer is scripted only once the request is seen as sent, and the second step waits until
  // the answer is in the protocol's queue. Stepping earlier would find nothing to take, since the
  // answer arrives through the gateway thread.
  rig.gateway.script().Answer(answer);
  EXPECT_TRUE(rig.WaitAnswer());
  return rig.protocol->StepNotifyPeer();
}

// Four requests on platform 0: the preview request gets -80703 with session s1, the first poll
// follows with no clock movement, and polls three and four each need a further 1000 ms on the
// manual clock.
TEST(RelayNegotiation, CloudRelayWaitsPollsEverySecondAndEndsReady) {
  RelayRig rig(2, 0);
  ASSERT_TRUE(rig.Make());
  EXPECT_EQ(answerRound(rig, 1, {200, R"({"error_code":-80703,"result":{"sessionId":"s1"}})", 0}),
            StepCode(kStepAgain));
  EXPECT_EQ(rig.SentAt(0).kind, "cloud");
  EXPECT_EQ(rig.SentAt(0).path, "/wexa/relayPreview/v1/getPreviewUrl");
  EXPECT_EQ(
      rig.SentAt(0).body,
      R"({"clientType":"Surveillance","clientUUID":"uuid","devInfoId":"dev-1","resolution":0,"token":"user-token"})");
  EXPECT_EQ(rig.protocol->CurrentStage(), RelayVer1Protocol::kStageIsRelayReady);

  // The readiness request, answered "not yet": the next one a second later.
  EXPECT_EQ(answerRound(rig, 2, {200, R"({"error_code":-80703,"result":{}})", 0}), StepCode(kStepAgain));
  EXPECT_EQ(rig.SentAt(1).path, "/wexa/relay/v1/getUrlAgain");
  EXPECT_EQ(rig.SentAt(1).body, R"({"sessionId":"s1"})");
  // At 999 ms the step has nothing to do yet and the count stays at 2. The single millisecond
  // added below completes the second, so the first step inside the next round sends request 3.
  rig.clock.AdvanceMs(999);
  EXPECT_EQ(rig.protocol->StepNotifyPeer(), StepCode(kStepAgain));
  EXPECT_EQ(rig.gateway.script().SentCount(), 2u);
  rig.clock.AdvanceMs(1);
  // A readiness answer without the cookie keeps polling.
  EXPECT_EQ(answerRound(rig, 3, {200, R"({"error_code":0,"result":{"url":"https://relay.zelsim.test/x"}})", 0}),
            StepCode(kStepAgain));
  // The answer without a cookie had error code 0 and still did not end the polling, so the clock
  // has to move a full second again. Without that, round 4 would wait for a request that is not
  // yet due.
  rig.clock.AdvanceMs(1000);
  EXPECT_EQ(answerRound(rig, 4, {200, kReady, 0}), StepCode());
  EXPECT_EQ(rig.protocol->Var().host, "relay.zelsim.test:9443");
  EXPECT_EQ(rig.protocol->Var().cookie, "c1");
  EXPECT_EQ(rig.protocol->Var().relayServiceUrl, "https://relay.zelsim.test:9443/relayservice?deviceid=dev-1");
}

// The retry is remembered in the RelayStreamParams record, not in the protocol, which is why a
// second protocol given the same record has no retry left.
TEST(RelayNegotiation, RetryOnceOnMinus52212ForTheLifeOfThePipe) {
  RelayRig rig(2, 0);
  ASSERT_TRUE(rig.Make());
  EXPECT_EQ(answerRound(rig, 1, {200, R"({"error_code":-52212})", 0}), StepCode(kStepAgain));
  // Sent again at once, no clock needed; the second one fails.
  EXPECT_EQ(answerRound(rig, 2, {200, R"({"error_code":-52212})", 0}), StepCode(-52212));
  EXPECT_TRUE(rig.relay->requestRetried);

  // A later request of the same pipe fails at the first.
  auto again = std::dynamic_pointer_cast<RelayVer1Protocol>(Generator().CreateRelayProtocol(2));
  // Handing over the used record carries requestRetried = true into the new protocol. A fresh
  // record here would test a first request again.
  again->SetStreamParams(rig.relay);
  ASSERT_FALSE(again->Init(rig.params, rig.client, rig.gateway.ServerInfo("t")).has_value());
  // The helpers step and watch rig.protocol, so the new protocol must take its place. The round is
  // number 3 because the gateway script also counts the two requests of the protocol before it.
  rig.protocol = again;
  EXPECT_EQ(answerRound(rig, 3, {200, R"({"error_code":-52212})", 0}), StepCode(-52212));
}

TEST(RelayNegotiation, RefusalsOfThePlatform) {
  // code is what the step returns and reported is what MapError makes of it. The two differ only
  // for the HTTP refusal, where kErrP2PHttpStatus is reported as the status itself, 500. The last
  // member of the answer is a gateway error, 0 when the platform did reply.
  struct Case {
    const char* name;
    RelayPlatformAnswer answer;
    int32_t code;
    int32_t reported;  // MapError of the code
  };
  const Case cases[] = {
      {"status 500", {500, "", 0}, kErrP2PHttpStatus, 500},
      {"share rule", {200, R"({"error_code":-52003})", 0}, -52003, -52003},
      {"not json", {200, "<html>", 0}, kErrP2PReplyNotJson, kErrP2PReplyNotJson},
      {"url without a host",
       {200, R"({"error_code":0,"result":{"cookie":"c","url":"ftp://x"}})", 0},
       kErrP2PNoResponse,
       kErrP2PNoResponse},
      {"gateway error", {200, "", vutil::kErrServiceNotFound}, vutil::kErrServiceNotFound, vutil::kErrServiceNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A rig for each case starts the request count at zero and shares no stream record, so no case
    // inherits state from the one before it.
    RelayRig rig(2, 0);
    ASSERT_TRUE(rig.Make());
    EXPECT_EQ(answerRound(rig, 1, c.answer), StepCode(c.code));
    EXPECT_FALSE(rig.protocol->Var().ready);
    int32_t reported = 0;
    int32_t extra = 0;
    rig.protocol->MapError(c.code, &reported, &extra);
    EXPECT_EQ(reported, c.reported);
  }
}

// On platform 1 the first request goes to the path of the rig's requestUrl with an empty body. The
// poll then carries the session and token of the first answer, and the final answer replaces that
// token, t1 giving way to t2.
TEST(RelayNegotiation, VmsKeepsTheUuidInItsOwnCopyAndChecksTheVersion) {
  {
    RelayRig rig(2, 1);
    ASSERT_TRUE(rig.Make());
    EXPECT_EQ(answerRound(rig, 1, {200, R"({"error_code":-80703,"result":{"sessionId":"s1","token":"t1"}})", 0}),
              StepCode(kStepAgain));
    EXPECT_EQ(rig.SentAt(0).path, "/vms/open/webServer/v1/requestRelayUrl?dev=1");
    EXPECT_EQ(rig.SentAt(0).body, "");
    EXPECT_EQ(
        answerRound(rig, 2,
                    {200,
                     R"({"error_code":0,"result":{"relayVersion":"1.2","cookie":"c","token":"t2",)"
                     R"("url":"https://relay.zelsim.test:8443/relayservice?deviceid=dev-1","clientUUID":"vms-uuid"}})",
                     0}),
        StepCode());
    EXPECT_EQ(rig.SentAt(1).path, "/vms/open/webServer/v1/requestRelayUrlAgain");
    EXPECT_EQ(rig.SentAt(1).body, R"({"sessionId":"s1","token":"t1"})");
    EXPECT_EQ(rig.protocol->ClientInfo().terminalId, "vms-uuid");
    EXPECT_EQ(rig.client->terminalId, "uuid");  // the shared record is not the server's to change
    EXPECT_EQ(rig.protocol->Var().token, "t2");
    // Only path and query are kept here, whereas the platform 0 case keeps the complete URL.
    EXPECT_EQ(rig.protocol->Var().relayServiceUrl, "/relayservice?deviceid=dev-1");
  }
  // versionCode 3 stands for 1.3 and the answer says 1.2, so the round fails although its error
  // code is 0. The block above passes with the same text because its versionCode 2 is 1.2.
  RelayRig other(3, 1);
  ASSERT_TRUE(other.Make());
  EXPECT_EQ(
      answerRound(
          other, 1,
          {200,
           R"({"error_code":0,"result":{"relayVersion":"1.2","cookie":"c","token":"t","url":"https://h/p","clientUUID":"u"}})",
           0}),
      StepCode(vutil::kErrP2PRelayVersionMismatch));
}

TEST(RelayNegotiation, DeviceRouteOfEachVersion) {
  struct Case {
    int32_t versionCode;
    const char* requestKey;  // the body's inner object
    const char* firstAnswer;
    const char* readyBody;  // null: ready at once
    const char* secondAnswer;
  };
  // Versions 1 and 2 use camel case and take the cookie from realServerKey; version 3 uses
  // underscores and elb_cookie. Version 4 gets its sid as a bare string and needs no poll, hence
  // the null pointers.
  const Case cases[] = {
      {1, "\"requestRelay\"", R"({"error_code":0,"result":{"sid":"s1","isPrepared":0}})",
       R"({"method":"do","relay":{"isRelayPrepared":{"sid":"s1"}}})",
       R"({"error_code":0,"result":{"sid":"s1","isPrepared":1,"realServerKey":"k"}})"},
      {2, "\"requestRelay\"", R"({"error_code":0,"result":{"sid":"s1","isPrepared":0}})",
       R"({"method":"do","relay":{"isRelayPrepared":{"sid":"s1"}}})",
       R"({"error_code":0,"result":{"sid":"s1","isPrepared":1,"realServerKey":"k"}})"},
      {3, "\"request_relay\"", R"({"error_code":0,"result":{"sid":"s1","is_prepared":0}})",
       R"({"method":"do","relay":{"is_relay_prepared":{"sid":"s1"}}})",
       R"({"error_code":0,"result":{"sid":"s1","is_prepared":1,"elb_cookie":"k"}})"},
      {4, "\"request_relay\"", R"({"error_code":0,"result":"s1"})", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.versionCode);
    RelayRig rig(c.versionCode, 2);
    ASSERT_TRUE(rig.Make());
    // Without this flag a version 4 protocol would go straight on without a platform request, and
    // round 1 would have nothing to answer.
    if (auto v2 = std::dynamic_pointer_cast<RelayVer2Protocol>(rig.protocol)) {
      v2->Var2().requestRelay = true;  // as a relay-server answer that asks for it
    }
    const StepCode first = answerRound(rig, 1, {200, c.firstAnswer, 0});
    EXPECT_EQ(rig.SentAt(0).kind, "device");
    // Through the cloud to the device it names: a relay knows no LAN address.
    EXPECT_EQ(rig.SentAt(0).route, vnet::gateway::DeviceGenericConfigRequest::kRouteCloudPassthrough);
    EXPECT_EQ(rig.SentAt(0).key, rig.params->deviceId);
    EXPECT_NE(rig.SentAt(0).body.find(c.requestKey), std::string::npos) << rig.SentAt(0).body;
    if (c.readyBody == nullptr) {
      EXPECT_EQ(first, StepCode());
      continue;
    }
    EXPECT_EQ(first, StepCode(kStepAgain));
    // No clock movement precedes this round: after an answer of "not prepared" the first readiness
    // request goes out at once.
    EXPECT_EQ(answerRound(rig, 2, {200, c.secondAnswer, 0}), StepCode());
    EXPECT_EQ(rig.SentAt(1).body, c.readyBody);
    EXPECT_EQ(rig.protocol->Var().cookie, "k");
  }
}

// Init accepts the bad share text, so Make succeeds and the failure appears at the first step,
// while the body is built. The zero count shows that the step stopped before sending.
TEST(RelayNegotiation, ABodyThatCannotBeBuiltIsNeverSent) {
  for (int32_t versionCode : {2, 3, 4}) {
    SCOPED_TRACE(versionCode);
    RelayRig rig(versionCode, 2);
    rig.params->shareKind = 1;
    rig.params->shareInfo = "not json";
    ASSERT_TRUE(rig.Make());
    EXPECT_EQ(rig.protocol->StepNotifyPeer(), StepCode(kErrP2PReplyNotJson));
    EXPECT_EQ(rig.gateway.script().SentCount(), 0u);
  }
  // A quote in a 1.1 command-line value: nothing goes to the device.
  RelayRig rig(1, 2);
  // The quote would close the quoted value and leave the rest to be read as further commands, so
  // the step refuses with the same code as for unreadable share text.
  rig.params->password = "x'; reboot; '";
  rig.params->username = "admin";
  ASSERT_TRUE(rig.Make());
  EXPECT_EQ(rig.protocol->StepNotifyPeer(), StepCode(kErrP2PReplyNotJson));
  EXPECT_EQ(rig.gateway.script().SentCount(), 0u);
}

// StepGetRelayServer works in two calls like a negotiation step: the first sends and returns
// kStepAgain, the second takes the answer. After either failure requestRelay is true, so the relay
// still has to be asked for through the device.
TEST(RelayNegotiation, Version2AsksTheRelayMasterOnTheDeviceRoute) {
  struct Case {
    const char* name;
    RelayPlatformAnswer answer;
    int32_t code;
    bool requestRelay;
  };
  const Case cases[] = {
      {"no request needed",
       {200,
        R"({"error_code":0,"result":{"isRequestRelayRequired":false,"cookie":"mc","relayServer":"relay2.zelsim.test","relaysPort":9443,"relayIp":"127.0.0.2"}})",
        0},
       0,
       false},
      {"status 503", {503, "", 0}, kErrP2PHttpStatus, true},
      {"mistyped answer",
       {200, R"({"error_code":0,"result":{"isRequestRelayRequired":"no"}})", 0},
       kErrP2PNoResponse,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RelayRig rig(4, 2);
    ASSERT_TRUE(rig.Make());
    auto v2 = std::dynamic_pointer_cast<RelayVer2Protocol>(rig.protocol);
    ASSERT_NE(v2, nullptr);
    EXPECT_EQ(v2->StepGetRelayServer(), StepCode(kStepAgain));
    ASSERT_TRUE(rig.WaitSent(1));
    EXPECT_EQ(rig.LastSent().kind, "relay-server");
    // The configured address is a bare host name; the https scheme and port 443 are filled in.
    EXPECT_EQ(rig.LastSent().host, "https://relaymaster.zelsim.test");
    EXPECT_EQ(rig.LastSent().port, 443);
    EXPECT_NE(rig.LastSent().body.find(R"("type":"video")"), std::string::npos);
    rig.gateway.script().Answer(c.answer);
    ASSERT_TRUE(rig.WaitAnswer());
    EXPECT_EQ(v2->StepGetRelayServer(), c.code == 0 ? StepCode() : StepCode(c.code));
    EXPECT_EQ(v2->Var2().requestRelay, c.requestRelay);
    if (c.code != 0) continue;
    // The host is joined from two fields of the answer, relayServer and relaysPort, while relayIp
    // is written into the shared params.
    EXPECT_EQ(rig.protocol->Var().host, "relay2.zelsim.test:9443");
    EXPECT_EQ(rig.params->relayIp, "127.0.0.2");
    EXPECT_TRUE(rig.protocol->DropStreamClientPending());
    // Straight on to the stream: no platform request.
    rig.protocol->ResetStage(false);
    EXPECT_EQ(rig.protocol->StepNotifyPeer(), StepCode());
    // The one request counted is the question to the relay master itself; the negotiation step
    // added none.
    EXPECT_EQ(rig.gateway.script().SentCount(), 1u);
  }
  // Platforms 0 and 1 have no relay-server step.
  RelayRig rig(4, 0);
  ASSERT_TRUE(rig.Make());
  EXPECT_EQ(rig.protocol->StepGetRelayServer(), StepCode());
}

TEST(RelayNegotiation, InitTokensAddressesAndClientIds) {
  struct Case {
    const char* name;
    bool trustee;
    uint8_t shareKind;
    const char* shareInfo;
    const char* token;
    int32_t tokenMode;
  };
  // The three malformed share lists still initialise, but with an empty token and mode 0: the
  // protocol does not fall back to the account's own "user-token".
  const Case cases[] = {
      {"own", false, 0, "", "user-token", 0},
      {"trustee", true, 0, "", "user-token;tokenType=trusteeAppToken", 2},
      {"sharer", false, 1, R"([{"shareId":"sh1"}])", "user-token;tokenType=sharerAppToken;shareId=sh1", 1},
      {"sharer, empty array", false, 1, "[]", "", 0},
      {"sharer, not an array", false, 1, R"({"shareId":"sh1"})", "", 0},
      {"sharer, id not a text", false, 1, R"([{"shareId":1}])", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RelayRig rig(3, 0);
    rig.params->trustee = c.trustee;
    rig.params->shareKind = c.shareKind;
    rig.params->shareInfo = c.shareInfo;
    ASSERT_TRUE(rig.Make());
    EXPECT_EQ(rig.protocol->Var().token, c.token);
    EXPECT_EQ(rig.protocol->Var().tokenMode, c.tokenMode);
  }

  {
    RelayRig rig(3, 0);
    // Scheme and path are stripped and a missing port is filled in: the first address becomes
    // relay.zelsim.test:8443, the second gets :80. The second result is stored back into the
    // shared params.
    rig.relay->relayHttpsAddress = "https://relay.zelsim.test:8443/relayservice";
    rig.params->relayHttpAddress = "http://relay.zelsim.test";
    ASSERT_TRUE(rig.Make());
    EXPECT_EQ(rig.protocol->Var().host, "relay.zelsim.test:8443");
    EXPECT_EQ(rig.params->relayHttpAddress, "relay.zelsim.test:80");
    EXPECT_EQ(rig.protocol->KindName(), "Relay1.3");
    EXPECT_EQ(rig.protocol->Var().userAgent, "Client=Surveillance 2.1.0/1.3");
    // The player id is the four letters of "uuid" followed by a number, so substr(4) leaves the
    // number alone. Making a second protocol raises it by exactly one, which shows that the count
    // outlives a single protocol.
    const std::string first = rig.protocol->Var().playerId;
    ASSERT_TRUE(rig.Make());
    const std::string second = rig.protocol->Var().playerId;
    ASSERT_EQ(first.rfind("uuid", 0), 0u);
    EXPECT_EQ(std::stoull(second.substr(4)), std::stoull(first.substr(4)) + 1);
    auto bare = std::dynamic_pointer_cast<RelayVer1Protocol>(Generator().CreateRelayProtocol(1));
    EXPECT_EQ(bare->Init(nullptr, rig.client, rig.gateway.ServerInfo("t")), StepCode(kErrP2PMissingObject));
  }
  // Version 1.2 sends the bare client text.
  {
    RelayRig v12(2, 0);
    ASSERT_TRUE(v12.Make());
    EXPECT_EQ(v12.protocol->Var().userAgent, "Surveillance 2.1.0");
  }
  // A host longer than DNS allows is refused before anything is sent there.
  RelayRig tooLong(2, 0);
  // DNS allows about 253 characters in a name and this one has 300, so Init returns an error and
  // Make gives false.
  tooLong.relay->relayHttpsAddress = std::string(300, 'a') + ":443";
  EXPECT_FALSE(tooLong.Make());
}

}  // namespace
}  // namespace vnet::p2p
