#include "net/aio/quic_manager.h"

#include <arpa/inet.h>
#include <event2/event.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "net/aio/bound_udp_socket.h"
#include "net/aio/quic_client.h"
#include "platform/socket.h"
#include "platform/socket_error.h"

namespace vnet::aio {

namespace {

constexpr const char* kTag = "AIO";
constexpr int kPollIntervalMs = 10;
constexpr int kReceiveBufferBytes = 16384;
// An adopted socket is used as it is, and may be blocking: every call on it
// says not to wait, so that the runner thread never stalls in one.

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS; }

void* eventArg(const QUICContext& context) { return const_cast<Instance*>(context.instanceKey); }

CallbackTarget<QUICContext, QUICClient> targetOf(void* arg) {
  return CallbackTarget<QUICContext, QUICClient>::Of(
      QUICManager::Instance().FindQuicContext(static_cast<Instance*>(arg)));
}

int64_t readTimeoutOf(QUICClient& client) {
  RecursiveMutexLock lock(client.Mutex());
  return client.readTimeoutMs;
}

// The socket's last error in the numbering JudgeError knows: the pending
// error when the call only said it would block.
int socketErrorOf(int socket, int callError) {
  int mapped = vutil::platform::mapSocketError(callError);
  if (mapped == vutil::platform::kSocketErrorWouldBlock) {
    int pending = 0;
    socklen_t length = sizeof pending;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &length) == 0 && pending != 0) {
      mapped = vutil::platform::mapSocketError(pending);
    }
  }
  return mapped;
}

bool samePeer(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

void onReadTimeout(evutil_socket_t, short, void* arg) {
  auto [context, client] = targetOf(arg);
  if (!client) return;
  CallbackEntry entry(*client, *context);
  if (!entry.live()) return;
  {
    // Under the lock, so that no release frees the timer in between.
    vutil::MutexLock lock(context->fieldsMutex);
    if (context->readTimer != nullptr) event_del_noblock(context->readTimer);
  }
  context->state.store(ContextState::kFailed);
  const int r = context->quic.CheckReceiveTimeout(readTimeoutOf(*client));
  client->ReportError(r == vutil::kErrPeerSilent ? vutil::kErrPeerSilent : vutil::kErrTimedOut, true);
}

void onReRead(evutil_socket_t, short, void* arg) {
  auto [context, client] = targetOf(arg);
  if (!client) return;
  CallbackEntry entry(*client, *context);
  if (!entry.live()) return;
  QUICManager::Instance().Deliver(*client, *context, 0);
}

void onSocket(evutil_socket_t, short, void* arg) {
  auto [context, client] = targetOf(arg);
  if (!client) return;
  CallbackEntry entry(*client, *context);
  if (!entry.live()) return;
  if (context->state.load() == ContextState::kFailed) return;
  const int flushed = context->quic.Flush();
  if (flushed != vutil::kOk) {
    const int error = socketErrorOf(context->quic.socket, errno);
    vutil::logPrint(vutil::kLogError, kTag, "sendBuf error in udp quic, instance: %p, error: %d\n",
                    static_cast<void*>(client.get()), flushed);
    context->state.store(ContextState::kFailed);
    client->ReportError(Manager::JudgeError(error, flushed), true);
    return;
  }
  auto received = context->quic.Receive();
  if (!received.ok()) {
    const int error = socketErrorOf(context->quic.socket, errno);
    vutil::logPrint(vutil::kLogError, kTag, "receive error in udp quic, instance: %p, error: %d\n",
                    static_cast<void*>(client.get()), received.error());
    context->state.store(ContextState::kFailed);
    client->ReportError(Manager::JudgeError(error, received.error()), true);
    return;
  }
  if (context->state.load() < ContextState::kOpen && context->quic.IsReady()) {
    context->state.store(ContextState::kOpen);
    client->OnConnected();
    return;
  }
  QUICManager::Instance().Deliver(*client, *context, received.value());
  if (context->quic.writeBlocked.load() && context->quic.Buffered() < kQuicEgressCapBytes &&
      context->state.load() == ContextState::kOpen) {
    context->quic.writeBlocked.store(false);
    client->OnWritable();
  }
}

}  // namespace

// ---- QuicConnection ----

ssize_t sendQuicDatagram(int socket, const uint8_t* bytes, size_t length, const sockaddr_in& peer) {
  return ::sendto(socket, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&peer),
                  sizeof peer);
}

void QuicConnection::Init(int s, const Instance* owner) {
  socket = s;
  instance = owner;
  streamId = -1;
  packetCount = sentIndex = 0;
  lastSendMs = 0;
  writeBlocked.store(false);
}

int QuicConnection::Connect(const char* serverName) {
  vutil::MutexLock lock(mutex);
  quic::QuicContext context;
  const int32_t rc = quic::QuicConnection::connect(context, serverName, connection);
  if (rc != 0) {
    vutil::logPrint(vutil::kLogError, kTag, "[AsyncInstance: %p]udp quicly quicly_connect error %d\n",
                    static_cast<const void*>(instance), rc);
    return vutil::kErrConnectSetup;
  }
  uint64_t id = 0;
  if (connection->openStream(id) != 0) {
    vutil::logPrint(vutil::kLogError, kTag, "[AsyncInstance: %p]udp quicly quicly_open_stream error\n",
                    static_cast<const void*>(instance));
    return vutil::kErrConnectSetup;
  }
  quic::QuicCallbacks callbacks;
  const void* self = connection.get();
  callbacks.sendStopped = [self](uint16_t error) {
    vutil::logPrint(vutil::kLogWarning, kTag, "[pConnect: %p]udp quicly received STOP_SENDING: %hu\n", self, error);
  };
  callbacks.receiveReset = [self](uint16_t error) {
    vutil::logPrint(vutil::kLogWarning, kTag, "[pConnect: %p]udp quicly received RESET_STREAM: %hu\n", self, error);
  };
  callbacks.closedByPeer = [self](int32_t code, quic::ByteView reason) {
    if (code == quic::kPeerStatelessReset) {
      vutil::logPrint(vutil::kLogInfo, kTag, "[pConnect: %p]udp quicly stateless reset\n", self);
    } else if (code >= quic::kPeerApplicationErrorBase) {
      vutil::logPrint(vutil::kLogInfo, kTag, "[pConnect: %p]udp quicly application close:code=0x%hx;reason=%.*s\n",
                      self, static_cast<unsigned short>(code), static_cast<int>(reason.size()),
                      reinterpret_cast<const char*>(reason.data()));
    } else {
      vutil::logPrint(vutil::kLogInfo, kTag, "[pConnect: %p]udp quicly transport close:code=0x%hx;reason=%.*s\n", self,
                      static_cast<unsigned short>(code), static_cast<int>(reason.size()),
                      reinterpret_cast<const char*>(reason.data()));
    }
  };
  connection->setCallbacks(std::move(callbacks));
  lastReceiveMs.store(vutil::steadyClockMs());
  streamId = static_cast<int64_t>(id);
  vutil::logPrint(vutil::kLogDebug, kTag, "[AsyncInstance: %p]udp quicly connect [pConnect: %p], [pStream id: %lld]\n",
                  static_cast<const void*>(instance), static_cast<const void*>(connection.get()),
                  static_cast<long long>(streamId));
  return vutil::kOk;
}

int QuicConnection::Flush() {
  vutil::MutexLock lock(mutex);
  if (!connection) return vutil::kOk;
  if (sentIndex >= packetCount) {
    packetCount = kBatch;
    if (connection->send(packets, packetCount) != 0) {
      packetCount = sentIndex = 0;
      vutil::logPrint(vutil::kLogError, kTag, "[AsyncInstance: %p]udp quicly quicly_send error %d\n",
                      static_cast<const void*>(instance), connection->failure());
      return vutil::kErrSendFailed;
    }
    sentIndex = 0;
  }
  for (; sentIndex < packetCount; ++sentIndex) {
    const quic::Datagram& d = packets[sentIndex];
    if (sendDatagram(socket, d.bytes.data(), d.length, peer) < 0) {
      if (wouldBlock(errno)) return vutil::kOk;  // the rest goes in the next run, first
      vutil::logPrint(vutil::kLogError, kTag, "[AsyncInstance: %p]udp quicly sendmsg error %d\n",
                      static_cast<const void*>(instance), errno);
      return vutil::kErrSendFailed;
    }
    lastSendMs = vutil::steadyClockMs();
  }
  const int64_t now = vutil::steadyClockMs();
  if (now - lastSendMs > kKeepaliveAfterMs) {
    const uint8_t zero = 0;
    if (sendDatagram(socket, &zero, 1, peer) == 1) {
      lastSendMs = now;
      vutil::logPrint(vutil::kLogVerbose, kTag, "[AsyncInstance: %p]udp quicly keepalive succeed %d\n",
                      static_cast<const void*>(instance), 1);
    } else if (!wouldBlock(errno)) {
      vutil::logPrint(vutil::kLogError, kTag, "[AsyncInstance: %p]udp quicly keepalive error %d\n",
                      static_cast<const void*>(instance), errno);
      return vutil::kErrSendFailed;
    }
  }
  return vutil::kOk;
}

vutil::Result<int> QuicConnection::Receive() {
  using R = vutil::Result<int>;
  uint8_t buffer[kReceiveBufferBytes];
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  const ssize_t n =
      ::recvfrom(socket, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
  const int64_t now = vutil::steadyClockMs();
  if (n < 0 && !wouldBlock(errno)) {
    vutil::logPrint(vutil::kLogError, kTag, "[AsyncInstance: %p]udp quicly recvmsg error %d, fd: %d\n",
                    static_cast<const void*>(instance), errno, socket);
    return R::Error(vutil::kErrReceiveFailed);
  }
  if (n > 0 && (fromLength != sizeof from || from.sin_family != AF_INET || !samePeer(from, peer))) {
    // Not the peer: never passed on, never moves the peer.
    foreignDropped.fetch_add(1);
    vutil::logPrint(vutil::kLogVerbose, kTag, "[AsyncInstance: %p]udp quicly dropped a datagram of another source\n",
                    static_cast<const void*>(instance));
  } else if (n > 0) {
    vutil::logPrint(vutil::kLogVerbose, kTag, "[AsyncInstance: %p]udp quicly recvmsg len %d\n",
                    static_cast<const void*>(instance), static_cast<int>(n));
    lastReceiveMs.store(now);
    if (n == 1 && buffer[0] == 0) return R::Ok(1);  // the peer's keepalive
    vutil::MutexLock lock(mutex);
    if (connection && connection->receiveDatagram(quic::ByteView(buffer, static_cast<size_t>(n))) != 0) {
      vutil::logPrint(vutil::kLogError, kTag, "[AsyncInstance: %p]udp quicly quicly_receive error %d\n",
                      static_cast<const void*>(instance), connection->failure());
      return R::Error(vutil::kErrReceiveFailed);
    }
    return R::Ok(static_cast<int>(n));
  }
  if (now - lastReceiveMs.load() > kLostAfterMs) {
    vutil::logPrint(vutil::kLogError, kTag, "[AsyncInstance: %p]udp quicly keepalive timeout\n",
                    static_cast<const void*>(instance));
    return R::Error(vutil::kErrConnectionLost);
  }
  return R::Ok(0);
}

vutil::Result<int> QuicConnection::Read(char* buffer, int length) {
  using R = vutil::Result<int>;
  if (buffer == nullptr) return R::Error(vutil::kErrNoTransport);
  vutil::MutexLock lock(mutex);
  if (!connection || !connection->streamOpen()) {
    vutil::logPrint(vutil::kLogDebug, kTag, "[AsyncInstance: %p]udp quicly pStream data is null maybe closed\n",
                    static_cast<const void*>(instance));
    return R::Error(vutil::kErrNotConnected);
  }
  const quic::ByteView readable = connection->streamReadable();
  if (readable.empty()) return R::Ok(0);
  if (length <= 0) return R::Error(vutil::kErrBufferFull);
  const size_t n = std::min(readable.size(), static_cast<size_t>(length));
  std::memcpy(buffer, readable.data(), n);
  return R::Ok(static_cast<int>(n));
}

int QuicConnection::Consume(int count) {
  vutil::MutexLock lock(mutex);
  if (!connection || count <= 0) return 0;
  const size_t n = std::min(static_cast<size_t>(count), connection->streamReadable().size());
  connection->streamConsume(n);
  return static_cast<int>(n);
}

vutil::Result<int> QuicConnection::Write(const char* data, int length) {
  using R = vutil::Result<int>;
  vutil::MutexLock lock(mutex);
  if (!connection || !connection->streamOpen()) return R::Error(vutil::kErrSendFailed);
  const size_t buffered = connection->streamEgressBuffered();
  if (buffered >= kQuicEgressCapBytes) {
    writeBlocked.store(true);
    return R::Error(vutil::kErrBufferFull);
  }
  const size_t n = std::min(static_cast<size_t>(length), kQuicEgressCapBytes - buffered);
  if (n < static_cast<size_t>(length)) writeBlocked.store(true);
  if (connection->streamWrite(quic::ByteView(reinterpret_cast<const uint8_t*>(data), n)) != 0) {
    return R::Error(vutil::kErrSendFailed);
  }
  return R::Ok(static_cast<int>(n));
}

bool QuicConnection::IsReady() {
  vutil::MutexLock lock(mutex);
  return connection && connection->handshakeComplete();
}

size_t QuicConnection::Buffered() {
  vutil::MutexLock lock(mutex);
  return connection ? connection->streamEgressBuffered() : 0;
}

size_t QuicConnection::Readable() {
  vutil::MutexLock lock(mutex);
  return connection ? connection->streamReadable().size() : 0;
}

int QuicConnection::CheckReceiveTimeout(int64_t ms) {
  const int64_t silent = vutil::steadyClockMs() - lastReceiveMs.load();
  vutil::logPrint(vutil::kLogDebug, kTag, "[AsyncInstance: %p]udp quicly judge recvtimeout %lld - %lld\n",
                  static_cast<const void*>(instance), static_cast<long long>(silent), static_cast<long long>(ms));
  // Millisecond stamps and a timer that may fire a hair early make the
  // plain comparison unreliable right at the limit; whether anything came
  // since the timer started is what tells the two cases apart.
  if (silent > ms || lastReceiveMs.load() <= readTimerArmedMs.load()) return vutil::kErrPeerSilent;
  return vutil::kOk;
}

int QuicConnection::Free() {
  vutil::MutexLock lock(mutex);
  packetCount = sentIndex = 0;
  if (!connection) return vutil::kErrNoTransport;
  connection.reset();
  return vutil::kOk;
}

// ---- QUICContext ----

QUICContext::~QUICContext() {
  vutil::MutexLock lock(fieldsMutex);
  FreeEventFinalized(socketEvent);
  FreeEventFinalized(readTimer);
  quic.Free();
}

void QUICContext::Stop(bool block) {
  InstanceContext::Stop(block);
  StopEvents(fieldsMutex, block, &socketEvent, &readTimer);
}

void QUICContext::Release() {
  InstanceContext::Release();
  ReleaseEvents(fieldsMutex, &socketEvent, &readTimer);
}

// ---- QUICManager ----

QUICManager& QUICManager::Instance() {
  static QUICManager manager;
  return manager;
}

namespace {
void buildQuicManager() { QUICManager::Instance(); }
[[maybe_unused]] const bool kBuilderAdded = (addAioManagerBuilder(&buildQuicManager), true);
}  // namespace

std::shared_ptr<QUICContext> QUICManager::FindQuicContext(const vnet::aio::Instance* instance) {
  return std::dynamic_pointer_cast<QUICContext>(FindContext(instance));
}

int QUICManager::CreateSocket(QUICContext& context, int localPort) {
  if (!context.RunnerBase().ok()) return vutil::kErrRunnerNotFound;
  if (context.socket >= 0) return vutil::kOk;  // adopted: used as it is
  int fd = -1;
  const int result = openBoundUdpSocket(localPort, &fd);
  if (result == vutil::kOk) context.socket = fd;
  return result;
}

int QUICManager::Connect(QUICClient& client, const std::string& host, int port, int localPort) {
  auto context = FindQuicContext(&client);
  if (!context) return vutil::kErrNotConnected;
  auto base = context->RunnerBase();
  if (!base.ok()) return base.error();
  context->host = context->address = host;
  context->port = port;
  context->family = 2;
  context->state.store(ContextState::kConnecting);
  int rc = CreateSocket(*context, localPort);
  if (rc != vutil::kOk) return rc;
  sockaddr_storage peer{};
  socklen_t peerLength = 0;
  if (Manager::MakeSockAddr(2, host, port, &peer, &peerLength) != vutil::kOk) {
    vutil::platform::closeSocket(context->socket);
    context->socket = -1;
    return vutil::kErrInvalidAddress;
  }
  context->quic.Free();
  context->quic.Init(context->socket, &client);
  std::memcpy(&context->quic.peer, &peer, sizeof context->quic.peer);
  if (context->quic.Connect(quic::QuicConnection::kServerName) != vutil::kOk) {
    context->state.store(ContextState::kFailed);
    vutil::logPrint(vutil::kLogDebug, kTag, "quic connect error\n");
    return vutil::kErrConnectSetup;
  }
  {
    vutil::MutexLock lock(context->fieldsMutex);
    context->FreeEventFinalized(context->socketEvent);
    context->socketEvent =
        event_new(base.value(), context->socket, EV_READ | EV_PERSIST, &onSocket, eventArg(*context));
    if (context->socketEvent == nullptr) return vutil::kErrEventCreate;
    timeval poll = toTimeval(kPollIntervalMs);
    if (event_add(context->socketEvent, &poll) != 0) return vutil::kErrTransportSetup;
  }
  ArmReadTimer(client, true);
  return vutil::kOk;
}

vutil::Result<int> QUICManager::Send(QUICClient& client, const char* data, int length) {
  using R = vutil::Result<int>;
  auto context = FindQuicContext(&client);
  if (!context || context->state.load() != ContextState::kOpen) return R::Error(vutil::kErrNotConnected);
  if (data == nullptr || length < 0) return R::Error(vutil::kErrNoTransport);
  auto written = context->quic.Write(data, length);
  if (!written.ok() && written.error() != vutil::kErrBufferFull) {
    vutil::logPrint(vutil::kLogError, kTag, "Send to error, client: %p, ec: %d\n", static_cast<void*>(&client),
                    written.error());
  }
  return written;
}

void QUICManager::Deliver(QUICClient& client, QUICContext& context, int received) {
  if (received == 1) ArmReadTimer(client, true);
  if (context.state.load() != ContextState::kOpen) return;
  const size_t available = context.quic.Readable();
  if (available == 0) return;
  context.offered = false;
  auto read = client.ReadOnce(context, static_cast<int>(std::min<size_t>(available, INT32_MAX)));
  const bool noRoom = read.ok() && !context.offered;
  if (read.ok() && !noRoom) {
    context.quic.Consume(read.value());
    context.remainedSinceMs = 0;
    ArmReadTimer(client, true);
    return;
  }
  if (noRoom || read.error() == vutil::kErrBufferFull) {
    const int64_t now = vutil::steadyClockMs();
    if (context.remainedSinceMs != 0 && now - context.remainedSinceMs >= context.remainedLimitMs) {
      context.state.store(ContextState::kFailed);
      client.ReportError(vutil::kErrDataUnconsumed, true);
      return;
    }
    if (context.remainedSinceMs == 0) context.remainedSinceMs = now;
    const int rc = ScheduleReRead(client, context);
    if (rc != vutil::kOk) {
      context.state.store(ContextState::kFailed);
      client.ReportError(rc, true);
    }
    return;
  }
  context.state.store(ContextState::kFailed);
  client.ReportError(read.error(), true);
}

int QUICManager::ScheduleReRead(QUICClient& client, QUICContext& context) {
  if (context.reReadTimer == nullptr) {
    auto base = context.RunnerBase();
    if (!base.ok()) return base.error();
    context.reReadTimer = evtimer_new(base.value(), &onReRead, eventArg(context));
    if (context.reReadTimer == nullptr) return vutil::kErrEventCreate;
  }
  timeval tv = toTimeval(context.reReadDelayMs);
  if (event_add(context.reReadTimer, &tv) != 0) {
    context.FreeEventFinalized(context.reReadTimer);
    return vutil::kErrTransportSetup;
  }
  vutil::logPrint(vutil::kLogDebug, kTag, "QUICClient %p Read remained data after %d ms\n", static_cast<void*>(&client),
                  static_cast<int>(context.reReadDelayMs));
  return vutil::kOk;
}

int QUICManager::ArmReadTimer(QUICClient& client, bool callerHoldsInstanceMutex) {
  auto context = FindQuicContext(&client);
  if (!context) return vutil::kErrNotConnected;
  const int64_t ms = readTimeoutOf(client);
  vutil::MutexLock lock(context->fieldsMutex);
  if (ms < 1) {
    if (context->readTimer != nullptr) {
      if (callerHoldsInstanceMutex) {
        event_del_noblock(context->readTimer);
      } else {
        event_del(context->readTimer);
      }
    }
    return vutil::kOk;
  }
  if (context->socketEvent == nullptr) return vutil::kOk;
  const int armed = context->ArmTimer(context->readTimer, &onReadTimeout, ms);
  if (armed != vutil::kOk) return armed;
  context->quic.readTimerArmedMs.store(vutil::steadyClockMs());
  return vutil::kOk;
}

}  // namespace vnet::aio
