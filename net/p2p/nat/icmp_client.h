// ICMPClient: finds how many hops away an IPv4 address is, and so the
// smallest time-to-live that reaches it, for the low-TTL punch packets of
// the hole-punching protocols. A quick phase estimates the hop count from
// the TTL left in an ordinary echo reply; a precise phase then sends echo
// requests with a set TTL, stepping down while replies come or up until one
// comes. Nothing in the SDK starts a probe; tests do.
//
// Each phase has an ICMP socket of its own (platform/icmp_socket.h: raw,
// else the unprivileged ping socket; the probe never asks for root). Only
// echo replies that carry the identifier and sequence of the request last
// sent count; other processes' pings are ignored. The wait for an answer is
// re-armed by every send and by nothing else, so foreign traffic cannot keep
// a phase waiting forever.
//
// Threads: QuickGetTtl runs on the caller's thread; the phases run on the
// probe's own thread "icmpProbe", which calls the callback. The probe is
// held by shared ownership and its thread only by a weak reference:
// releasing the probe ends it (the destructor interrupts the wait and joins
// the thread, or lets it end by itself when released on it).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/mutex.h"
#include "foundation/result_codes.h"
#include "foundation/thread_annotations.h"
#include "platform/icmp_socket.h"

namespace vnet::p2p {

// No ICMP socket of either kind, or the first request not sent. The number
// is the one the probe's callers know; it is shared with another meaning.
inline constexpr int32_t kErrIcmpUnavailable = vutil::kErrP2PUnknownServiceKind;
using vutil::kErrIcmpBadTarget;
using vutil::kErrIcmpNoTarget;

// (ttl, rttMs); (-1, -1) reports a failure.
using TtlCallback = std::function<void(int32_t ttl, int64_t rttMs)>;
using IcmpSocketFactory =
    std::function<std::unique_ptr<vutil::platform::IcmpSocket>(const std::string& target, int* error)>;

class ICMPClient : public std::enable_shared_from_this<ICMPClient> {
 public:
  enum State {
    kNew = 0,
    kQuickSent = 1,
    kQuickDone = 2,
    kPrecisePreparing = 3,
    kPreciseSent = 4,
    kFinished = 5,
    kFailed = -1
  };
  static constexpr int64_t kReadTimeoutMs = 5000;

  explicit ICMPClient(IcmpSocketFactory factory);
  ~ICMPClient();
  ICMPClient(const ICMPClient&) = delete;
  ICMPClient& operator=(const ICMPClient&) = delete;

  // Starts the probe and returns at once: 0 when the first request is out;
  // kErrIcmpBadTarget without a callback or for a target that is not an
  // IPv4 address (nothing happens), and for an empty target after calling
  // back (-1, -1); kErrIcmpUnavailable without a socket or when the first
  // request cannot be sent. The callback then gets the quick estimate and
  // later the precise result, or (-1, -1) once.
  int32_t QuickGetTtl(const std::string& target, TtlCallback callback) ZEL_EXCLUDES(mutex_);

  int32_t state() ZEL_EXCLUDES(mutex_);
  int32_t estimate() ZEL_EXCLUDES(mutex_);

 private:
  static void Run(const std::weak_ptr<ICMPClient>& weak, const std::shared_ptr<std::atomic<bool>>& stop);
  void Handle(const vutil::platform::IcmpSocket* socket, const uint8_t* data, int length) ZEL_EXCLUDES(mutex_);
  // Each returns the report to make once the lock is released, if any.
  bool OnQuickRecv(const uint8_t* data, int length, int32_t* ttl, int64_t* rtt) ZEL_REQUIRES(mutex_);
  bool OnQuickError(int code, int32_t* ttl, int64_t* rtt) ZEL_REQUIRES(mutex_);
  bool OnPreciseRecv(const uint8_t* data, int length, int32_t* ttl, int64_t* rtt) ZEL_REQUIRES(mutex_);
  bool OnPreciseError(int code, int32_t* ttl, int64_t* rtt) ZEL_REQUIRES(mutex_);
  int32_t StartPreciseAcquisition() ZEL_REQUIRES(mutex_);
  int SendEcho(vutil::platform::IcmpSocket& socket) ZEL_REQUIRES(mutex_);
  bool IsOurReply(const uint8_t* data, int length) ZEL_REQUIRES(mutex_);
  bool Fail(int32_t* ttl, int64_t* rtt) ZEL_REQUIRES(mutex_);
  bool Succeed(int32_t found, int32_t* ttl, int64_t* rtt) ZEL_REQUIRES(mutex_);

  const IcmpSocketFactory factory_;
  vutil::Mutex mutex_;
  int32_t estimate_ ZEL_GUARDED_BY(mutex_) = -1;
  int32_t probeTtl_ ZEL_GUARDED_BY(mutex_) = 0;
  bool replySeen_ ZEL_GUARDED_BY(mutex_) = false;
  int32_t rttMs_ ZEL_GUARDED_BY(mutex_) = -1;
  int32_t identifier_ ZEL_GUARDED_BY(mutex_) = 1;
  int32_t sequence_ ZEL_GUARDED_BY(mutex_) = 1;
  uint16_t sentIdentifier_ ZEL_GUARDED_BY(mutex_) = 0;
  uint16_t sentSequence_ ZEL_GUARDED_BY(mutex_) = 0;
  int32_t state_ ZEL_GUARDED_BY(mutex_) = kNew;
  std::shared_ptr<vutil::platform::IcmpSocket> quick_ ZEL_GUARDED_BY(mutex_);
  std::shared_ptr<vutil::platform::IcmpSocket> precise_ ZEL_GUARDED_BY(mutex_);
  std::string target_ ZEL_GUARDED_BY(mutex_);
  TtlCallback callback_ ZEL_GUARDED_BY(mutex_);
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::thread thread_;
};

// A new probe (state kNew) on the system's ICMP sockets, or on the
// factory's.
std::shared_ptr<ICMPClient> makeICMPClient(IcmpSocketFactory factory = {});

// The precise TTL towards this host's public side, kept for the punch
// packets once a probe has measured it; 0 until then.
int32_t wanHopTtl();
void storeWanHopTtl(int32_t ttl);

}  // namespace vnet::p2p
