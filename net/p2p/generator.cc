/*
 * Maps a connection kind and a version code to a new protocol object through one constant table.
 * The Create methods fix the kind, and the shared helper finds the row, runs its maker and casts
 * the result to the family asked for. A pair without a row ends as a null pointer, so callers must
 * test the result.
 */
#include "net/p2p/generator.h"

#include "net/npm/p2p_records.h"
#include "net/p2p/lan/local_protocol.h"
#include "net/p2p/lan/multicast_protocol.h"
#include "net/p2p/lan/private_protocol.h"
#include "net/p2p/relay/relay_ver1_1_protocol.h"
#include "net/p2p/relay/relay_ver1_3_protocol.h"
#include "net/p2p/relay/relay_ver2_0_protocol.h"
#include "net/p2p/stun/stun_ver1_0_protocol.h"
#include "net/p2p/stun/stun_ver1_1_protocol.h"
#include "net/p2p/stun/stun_ver2_0_protocol.h"

namespace vnet::p2p {

namespace {

using vnet::npm::kP2PKindLocal;
using vnet::npm::kP2PKindMulticast;
using vnet::npm::kP2PKindPrivate;
using vnet::npm::kP2PKindRelay;
using vnet::npm::kP2PKindStun;

// Returns the base pointer, so that rows for unrelated classes fit the one maker type that Cell
// holds.
template <typename Protocol>
std::shared_ptr<P2PProtocol> makeProtocol() {
  return std::make_shared<Protocol>();
}

template <typename Family>
std::shared_ptr<Family> make(int32_t kind, int32_t versionCode) {
  const Generator::Cell* cell = Generator::Find(kind, versionCode);
  if (cell == nullptr || !cell->make) return nullptr;
  // The cast is checked at run time: a row whose class does not belong to the kind's family gives
  // null, not a pointer of the wrong type.
  return std::dynamic_pointer_cast<Family>(cell->make());
}

}  // namespace

// Built on the first call and kept until the program ends, so the cell pointers that Find hands
// out stay valid. Local codes 2 and 3 share a class, which tells them apart by the version code in
// its stream parameters.
const std::vector<Generator::Cell>& Generator::Table() {
  // Each protocol class fills its cells' makers where it is written.
  static const std::vector<Cell> table = {
      {kP2PKindRelay, 1, "RelayVer1_1Protocol", makeProtocol<RelayVer1_1Protocol>},
      {kP2PKindRelay, 2, "RelayVer1_2Protocol", makeProtocol<RelayVer1_2Protocol>},
      {kP2PKindRelay, 3, "RelayVer1_3Protocol", makeProtocol<RelayVer1_3Protocol>},
      {kP2PKindRelay, 4, "RelayVer2_0Protocol", makeProtocol<RelayVer2_0Protocol>},
      {kP2PKindStun, 2, "StunVer1_0Protocol", makeProtocol<StunVer1_0Protocol>},
      {kP2PKindStun, 3, "StunVer1_1Protocol", makeProtocol<StunVer1_1Protocol>},
      {kP2PKindStun, 4, "StunVer2_0Protocol", makeProtocol<StunVer2_0Protocol>},
      {kP2PKindLocal, 2, "LocalVer1Protocol", makeProtocol<LocalVer1Protocol>},
      {kP2PKindLocal, 3, "LocalVer1Protocol", makeProtocol<LocalVer1Protocol>},
      {kP2PKindLocal, 4, "LocalVer2Protocol", makeProtocol<LocalVer2Protocol>},
      {kP2PKindMulticast, 1, "MulticastVer1Protocol", makeProtocol<MulticastVer1Protocol>},
      {kP2PKindPrivate, 3, "PrivateVer1Protocol", makeProtocol<PrivateVer1Protocol>},
      {kP2PKindPrivate, 4, "PrivateVer2Protocol", makeProtocol<PrivateVer2Protocol>},
  };
  return table;
}

// The first match wins, so a second row with the same pair would never be reached. Example: stun
// with code 1 passes all thirteen rows and gives null.
const Generator::Cell* Generator::Find(int32_t kind, int32_t versionCode) {
  for (const Cell& cell : Table()) {
    if (cell.kind == kind && cell.versionCode == versionCode) return &cell;
  }
  return nullptr;
}

// Relay has rows for codes 1 to 4; code 5 gives null. Two calls with the same code give two
// separate objects.
std::shared_ptr<RelayProtocol> Generator::CreateRelayProtocol(int32_t versionCode) {
  return make<RelayProtocol>(kP2PKindRelay, versionCode);
}
std::shared_ptr<StunProtocol> Generator::CreateStunProtocol(int32_t versionCode) {
  return make<StunProtocol>(kP2PKindStun, versionCode);
}
std::shared_ptr<LocalProtocol> Generator::CreateLocalProtocol(int32_t versionCode) {
  return make<LocalProtocol>(kP2PKindLocal, versionCode);
}
std::shared_ptr<MulticastProtocol> Generator::CreateMulticastProtocol(int32_t versionCode) {
  return make<MulticastProtocol>(kP2PKindMulticast, versionCode);
}
std::shared_ptr<PrivateProtocol> Generator::CreatePrivateProtocol(int32_t versionCode) {
  return make<PrivateProtocol>(kP2PKindPrivate, versionCode);
}

}  // namespace vnet::p2p
