// TCPClient: the user's end of one TCP stream connection.
//
// Create places the client on a runner; Connect starts an attempt whose
// outcome arrives through onConnected or onError (see instance.h for the
// callbacks and their threads). Host names go through the name-server cache
// (host_info.h), looked up on a worker thread when the cache has nothing;
// a failed or timed-out attempt moves on to the host's next cached address.
// A failure is reported once through onError, after any bytes still
// buffered were offered; the client is closed then (unless autoClose was
// cleared). A closed client cannot connect again: make a new one.
//
// Received bytes the user leaves unconsumed are offered again after 10, 20,
// 30, ... ms; the connection fails with kErrDataUnconsumed when no new byte has
// arrived for SetRemainedReadTiming's limit (5000 ms unless set) while
// bytes wait unconsumed.
//
// Threads: every operation may be called from any thread but a runner's
// own loop outside a callback; each takes the instance mutex. Callbacks run
// on the client's runner thread; failures of a name lookup (and of the
// connection start that follows it) come on the lookup's worker thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/result.h"
#include "foundation/thread_annotations.h"
#include "net/aio/instance.h"
#include "net/aio/runner_pool.h"

namespace vnet::aio {

class TCPClient : public Client {
 public:
  // A client with 5000 ms connect and read time-outs, registered with the
  // TCP manager (which places it on a runner of runnerSpec's kind).
  static std::shared_ptr<TCPClient> Create(const RunnerSpec& runnerSpec = makeSignalRunnerSpec());

  ~TCPClient() override;

  // host may carry an "http://", "https://" or "rtsp://" prefix, which is
  // dropped (its default port is not used). kErrInvalidAddress for a port outside
  // 0..65535; kErrNoContext once closed; else the TCP manager's Connect result.
  int Connect(const std::string& host, int port) override;
  // The same, for a caller that already holds the instance mutex.
  int ConnectNoLock(const std::string& host, int port) ZEL_REQUIRES(mutex_);
  // Queues bytes for the runner to write: length, or kErrNotConnected without a
  // connection attempt, kErrSendFailed when they cannot be queued.
  vutil::Result<int> Send(const char* data, int length) override;
  // Unregisters (the runner place is freed, the socket closed); always 0.
  int Close() override;

  // Stores readTimeoutMs and applies it to an open connection (0 or less:
  // none); while connecting it takes effect when the connection opens.
  void SetReadTimeout(int64_t ms) override;
  // Limit (0 or less: 5000 ms) for bytes left unconsumed without new
  // arrivals; the re-offer delay goes back to 10 ms.
  int SetRemainedReadTiming(int64_t ms) override;
  // Reading pauses while this many bytes wait (0 or less: 67108864).
  int SetReadHighWatermark(int bytes) override;
  // The socket's local address (IPv4 or IPv6 text) and port: kErrNotConnected when
  // closed, kErrNoSocket before Connect, kErrLocalAddress when it cannot be read.
  int GetLocalAddress(std::string& ip, int& port);

 protected:
  TCPClient() = default;
  // Registers a freshly made client (or subclass) with the TCP manager.
  static void RegisterNew(const std::shared_ptr<TCPClient>& client, const RunnerSpec& runnerSpec);
};

}  // namespace vnet::aio
