// The protocol families the five P2P service kinds drive: what a service
// calls of its protocol beyond the P2PProtocol base. The versioned
// protocols of each family derive from these; each step answers a step
// code (p2p_errors.h). Same threads and ownership as P2PProtocol.
#pragma once

#include <cstdint>
#include <string>

#include "net/p2p/p2p_protocol.h"
// StunProtocolVar and RelayProtocolVar, one definition each.
#include "net/p2p/signalling/signalling.h"
// The hole-punching family lives with its punch machinery.
#include "net/p2p/stun/stun_protocol.h"

namespace vnet::p2p {

class UPnPManager;

class RelayProtocol : public P2PProtocol {
 public:
  virtual StepCode StepGetRelayServer() = 0;
  virtual StepCode StepNotifyPeer() = 0;
  // Keeps a pre-connected relay alive until the stream is ordered;
  // kStepRestart starts over from the relay server.
  virtual StepCode StepPreRelay() = 0;
  virtual bool IsLifetimeRequestPending() = 0;
  virtual void DeferStreamOrder() = 0;
  virtual void LeavePreRelay(bool connected) = 0;
  virtual bool StreamsAtConnect() = 0;
  // The params' pre-relay flag is set and the stream is not ordered yet.
  virtual bool IsPreRelay() = 0;
};

class LocalProtocol : public P2PProtocol {
 public:
  virtual StepCode StepConnect() = 0;
};

class MulticastProtocol : public P2PProtocol {
 public:
  virtual StepCode StepConnect() = 0;
};

class PrivateProtocol : public P2PProtocol {
 public:
  virtual StepCode StepConnect() = 0;
};

}  // namespace vnet::p2p
