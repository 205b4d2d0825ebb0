#include "net/aio/udp_context.h"

#include <arpa/inet.h>
#include <event2/event.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "foundation/log.h"
#include "foundation/net_address.h"
#include "foundation/result_codes.h"
#include "net/aio/udp_client.h"
#include "platform/socket_error.h"

namespace vnet::aio {

namespace {

constexpr const char* kTag = "UDP";

// Errors after which the socket is still good: nothing to read now, or a
// stale ICMP report of an earlier datagram.
bool isTransient(int error) {
  using namespace vutil::platform;
  return error == kSocketErrorWouldBlock || error == kSocketErrorInProgress || error == kSocketErrorMessageSize ||
         error == kSocketErrorNetworkReset || error == kSocketErrorConnectionReset;
}

void sourceOf(const sockaddr_storage& from, std::string* ip, int* port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (from.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(from);
    inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    *port = ntohs(in6.sin6_port);
  } else {
    const auto& in = reinterpret_cast<const sockaddr_in&>(from);
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    *port = ntohs(in.sin_port);
  }
  *ip = text;
}

}  // namespace

UDPContext::~UDPContext() {
  FreeEventFinalized(readEvent);
  FreeEventFinalized(readTimer);
  // No callback can hold a reference any more, so nobody else takes the
  // mutex; it is taken for the analysis' sake.
  vutil::MutexLock lock(pendingMutex);
  FreeEventFinalized(sendRetryTimer);
  pendingSend.clear();
}

vutil::Result<int> UDPContext::OnRead(char* buffer, int length) {
  using R = vutil::Result<int>;
  lastRead = ReadOutcome::kNone;
  auto client = std::dynamic_pointer_cast<UDPClient>(LockInstance());
  sockaddr_storage from{};
  socklen_t fromLength = family == vutil::kAddressFamilyIPv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (length < 0) length = 0;
  // MSG_TRUNC makes the result the datagram's real length, so that one too
  // large for the buffer is noticed instead of being cut silently.
  // MSG_DONTWAIT because an adopted socket may still be blocking.
  const ssize_t count = ::recvfrom(socket, buffer, static_cast<size_t>(length), MSG_DONTWAIT | MSG_TRUNC,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (count < 0) {
    // A connected socket reports an ICMP port-unreachable as ECONNREFUSED;
    // for a datagram socket that is the reset the transport shrugs off.
    const int error =
        errno == ECONNREFUSED ? vutil::platform::kSocketErrorConnectionReset : vutil::platform::lastSocketError();
    if (isTransient(error)) return R::Error(vutil::kErrWouldBlock);
    vutil::logPrint(vutil::kLogError, kTag, "Recv error in udp, instance: %p, error: %d, max size: %d\n",
                    static_cast<void*>(client.get()), error, length);
    if (client) client->ReportError(vutil::kErrReceiveFailed, true);
    return R::Error(vutil::kErrReceiveFailed);
  }
  std::string ip;
  int sourcePort = 0;
  sourceOf(from, &ip, &sourcePort);
  if (count > length) {
    vutil::logPrint(vutil::kLogWarning, kTag, "udpclient %p datagram of %zd bytes from %s:%d exceeds %d, dropped\n",
                    static_cast<void*>(client.get()), count, ip.c_str(), sourcePort, length);
    lastRead = ReadOutcome::kDropped;
    return R::Ok(0);
  }
  if (!client || !client->CheckSource(ip, sourcePort)) {
    vutil::logPrint(vutil::kLogWarning, kTag, "Recv trash data: %zd from %s:%d in %p\n", count, ip.c_str(), sourcePort,
                    static_cast<void*>(client.get()));
    lastRead = ReadOutcome::kDropped;
    return R::Ok(0);
  }
  lastRead = ReadOutcome::kDelivered;
  return R::Ok(static_cast<int>(count));
}

void UDPContext::Stop(bool block) {
  InstanceContext::Stop(block);
  event* retry = nullptr;
  {
    vutil::MutexLock lock(pendingMutex);
    retry = sendRetryTimer;
  }
  // Outside pendingMutex: the retry callback takes it and a blocking stop
  // waits for that callback.
  for (event* ev : {readEvent, readTimer, retry}) {
    if (ev == nullptr) continue;
    if (block) {
      event_del_block(ev);
    } else {
      event_del_noblock(ev);
    }
  }
}

void UDPContext::Release() {
  InstanceContext::Release();
  event* retry = nullptr;
  {
    vutil::MutexLock lock(pendingMutex);
    retry = sendRetryTimer;
    sendRetryTimer = nullptr;
  }
  for (event** ev : {&readEvent, &readTimer, &retry}) {
    if (*ev == nullptr) continue;
    event_free(*ev);
    *ev = nullptr;
  }
}

}  // namespace vnet::aio
