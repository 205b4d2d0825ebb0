// The protocol base on the manual clock: its Wait stage, the answers it
// takes or drops, the status it keeps, its token modes and what it does
// without shared ownership.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "net/p2p/p2p_protocol.h"
#include "tests/support/test_support.h"

namespace vnet::p2p {
namespace {

// Drives the protocol base through a minimal subclass that opens its stage changes to the tests
// and counts the answers it handles. Answers are queued by hand and taken by the next Step, so a
// test sets a stage, queues an answer or moves the manual clock, steps, and then reads the stage,
// the returned code and the next time-out. An empty StepCode and one holding 0 are different
// results.
class ProbeProtocol : public P2PProtocol {
 public:
  using P2PProtocol::ChangeStage;
  using P2PProtocol::WaitStage;

  vutil::Result<int32_t> Send(const uint8_t*, int32_t length) override { return vutil::Result<int32_t>::Ok(length); }
  void SetReadTimeout(int64_t) override {}
  void UpdateLifeTime() override {}
  void GetResponseHeaders(P2PHeaderMap&) override {}
  StepCode StepConnecting() override { return Step(0); }
  StepCode StepConnected() override { return std::nullopt; }
  StepCode StepStopping() override { return std::nullopt; }
  void SetReceiveBuffer(std::shared_ptr<vutil::container::SystemBuffer>) override {}
  std::string KindName() override { return "Probe"; }
  std::shared_ptr<P2PLogInfo> GetLogInfo() override { return logInfo; }

  // An answer as the gateway's completion would queue it.
  void Answer(int32_t error, int32_t status, int32_t extra = 0) {
    auto message = std::make_shared<P2PProtocolHttpMsg>();
    message->errorCode = error;
    // Status 0 leaves the response null, which is how a test plays an answer without any HTTP
    // response.
    if (status != 0) {
      message->response =
          std::make_shared<vnet::gateway::HTTPResponse>(std::make_pair(status, extra), vnet::gateway::HeaderMap{});
    }
    message->body = std::make_shared<std::string>("{}");
    // This only queues the message; the effects show after the following Step.
    DeliverResponse(std::move(message));
  }

  std::shared_ptr<P2PLogInfo> logInfo = std::make_shared<P2PLogInfo>();
  int handled = 0;

 protected:
  StepCode CheckHttpResponse(const vnet::gateway::HTTPResponse& response) override {
    // A refused status ends in Error with this code; MapError later turns the code back into the
    // HTTP status.
    return response.statusCode == 200 ? StepCode(0) : StepCode(kErrP2PHttpStatus);
  }
  void OnHttpMessage(const P2PProtocolHttpMsg&) override { ++handled; }
};

// Two different targets let a test tell a repeated wait from a new one.
constexpr uint32_t kStageA = 105;
constexpr uint32_t kStageB = 106;

class ProtocolTest : public ::testing::Test {
 protected:
  vutil::ManualClock clock_;
  // The declaration order matters: the clock exists before the override refers to it, and
  // protocol_ is built with the override in place. Destruction runs the other way round.
  vutil::ScopedClockOverride override_{clock_};
  std::shared_ptr<ProbeProtocol> protocol_ = std::make_shared<ProbeProtocol>();
};

// Both cases ask for 1000 ms at time 0, ask again at 600 and step at 1000. With the same target
// the first start counts, so the wait is over and the stage is kStageA. With another target the
// wait restarts at 600 and would end at 1600, so the protocol is still waiting.
TEST_F(ProtocolTest, WaitKeepsItsClockForTheSameTargetAndRestartsForAnother) {
  struct Case {
    const char* name;
    uint32_t secondTarget;
    uint32_t stageAt1000;
  };
  const Case cases[] = {
      {"same target", kStageA, kStageA},
      {"other target", kStageB, P2PProtocol::kStageWait},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto protocol = std::make_shared<ProbeProtocol>();
    protocol->ChangeStage(P2PProtocol::kStageCustom);
    protocol->WaitStage(kStageA, 1000, true);
    clock_.AdvanceMs(600);
    protocol->WaitStage(c.secondTarget, 1000, true);
    clock_.AdvanceMs(400);
    protocol->Step(0);
    EXPECT_EQ(protocol->Stage(), c.stageAt1000);
    // While waiting, CurrentStage names the stage the wait was entered from, not Wait itself.
    EXPECT_EQ(protocol->CurrentStage(),
              c.stageAt1000 == P2PProtocol::kStageWait ? P2PProtocol::kStageCustom : c.stageAt1000);
  }
}

TEST_F(ProtocolTest, WaitExpiringInErrorChangesNothingButEndsTheWait) {
  protocol_->ChangeStage(P2PProtocol::kStageCustom);
  protocol_->WaitStage(kStageA, 100, true);
  EXPECT_EQ(protocol_->GetNextTimeout(), 100);
  protocol_->Answer(-600000, 0);
  protocol_->Step(0);  // the gateway error: Error
  ASSERT_EQ(protocol_->Stage(), P2PProtocol::kStageError);
  // The wait's 100 ms run out only now, after the error. If the old deadline still counted, this
  // step would carry the failed protocol on to kStageA; instead it returns the same error again
  // and no deadline is left.
  clock_.AdvanceMs(100);
  EXPECT_EQ(protocol_->Step(0), StepCode(-600000));
  EXPECT_EQ(protocol_->Stage(), P2PProtocol::kStageError);
  EXPECT_EQ(protocol_->GetNextTimeout(), P2PProtocol::kNoDeadline);
  // Asking for a wait in Error does nothing.
  protocol_->WaitStage(kStageA, 10, true);
  EXPECT_EQ(protocol_->Stage(), P2PProtocol::kStageError);
}

TEST_F(ProtocolTest, AQueuedMessageMakesTheProtocolDueEvenInWait) {
  protocol_->ChangeStage(P2PProtocol::kStageCustom);
  protocol_->WaitStage(kStageA, 5000, false);
  clock_.AdvanceMs(1000);
  // 1000 of the 5000 ms have passed, so 4000 remain. The message posted next brings this to 0, or
  // it would lie in the queue until the wait ended.
  EXPECT_EQ(protocol_->GetNextTimeout(), 4000);
  protocol_->PostMsg(vutil::container::makeCallbackMessage());
  EXPECT_EQ(protocol_->GetNextTimeout(), 0);
  EXPECT_EQ(protocol_->Step(0), StepCode(kStepAgain));
  EXPECT_EQ(protocol_->QueuedMessages(), 0);
}

// A waiting protocol is judged by the stage it waits in front of, so waiting from Finish still
// drops the answer. Idle is the exception: plain Idle drops it, but waiting from Idle takes it.
TEST_F(ProtocolTest, AnswersAreTakenOnlyInALiveStage) {
  struct Case {
    const char* name;
    uint32_t stage;
    bool inWait;  // the answer finds the protocol waiting in front of stage
    int handled;
  };
  const Case cases[] = {
      {"idle", P2PProtocol::kStageIdle, false, 0},
      {"finish", P2PProtocol::kStageFinish, false, 0},
      {"error", P2PProtocol::kStageError, false, 0},
      {"custom", kStageA, false, 1},
      {"waiting in a custom stage", kStageA, true, 1},
      {"waiting from idle", P2PProtocol::kStageIdle, true, 1},
      {"waiting from finish", P2PProtocol::kStageFinish, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zeltest::LogCapture log;
    auto protocol = std::make_shared<ProbeProtocol>();
    // A new protocol is already idle, so that case needs no change.
    if (c.stage != P2PProtocol::kStageIdle) protocol->ChangeStage(c.stage);
    if (c.inWait) protocol->ChangeStage(P2PProtocol::kStageWait);
    protocol->Answer(0, 200);
    protocol->Step(0);
    EXPECT_EQ(protocol->handled, c.handled);
    // A dropped answer leaves exactly one log line, and a handled one leaves none.
    EXPECT_EQ(log.Count("no need to handle msg"), c.handled == 0 ? 1 : 0);
  }
}

TEST_F(ProtocolTest, FailedAnswersEndInErrorAndTheFirstStatusIsKept) {
  struct Case {
    const char* name;
    int32_t error;
    int32_t status;
    int32_t code;
  };
  // The gateway's own error passes through unchanged; a missing response and a refused status each
  // get a code of the protocol layer.
  const Case cases[] = {
      {"gateway error", vutil::kErrServiceNotFound, 0, vutil::kErrServiceNotFound},
      {"no response", 0, 0, kErrP2PNoResponse},
      {"refused status", 0, 503, kErrP2PHttpStatus},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto protocol = std::make_shared<ProbeProtocol>();
    protocol->ChangeStage(kStageA);
    protocol->Answer(c.error, c.status, 7);
    EXPECT_EQ(protocol->Step(0), StepCode(c.code));
    EXPECT_EQ(protocol->Stage(), P2PProtocol::kStageError);
  }
  // A retry whose answer is refused again reports the first status.
  protocol_->ChangeStage(kStageA);
  protocol_->Answer(0, 500, 1);
  protocol_->Step(0);
  // ChangeStage can leave Error, unlike WaitStage, which is how a retry starts over on the same
  // protocol.
  protocol_->ChangeStage(kStageA);
  protocol_->Answer(0, 404, 2);
  protocol_->Step(0);
  int32_t out = 0;
  int32_t extra = -1;
  // The two outputs come from different answers: the status is the first one's, 500, while the
  // extra word is the latest one's, 2.
  protocol_->MapError(kErrP2PHttpStatus, &out, &extra);
  EXPECT_EQ(out, 500);
  EXPECT_EQ(extra, 2);
  // Other codes pass through and leave the extra word alone.
  protocol_->MapError(-600777, &out, &extra);
  EXPECT_EQ(out, -600777);
  EXPECT_EQ(extra, 2);
}

TEST_F(ProtocolTest, InitChoosesTheTokenModeAndDescribesTheClient) {
  struct Case {
    bool trustee;
    uint8_t shareKind;
    int32_t tokenMode;
  };
  // Being a trustee outranks the share kind: the first two rows share kind 1, yet give modes 2 and
  // 1.
  const Case cases[] = {{true, 1, 2}, {false, 1, 1}, {false, 0, 0}};
  for (const Case& c : cases) {
    auto protocol = std::make_shared<ProbeProtocol>();
    auto params = std::make_shared<P2PParams>();
    params->trustee = c.trustee;
    params->shareKind = c.shareKind;
    auto client = std::make_shared<P2PClientInfo>();
    client->appId = "Surveillance";
    client->hostVersion = "2.1.0";
    protocol->Init(params, client, std::make_shared<P2PServerInfo>());
    EXPECT_EQ(protocol->GetVariables()->tokenMode, c.tokenMode);
    EXPECT_EQ(protocol->GetVariables()->clientDescription, "Surveillance 2.1.0");
  }
}

TEST_F(ProtocolTest, StepEntersTheFirstStageAndAnswersByStage) {
  EXPECT_EQ(protocol_->Step(kStageA), StepCode(kStepAgain));
  EXPECT_EQ(protocol_->Stage(), kStageA);
  EXPECT_EQ(protocol_->logInfo->currentStage, static_cast<int32_t>(kStageA));
  protocol_->ChangeStage(P2PProtocol::kStageFinish);
  // Step's argument is only the stage to enter from Idle; a finished protocol does not start again
  // and returns an empty code.
  EXPECT_EQ(protocol_->Step(kStageA), StepCode());
  protocol_->ResetStage(false);
  EXPECT_EQ(protocol_->Stage(), P2PProtocol::kStageIdle);
}

TEST_F(ProtocolTest, WithoutSharedOwnershipOrGatewayARequestFailsWithoutThrowing) {
  // No shared_ptr owns an object on the stack, so shared_from_this on it would throw
  // std::bad_weak_ptr. The caller must get an error code instead, with the protocol in Error and
  // the code kept.
  ProbeProtocol onStack;
  onStack.Init(std::make_shared<P2PParams>(), std::make_shared<P2PClientInfo>(), std::make_shared<P2PServerInfo>());
  EXPECT_EQ(onStack.SendCloudRequest(std::make_shared<std::string>("{}"), "/x"), kErrP2PMissingObject);
  EXPECT_EQ(onStack.Stage(), P2PProtocol::kStageError);
  EXPECT_EQ(onStack.ErrorCode(), kErrP2PMissingObject);
  // Shared, but no gateway in the server information.
  protocol_->Init(std::make_shared<P2PParams>(), std::make_shared<P2PClientInfo>(), std::make_shared<P2PServerInfo>());
  EXPECT_EQ(protocol_->PostHttpMsg(std::make_shared<std::string>("{}")), kErrP2PMissingObject);
  EXPECT_EQ(protocol_->Stage(), P2PProtocol::kStageError);
}

// Types 0 to 3 have paths of their own; values outside that range, here 4 and -1, fall back to the
// path of type 0.
TEST(RelayApiPathTest, EachRequestTypeHasItsPath) {
  EXPECT_STREQ(getRelayApiPath(0), "/wexa/relayPreview/v1/getPreviewUrl");
  EXPECT_STREQ(getRelayApiPath(1), "/wexa/relayPlayback/v1/getPlaybackUrl");
  EXPECT_STREQ(getRelayApiPath(2), "/wexa/relayPreview/v1/getBidirectionStreamUrl");
  EXPECT_STREQ(getRelayApiPath(3), "/wexa/relayPlayback/v1/getDownloadUrl");
  EXPECT_STREQ(getRelayApiPath(4), "/wexa/relayPreview/v1/getPreviewUrl");
  EXPECT_STREQ(getRelayApiPath(-1), "/wexa/relayPreview/v1/getPreviewUrl");
}

}  // namespace
}  // namespace vnet::p2p
