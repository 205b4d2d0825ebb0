// The five P2P service kinds, one per connection kind. Each holds its
// protocol family, starts in a state of its own and runs that state's steps
// after the base step. Same threads as P2PService.
//
// Paths to success: relay 8 -> 9 -> 4 -> 3 (or -> 10 in pre-relay mode,
// then 10 -> 3 once the pipe's user writes); STUN 5 -> 6 -> 7 -> 4 -> 3
// (-> 12 -> 3 for the stream header); LAN 11 -> 4 -> 3; multicast
// 13 -> 4 -> 3; private server 14 -> 4 -> 3.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "net/p2p/p2p_protocol_kinds.h"
#include "net/p2p/p2p_service.h"

namespace vnet::p2p {

class P2PRelayService : public P2PService {
 public:
  static constexpr int64_t kDefaultConnectTimeoutMs = 10000;

  P2PRelayService(int32_t id, std::shared_ptr<RelayProtocol> protocol);

  StepCode Process() override;
  void UpdateLifeTime() override;
  int64_t GetConnectTimeout() override { return ConnectTimeoutOr(kDefaultConnectTimeoutMs); }
  std::shared_ptr<P2PProtocol> GetProtocol() override { return protocol_; }
  int32_t GetFirstState() override { return kStateRelayGetRelayServer; }

 protected:
  void OnError(int32_t code, bool afterConnected) override;
  void OnConnected() override;
  bool IsConnected() override;
  bool IsConnecting() override;
  int32_t GetConnectedState() override;
  bool ReadyToSend() override;

 private:
  bool PreRelayFlag() const { return params_ && params_->preConnect; }

  std::shared_ptr<RelayProtocol> protocol_;
  bool reported_ = false;
};

class P2PStunService : public P2PService {
 public:
  static constexpr int64_t kDefaultConnectTimeoutMs = 30000;

  P2PStunService(int32_t id, std::shared_ptr<StunProtocol> protocol);

  StepCode Process() override;
  std::string GetPeerAddress() override { return protocol_->GetPeerAddress(); }
  int64_t GetConnectTimeout() override { return ConnectTimeoutOr(kDefaultConnectTimeoutMs); }
  std::shared_ptr<P2PProtocol> GetProtocol() override { return protocol_; }
  int32_t GetFirstState() override { return kStateStunGetAddr; }
  const std::shared_ptr<StunProtocol>& Protocol() const { return protocol_; }

 protected:
  void OnConnected() override;
  bool IsConnected() override;
  bool IsConnecting() override;
  bool ReadyToSend() override;

 private:
  std::shared_ptr<StunProtocol> protocol_;
};

// The kinds that connect in one step of their protocol (LAN, multicast,
// private server) differ only in that protocol's family, their kind, their
// first state, whether the receive buffer is laid out as they connect, and
// what they do once connected (each kind's OnConnected, in the .cc).
template <typename Protocol, int32_t KindCode, int32_t FirstState, bool BuffersAtConnect>
class P2POneStepService : public P2PService {
 public:
  static constexpr int64_t kDefaultConnectTimeoutMs = 10000;

  P2POneStepService(int32_t id, std::shared_ptr<Protocol> protocol)
      : P2PService(KindCode, id, FirstState), protocol_(std::move(protocol)) {}

  StepCode Process() override {
    if (StepCode base = P2PService::Process()) return base;
    if (State() == FirstState && HandleStepResult(protocol_->StepConnect(), kStateConnecting) && BuffersAtConnect) {
      PrepareReceiveBuffer(true);
    }
    return std::nullopt;
  }
  int64_t GetConnectTimeout() override { return ConnectTimeoutOr(kDefaultConnectTimeoutMs); }
  std::shared_ptr<P2PProtocol> GetProtocol() override { return protocol_; }
  int32_t GetFirstState() override { return FirstState; }

 protected:
  void OnConnected() override;
  void ReportAdditionalInfos() override { P2PService::ReportAdditionalInfos(); }

 private:
  std::shared_ptr<Protocol> protocol_;
};

using P2PLocalService = P2POneStepService<LocalProtocol, vnet::npm::kP2PKindLocal, kStateLocalGetPeerAddr, true>;
using P2PMulticastService =
    P2POneStepService<MulticastProtocol, vnet::npm::kP2PKindMulticast, kStateMulticastConnect, false>;
using P2PPrivateService = P2POneStepService<PrivateProtocol, vnet::npm::kP2PKindPrivate, kStatePrivateConnect, true>;

template <>
void P2PLocalService::OnConnected();
template <>
void P2PMulticastService::OnConnected();
template <>
void P2PPrivateService::OnConnected();
// The private server's answer headers and its channel or stream address.
template <>
void P2PPrivateService::ReportAdditionalInfos();

}  // namespace vnet::p2p
