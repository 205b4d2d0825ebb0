/*
 * Gives the STUN protocol neutral behaviour: its steps and the HTTP check return kStepAgain, the
 * answer readers return an error, and the socket and message hooks do nothing. The state is one
 * StunProtocolVar block, handed to SetVariables on construction and fetched back through StunVar.
 * Timeouts, error mapping and stage names are passed straight to P2PProtocol.
 */
#include "net/p2p/stun_protocol.h"

#include "net/p2p/stun_client.h"

namespace vnet::p2p {

StunProtocol::StunProtocol() : StunProtocol(std::make_shared<StunProtocolVar>()) {}
StunProtocol::StunProtocol(std::shared_ptr<StunProtocolVar> var) { SetVariables(std::move(var)); }
StunProtocol::~StunProtocol() = default;

StepCode StunProtocol::StepGetAddress() { return kStepAgain; }
StepCode StunProtocol::StepGetPeerAddress() { return kStepAgain; }
StepCode StunProtocol::StepPunch() { return kStepAgain; }
std::string StunProtocol::GetPeerAddress() { return {}; }
int64_t StunProtocol::GetNextTimeout() { return P2PProtocol::GetNextTimeout(); }
void StunProtocol::MapError(int32_t code, int32_t* out, int32_t* outExtra) { P2PProtocol::MapError(code, out, outExtra); }
std::string StunProtocol::KindName() { return "Stun"; }
std::shared_ptr<P2PLogInfo> StunProtocol::GetLogInfo() { return logInfoOf(StunVar()); }
std::string StunProtocol::GetClientText() const { return {}; }
int32_t StunProtocol::PredictingCount() { return 0; }
int32_t StunProtocol::OnPunchPacket(const PunchRecvMsg& /*message*/) { return 0; }
StepCode StunProtocol::CheckHttpResponse(const vnet::gateway::HTTPResponse& /*response*/) { return kStepAgain; }
void StunProtocol::OnHttpMessage(const P2PProtocolHttpMsg& /*message*/) {}
// The body is not looked at in these three readers, so even well-formed JSON yields
// kErrP2PReplyNotJson here.
StepCode StunProtocol::ReadRequestP2PAnswer(const std::string& /*body*/) { return kErrP2PReplyNotJson; }
StepCode StunProtocol::ReadIsP2PReadyAnswer(const std::string& /*body*/) { return kErrP2PReplyNotJson; }
StepCode StunProtocol::ReadIsPunchReadyAnswer(const std::string& /*body*/) { return kErrP2PReplyNotJson; }
std::string StunProtocol::StageName(uint32_t stage) { return P2PProtocol::StageName(stage); }
// The block is fetched and cast on each call, so a block replaced through SetVariables is seen at
// once. The result is null when the block held is not a StunProtocolVar, and GetLogInfo passes it
// on unchecked.
std::shared_ptr<StunProtocolVar> StunProtocol::StunVar() const {
  return std::dynamic_pointer_cast<StunProtocolVar>(GetVariables());
}
PunchSocketFd StunProtocol::TakePunchedSocket() { return {}; }
void StunProtocol::CloseSockets() {}
void StunProtocol::ReleasePunchSockets() {}
void StunProtocol::OnError(int32_t /*code*/) {}
StepCode StunProtocol::SendPassthrough(std::shared_ptr<std::string> /*body*/) { return kStepAgain; }

}  // namespace vnet::p2p
