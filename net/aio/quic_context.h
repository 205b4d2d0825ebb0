// QUICContext: the network side of one QUICClient (quic_client.h), owned by
// QUICManager's registry and by any event callback running with it. It
// embeds QuicConnection, the record that ties one engine connection
// (net/quic) to the UDP socket.
//
// Peer check: datagrams are taken only from the peer set at connect; any
// other source is dropped and counted (foreignDropped) and never moves the
// peer, so a stranger that learned the punched port cannot take the
// connection over or feed it.
//
// Threads: the engine connection is touched only under QuicConnection::
// mutex (Write on the caller's thread, everything else on the runner
// thread); fieldsMutex guards the event pointers and is a leaf lock.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/mutex.h"
#include "foundation/result.h"
#include "foundation/thread_annotations.h"
#include "net/aio/instance.h"
#include "net/quic/quic_connection.h"

namespace vnet::aio {

// The egress cap of the stream: Send takes no more than this unacknowledged.
inline constexpr size_t kQuicEgressCapBytes = 4 * 1024 * 1024;

// Sends one datagram to peer without waiting: what sendto answers (-1 with
// errno set when refused).
using QuicDatagramSend =
    std::function<ssize_t(int socket, const uint8_t* bytes, size_t length, const sockaddr_in& peer)>;
ssize_t sendQuicDatagram(int socket, const uint8_t* bytes, size_t length, const sockaddr_in& peer);

struct QuicConnection {
  static constexpr size_t kBatch = 16;
  static constexpr int64_t kKeepaliveAfterMs = 1000;
  static constexpr int64_t kLostAfterMs = 20000;

  // Sets up for socket; keeps instance for log lines only.
  void Init(int socket, const Instance* instance);
  // Starts the engine's client connection and opens its stream.
  // kErrConnectSetup on failure.
  int Connect(const char* serverName);
  // Sends what the engine produced and what it produces now (up to 16
  // datagrams); a would-block stops the pass, which resumes at the first
  // unsent datagram. Then the keepalive. kErrSendFailed on failure.
  int Flush();
  // Reads at most one datagram: the count (1 for a keepalive), 0 for none.
  // kErrReceiveFailed, or kErrConnectionLost after 20000 ms of silence.
  vutil::Result<int> Receive();
  // Copies stream bytes without consuming them.
  vutil::Result<int> Read(char* buffer, int length);
  int Consume(int count);
  // Takes up to the egress cap: the count taken, kErrBufferFull when none
  // fits, kErrSendFailed when the stream is gone.
  vutil::Result<int> Write(const char* data, int length);
  bool IsReady();
  size_t Buffered();
  size_t Readable();
  // kErrPeerSilent when no datagram came since the read timer started or
  // for longer than ms, else 0.
  int CheckReceiveTimeout(int64_t ms);
  int Free();

  int socket = -1;
  sockaddr_in peer{};
  const Instance* instance = nullptr;
  int64_t streamId = -1;
  std::unique_ptr<quic::QuicConnection> connection ZEL_GUARDED_BY(mutex);
  // Every datagram and keepalive leaves through this; tests replace it to
  // refuse sends (would-block, a failing socket) without a real socket's
  // timing.
  QuicDatagramSend sendDatagram ZEL_GUARDED_BY(mutex) = sendQuicDatagram;
  quic::Datagram packets[kBatch];
  size_t packetCount = 0;
  size_t sentIndex = 0;
  int64_t lastSendMs = 0;
  std::atomic<int64_t> lastReceiveMs{0};
  // When the read timer last started: a datagram stamped in the same
  // millisecond came before it.
  std::atomic<int64_t> readTimerArmedMs{0};
  vutil::Mutex mutex;
  std::atomic<uint64_t> foreignDropped{0};
  // Send refused or cut a write at the cap: onWritable is owed.
  std::atomic<bool> writeBlocked{false};
};

struct QUICContext : InstanceContext {
  QUICContext() = default;
  ~QUICContext() override;

  vutil::Result<int> OnRead(char* buffer, int length) override {
    offered = true;
    return quic.Read(buffer, length);
  }
  void Stop(bool block) override;
  void Release() override;

  QuicConnection quic;
  // A delivery reached OnRead: false after one means the user's ring had
  // no room at all (runner thread).
  bool offered = false;
  vutil::Mutex fieldsMutex;
  event* readTimer ZEL_GUARDED_BY(fieldsMutex) = nullptr;
  event* socketEvent ZEL_GUARDED_BY(fieldsMutex) = nullptr;
};

}  // namespace vnet::aio
