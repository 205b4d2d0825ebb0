// QUICClient: one reliable, ordered byte stream to a peer over a UDP socket,
// with the QUIC draft-18 engine of net/quic (the system's own cipher suite
// and key exchange; see net/quic/cipher_suite.h for what that protects).
// Usually the socket is a punched one (AttachSocket); the client then
// connects over that very socket.
//
// Pacing: a socket event runs when the socket is readable and at least
// every 10 ms; each run sends what is due (up to 16 datagrams), reads one
// datagram, and delivers stream bytes. A 1-byte 0x00 datagram goes out
// after 1000 ms without sending and is the peer's keepalive when received;
// nothing received for 20000 ms fails with kErrConnectionLost. Read time-out
// (readTimeoutMs, 5000 by default, below 1: none): restarted by each
// delivery and each keepalive; it fails with kErrPeerSilent when no datagram
// came for that long, else kErrTimedOut. connectTimeoutMs has no effect.
//
// Bytes the user does not consume stay and are offered again, with newer
// ones; a receive ring that stays full fails with kErrDataUnconsumed after
// remainedLimitMs (5000).
//
// Back-pressure: at most kQuicEgressCapBytes (4 MiB) wait unacknowledged;
// Send returns the count it took, or kErrBufferFull when none fits, and
// onWritable runs once the stream has room again.
//
// Peer check: only datagrams from the address given to Connect are taken;
// others are dropped and counted (ForeignDatagramsDropped).
//
// Sockets: AttachSocket adopts a UDP socket, used as it is (not bound or
// reconfigured); DetachSocket stops the events and gives it back unclosed
// (kErrNoSocket when the client holds none); Close closes what the client
// still holds. IPv4 only.
//
// Threads: every operation may be called from any thread; all but
// DetachSocket take the instance mutex. Callbacks run on the runner thread,
// and none runs once Close has returned. DetachSocket waits for a running
// event callback, so never call it while holding the instance mutex.
#pragma once

#include <memory>
#include <string>

#include "foundation/result.h"
#include "net/aio/instance.h"
#include "net/aio/runner_pool.h"

namespace vnet::aio {

class QUICClient : public Client {
 public:
  static std::shared_ptr<QUICClient> Create(const RunnerSpec& runnerSpec = makeStreamRunnerSpec());
  ~QUICClient() override;

  // host: an IPv4 literal; port 0..65535, else kErrBindFailed. Success means
  // the handshake started: onConnected or onError follow. kErrNotConnected
  // without context, kErrConnectSetup when the engine cannot start.
  int Connect(const std::string& host, int port) override;
  // kErrNotConnected before onConnected; see Back-pressure above.
  vutil::Result<int> Send(const char* data, int length) override;
  int Close() override;
  void SetReadTimeout(int64_t ms) override;
  int SetRemainedReadTiming(int64_t ms) override;
  int SetReadHighWatermark(int bytes) override;

  // kErrNotConnected without context (closed).
  int AttachSocket(int socket);
  vutil::Result<int> DetachSocket();
  // Datagrams from other addresses than the peer's, dropped.
  uint64_t ForeignDatagramsDropped();

 private:
  QUICClient() = default;
};

}  // namespace vnet::aio
