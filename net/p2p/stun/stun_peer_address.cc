// The second phase: the peer's addresses, asked of the signalling service
// and of the device, and the answers to those requests.
#include "net/p2p/stun/stun_protocol.h"

#include <utility>

#include "foundation/log.h"

namespace vnet::p2p {

namespace {

constexpr const char* kTag = "p2p";

}  // namespace

StepCode StunProtocol::StepGetPeerAddress() {
  return RunPhase(kStageRequestPeerAddress, &StunProtocol::StepPeerStages);
}

void StunProtocol::StepPeerStages() {
  const uint32_t stage = Stage();
  if (stage != kStageRequestPeerAddress && stage != kStageIsReadyPeerAddress) return;
  std::string body = stage == kStageRequestPeerAddress ? BuildRequestP2P() : BuildIsP2PReady();
  if (body.empty()) {
    Fail(kErrP2PReplyNotJson);
    return;
  }
  const StepCode sent = PostHttpMsg(std::make_shared<std::string>(std::move(body)));
  if (sent && Stage() != kStageError) Fail(*sent);
}

StepCode StunProtocol::SendPassthrough(std::shared_ptr<std::string> body) {
  const StepCode sent = PostHttpMsg(std::move(body));
  if (sent && Stage() != kStageError) Fail(*sent);
  return sent;
}

StepCode StunProtocol::CheckHttpResponse(const vnet::gateway::HTTPResponse& response) {
  const uint32_t stage = Stage();
  if (stage == kStageRequestPeerAddress || stage == kStageIsReadyPeerAddress || stage == kStagePunchPassthrough) {
    ClearWait();
    if (response.statusCode != 200) {
      vutil::logPrint(vutil::kLogError, kTag, "Pipe[%d]Protocol[%p] got %d when getPeerAddr\n", Pid(),
                      static_cast<void*>(this), response.statusCode);
      return kErrP2PHttpStatus;
    }
    return std::nullopt;
  }
  if (stage == kStagePunchConnecting) {
    vutil::logPrint(vutil::kLogDebug, kTag, "Pipe[%d]Protocol[%p] [StunPunch]receive a http packet, punch role is:%d\n",
                    Pid(), static_cast<void*>(this), role_);
    return (role_ == kRoleThrough || role_ == kRoleDrilling) ? StepCode(kStepExit) : StepCode(kStepAgain);
  }
  return kStepAgain;
}

void StunProtocol::OnHttpMessage(const P2PProtocolHttpMsg& message) {
  auto var = StunVar();
  if (!var) return;
  const std::string body = message.body ? *message.body : std::string();
  const uint32_t stage = Stage();
  if (stage == kStageRequestPeerAddress || stage == kStageIsReadyPeerAddress) {
    var->isReady = false;
    const StepCode read = stage == kStageRequestPeerAddress ? ReadRequestP2PAnswer(body) : ReadIsP2PReadyAnswer(body);
    if (stepValue(read) != 0) {
      Fail(stepValue(read));
    } else if (var->isReady) {
      ChangeStage(kStageFinish);
    } else if (stage == kStageRequestPeerAddress) {
      ChangeStage(kStageIsReadyPeerAddress);
    } else {
      WaitStage(kStageIsReadyPeerAddress, kPunchPassMs, true);
    }
    return;
  }
  if (stage != kStagePunchPassthrough) return;
  var->isReady = false;
  const StepCode read = ReadIsPunchReadyAnswer(body);
  if (stepValue(read) != 0) {
    Fail(stepValue(read));
    return;
  }
  if (!var->isReady) {
    vutil::logPrint(vutil::kLogDebug, kTag,
                    "Pipe[%d]Protocol[%p] [StunPunch]receive stun punch passthrough package,but is not ready\n", Pid(),
                    static_cast<void*>(this));
    WaitStage(kStagePunchPassthrough, kPunchPassMs, false);
    return;
  }
  if (role_ == kRoleDrilling) {
    passthroughReady_ = 1;
    vutil::logPrint(vutil::kLogDebug, kTag,
                    "Pipe[%d]Protocol[%p] [StunPunch]receive stun punch passthrough package, the role is drilling, "
                    "change to send low ttl\n",
                    Pid(), static_cast<void*>(this));
    ChangeStage(kStagePunchLowTtl);
  } else if (role_ == kRoleThrough) {
    vutil::logPrint(vutil::kLogDebug, kTag,
                    "Pipe[%d]Protocol[%p] [StunPunch]receive stun punch passthrough package, the role is passthrough, "
                    "change to send high ttl\n",
                    Pid(), static_cast<void*>(this));
    ChangeStage(kStagePunchHighTtl);
  } else if (role_ == kRoleOriginPassthrough) {
    passthroughReady_ = 1;
    vutil::logPrint(vutil::kLogDebug, kTag,
                    "Pipe[%d]Protocol[%p] [StunPunch]receive stun punch passthrough package, the role is origin but "
                    "passthrough, change to send high ttl\n",
                    Pid(), static_cast<void*>(this));
    ChangeStage(kStagePunchHighTtl);
  }
}

}  // namespace vnet::p2p
