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

class P2PLocalService : public P2PService {
 public:
  static constexpr int64_t kDefaultConnectTimeoutMs = 10000;

  P2PLocalService(int32_t id, std::shared_ptr<LocalProtocol> protocol);

  StepCode Process() override;
  int64_t GetConnectTimeout() override { return ConnectTimeoutOr(kDefaultConnectTimeoutMs); }
  std::shared_ptr<P2PProtocol> GetProtocol() override { return protocol_; }
  int32_t GetFirstState() override { return kStateLocalGetPeerAddr; }

 protected:
  void OnConnected() override;

 private:
  std::shared_ptr<LocalProtocol> protocol_;
};

class P2PMulticastService : public P2PService {
 public:
  static constexpr int64_t kDefaultConnectTimeoutMs = 10000;

  P2PMulticastService(int32_t id, std::shared_ptr<MulticastProtocol> protocol);

  StepCode Process() override;
  int64_t GetConnectTimeout() override { return ConnectTimeoutOr(kDefaultConnectTimeoutMs); }
  std::shared_ptr<P2PProtocol> GetProtocol() override { return protocol_; }
  int32_t GetFirstState() override { return kStateMulticastConnect; }

 protected:
  void OnConnected() override;

 private:
  std::shared_ptr<MulticastProtocol> protocol_;
};

class P2PPrivateService : public P2PService {
 public:
  static constexpr int64_t kDefaultConnectTimeoutMs = 10000;

  P2PPrivateService(int32_t id, std::shared_ptr<PrivateProtocol> protocol);

  StepCode Process() override;
  int64_t GetConnectTimeout() override { return ConnectTimeoutOr(kDefaultConnectTimeoutMs); }
  std::shared_ptr<P2PProtocol> GetProtocol() override { return protocol_; }
  int32_t GetFirstState() override { return kStatePrivateConnect; }

 protected:
  void OnConnected() override;
  void ReportAdditionalInfos() override;

 private:
  std::shared_ptr<PrivateProtocol> protocol_;
};

}  // namespace vnet::p2p
