#include "net/aio/udt_manager.h"

#include <arpa/inet.h>
#include <event2/event.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <udt/udt.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <thread>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "net/aio/bound_udp_socket.h"
#include "net/aio/udt_client.h"
#include "net/aio/udt_peer_silent.h"
#include "platform/signals.h"
#include "platform/socket.h"
#include "platform/socket_error.h"
#include "platform/thread_name.h"

namespace vnet::aio {

namespace {

constexpr const char* kTag = "AIO";
constexpr int kPollIntervalMs = 10;

// UDT error codes the transport tells apart.
constexpr int kUdtConnectionLost = 2001;
constexpr int kUdtNotConnected = 2002;
constexpr int kUdtSendBufferFull = 6001;

void* eventArg(const UDTContext& context) { return const_cast<Instance*>(context.instanceKey); }

// The context and the live client behind an event argument; empty when
// either is gone (the client was closed or released).
CallbackTarget<UDTContext, UDTClient> targetOf(void* arg) {
  return CallbackTarget<UDTContext, UDTClient>::Of(UDTManager::Instance().FindUdtContext(static_cast<Instance*>(arg)));
}

// Runs call on a short-lived thread named kUdtThreadName and gives its
// value. UDT starts threads of its own in its start-up (a collector) and in
// bind2 (the send and receive workers of a new UDP carrier); each takes the
// name and the signal mask of the thread that makes it, which must not be
// a user's thread. Without a thread to spare, call runs here.
template <typename Call>
int onUdtNamedThread(Call call) {
  int result = 0;
  try {
    std::thread worker([&] {
      vutil::platform::blockSigpipeOnThisThread();
      vutil::platform::setCurrentThreadName(kUdtThreadName);
      result = call();
    });
    worker.join();
  } catch (const std::system_error&) {
    result = call();
  }
  return result;
}

void closeUdt(UDTContext& context) {
  int udt = context.udtSocket.exchange(-1);
  if (udt >= 0) UDT::close(udt);
}

int64_t readTimeoutOf(UDTClient& client) {
  RecursiveMutexLock lock(client.Mutex());
  return client.readTimeoutMs;
}

// The UDP socket's pending error, in the numbering of socket_error.h.
int pendingSocketError(int socket) {
  int error = 0;
  socklen_t length = sizeof error;
  if (socket < 0 || getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return 0;
  return vutil::platform::mapSocketError(error);
}

void onConnectTimeout(evutil_socket_t, short, void* arg) {
  auto [context, client] = targetOf(arg);
  if (!client) return;
  CallbackEntry entry(*client, *context);
  if (!entry.live()) return;
  if (context->state.load() == ContextState::kOpen) return;
  context->state.store(ContextState::kFailed);
  client->ReportError(vutil::kErrTimedOut, true);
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
  const int udt = context->udtSocket.load();
  const int64_t ms = readTimeoutOf(*client);
  // Only packets that really came from the peer count (see the poll): the
  // timer runs on for what is left since the last one.
  const bool known = udtSocketKnown(udt);
  if (known && !udtPeerSilent(context->lastHeardMs, ms)) {
    const int64_t age = std::max<int64_t>(0, vutil::steadyClockMs() - context->lastHeardMs);
    vutil::MutexLock lock(context->fieldsMutex);
    if (context->readTimer != nullptr) {
      timeval rest = toTimeval(std::max<int64_t>(1, ms - age + 1));
      if (event_add(context->readTimer, &rest) == 0) return;
    }
  }
  context->state.store(ContextState::kFailed);
  int code = known && udtPeerSilent(context->lastHeardMs, ms) ? vutil::kErrPeerSilent : vutil::kErrTimedOut;
  client->ReportError(code, true);
}

// Data, ACK and NAK packets received from the peer so far (UDT's own
// counts; keep-alives are not among them), or the last value when UDT
// cannot tell.
int64_t packetsReceived(int udt, int64_t last) {
  UDT::TRACEINFO trace{};
  if (UDT::perfmon(udt, &trace, false) == UDT::ERROR) return last;
  return trace.pktRecvTotal + trace.pktRecvACKTotal + trace.pktRecvNAKTotal;
}

int carrierOf(UDTContext& context) {
  vutil::MutexLock lock(context.fieldsMutex);
  return context.carrierSocket;
}

void onPoll(evutil_socket_t, short, void* arg) {
  auto [context, client] = targetOf(arg);
  if (!client) return;
  CallbackEntry entry(*client, *context);
  if (!entry.live()) return;
  auto& manager = UDTManager::Instance();
  const int udt = context->udtSocket.load();

  int status = 0;
  int length = sizeof status;
  if (udt < 0 || UDT::getsockopt(udt, 0, UDT_STATE, &status, &length) == UDT::ERROR) {
    vutil::logPrint(vutil::kLogError, kTag, "getParam error: %s\n", UDT::getlasterror_desc());
    status = 0;
  }

  if (status != CONNECTED) {
    if (context->state.load() != ContextState::kOpen) return;  // connecting: the connect timer bounds it
    int error = pendingSocketError(carrierOf(*context));
    vutil::logPrint(vutil::kLogDebug, kTag, "judge error: %d\n", error);
    int code = Manager::JudgeError(error, vutil::kErrConnectionLost);
    vutil::logPrint(vutil::kLogError, kTag, "Recv error in udp udt, instance: %p, error: %d\n",
                    static_cast<void*>(client.get()), code);
    context->state.store(ContextState::kFailed);
    client->ReportError(code, true);
    return;
  }

  ContextState expected = ContextState::kConnecting;
  if (context->state.compare_exchange_strong(expected, ContextState::kOpen)) {
    {
      vutil::MutexLock lock(context->fieldsMutex);
      context->FreeEventFinalized(context->connectTimer);
    }
    vutil::logPrint(vutil::kLogDebug, kTag, "UDT connect succeed, udtfd: %d, client: %p.\n", udt,
                    static_cast<void*>(client.get()));
    context->lastPacketsReceived = packetsReceived(udt, 0);
    if (!context->peerTracker.Reset(carrierOf(*context))) {
      vutil::logPrint(vutil::kLogWarning, kTag, "UDT carrier socket keeps no receive stamp; keep-alives go unseen\n");
    }
    context->lastHeardMs = vutil::steadyClockMs();
    client->OnConnected();
    manager.ArmReadTimer(*client);
  }
  {
    vutil::MutexLock lock(context->fieldsMutex);
    if (context->readFailed) return;  // reported once; nothing more is read
  }

  int readSize = 0;
  length = sizeof readSize;
  if (UDT::getsockopt(udt, 0, UDP_RCVBUF, &readSize, &length) == UDT::ERROR || readSize <= 0) {
    vutil::logPrint(vutil::kLogError, kTag, "getParam error: %s\n", UDT::getlasterror_desc());
    context->state.store(ContextState::kFailed);
    {
      vutil::MutexLock lock(context->fieldsMutex);
      context->readFailed = true;
    }
    client->ReportError(vutil::kErrTransportSetup, true);
    return;
  }
  auto read = client->ReadOnce(*context, readSize);
  if (!read.ok()) {
    // Reported at once, as the datagram transport does: a failed read must
    // not wait for a read time-out that may be switched off.
    context->state.store(ContextState::kFailed);
    client->ReportError(read.error(), true);
    return;
  }
  context->DropConsumed(read.value());

  // The read timer restarts only when something arrived from the peer.
  int64_t packets = packetsReceived(udt, context->lastPacketsReceived);
  const bool stamped = context->peerTracker.Poll(carrierOf(*context)) == UdtPeerTracker::kArrived;
  bool arrived = context->TakeFreshBytes() > 0 || packets != context->lastPacketsReceived || stamped;
  context->lastPacketsReceived = packets;
  if (arrived) context->lastHeardMs = vutil::steadyClockMs();
  if (arrived || readTimeoutOf(*client) != context->armedReadTimeoutMs) manager.ArmReadTimer(*client);
}

}  // namespace

UDTManager& UDTManager::Instance() {
  static UDTManager manager;
  return manager;
}

UDTManager::UDTManager() = default;

// The network layer is stopped before this runs (destroyAioManagers): UDT's
// clean-up under live runner polls can wait forever.
UDTManager::~UDTManager() {
  if (libraryStarted_.load()) UDT::cleanup();
}

void UDTManager::StartLibrary() {
  std::call_once(libraryOnce_, [this] {
    // The library's start-up starts its collector thread, which wakes every
    // second for as long as the library runs: so only once UDT is used.
    onUdtNamedThread([] { return UDT::startup(); });
    libraryStarted_.store(true);
  });
}

namespace {
void buildUdtManager() { UDTManager::Instance(); }
[[maybe_unused]] const bool kBuilderAdded = (addAioManagerBuilder(&buildUdtManager), true);
}  // namespace

std::shared_ptr<UDTContext> UDTManager::FindUdtContext(const vnet::aio::Instance* instance) {
  return std::dynamic_pointer_cast<UDTContext>(FindContext(instance));
}

int UDTManager::CreateSocket(UDTContext& context, int localPort) {
  if (!context.RunnerBase().ok()) return vutil::kErrRunnerNotFound;
  vutil::MutexLock lock(context.fieldsMutex);
  if (context.socket >= 0) return vutil::kOk;
  int fd = -1;
  const int result = openBoundUdpSocket(localPort, &fd);
  if (result == vutil::kOk) context.socket = fd;
  return result;
}

int UDTManager::ApplyOptions(UDTContext& context, const UdtOptions& options) {
  const int udt = context.udtSocket.load();
  bool failed = false;
  if (options.rendezvous != 0) {
    bool on = true;
    failed = UDT::setsockopt(udt, 0, UDT_RENDEZVOUS, &on, sizeof on) == UDT::ERROR;
  }
  if (options.disableLinger != 0 && !failed) {
    linger off{};
    failed = UDT::setsockopt(udt, 0, UDT_LINGER, &off, sizeof off) == UDT::ERROR;
  }
  int mss = options.mss;
  bool blocking = false;
  failed = UDT::setsockopt(udt, 0, UDT_MSS, &mss, sizeof mss) == UDT::ERROR || failed;
  failed = UDT::setsockopt(udt, 0, UDT_RCVSYN, &blocking, sizeof blocking) == UDT::ERROR || failed;
  failed = UDT::setsockopt(udt, 0, UDT_SNDSYN, &blocking, sizeof blocking) == UDT::ERROR || failed;
  if (failed) {
    vutil::logPrint(vutil::kLogError, kTag, "udt_setsockopt failed, errcode %d\n", UDT::getlasterror_code());
    return vutil::kErrUdtOptions;
  }
  // Buffer sizes are best effort.
  int udtSend = options.sendBufferBytes;
  int udpSend = options.sendBufferBytes / 2;
  int udtReceive = options.receiveBufferBytes;
  int udpReceive = options.receiveBufferBytes / 2;
  UDT::setsockopt(udt, 0, UDT_SNDBUF, &udtSend, sizeof udtSend);
  UDT::setsockopt(udt, 0, UDP_SNDBUF, &udpSend, sizeof udpSend);
  UDT::setsockopt(udt, 0, UDT_RCVBUF, &udtReceive, sizeof udtReceive);
  UDT::setsockopt(udt, 0, UDP_RCVBUF, &udpReceive, sizeof udpReceive);
  return vutil::kOk;
}

int UDTManager::Connect(UDTClient& client, const std::string& host, int port, int socket, const UdtOptions& options,
                        int localPort) {
  auto context = FindUdtContext(&client);
  if (!context) return vutil::kErrNotConnected;
  auto base = context->RunnerBase();
  if (!base.ok()) return base.error();

  sockaddr_storage peer{};
  socklen_t peerLength = 0;
  in_addr probe{};
  if (inet_pton(AF_INET, host.c_str(), &probe) != 1 || port <= 0 || port > 65535) {
    vutil::logPrint(vutil::kLogError, kTag, "UDT peer is not an IPv4 address and port, client %p\n",
                    static_cast<void*>(&client));
    return vutil::kErrInvalidAddress;
  }
  if (Manager::MakeSockAddr(context->family, host, port, &peer, &peerLength) != vutil::kOk) {
    vutil::MutexLock lock(context->fieldsMutex);
    vutil::platform::closeSocket(context->socket);
    return vutil::kErrAddressFamily;
  }

  // A second connect starts over: the first UDT socket and its poll go.
  if (context->udtSocket.load() >= 0) {
    vutil::MutexLock lock(context->fieldsMutex);
    context->FreeEventFinalized(context->socketEvent);
    context->FreeEventFinalized(context->connectTimer);
    context->FreeEventFinalized(context->readTimer);
    closeUdt(*context);
    vutil::platform::closeSocket(context->carrierSocket);
  }
  int64_t connectTimeoutMs;
  {
    RecursiveMutexLock clientLock(client.Mutex());
    connectTimeoutMs = client.connectTimeoutMs;
  }

  if (socket < 0) {
    if (CreateSocket(*context, localPort) != vutil::kOk) {
      vutil::logPrint(vutil::kLogError, kTag, "Udp_socket get failed.\n");
      return vutil::kErrBindFailed;
    }
  } else {
    vutil::MutexLock lock(context->fieldsMutex);
    if (context->socket != socket) vutil::platform::closeSocket(context->socket);
    context->socket = socket;
  }

  vutil::MutexLock lock(context->fieldsMutex);
  int udp = context->socket;
  const bool joins = context->joinsMultiplexer;
  // UDT's own threads read the socket with blocking calls.
  setNonBlocking(udp, 0);
  // UDT closes the descriptor it is bound to; it gets its own. A joining
  // connection hands UDT none: the multiplexer it joins has one.
  int udtCopy = joins ? -1 : fcntl(udp, F_DUPFD_CLOEXEC, 0);
  if (!joins && udtCopy < 0) {
    vutil::logPrint(vutil::kLogError, kTag, "Udp_socket get failed.\n");
    vutil::platform::closeSocket(context->socket);
    return vutil::kErrTransportSetup;
  }
  auto failBeforeHandOver = [&](int code) {
    vutil::platform::closeSocket(udtCopy);
    vutil::platform::closeSocket(context->socket);
    closeUdt(*context);
    return code;
  };

  int udt = UDT::socket(AF_INET, SOCK_STREAM, 0);
  if (udt == UDT::INVALID_SOCK) {
    vutil::logPrint(vutil::kLogError, kTag, "UDT socket creat failed: %s\n", UDT::getlasterror_desc());
    return failBeforeHandOver(vutil::kErrUdtSocket);
  }
  context->udtSocket.store(udt);
  if (ApplyOptions(*context, options) != vutil::kOk) {
    vutil::logPrint(vutil::kLogError, kTag, "UDT socket setopt failed: %s\n", UDT::getlasterror_desc());
    return failBeforeHandOver(vutil::kErrUdtOptions);
  }
  // UDT keeps its last error per thread: read on the thread that failed.
  std::string bindError;
  sockaddr_in local{};
  socklen_t localLength = sizeof local;
  if (joins &&
      (getsockname(udp, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 || local.sin_family != AF_INET)) {
    vutil::logPrint(vutil::kLogError, kTag, "UDT shared socket has no IPv4 address\n");
    return failBeforeHandOver(vutil::kErrUdtBind);
  }
  const int bound = onUdtNamedThread([&] {
    int rc = UDT::ERROR;
    if (joins) {
      // Binding to the port of a multiplexer that may be reused joins it;
      // with none there UDT tries a UDP socket of its own on the port, which
      // the shared socket holds, so the bind fails rather than splitting
      // the port's packets between two readers.
      bool reuse = true;
      if (UDT::setsockopt(udt, 0, UDT_REUSEADDR, &reuse, sizeof reuse) != UDT::ERROR) {
        rc = UDT::bind(udt, reinterpret_cast<sockaddr*>(&local), sizeof local);
      }
    } else {
      rc = UDT::bind2(udt, udtCopy);
    }
    if (rc == UDT::ERROR) bindError = UDT::getlasterror_desc();
    return rc;
  });
  if (bound == UDT::ERROR) {
    vutil::logPrint(vutil::kLogError, kTag, "UDT bind2 failed: %s\n", bindError.c_str());
    return failBeforeHandOver(vutil::kErrUdtBind);
  }
  // UDT owns udtCopy from here; the context keeps the original.
  context->carrierSocket = udp;
  context->socket = -1;
  context->kept.clear();
  context->freshBytes = 0;
  context->readFailed = false;

  context->FreeEventFinalized(context->socketEvent);
  // Edge-triggered: UDT's thread drains the socket, and a level-triggered
  // watch would spin until it has.
  context->socketEvent = event_new(base.value(), udp, EV_READ | EV_PERSIST | EV_ET, &onPoll, eventArg(*context));
  if (context->socketEvent == nullptr) {
    closeUdt(*context);
    return vutil::kErrEventCreate;
  }
  timeval poll = toTimeval(kPollIntervalMs);
  if (event_add(context->socketEvent, &poll) != 0) {
    vutil::logPrint(vutil::kLogError, kTag, "EV_READ event_add error.\n");
    closeUdt(*context);
    return vutil::kErrTransportSetup;
  }

  if (connectTimeoutMs < 1) {
    context->FreeEventFinalized(context->connectTimer);
  } else {
    bool armed = false;
    if (context->connectTimer == nullptr) {
      context->connectTimer = evtimer_new(base.value(), &onConnectTimeout, eventArg(*context));
    }
    if (context->connectTimer != nullptr) {
      timeval tv = toTimeval(connectTimeoutMs);
      armed = event_add(context->connectTimer, &tv) == 0;
      if (!armed) context->FreeEventFinalized(context->connectTimer);
    }
    if (!armed) {
      vutil::logPrint(vutil::kLogDebug, kTag, "set connect timer error,but still running program as normal");
    }
  }

  // Connecting before the call, so that a poll that sees the handshake done
  // reports it.
  context->state.store(ContextState::kConnecting);
  if (UDT::connect(udt, reinterpret_cast<sockaddr*>(&peer), static_cast<int>(peerLength)) == UDT::ERROR) {
    vutil::logPrint(vutil::kLogError, kTag, "UDT connect failed: %s\n", UDT::getlasterror_desc());
    context->state.store(ContextState::kFailed);
    context->FreeEventFinalized(context->connectTimer);
    context->FreeEventFinalized(context->socketEvent);
    closeUdt(*context);
    return vutil::kErrUdtConnect;
  }
  vutil::logPrint(vutil::kLogDebug, kTag, "UDT connecting, fd:%d. client %p\n", udp, static_cast<void*>(&client));
  return vutil::kOk;
}

vutil::Result<int> UDTManager::Send(UDTClient& client, const char* data, int length) {
  using R = vutil::Result<int>;
  auto context = FindUdtContext(&client);
  if (data == nullptr || !context) return R::Error(vutil::kErrNoTransport);
  const int udt = context->udtSocket.load();
  if (length < 0 || udt < 0) return R::Error(vutil::kErrInvalidAddress);
  if (length == 0) return R::Ok(0);
  int sent = UDT::send(udt, data, length, 0);
  if (sent != UDT::ERROR) return R::Ok(sent);
  switch (UDT::getlasterror_code()) {
    case kUdtSendBufferFull:
      return R::Error(vutil::kErrBufferFull);
    case kUdtConnectionLost:
      return R::Error(vutil::kErrConnectionBroken);
    case kUdtNotConnected:
      return R::Error(vutil::kErrNotConnected);
    default:
      return R::Error(vutil::kErrSendFailed);
  }
}

int UDTManager::ArmReadTimer(UDTClient& client) {
  auto context = FindUdtContext(&client);
  if (!context) return vutil::kErrNotConnected;
  const int64_t ms = readTimeoutOf(client);
  context->armedReadTimeoutMs = ms;
  vutil::MutexLock lock(context->fieldsMutex);
  if (ms < 1) {
    if (context->socketEvent != nullptr && context->readTimer != nullptr) event_del_noblock(context->readTimer);
    return vutil::kOk;
  }
  if (context->socketEvent == nullptr) return vutil::kOk;
  return context->ArmTimer(context->readTimer, &onReadTimeout, ms);
}

}  // namespace vnet::aio
