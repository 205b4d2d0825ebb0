#include "net/p2p/stun/nat_detector.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "foundation/thread_name.h"

namespace vnet::p2p {

namespace {

constexpr const char* kTag = "stun client";
constexpr uint32_t kBitI = 1;
constexpr uint32_t kBitII = 2;
constexpr uint32_t kBitIII = 4;
constexpr uint32_t kBitI2 = 8;
constexpr uint32_t kAllFinished = 15;
constexpr const char* kClientNames[] = {"StunClientI", "StunClientII", "StunClientIII"};

std::string ipv4Text(uint32_t ipv4) {
  in_addr address{};
  address.s_addr = htonl(ipv4);
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

std::vector<uint32_t> interfaceAddresses() {
  std::vector<uint32_t> addresses;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return addresses;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    addresses.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr));
  }
  ::freeifaddrs(list);
  return addresses;
}

// A UDP socket of this thread's network namespace on an ephemeral port.
int openSocket(uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

StunClientQuiclyGetNat2::StunClientQuiclyGetNat2(int mode)
    : mode_(mode), tries_(mode == 0 ? 9 : 7), readTimeoutMs_(mode == 0 ? 0 : 300) {}

StunClientQuiclyGetNat2::~StunClientQuiclyGetNat2() {
  std::thread thread;
  {
    vutil::MutexLock lock(mutex_);
    for (auto& client : clients_) {
      if (!client) continue;
      client->ClearCallbacks(true);
      client->Close();
    }
    thread = std::move(thread_);
  }
  {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    queue_->quit = true;
  }
  queue_->signal.notify_all();
  if (!thread.joinable()) return;
  // Released from its own callback: the thread sees quit and ends.
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

std::shared_ptr<StunClientQuiclyGetNat2> makeNatDetector(int mode) {
  return std::make_shared<StunClientQuiclyGetNat2>(mode);
}

int32_t StunClientQuiclyGetNat2::SetServer(const std::string& host, int32_t port) {
  if (port < 0 || port > 65535) return kNatBadPort;
  vutil::MutexLock lock(mutex_);
  host_ = host;
  port_ = port;
  return 0;
}

int32_t StunClientQuiclyGetNat2::type() {
  vutil::MutexLock lock(mutex_);
  return type_;
}

int32_t StunClientQuiclyGetNat2::Start(NatResultCallback callback) {
  vutil::MutexLock lock(mutex_);
  if (port_ <= 0 || host_.empty()) return kNatNoServer;
  if (callback_) return kNatRunning;
  callback_ = std::move(callback);
  generation_.fetch_add(1);
  if (!thread_.joinable()) thread_ = std::thread(&StunClientQuiclyGetNat2::RunEvents, weak_from_this(), queue_);
  localAddresses_ = interfaceAddresses();
  for (int i = 0; i < kClients; ++i) {
    // A kept client may still point at the alternate address from test I2
    // of an earlier detection; test I must go to the server again.
    if (clients_[i]) {
      clients_[i]->SetRemote(host_, port_, true);
      continue;
    }
    if (OpenClient(i) == 0) continue;
    vutil::logPrint(vutil::kLogError, kTag, "%s init error, retry!", kClientNames[i]);
    StopLocked(false);
    return kNatClientFailed;
  }
  BuildRequests();
  if (SendTest(kTestI) != 0 || SendTest(2) != 0) {
    StopLocked(false);
    return kNatSendFailed;
  }
  return 0;
}

int StunClientQuiclyGetNat2::OpenClient(int index) {
  auto udp = vnet::aio::UDPClient::Create(vnet::aio::makeSignalRunnerSpec());
  if (!udp) return kNatClientFailed;
  uint16_t port = 0;
  const int fd = openSocket(&port);
  if (fd < 0) return kNatClientFailed;
  std::weak_ptr<StunClientQuiclyGetNat2> weak = weak_from_this();
  vnet::aio::UDPClient* raw = udp.get();
  vnet::aio::InstanceCallbacks callbacks;
  callbacks.onError = [weak, index](int code) {
    Event event;
    event.client = index;
    event.code = code;
    Post(weak, std::move(event));
  };
  callbacks.onData = [weak, index, raw](const char* data, int length) {
    Event event;
    event.client = index;
    if (data != nullptr && length > 0) event.data.assign(data, static_cast<size_t>(length));
    {
      vnet::aio::RecursiveMutexLock lock(raw->Mutex());
      event.peerHost = raw->lastPeerHost;
      event.peerPort = raw->lastPeerPort;
    }
    Post(weak, std::move(event));
    return length;
  };
  udp->SetCallbacks(callbacks);
  udp->SetAcceptAnySource(true);
  udp->autoClose = false;
  if (udp->OpenWithSocket(host_, port_, fd) != vutil::kOk) {
    udp->ClearCallbacks(true);
    udp->Close();
    return kNatClientFailed;
  }
  if (index == kTestI) clientIPort_ = port;
  clients_[index] = std::move(udp);
  return 0;
}

void StunClientQuiclyGetNat2::Post(const std::weak_ptr<StunClientQuiclyGetNat2>& weak, Event event) {
  auto self = weak.lock();
  if (!self) return;
  event.generation = self->generation_.load();
  {
    std::lock_guard<std::mutex> lock(self->queue_->mutex);
    self->queue_->events.push_back(std::move(event));
  }
  self->queue_->signal.notify_one();
}

void StunClientQuiclyGetNat2::RunEvents(const std::weak_ptr<StunClientQuiclyGetNat2>& weak,
                                        std::shared_ptr<EventQueue> queue) {
  vutil::threads::setThreadName("natDetector");
  for (;;) {
    Event event;
    {
      std::unique_lock<std::mutex> lock(queue->mutex);
      queue->signal.wait(lock, [&] { return queue->quit || !queue->events.empty(); });
      if (queue->quit) return;
      event = std::move(queue->events.front());
      queue->events.pop_front();
    }
    auto self = weak.lock();
    if (!self) return;
    self->Handle(event);
  }
}

void StunClientQuiclyGetNat2::BuildRequests() {
  // Fresh identifiers for every detection, so that nothing sent for an
  // earlier one is taken as an answer now.
  static constexpr int kTestTypes[4] = {1, 1, 2, 3};
  for (int test = 0; test < 4; ++test) {
    StunMessage message;
    requestLengths_[test] = buildStunRequest(kTestTypes[test], &message, requests_[test], sizeof requests_[test]);
    ids_[test] = message.transactionId;
  }
}

int StunClientQuiclyGetNat2::SendTest(int client) {
  vnet::aio::UDPClient* udp = clients_[client].get();
  int32_t& count = counts_[client];
  vutil::logPrint(vutil::kLogVerbose, kTag, "sendStunClient%s count %d!", kClientNames[client] + 10, count);
  if (client == 1 && !answered_[kTestI]) return 0;
  if (udp == nullptr) return kNatClientFailed;
  if (count == 0) udp->SetReadTimeout(readTimeoutMs_);
  if (count >= tries_) {
    if (client == 2) {
      recvAll_ |= kBitIII;
    } else if (client == 1) {
      recvAll_ |= kBitII;
    } else {
      recvAll_ |= answered_[kTestI] ? kBitI2 : (kBitI | kBitII | kBitI2);
    }
    return 0;
  }
  int test = client == 0 ? (answered_[kTestI] ? kTestI2 : kTestI) : (client == 1 ? kTestII : kTestIII);
  const auto sent = udp->Send(reinterpret_cast<const char*>(requests_[test]), requestLengths_[test]);
  int result = 0;
  if (sent.ok()) {
    std::string host;
    int32_t port = -1;
    {
      vnet::aio::RecursiveMutexLock lock(udp->Mutex());
      host = udp->host;
      port = udp->port;
    }
    vutil::logPrint(vutil::kLogDebug, kTag, "%s send success%d! to %s:%d", kClientNames[client], client + 1,
                    host.c_str(), port);
  } else {
    vutil::logPrint(vutil::kLogWarning, kTag, "%s send failed! ret %d", kClientNames[client], sent.error());
    if (sent.error() != vutil::kErrLookupPending) result = sent.error();
  }
  // Re-armed after a failed send as well: the test then spends its tries
  // and the detection reaches a result instead of waiting for ever.
  udp->SetReadTimeout(readTimeoutMs_);
  ++count;
  return result;
}

bool StunClientQuiclyGetNat2::AcceptedSource(const std::string& host, int32_t port) {
  const bool changedKnown = answered_[kTestI] && !changedHost_.empty();
  const bool hostOk = host == host_ || (changedKnown && host == changedHost_);
  // Before test I's answer the alternate port is unknown; only the server's
  // own address can then answer (test III comes from its other port).
  const bool portOk = !changedKnown || port == port_ || port == changedPort_;
  return hostOk && portOk;
}

void StunClientQuiclyGetNat2::OnResponse(const Event& event) {
  const auto* data = reinterpret_cast<const uint8_t*>(event.data.data());
  if (event.data.size() <= kStunHeaderSize) {
    vutil::logPrint(vutil::kLogWarning, kTag, "StunClient error when recv response at the %dth time! ec = %d",
                    counts_[0], static_cast<int>(event.data.size()));
    return;
  }
  if (!AcceptedSource(event.peerHost, event.peerPort)) {
    vutil::logPrint(vutil::kLogWarning, kTag, "StunClient answer from %s:%d ignored: not the server",
                    event.peerHost.c_str(), event.peerPort);
    return;
  }
  int test = -1;
  for (int candidate : {kTestI, kTestI2, kTestII, kTestIII}) {
    if (!answered_[candidate] && requestLengths_[candidate] > 0 &&
        std::memcmp(data + 4, ids_[candidate].data(), ids_[candidate].size()) == 0) {
      test = candidate;
      break;
    }
  }
  if (test < 0) return;
  if (test == kTestI || test == kTestI2) {
    StunMessage message;
    uint32_t ipv4 = 0;
    uint16_t port = 0;
    // An answer without a usable mapping cannot classify anything; the
    // test keeps waiting for a proper one.
    if (!parseStunMessage(data, event.data.size(), &message) || message.type != kStunBindingResponse ||
        !stunMappedAddress(message, &ipv4, &port)) {
      vutil::logPrint(vutil::kLogWarning, kTag, "StunClient answer without a mapped address ignored");
      return;
    }
    if (test == kTestI) {
      changedPort_ = message.changed.port;
      changedHost_ = message.changed.family != 0 ? ipv4Text(message.changed.ipv4) : std::string();
      mappedPortI_ = port;
      mappedIpI_ = ipv4;
      vutil::logPrint(vutil::kLogDebug, kTag, "StunClient recved TEST_I");
      vutil::logPrint(vutil::kLogDebug, kTag, "StunClient TestIAddrIP : %s, TestIAddrIP : %d", host_.c_str(), port_);
      vutil::logPrint(vutil::kLogDebug, kTag, "StunClient TestIChangedAddrIP : %s, TestIChangedPort : %d",
                      changedHost_.c_str(), changedPort_);
      vutil::logPrint(vutil::kLogDebug, kTag, "StunClient TestIMappedAddrIP : %s, TestIMappedPort : %d",
                      ipv4Text(ipv4).c_str(), port);
      clients_[0]->AddDestination(changedHost_, port_);
      clients_[1]->AddDestination(changedHost_, port_);
      clients_[0]->SetRemote(changedHost_, changedPort_, false);
      answered_[kTestI] = true;
      recvAll_ |= kBitI;
      counts_[0] = 0;
      SendTest(1);
      return;
    }
    mappedPortI2_ = port;
    mappedIpI2_ = ipv4;
    vutil::logPrint(vutil::kLogDebug, kTag, "StunClient recved TEST_I2");
    vutil::logPrint(vutil::kLogDebug, kTag, "StunClient TestI2MappedAddrIP: %s, TestI2MappedAddrIP: %d",
                    ipv4Text(ipv4).c_str(), port);
    answered_[kTestI2] = true;
    recvAll_ |= kBitI2;
    counts_[0] = 2 * tries_;
    return;
  }
  if (test == kTestII) {
    vutil::logPrint(vutil::kLogDebug, kTag, "StunClient recved TEST_II");
    answered_[kTestII] = true;
    recvAll_ |= kBitII;
    counts_[1] = 2 * tries_;
    return;
  }
  vutil::logPrint(vutil::kLogDebug, kTag, "StunClient recved TEST_III");
  answered_[kTestIII] = true;
  recvAll_ |= kBitIII;
  counts_[2] = 2 * tries_;
}

void StunClientQuiclyGetNat2::Handle(const Event& event) {
  int32_t error = 0;
  int32_t type = kNatUnknown;
  NatResultCallback callback;
  {
    vutil::MutexLock lock(mutex_);
    if (event.generation != generation_.load() || !callback_ || !clients_[event.client]) return;
    if (event.code == 0) {
      if (event.data.empty()) return;
      vutil::logPrint(vutil::kLogDebug, kTag, "StunClient OnRecv, ip:%s, port:%d!", event.peerHost.c_str(),
                      event.peerPort);
      OnResponse(event);
      vutil::logPrint(vutil::kLogDebug, kTag, "StunClient OnRecv, recvAll_: %u", recvAll_);
    } else if (event.code == vutil::kErrTimedOut) {
      vutil::logPrint(vutil::kLogDebug, kTag, "StunClient OnError Timeout, retry times: %d-%d-%d", counts_[0],
                      counts_[1], counts_[2]);
      SendTest(event.client);
    } else {
      vutil::logPrint(vutil::kLogWarning, kTag, "StunClient OnError, error code: %d", event.code);
      error_ = event.code;
      recvAll_ = kAllFinished;
    }
    if (recvAll_ != kAllFinished && error_ == 0) return;
    if (!Judge(&error, &type)) return;
    callback = callback_;
  }
  callback(error, type);
}

bool StunClientQuiclyGetNat2::OwnsAddress(uint32_t ipv4, uint16_t port) {
  return port == clientIPort_ &&
         std::find(localAddresses_.begin(), localAddresses_.end(), ipv4) != localAddresses_.end();
}

bool StunClientQuiclyGetNat2::Judge(int32_t* error, int32_t* type) {
  if (error_ != 0) {
    *error = error_;
    *type = kNatUnknown;
    return true;
  }
  if (recvAll_ != kAllFinished) {
    vutil::logPrint(vutil::kLogDebug, kTag, "StunClient, judgeNatType error:%d", error_);
    return false;
  }
  int32_t result = kNatBlocked;
  if (!answered_[kTestI]) {
    result = kNatBlocked;
  } else if (OwnsAddress(mappedIpI_, mappedPortI_)) {
    result = answered_[kTestII] ? kNatOpenInternet : kNatSymmetricUdpFirewall;
  } else if (answered_[kTestII]) {
    result = kNatFullCone;
  } else {
    vutil::logPrint(vutil::kLogDebug, kTag, "StunClient, IP1-IP2:%u - %u, PORT1-PORT2:%d - %d", mappedIpI_, mappedIpI2_,
                    mappedPortI_, mappedPortI2_);
    if (!answered_[kTestI2]) {
      result = kNatBlocked;
    } else if (mappedIpI_ == mappedIpI2_ && mappedPortI_ == mappedPortI2_) {
      result = answered_[kTestIII] ? kNatRestrictedCone : kNatPortRestrictedCone;
    } else {
      result = kNatSymmetric;
    }
  }
  type_ = result;
  *error = 0;
  *type = result;
  return true;
}

void StunClientQuiclyGetNat2::Stop(bool dropClients) {
  vutil::MutexLock lock(mutex_);
  StopLocked(dropClients);
}

void StunClientQuiclyGetNat2::StopLocked(bool dropClients) {
  generation_.fetch_add(1);
  for (auto& client : clients_) {
    if (!client) continue;
    client->SetReadTimeout(0);
    if (!dropClients) continue;
    client->ClearCallbacks(true);
    client->Close();
    client.reset();
  }
  std::fill(std::begin(counts_), std::end(counts_), 0);
  std::fill(std::begin(answered_), std::end(answered_), false);
  recvAll_ = 0;
  mappedPortI_ = 0;
  mappedPortI2_ = 0;
  changedHost_.clear();
  changedPort_ = 0;
  error_ = 0;
  type_ = kNatUnknown;
  callback_ = nullptr;
  if (mode_ == 0) readTimeoutMs_ = 0;
}

}  // namespace vnet::p2p
