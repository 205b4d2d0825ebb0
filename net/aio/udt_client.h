// UDTClient: a reliable byte stream to one peer over UDT 4, usually over the
// UDP socket of a hole punch (UDPClient::DetachSocket). Both sides connect at
// the same time in UDT's rendezvous mode; nobody listens.
//
// The transport runs UDT non-blocking and watches it from the runner thread
// with a poll that runs when the UDP socket receives and at least every
// 10 ms: it notices when the connection comes up or breaks and pulls
// received bytes out of UDT into onData / onBufferedData. UDT runs its own
// sender and receiver threads on the socket.
//
// Read time-out (readTimeoutMs, 5000 by default; 0 or less: none): the timer
// starts when the connection comes up and runs again from every arrival:
// bytes from UDT, new data, ACK or NAK packets while the user holds the
// earlier ones, and any other packet UDT reads off the UDP socket (UDT's
// keep-alives included, our own sends not, see udt_peer_silent.h). So an
// idle but live peer never times out; a peer that
// sends nothing for readTimeoutMs fails the client with kErrPeerSilent (kErrTimedOut
// when UDT can no longer tell). A changed readTimeoutMs takes effect at the
// next poll of a connected socket.
//
// Bytes the user does not consume stay with the transport and are offered
// again, before newer ones, at the next poll; while they fill a whole
// delivery the transport takes nothing more from UDT, whose flow control
// then holds the peer back.
//
// Sockets: AttachSocket adopts a UDP socket (the client owns it from then
// on); DetachSocket gives it back unclosed before the connect, and answers
// kErrNoSocket after it. The connect hands UDT a dup() of the socket and keeps
// the original, and closing the client closes both the UDT socket and the
// original. IPv4 only.
//
// Threads: every operation may be called from any thread; all but
// DetachSocket take the instance mutex. Callbacks run on the runner thread,
// and none runs once Close has returned, so a user may free what its
// callbacks reach right after closing. Dropping the last reference without
// Close gives no such promise: a callback may be running with its own
// reference at that moment.
// DetachSocket waits for a running poll, so never call it while holding the
// instance mutex on another thread than the runner's.
#pragma once

#include <memory>
#include <string>

#include "foundation/result.h"
#include "net/aio/instance.h"
#include "net/aio/runner_pool.h"
#include "net/aio/udt_options.h"

namespace vnet::aio {

class UDTClient : public Client {
 public:
  // Builds the client and registers its context with UDTManager; the
  // runners of media carriers are the stream kind.
  static std::shared_ptr<UDTClient> Create(const RunnerSpec& runnerSpec = makeStreamRunnerSpec(),
                                           const UdtOptions& options = UdtOptions{});
  ~UDTClient() override;

  // Starts the rendezvous connect to host:port over the attached socket, or
  // over a new socket bound to a port the system chooses. host must be an
  // IPv4 literal and port 1..65535 (else kErrInvalidAddress). Success means the
  // handshake started: onConnected or onError(kErrTimedOut after
  // connectTimeoutMs) follow. A second connect drops the first UDT socket.
  int Connect(const std::string& host, int port) override;
  // Bytes UDT took (may be fewer than length). kErrBufferFull UDT's send buffer is
  // full (the connection stays open), kErrNotConnected not connected, kErrConnectionBroken
  // connection lost, kErrSendFailed other failures, kErrInvalidAddress no UDT socket yet or a
  // negative length, kErrNoTransport no data or closed.
  vutil::Result<int> Send(const char* data, int length) override;
  int Close() override;
  int SetRemainedReadTiming(int64_t ms) override;
  int SetReadHighWatermark(int bytes) override;

  // Adopts socket for the next connect, closing a socket adopted before.
  // kErrNotConnected when closed.
  int AttachSocket(int socket);
  // The same for a socket (usually a dup()) of a UDP socket another client
  // of this process has connected over already: the connect then runs on
  // that client's UDT multiplexer, so both connections share the one UDP
  // port and UDT tells their packets apart. Each client still owns and
  // closes only its own descriptor, and either may close first. A connect
  // finds no such multiplexer: kErrUdtBind.
  int AttachSharedSocket(int socket);
  // Gives the UDP socket back without closing it, after stopping the poll:
  // the socket, kErrNoSocket when the client holds none (also after a connect),
  // kErrNotConnected when closed.
  vutil::Result<int> DetachSocket();

  const UdtOptions udtOptions;

 private:
  explicit UDTClient(const UdtOptions& options);
};

}  // namespace vnet::aio
