#include "net/aio/udt_peer_silent.h"

#include <udt/core.h>
#include <udt/udt.h>

#include "foundation/clock.h"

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
struct ExpiryCount {
  using type = int CUDT::*;
  friend type memberOf(ExpiryCount);
};

template struct MemberAccess<LastResponseTime, &CUDT::m_ullLastRspTime>;
template struct MemberAccess<ExpiryCount, &CUDT::m_iEXPCount>;

// getUDTHandle answers null for a socket UDT no longer serves. A socket it
// still knows is freed by UDT's collector only a second after it stops
// serving it, so the object outlives these reads.
bool readStamp(int udtSocket, uint64_t* stamp, int* expiryCount) {
  if (udtSocket < 0) return false;
  CUDT* udt = CUDT::getUDTHandle(udtSocket);
  if (udt == nullptr) return false;
  // Stamp first, then the count: a timer's stamp is then always seen with
  // the count it raised before writing it.
  *stamp = udt->*memberOf(LastResponseTime{});
  std::atomic_thread_fence(std::memory_order_seq_cst);
  *expiryCount = *static_cast<volatile int*>(&(udt->*memberOf(ExpiryCount{})));
  return true;
}

}  // namespace

UdtPeerTracker::PollResult UdtPeerTracker::Poll(int udtSocket) {
  uint64_t stamp = 0;
  int count = 0;
  if (!readStamp(udtSocket, &stamp, &count)) return kUnknownSocket;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  // A send under way may have moved the stamp: judge at the next poll.
  if (sendsInFlight_.load() > 0) return kNothingNew;
  if (stamp == lastStamp_) return kNothingNew;
  lastStamp_ = stamp;
  if (count != 1 || stamp == ownStamp_.load()) return kNothingNew;
  return kArrived;
}

void UdtPeerTracker::BeginSend(int udtSocket) {
  sendsInFlight_.fetch_add(1);
  uint64_t stamp = 0;
  int count = 0;
  if (readStamp(udtSocket, &stamp, &count)) stampBeforeSend_.store(stamp);
}

void UdtPeerTracker::EndSend(int udtSocket) {
  uint64_t stamp = 0;
  int count = 0;
  // Only a stamp the send moved is ours; one it left alone may be an
  // arrival the poll has not seen yet.
  if (readStamp(udtSocket, &stamp, &count) && stamp != stampBeforeSend_.load()) ownStamp_.store(stamp);
  sendsInFlight_.fetch_sub(1);
}

bool udtSocketKnown(int udtSocket) { return udtSocket >= 0 && CUDT::getUDTHandle(udtSocket) != nullptr; }

bool udtPeerSilent(int64_t lastHeardMs, int64_t ms) { return vutil::steadyClockMs() - lastHeardMs > ms; }

}  // namespace vnet::aio
