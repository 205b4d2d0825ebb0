// UDPClient: the datagram transport of the network layer, one UDP socket run
// on a runner thread (runner_pool.h) within the transport frame
// (instance.h, manager.h).
//
// Besides sending and receiving it keeps a list of accepted sources: a
// datagram is delivered only when it comes from one of the destinations (or
// from anywhere once SetAcceptAnySource(true)), and lastPeerHost/lastPeerPort
// then name its source for the whole onData call. Datagrams from any other
// source are dropped with a warning. Sockets can be adopted (OpenWithSocket,
// AttachSocket) and given away without being closed (DetachSocket), which is
// how a hole-punched socket moves on to a stream transport.
//
// Sends go to the current destination (SetRemote). A datagram the socket
// cannot take at once is queued with its own destination and retried every
// 10 ms; later sends queue behind it, so datagrams keep their boundaries,
// destinations and order.
//
// Threads: every operation may be called from any thread. The destination
// operations, Connect, the Open calls, Send, Close, ClearCallbacks and
// SetReadTimeout run under the instance mutex. AttachSocket, DetachSocket,
// HasSocket, GetSockOpt and SetSockOpt do not take it; DetachSocket waits
// for a running event callback of the client, so never call it while
// holding the instance mutex on another thread than the client's runner
// (inside the client's own callbacks it is fine). onConnected runs on the
// opening thread; onData, onBufferedData and onError on the runner thread.
//
// Ownership: the user owns the client; UDPManager owns its UDPContext, which
// owns the socket it holds at the end and closes it then. A socket given to
// AttachSocket or OpenWithSocket belongs to the client from then on; one
// taken by DetachSocket belongs to the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "foundation/thread_annotations.h"
#include "net/aio/instance.h"
#include "net/aio/runner_pool.h"

namespace vnet::aio {

// One accepted peer. Equal when host texts match byte for byte and ports
// are equal.
struct PeerAddress {
  std::string host;  // an IP literal
  int32_t port = -1;

  bool operator==(const PeerAddress&) const = default;
};

class UDPClient : public Client {
 public:
  // A new client registered with UDPManager and placed on a runner of
  // runnerSpec's kind; it has no socket yet.
  static std::shared_ptr<UDPClient> Create(const RunnerSpec& runnerSpec = makeSignalRunnerSpec());
  ~UDPClient() override;

  // SetRemote(host, port, true) and opens: binds a new socket to the
  // any-address and a port the system picks unless the client has one.
  // host must be an IP literal (kErrInvalidAddress); the family of the socket follows
  // it. onConnected runs before this returns.
  int Connect(const std::string& host, int port) override;
  // As Connect, with the new socket bound to localIp:localPort (localIp
  // empty: the any-address; localPort outside 0..65535: any port).
  int OpenWithLocalAddress(const std::string& host, int port, const std::string& localIp, int localPort);
  // As Connect, adopting socket when it is 0 or more (it is neither bound
  // nor reconfigured); when that fails a new socket is made.
  int OpenWithSocket(const std::string& host, int port, int socket);

  // Sends one datagram to the current destination. The value is length
  // when it left at once and 0 when it was queued behind a blocked send.
  // kErrInvalidAddress when the destination is not an IP literal of the socket's
  // family or its port is outside 0..65535; kErrSendFailed for a send the system
  // refuses (a datagram too large included); kErrBufferFull when the queue is
  // full; kErrNotConnected when closed.
  vutil::Result<int> Send(const char* data, int length) override;
  int Close() override;
  // Also clears accept-any-source and empties the destinations.
  void ClearCallbacks(bool all) override;
  // Stores the read time-out and restarts its timer: onError(kErrTimedOut) after
  // that many ms without a delivered datagram; 0 or less: none.
  void SetReadTimeout(int64_t ms) override;
  // Not supported: kErrNoNetworkRunner.
  int SetRemainedReadTiming(int64_t ms) override;
  int SetReadHighWatermark(int bytes) override;

  // Makes host:port the destination of later sends and an accepted source;
  // replaceList drops the sources accepted before.
  void SetRemote(const std::string& host, int port, bool replaceList);
  // Accepts datagrams from host:port too (no duplicates).
  void AddDestination(const std::string& host, int port);
  void SetAcceptAnySource(bool accept);

  // Gives the client a socket made elsewhere, closing the one it had.
  // kErrNotConnected when closed.
  int AttachSocket(int socket);
  // Stops the client's events and hands its socket over, open: the value
  // is the socket; kErrNoSocket when it has none; kErrNotConnected when closed. Datagrams
  // still queued for that socket are given up.
  vutil::Result<int> DetachSocket();
  bool HasSocket();
  // getsockopt/setsockopt on the socket: kErrNotConnected when closed, kErrTransportSetup when
  // the call fails.
  int GetSockOpt(int level, int option, char* value, int* length);
  int SetSockOpt(int level, int option, const char* value, int length);

  // Whether a datagram from ip:port is accepted; when it is, it becomes the
  // last peer. Called by the receive path under the instance mutex.
  bool CheckSource(const std::string& ip, int port);

  std::vector<PeerAddress> Destinations();
  bool AcceptsAnySource();

  // The source of the datagram being delivered (inside onData) or of the
  // last one delivered; empty and -1 before the first.
  std::string lastPeerHost ZEL_GUARDED_BY(mutex_);
  int32_t lastPeerPort ZEL_GUARDED_BY(mutex_) = -1;

 private:
  UDPClient() = default;
  void AddDestinationLocked(const std::string& host, int port) ZEL_REQUIRES(mutex_);

  std::vector<PeerAddress> destinations_ ZEL_GUARDED_BY(mutex_);
  bool acceptAnySource_ ZEL_GUARDED_BY(mutex_) = false;
};

}  // namespace vnet::aio
