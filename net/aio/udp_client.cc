/*
 * Gives user code a thread-safe face on a datagram socket whose opening, sending, timers and
 * teardown are done by UDPManager. The client itself holds the current remote, the accepted
 * sources and the last peer, under a recursive instance mutex. Opening stores the remote first and
 * then calls the manager, which is passed only the client and a local address. On the way in,
 * UDPContext::OnRead asks CheckSource about each datagram that fits its buffer, and one that is
 * refused is dropped. Socket options and socket handover go through the manager without taking the
 * instance mutex here.
 */
#include "net/aio/udp_client.h"

#include <sys/socket.h>

#include <algorithm>

#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "net/aio/udp_context.h"
#include "net/aio/udp_manager.h"

namespace vnet::aio {

namespace {
constexpr const char* kTag = "UDP";
}  // namespace

std::shared_ptr<UDPClient> UDPClient::Create(const RunnerSpec& runnerSpec) {
  auto client = std::shared_ptr<UDPClient>(new UDPClient());
  // Registration needs a shared_ptr to the client, so it happens here and not in the constructor.
  UDPManager::Instance().Register(client, std::make_shared<UDPContext>(), runnerSpec);
  return client;
}

// Runs after an explicit Close() too, so Unregister must accept a client that it has already
// removed.
UDPClient::~UDPClient() { UDPManager::Instance().Unregister(this); }

int UDPClient::Connect(const std::string& remote, int remotePort) {
  RecursiveMutexLock lock(mutex_);
  // SetRemote locks mutex_ again, which works only because the mutex is recursive.
  SetRemote(remote, remotePort, true);
  return UDPManager::Instance().Open(*this, "", 0);
}

int UDPClient::OpenWithLocalAddress(const std::string& remote, int remotePort, const std::string& localIp,
                                    int localPort) {
  RecursiveMutexLock lock(mutex_);
  SetRemote(remote, remotePort, true);
  return UDPManager::Instance().Open(*this, localIp, localPort);
}

int UDPClient::OpenWithSocket(const std::string& remote, int remotePort, int socket) {
  RecursiveMutexLock lock(mutex_);
  // Descriptor 0 is a real socket when the host program closed its
  // standard input.
  if (socket >= 0 && AttachSocket(socket) != vutil::kOk) {
    // A failed attach does not end the call: the result returned is that of Open below.
    vutil::logPrint(vutil::kLogError, kTag, "udpclient %p attach error, will use a new fd!!\n",
                    static_cast<void*>(this));
  }
  SetRemote(remote, remotePort, true);
  return UDPManager::Instance().Open(*this, "", 0);
}

vutil::Result<int> UDPClient::Send(const char* data, int length) {
  RecursiveMutexLock lock(mutex_);
  // Holding the mutex across SendTo keeps another thread's SetRemote from changing the destination
  // midway.
  return UDPManager::Instance().SendTo(*this, data, length);
}

int UDPClient::Close() {
  RecursiveMutexLock lock(mutex_);
  return UDPManager::Instance().Unregister(this);
}

void UDPClient::ClearCallbacks(bool all) {
  RecursiveMutexLock lock(mutex_);
  // With this flag off and the list emptied, CheckSource refuses every source until a destination
  // is added or any source is accepted again.
  acceptAnySource_ = false;
  Instance::ClearCallbacks(all);
  destinations_.clear();
}

void UDPClient::SetReadTimeout(int64_t ms) {
  RecursiveMutexLock lock(mutex_);
  // Stored before arming, because ArmReadTimer is given only the client and no time-out.
  readTimeoutMs = ms;
  UDPManager::Instance().ArmReadTimer(*this);
}

int UDPClient::SetRemainedReadTiming(int64_t) { return vutil::kErrNoNetworkRunner; }

int UDPClient::SetReadHighWatermark(int) { return vutil::kErrNoNetworkRunner; }

// With replaceList false, earlier sources stay accepted: after setting A and then B, sends go to B
// while datagrams from both A and B pass CheckSource.
void UDPClient::SetRemote(const std::string& remote, int remotePort, bool replaceList) {
  RecursiveMutexLock lock(mutex_);
  if (replaceList) destinations_.clear();
  host = remote;
  remoteHost = remote;
  port = remotePort;
  AddDestinationLocked(remote, remotePort);
}

void UDPClient::AddDestination(const std::string& remote, int remotePort) {
  RecursiveMutexLock lock(mutex_);
  AddDestinationLocked(remote, remotePort);
}

void UDPClient::AddDestinationLocked(const std::string& remote, int remotePort) {
  PeerAddress peer{remote, remotePort};
  if (std::find(destinations_.begin(), destinations_.end(), peer) == destinations_.end()) {
    destinations_.push_back(std::move(peer));
  }
}

void UDPClient::SetAcceptAnySource(bool accept) {
  RecursiveMutexLock lock(mutex_);
  acceptAnySource_ = accept;
}

int UDPClient::AttachSocket(int socket) { return UDPManager::Instance().AttachSocket(this, socket); }

// Taking mutex_ here could deadlock: this waits for a running callback, and the receive path needs
// the same mutex in CheckSource.
vutil::Result<int> UDPClient::DetachSocket() { return UDPManager::Instance().DetachSocket(this); }

bool UDPClient::HasSocket() {
  auto context = UDPManager::Instance().FindUdpContext(this);
  return context && context->socket >= 0;
}

int UDPClient::GetSockOpt(int level, int option, char* value, int* length) {
  auto context = UDPManager::Instance().FindUdpContext(this);
  if (!context) return vutil::kErrNotConnected;
  if (value == nullptr || length == nullptr || *length < 0) return vutil::kErrTransportSetup;
  // length is read as the buffer's capacity and, on success only, overwritten with the size the
  // system returned.
  socklen_t size = static_cast<socklen_t>(*length);
  if (::getsockopt(context->socket, level, option, value, &size) != 0) return vutil::kErrTransportSetup;
  *length = static_cast<int>(size);
  return vutil::kOk;
}

int UDPClient::SetSockOpt(int level, int option, const char* value, int length) {
  auto context = UDPManager::Instance().FindUdpContext(this);
  if (!context) return vutil::kErrNotConnected;
  // A null value is accepted only together with a zero length.
  if (length < 0 || (value == nullptr && length > 0)) return vutil::kErrTransportSetup;
  if (::setsockopt(context->socket, level, option, value, static_cast<socklen_t>(length)) != 0) {
    return vutil::kErrTransportSetup;
  }
  return vutil::kOk;
}

bool UDPClient::CheckSource(const std::string& ip, int sourcePort) {
  RecursiveMutexLock lock(mutex_);
  bool accepted = acceptAnySource_;
  if (!accepted) {
    const PeerAddress source{ip, sourcePort};
    // Both host text and port must match. OnRead passes the text inet_ntop produces, so a
    // destination has to be spelled the same way.
    accepted = std::find(destinations_.begin(), destinations_.end(), source) != destinations_.end();
  }
  // A refused datagram leaves the last peer as it was.
  if (accepted) {
    lastPeerHost = ip;
    lastPeerPort = sourcePort;
  }
  return accepted;
}

std::vector<PeerAddress> UDPClient::Destinations() {
  RecursiveMutexLock lock(mutex_);
  // Returns a copy made under the lock, so the caller can walk it without holding the mutex.
  return destinations_;
}

bool UDPClient::AcceptsAnySource() {
  RecursiveMutexLock lock(mutex_);
  return acceptAnySource_;
}

}  // namespace vnet::aio
