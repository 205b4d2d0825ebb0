// The protocol factory: a connection kind and a protocol version code give
// a new protocol object, held by shared ownership.
//
// The Generator holds its table as data: every cell it lists names the
// protocol class for that kind and code, and gets its maker once that class
// exists. A code the table does not list, and a listed cell without a maker
// yet, give no protocol (the context answers kErrP2PMissingObject).
//
// Threads: called on the "pipeManager" thread; the table is constant.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "net/p2p/p2p_protocol_kinds.h"

namespace vnet::p2p {

// What the context asks for a protocol; tests plug in their own.
class Delegate {
 public:
  virtual ~Delegate() = default;
  virtual std::shared_ptr<RelayProtocol> CreateRelayProtocol(int32_t versionCode) = 0;
  virtual std::shared_ptr<StunProtocol> CreateStunProtocol(int32_t versionCode) = 0;
  virtual std::shared_ptr<LocalProtocol> CreateLocalProtocol(int32_t versionCode) = 0;
  virtual std::shared_ptr<MulticastProtocol> CreateMulticastProtocol(int32_t versionCode) = 0;
  virtual std::shared_ptr<PrivateProtocol> CreatePrivateProtocol(int32_t versionCode) = 0;
};

class Generator : public Delegate {
 public:
  struct Cell {
    int32_t kind;  // P2PServiceKind
    int32_t versionCode;
    const char* protocolClass;
    std::function<std::shared_ptr<P2PProtocol>()> make;  // empty until the class exists
  };

  // Every listed cell, in kind and code order.
  static const std::vector<Cell>& Table();
  // The listed cell of kind and code, or null.
  static const Cell* Find(int32_t kind, int32_t versionCode);

  std::shared_ptr<RelayProtocol> CreateRelayProtocol(int32_t versionCode) override;
  std::shared_ptr<StunProtocol> CreateStunProtocol(int32_t versionCode) override;
  std::shared_ptr<LocalProtocol> CreateLocalProtocol(int32_t versionCode) override;
  std::shared_ptr<MulticastProtocol> CreateMulticastProtocol(int32_t versionCode) override;
  std::shared_ptr<PrivateProtocol> CreatePrivateProtocol(int32_t versionCode) override;
};

}  // namespace vnet::p2p
