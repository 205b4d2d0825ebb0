#include "net/p2p/nat/icmp_client.h"

#include <arpa/inet.h>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/thread_name.h"
#include "net/p2p/nat/icmp_packet.h"

namespace vnet::p2p {

namespace {

constexpr const char* kTag = "p2p";
constexpr int kQuickTries = 3;
constexpr int kHighestProbeTtl = 128;

std::atomic<int32_t> gWanHopTtl{0};

bool isIpv4(const std::string& text) {
  in_addr address{};
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

}  // namespace

ICMPClient::ICMPClient(IcmpSocketFactory factory) : factory_(std::move(factory)) {}

ICMPClient::~ICMPClient() {
  stop_->store(true);
  {
    vutil::MutexLock lock(mutex_);
    if (quick_) quick_->Interrupt();
    if (precise_) precise_->Interrupt();
  }
  if (!thread_.joinable()) return;
  // Released from its own callback: the thread sees the stop and ends.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

int32_t ICMPClient::QuickGetTtl(const std::string& target, TtlCallback callback) {
  if (!callback || (!target.empty() && !isIpv4(target))) return kErrIcmpBadTarget;
  if (target.empty()) {
    {
      vutil::MutexLock lock(mutex_);
      state_ = kFailed;
    }
    callback(-1, -1);
    return kErrIcmpBadTarget;
  }
  vutil::MutexLock lock(mutex_);
  target_ = target;
  int error = 0;
  std::unique_ptr<vutil::platform::IcmpSocket> socket = factory_(target, &error);
  if (!socket) {
    vutil::logPrint(vutil::kLogDebug, kTag, "ICMPClient[%p] [TTL]:no ICMP socket, error %d", static_cast<void*>(this),
                    error);
    state_ = kFailed;
    return kErrIcmpUnavailable;
  }
  if (SendEcho(*socket) != 0) {
    state_ = kFailed;
    return kErrIcmpUnavailable;
  }
  vutil::logPrint(vutil::kLogDebug, kTag, "ICMPClient[%p] [TTL]:send request for quick get ttl, ip:%s",
                  static_cast<void*>(this), target.c_str());
  quick_ = std::move(socket);
  callback_ = std::move(callback);
  state_ = kQuickSent;
  thread_ = std::thread(&ICMPClient::Run, weak_from_this(), stop_);
  return 0;
}

int32_t ICMPClient::state() {
  vutil::MutexLock lock(mutex_);
  return state_;
}

int32_t ICMPClient::estimate() {
  vutil::MutexLock lock(mutex_);
  return estimate_;
}

void ICMPClient::Run(std::weak_ptr<ICMPClient> weak, std::shared_ptr<std::atomic<bool>> stop) {
  vutil::threads::setThreadName("icmpProbe");
  uint8_t buffer[1500];
  int64_t deadline = 0;
  int32_t armedSequence = -1;
  for (;;) {
    std::shared_ptr<vutil::platform::IcmpSocket> socket;
    {
      auto self = weak.lock();
      if (!self || stop->load()) return;
      vutil::MutexLock lock(self->mutex_);
      socket = self->quick_ ? self->quick_ : self->precise_;
      if (!socket) return;
      // Every send re-arms the wait; nothing else does.
      if (self->sequence_ != armedSequence) {
        armedSequence = self->sequence_;
        deadline = vutil::clock().SteadyMs() + kReadTimeoutMs;
      }
    }
    const int64_t remaining = deadline - vutil::clock().SteadyMs();
    const int length = remaining > 0 ? socket->Receive(buffer, sizeof buffer, static_cast<int>(remaining)) : 0;
    if (stop->load()) return;
    auto self = weak.lock();
    if (!self) return;
    // A wait that ended early without a packet (an interrupt, a fake with
    // nothing queued) waits out its time only on a real socket.
    if (length == 0 && socket->kind() != vutil::platform::IcmpSocket::Kind::kFake &&
        vutil::clock().SteadyMs() < deadline) {
      continue;
    }
    self->Handle(socket.get(), buffer, length);
  }
}

void ICMPClient::Handle(const vutil::platform::IcmpSocket* socket, const uint8_t* data, int length) {
  int32_t ttl = -1;
  int64_t rtt = -1;
  bool report = false;
  TtlCallback callback;
  {
    vutil::MutexLock lock(mutex_);
    const int code = length > 0 ? 0 : (length == 0 ? vutil::kErrTimedOut : length);
    if (socket == quick_.get()) {
      report = code == 0 ? OnQuickRecv(data, length, &ttl, &rtt) : OnQuickError(code, &ttl, &rtt);
    } else if (socket == precise_.get()) {
      report = code == 0 ? OnPreciseRecv(data, length, &ttl, &rtt) : OnPreciseError(code, &ttl, &rtt);
    }
    if (report) callback = callback_;
  }
  if (report && callback) callback(ttl, rtt);
}

int ICMPClient::SendEcho(vutil::platform::IcmpSocket& socket) {
  sentIdentifier_ = static_cast<uint16_t>(identifier_);
  sentSequence_ = static_cast<uint16_t>(sequence_);
  const auto sendTime = static_cast<uint32_t>(vutil::clock().SystemTicks100ns() / 10000);
  const auto echo = buildIcmpEcho(sentIdentifier_, sentSequence_, sendTime);
  ++identifier_;
  ++sequence_;
  return socket.Send(echo.data(), echo.size());
}

bool ICMPClient::IsOurReply(const uint8_t* data, int length) {
  IcmpReply reply;
  return readIcmpReply(data, static_cast<size_t>(length), &reply) && reply.IsEchoReply() &&
         reply.identifier == sentIdentifier_ && reply.sequence == sentSequence_;
}

bool ICMPClient::Fail(int32_t* ttl, int64_t* rtt) {
  estimate_ = -1;
  rttMs_ = -1;
  quick_.reset();
  precise_.reset();
  state_ = kFailed;
  *ttl = -1;
  *rtt = -1;
  return true;
}

bool ICMPClient::Succeed(int32_t found, int32_t* ttl, int64_t* rtt) {
  precise_.reset();
  state_ = kFinished;
  if (found > 0) storeWanHopTtl(found);
  *ttl = found;
  *rtt = rttMs_;
  return true;
}

bool ICMPClient::OnQuickRecv(const uint8_t* data, int length, int32_t* ttl, int64_t* rtt) {
  IcmpReply reply;
  if (!readIcmpReply(data, static_cast<size_t>(length), &reply)) return false;
  if (reply.IsEchoReply() && !IsOurReply(data, length)) return false;  // another process's ping
  if (!reply.IsEchoReply()) {
    vutil::logPrint(vutil::kLogDebug, kTag, "ICMPClient[%p] [TTL]:recv ICMP, but error occur, protocol:%d, type:%d",
                    static_cast<void*>(this), reply.protocol, reply.type);
    if (sequence_ > kQuickTries) return Fail(ttl, rtt);
    if (SendEcho(*quick_) != 0) return Fail(ttl, rtt);
    return false;
  }
  quick_.reset();
  const int hops = hopsFromTtl(reply.ttl);
  const auto now = static_cast<uint32_t>(vutil::clock().SystemTicks100ns() / 10000);
  const auto roundTrip = static_cast<int32_t>(now - reply.sendTimeMs);
  if (roundTrip < 0) return Fail(ttl, rtt);
  rttMs_ = roundTrip;
  estimate_ = hops + 1;
  vutil::logPrint(vutil::kLogDebug, kTag, "ICMPClient[%p] [TTL]:recv ICMP, ttl:%d, round trip time:%d ms",
                  static_cast<void*>(this), hops, rttMs_);
  if (state_ != kQuickSent) return false;
  state_ = kQuickDone;
  StartPreciseAcquisition();
  *ttl = estimate_;
  *rtt = rttMs_;
  return true;
}

bool ICMPClient::OnQuickError(int code, int32_t* ttl, int64_t* rtt) {
  if (code == vutil::kErrTimedOut && sequence_ <= kQuickTries) {
    if (SendEcho(*quick_) == 0) return false;
  }
  vutil::logPrint(vutil::kLogDebug, kTag, "ICMPClient[%p] [TTL]:recv error when precise acquisition",
                  static_cast<void*>(this));
  return Fail(ttl, rtt);
}

int32_t ICMPClient::StartPreciseAcquisition() {
  if (target_.empty()) return kErrIcmpNoTarget;
  state_ = kPrecisePreparing;
  int error = 0;
  std::unique_ptr<vutil::platform::IcmpSocket> socket = factory_(target_, &error);
  probeTtl_ = estimate_;
  if (!socket || socket->SetTtl(probeTtl_) != 0 || SendEcho(*socket) != 0) {
    state_ = kFailed;
    return kErrIcmpUnavailable;
  }
  vutil::logPrint(vutil::kLogDebug, kTag, "ICMPClient[%p] [TTL]:send request for precise acquisition, ip:%s",
                  static_cast<void*>(this), target_.c_str());
  precise_ = std::move(socket);
  state_ = kPreciseSent;
  return 0;
}

bool ICMPClient::OnPreciseRecv(const uint8_t* data, int length, int32_t* ttl, int64_t* rtt) {
  IcmpReply reply;
  if (!readIcmpReply(data, static_cast<size_t>(length), &reply)) return false;
  if (reply.IsEchoReply() && !IsOurReply(data, length)) return false;
  vutil::logPrint(vutil::kLogDebug, kTag, "[TTL]:recv ICMP when precise acquisition, protocol:%d, type:%d",
                  reply.protocol, reply.type);
  const int32_t t = probeTtl_;
  if (reply.IsEchoReply()) {
    replySeen_ = true;
    if (estimate_ < t) {
      vutil::logPrint(vutil::kLogDebug, kTag, "ICMPClient[%p] [TTL]: precise acquisition success, TTL:%d,",
                      static_cast<void*>(this), t);
      return Succeed(t, ttl, rtt);
    }
    probeTtl_ = t - 1;
  } else if (!replySeen_) {
    probeTtl_ = t + 1;
  } else if (t < estimate_) {
    vutil::logPrint(vutil::kLogDebug, kTag, "ICMPClient[%p] [TTL]: precise acquisition success, TTL:%d",
                    static_cast<void*>(this), t + 1);
    return Succeed(t + 1, ttl, rtt);
  }
  // A probe TTL walked down to 0 cannot be sent: the reply at 1 was the
  // smallest.
  if (probeTtl_ < 1) return Succeed(1, ttl, rtt);
  if (precise_->SetTtl(probeTtl_) != 0 || SendEcho(*precise_) != 0) return Fail(ttl, rtt);
  return false;
}

bool ICMPClient::OnPreciseError(int code, int32_t* ttl, int64_t* rtt) {
  if (code == vutil::kErrTimedOut) {
    const int32_t before = probeTtl_;
    probeTtl_ = before + 1;
    if (replySeen_) return Succeed(probeTtl_, ttl, rtt);
    if (before < kHighestProbeTtl) {
      if (precise_->SetTtl(probeTtl_) == 0 && SendEcho(*precise_) == 0) return false;
    }
  }
  vutil::logPrint(vutil::kLogDebug, kTag, "ICMPClient[%p] [TTL]:recv error when precise acquisition",
                  static_cast<void*>(this));
  return Fail(ttl, rtt);
}

std::shared_ptr<ICMPClient> makeICMPClient(IcmpSocketFactory factory) {
  if (!factory) {
    factory = [](const std::string& target, int* error) {
      return vutil::platform::openIcmpSocket(target, vutil::platform::IcmpBackend::kAuto, error);
    };
  }
  return std::make_shared<ICMPClient>(std::move(factory));
}

int32_t wanHopTtl() { return gWanHopTtl.load(); }
void storeWanHopTtl(int32_t ttl) { gWanHopTtl.store(ttl); }

}  // namespace vnet::p2p
