// UDPManager: the process-wide registry of UDP clients (one UDPContext
// each) and the socket work behind them: opening and binding, the read
// loop, the read time-out, sending and the retry of sends that would block.
//
// Reading: one wake-up of a socket reads datagrams until the socket would
// block, at most kMaxDatagramsPerWake, so a burst is drained in few
// wake-ups, a zero-length datagram is consumed like any other, and a busy
// socket cannot starve the other clients of its runner.
//
// Threads: every member may be called from any thread; none takes a lock a
// caller might hold in the wrong order (instance mutex, then pendingMutex,
// then the registry). Event callbacks run on the client's runner thread.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

#include "foundation/result.h"
#include "foundation/thread_annotations.h"
#include "net/aio/manager.h"
#include "net/aio/udp_client.h"
#include "net/aio/udp_context.h"

namespace vnet::aio {

class UDPManager : public Manager {
 public:
  // Datagrams one wake-up of a socket reads at most.
  static constexpr int kMaxDatagramsPerWake = 64;
  // Interval of the retry of a send that would block.
  static constexpr int kSendRetryMs = 10;
  // Receive and send buffer of the sockets the transport makes.
  static constexpr int kSocketBufferBytes = 524288;

  static UDPManager& Instance();

  std::shared_ptr<UDPContext> FindUdpContext(const vnet::aio::Instance* instance);

  // Opens client (its instance mutex held by the caller): see UDPClient.
  int Open(UDPClient& client, const std::string& localIp, int localPort);
  // Makes, binds and sets up the context's socket unless it has one.
  int CreateAndBind(UDPContext& context, const std::string& localIp, int localPort);
  int AttachSocket(const vnet::aio::Instance* instance, int socket);
  vutil::Result<int> DetachSocket(const vnet::aio::Instance* instance);
  // One datagram to client's current destination (instance mutex held).
  vutil::Result<int> SendTo(UDPClient& client, const char* data, int length);
  // (Re)starts the read time-out of client.
  int ArmReadTimer(UDPClient& client);

  // ---- tests only ----
  // Replaces sendto for every send (null: the system's), so that tests can
  // make the socket report "would block".
  using SendFunction = ssize_t (*)(int socket, const void* data, size_t length, int flags, const sockaddr* address,
                                   socklen_t addressLength);
  static void SetSendFunctionForTesting(SendFunction function);

 private:
  UDPManager() = default;

  // Ok(true) sent, Ok(false) the socket would block; else the failure.
  static vutil::Result<bool> SendDatagram(int socket, const PendingDatagram& datagram, const char* data, int length,
                                          const void* instance);
  int ArmSendRetry(UDPContext& context, const vnet::aio::Instance* instance) ZEL_REQUIRES(context.pendingMutex);
  // Stops reading for a moment when the user's receive buffer has no room,
  // so that the level-triggered read event cannot spin.
  void PauseReading(UDPClient& client, UDPContext& context);
  void ReadDatagrams(UDPClient& client, UDPContext& context, int socket);

  static void OnReadable(int socket, short what, void* arg);
  static void OnReadTimeout(int socket, short what, void* arg);
  static void OnSendRetry(int socket, short what, void* arg);
  static void OnReadResume(int socket, short what, void* arg);
};

}  // namespace vnet::aio
