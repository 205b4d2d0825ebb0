#include "net/aio/udp_manager.h"

#include <event2/event.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <new>

#include "foundation/log.h"
#include "foundation/net_address.h"
#include "foundation/result_codes.h"
#include "platform/socket_error.h"

namespace vnet::aio {

namespace {

constexpr const char* kTag = "UDP";

std::atomic<UDPManager::SendFunction> sendFunction{nullptr};

// createAioManagers builds the manager (and so the runner pool) up front.
const bool kBuilderAdded = [] {
  addAioManagerBuilder([] { UDPManager::Instance(); });
  return true;
}();

// The context and client behind an event's argument (the instance's
// address, looked up again: a released client is never called).
CallbackTarget<UDPContext, UDPClient> targetOf(void* arg) {
  return CallbackTarget<UDPContext, UDPClient>::Of(
      UDPManager::Instance().FindUdpContext(static_cast<const vnet::aio::Instance*>(arg)));
}

}  // namespace

UDPManager& UDPManager::Instance() {
  static UDPManager manager;
  (void)kBuilderAdded;
  return manager;
}

void UDPManager::SetSendFunctionForTesting(SendFunction function) { sendFunction.store(function); }

std::shared_ptr<UDPContext> UDPManager::FindUdpContext(const vnet::aio::Instance* instance) {
  return std::dynamic_pointer_cast<UDPContext>(FindContext(instance));
}

int UDPManager::Open(UDPClient& client, const std::string& localIp, int localPort) {
  auto context = FindUdpContext(&client);
  if (!context) return vutil::kErrNoContext;
  RecursiveMutexLock lock(client.Mutex());
  auto base = context->RunnerBase();
  if (!base.ok()) return base.error();

  context->host = localIp.empty() ? client.host : localIp;
  context->address = localIp.empty() ? client.remoteHost : localIp;
  context->port = vutil::isValidPort(static_cast<uint32_t>(localPort)) && localPort >= 0 ? localPort : client.port;
  // The datagram transport never resolves names.
  int32_t family = 0;
  if (!vutil::isValidIp(context->address, &family)) {
    vutil::logPrint(vutil::kLogError, kTag, "udpclient %p address is not an IP literal\n", static_cast<void*>(&client));
    return vutil::kErrInvalidAddress;
  }
  if (!localIp.empty() && !client.remoteHost.empty()) {
    int32_t remoteFamily = 0;
    if (!vutil::isValidIp(client.remoteHost, &remoteFamily) || remoteFamily != family) {
      vutil::logPrint(vutil::kLogError, kTag, "udpclient %p remote is no IP literal of the local family\n",
                      static_cast<void*>(&client));
      return vutil::kErrInvalidAddress;
    }
  }
  context->family = family;

  if (int status = CreateAndBind(*context, localIp, localPort); status != vutil::kOk) return status;

  context->FreeEventFinalized(context->readEvent);
  context->readEvent = event_new(base.value(), context->socket, EV_READ | EV_PERSIST, &UDPManager::OnReadable,
                                 static_cast<vnet::aio::Instance*>(&client));
  if (context->readEvent == nullptr) return vutil::kErrEventCreate;
  if (event_add(context->readEvent, nullptr) != 0) {
    event_free(context->readEvent);
    context->readEvent = nullptr;
    return vutil::kErrTransportSetup;
  }
  context->state.store(ContextState::kOpen);
  vutil::logPrint(vutil::kLogDebug, kTag, "Bind succeed! fd: %d, client: %p\n", context->socket,
                  static_cast<void*>(&client));
  client.OnConnected();
  return ArmReadTimer(client);
}

int UDPManager::CreateAndBind(UDPContext& context, const std::string& localIp, int localPort) {
  if (context.socket >= 0) return vutil::kOk;  // adopted: used as it is
  int fd = ::socket(vutil::socketAddressFamily(context.family), SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) {
    vutil::logPrint(vutil::kLogError, kTag, "Socket error, %p\n", static_cast<const void*>(context.instanceKey));
    return vutil::kErrTransportSetup;
  }
  sockaddr_storage address{};
  socklen_t length = 0;
  // A port outside 0..65535 would wrap into some other port: take any.
  const int bindPort = localPort >= 0 && localPort <= 65535 ? localPort : 0;
  if (int status = Manager::MakeSockAddr(context.family, localIp, bindPort, &address, &length); status != vutil::kOk) {
    closeSocket(fd);
    return status;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    vutil::logPrint(vutil::kLogError, kTag, "bind failed, fd: %d, error: %d\n", fd, vutil::platform::lastSocketError());
    closeSocket(fd);
    return vutil::kErrBindFailed;
  }
  // Nothing to switch off for ICMP port-unreachable: an unconnected Linux
  // datagram socket does not report it.
  const int size = kSocketBufferBytes;
  for (int option : {SO_RCVBUF, SO_SNDBUF}) {
    if (::setsockopt(fd, SOL_SOCKET, option, &size, sizeof size) != 0) {
      vutil::logPrint(vutil::kLogError, kTag, "setsockopt failed, fd: %d\n", fd);
    }
  }
  setNonBlocking(fd, 1);
  context.socket = fd;
  return vutil::kOk;
}

int UDPManager::AttachSocket(const vnet::aio::Instance* instance, int socket) {
  auto context = FindUdpContext(instance);
  if (!context) return vutil::kErrNotConnected;
  if (socket == context->socket) return vutil::kOk;
  // The read event watches the old descriptor: take it out of the loop
  // before the descriptor is closed (and its number perhaps reused).
  if (context->readEvent != nullptr) event_del_noblock(context->readEvent);
  closeSocket(context->socket);
  context->socket = socket;
  return vutil::kOk;
}

vutil::Result<int> UDPManager::DetachSocket(const vnet::aio::Instance* instance) {
  using R = vutil::Result<int>;
  auto context = FindUdpContext(instance);
  if (!context) return R::Error(vutil::kErrNotConnected);
  context->Stop(true);
  const int socket = context->socket;
  context->socket = -1;
  if (socket < 0) return R::Error(vutil::kErrNoSocket);
  size_t dropped = 0;
  {
    vutil::MutexLock lock(context->pendingMutex);
    dropped = context->pendingSend.size();
    context->pendingSend.clear();
    context->pendingBytes = 0;
  }
  if (dropped > 0) {
    vutil::logPrint(vutil::kLogWarning, kTag, "udpclient %p detached with %zu datagrams unsent, dropped\n",
                    static_cast<const void*>(instance), dropped);
  }
  return R::Ok(socket);
}

vutil::Result<int> UDPManager::SendTo(UDPClient& client, const char* data, int length) {
  using R = vutil::Result<int>;
  auto context = FindUdpContext(&client);
  if (!context) return R::Error(vutil::kErrNotConnected);
  if (length < 0 || (data == nullptr && length > 0)) return R::Error(vutil::kErrSendFailed);
  RecursiveMutexLock lock(client.Mutex());
  context->host = client.host;
  context->address = client.remoteHost;
  context->port = client.port;

  // A text that is no literal of the socket's family, or a port that does
  // not fit, would send the datagram somewhere else entirely.
  int32_t family = 0;
  if (!vutil::isValidIp(context->address, &family) || family != context->family || context->port < 0 ||
      context->port > 65535) {
    vutil::logPrint(vutil::kLogError, kTag, "udpclient %p destination is no IP literal of its socket's family\n",
                    static_cast<void*>(&client));
    return R::Error(vutil::kErrInvalidAddress);
  }
  PendingDatagram datagram;
  if (int status = Manager::MakeSockAddr(context->family, context->address, context->port, &datagram.address,
                                         &datagram.addressLength);
      status != vutil::kOk) {
    return R::Error(status);
  }

  vutil::MutexLock pending(context->pendingMutex);
  // Behind a blocked datagram every later one waits its turn, so that
  // datagrams leave in the order they were sent.
  if (context->pendingSend.empty()) {
    auto sent = SendDatagram(context->socket, datagram, data, length, &client);
    if (!sent.ok()) return R::Error(sent.error());
    if (sent.value()) return R::Ok(length);
  }
  if (context->pendingBytes + static_cast<size_t>(length) > UDPContext::kPendingLimitBytes) {
    vutil::logPrint(vutil::kLogError, kTag, "udpclient %p send queue full (%zu bytes)\n", static_cast<void*>(&client),
                    context->pendingBytes);
    return R::Error(vutil::kErrBufferFull);
  }
  try {
    datagram.bytes.assign(data == nullptr ? "" : data, static_cast<size_t>(length));
    context->pendingSend.push_back(std::move(datagram));
  } catch (const std::bad_alloc&) {
    vutil::logPrint(vutil::kLogError, kTag, "Send to, init buffer error, instance %p\n", static_cast<void*>(&client));
    return R::Error(vutil::kErrBufferInit);
  }
  context->pendingBytes += static_cast<size_t>(length);
  ArmSendRetry(*context, &client);
  return R::Ok(0);
}

vutil::Result<bool> UDPManager::SendDatagram(int socket, const PendingDatagram& datagram, const char* data, int length,
                                             const void* instance) {
  using R = vutil::Result<bool>;
  SendFunction send = sendFunction.load();
  if (send == nullptr) send = &::sendto;
  const ssize_t sent = send(socket, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT,
                            reinterpret_cast<const sockaddr*>(&datagram.address), datagram.addressLength);
  if (sent >= 0) return R::Ok(true);
  const int errnoValue = errno;
  int error = errnoValue == ECONNREFUSED ? vutil::platform::kSocketErrorConnectionReset
                                         : vutil::platform::mapSocketError(errnoValue);
  if (error == vutil::platform::kSocketErrorWouldBlock) {
    int pendingError = 0;
    socklen_t size = sizeof pendingError;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &pendingError, &size) == 0 && pendingError != 0) {
      error = pendingError == ECONNREFUSED ? vutil::platform::kSocketErrorConnectionReset
                                           : vutil::platform::mapSocketError(pendingError);
    }
  }
  // A datagram too large fails here for good (Linux does not take it
  // later either), so it is not queued: it would block every later one.
  using namespace vutil::platform;
  if (error == kSocketErrorWouldBlock || error == kSocketErrorInProgress || error == kSocketErrorNetworkReset ||
      error == kSocketErrorConnectionReset) {
    return R::Ok(false);
  }
  vutil::logPrint(vutil::kLogError, kTag, "Send to error, client: %p, ec: %d\n", instance, error);
  return R::Error(Manager::JudgeError(error, vutil::kErrSendFailed));
}

int UDPManager::ArmSendRetry(UDPContext& context, const vnet::aio::Instance* instance) {
  if (context.sendRetryTimer == nullptr) {
    auto base = context.RunnerBase();
    if (!base.ok()) return base.error();
    context.sendRetryTimer =
        event_new(base.value(), -1, 0, &UDPManager::OnSendRetry, const_cast<vnet::aio::Instance*>(instance));
    if (context.sendRetryTimer == nullptr) return vutil::kErrEventCreate;
  }
  // A retry already due keeps its time: re-adding would push it back with
  // every new send and starve the queue.
  if (event_pending(context.sendRetryTimer, EV_TIMEOUT, nullptr) != 0) return vutil::kOk;
  const timeval tv = toTimeval(kSendRetryMs);
  if (event_add(context.sendRetryTimer, &tv) != 0) {
    event_free(context.sendRetryTimer);
    context.sendRetryTimer = nullptr;
    return vutil::kErrTransportSetup;
  }
  return vutil::kOk;
}

void UDPManager::OnSendRetry(int, short, void* arg) {
  auto [context, client] = targetOf(arg);
  if (!client) return;
  CallbackEntry entry(*client, *context);
  if (!entry.live()) return;
  int failure = vutil::kOk;
  {
    vutil::MutexLock lock(context->pendingMutex);
    while (!context->pendingSend.empty()) {
      PendingDatagram& front = context->pendingSend.front();
      auto sent =
          SendDatagram(context->socket, front, front.bytes.data(), static_cast<int>(front.bytes.size()), client.get());
      if (sent.ok() && !sent.value()) break;  // still blocked
      // Sent, or failed for good: either way it leaves the queue, so one bad
      // datagram cannot hold back the rest.
      context->pendingBytes -= front.bytes.size();
      context->pendingSend.pop_front();
      if (!sent.ok()) {
        failure = sent.error();
        break;
      }
    }
    if (!context->pendingSend.empty()) Instance().ArmSendRetry(*context, client.get());
  }
  // After pendingMutex is released: the report calls the user back.
  if (failure != vutil::kOk) client->ReportError(failure, true);
}

int UDPManager::ArmReadTimer(UDPClient& client) {
  auto context = FindUdpContext(&client);
  if (!context) return vutil::kErrNotConnected;
  RecursiveMutexLock lock(client.Mutex());
  const int64_t ms = client.readTimeoutMs;
  if (ms <= 0) {
    // Never wait here: the timer's callback may be waiting for this mutex.
    if (context->readEvent != nullptr && context->readTimer != nullptr) event_del_noblock(context->readTimer);
    return vutil::kOk;
  }
  if (context->readEvent == nullptr) return vutil::kOk;
  return context->ArmTimer(context->readTimer, &UDPManager::OnReadTimeout, ms);
}

void UDPManager::OnReadTimeout(int, short, void* arg) {
  auto [context, client] = targetOf(arg);
  if (!client) return;
  CallbackEntry entry(*client, *context);
  if (!entry.live()) return;
  // A datagram or a new time-out may have re-armed the timer while this
  // callback waited for the mutex: then the silence is over.
  if (context->readTimer == nullptr || event_pending(context->readTimer, EV_TIMEOUT, nullptr) != 0) return;
  context->FreeEventFinalized(context->readTimer);
  context->state.store(ContextState::kFailed);
  client->ReportError(vutil::kErrTimedOut, true);
}

void UDPManager::OnReadable(int socket, short, void* arg) {
  auto [context, client] = targetOf(arg);
  if (!client) return;
  CallbackEntry entry(*client, *context);
  if (!entry.live()) return;
  Instance().ReadDatagrams(*client, *context, socket);
}

void UDPManager::ReadDatagrams(UDPClient& client, UDPContext& context, int socket) {
  bool delivered = false;
  // Read until the socket would block (not by FIONREAD, which on Linux
  // gives the next datagram's size and 0 for an empty datagram), bounded so
  // that one busy socket cannot starve the runner's other clients.
  for (int i = 0; i < kMaxDatagramsPerWake; ++i) {
    // A callback may have closed the client or taken its socket away.
    if (context.state.load() == ContextState::kReleased || context.socket != socket) return;
    context.lastRead = UDPContext::ReadOutcome::kNone;
    auto consumed = client.ReadOnce(context, UDPContext::kMaxDatagram);
    if (!consumed.ok()) {
      if (consumed.error() != vutil::kErrWouldBlock) {
        if (context.state.load() != ContextState::kReleased) context.state.store(ContextState::kFailed);
        vutil::logPrint(vutil::kLogWarning, kTag, "udpclient %p onRecv error, recv %d, error %d\n",
                        static_cast<void*>(&client), UDPContext::kMaxDatagram, consumed.error());
        return;
      }
      break;
    }
    if (context.lastRead == UDPContext::ReadOutcome::kNone) {
      // The user's receive buffer had no room: nothing was read.
      PauseReading(client, context);
      break;
    }
    if (context.lastRead == UDPContext::ReadOutcome::kDropped) continue;
    delivered = true;
    if (consumed.value() == 0) {
      vutil::logPrint(vutil::kLogWarning, kTag, "udpclient %p onRecv no data advance, recv %d\n",
                      static_cast<void*>(&client), UDPContext::kMaxDatagram);
    }
  }
  if (delivered && context.state.load() != ContextState::kReleased) ArmReadTimer(client);
}

void UDPManager::PauseReading(UDPClient& client, UDPContext& context) {
  RecursiveMutexLock lock(client.Mutex());
  if (context.readEvent == nullptr) return;
  if (context.reReadTimer == nullptr) {
    auto base = context.RunnerBase();
    if (!base.ok()) return;
    context.reReadTimer =
        event_new(base.value(), -1, 0, &UDPManager::OnReadResume, static_cast<vnet::aio::Instance*>(&client));
    if (context.reReadTimer == nullptr) return;  // the read event stays: better busy than deaf
  }
  event_del_noblock(context.readEvent);
  const timeval tv = toTimeval(context.reReadDelayMs);
  if (event_add(context.reReadTimer, &tv) != 0) event_add(context.readEvent, nullptr);
}

void UDPManager::OnReadResume(int, short, void* arg) {
  auto [context, client] = targetOf(arg);
  if (!client) return;
  CallbackEntry entry(*client, *context);
  if (!entry.live() || context->readEvent == nullptr) return;
  event_add(context->readEvent, nullptr);
  if (context->socket >= 0) Instance().ReadDatagrams(*client, *context, context->socket);
}

}  // namespace vnet::aio
