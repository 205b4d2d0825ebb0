// udtPeerSilent: whether a UDT connection has heard nothing at all from its
// peer for a while.
//
// UDT's public counters (perfmon) count data packets only, so a peer that is
// alive but has nothing to send looks exactly like a vanished one through
// them. UDT itself stamps every packet it receives from the peer, its
// keep-alives included; this reads that stamp. The stamp is private to UDT,
// so the network layer links the static UDT archive (one UDT state in the
// process) and reaches the field through the explicit-instantiation access
// rule of C++, without patching UDT.
//
// Threads: callable from any thread, on any UDT socket number.
#pragma once

#include <cstdint>

namespace vnet::aio {

// Milliseconds since the last packet of any kind from the peer of
// udtSocket; -1 when UDT does not know the socket (never started, closed or
// already collected).
int64_t udtPeerPacketAgeMs(int udtSocket);

// True when the last packet from the peer is more than ms milliseconds old.
// A socket UDT does not know is answered "not silent": its failure is found
// by the state poll, and a query never fails.
bool udtPeerSilent(int udtSocket, int64_t ms);

}  // namespace vnet::aio
