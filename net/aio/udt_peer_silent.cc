#include "net/aio/udt_peer_silent.h"

#include <udt/core.h>
#include <udt/udt.h>

namespace vnet::aio {

namespace {

// The standard access rule for private members: an explicit instantiation
// may name a private member, and the friend function it defines hands the
// member pointer out.
template <typename Tag, typename Tag::type kMember>
struct MemberAccess {
  friend typename Tag::type memberOf(Tag) { return kMember; }
};

struct LastResponseTime {
  using type = volatile uint64_t CUDT::*;
  friend type memberOf(LastResponseTime);
};

template struct MemberAccess<LastResponseTime, &CUDT::m_ullLastRspTime>;

}  // namespace

int64_t udtPeerPacketAgeMs(int udtSocket) {
  if (udtSocket < 0) return -1;
  // getUDTHandle answers null for a socket UDT no longer serves. A socket it
  // still knows is freed by UDT's collector only a second after it stops
  // serving it, so the object outlives this read.
  CUDT* udt = CUDT::getUDTHandle(udtSocket);
  if (udt == nullptr) return -1;
  uint64_t last = udt->*memberOf(LastResponseTime{});
  uint64_t now = 0;
  CTimer::rdtsc(now);
  uint64_t frequency = CTimer::getCPUFrequency();
  if (frequency == 0) frequency = 1;
  if (now <= last) return 0;
  return static_cast<int64_t>((now - last) / frequency / 1000);
}

bool udtPeerSilent(int udtSocket, int64_t ms) {
  int64_t age = udtPeerPacketAgeMs(udtSocket);
  if (age < 0) return false;
  return age > ms;
}

}  // namespace vnet::aio
