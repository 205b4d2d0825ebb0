// StunClientQuiclyGetNat2: classifies the NAT in front of this host with the
// classic sequence of RFC 3489 (tests I, II, III, and I again towards the
// server's alternate address), run on three UDP clients at once against one
// server that honours CHANGE-REQUEST and reports CHANGED-ADDRESS. The pipe
// manager owns one (through NatDetector) and gives it the STUN server of
// its user parameters; nothing in the SDK starts a detection, so the
// manager's type stays kNatUnknown unless a caller (a test) starts one.
//
// Answers count only when they carry a transaction identifier of the
// current detection (fresh from a cryptographic generator at every Start)
// and come from the server's address or its CHANGED-ADDRESS, ports
// included. "No NAT" means test I's mapped address is one of this host's
// interface addresses (read at Start) with client I's own port, so open
// hosts and firewalled open hosts are recognised. A failed send re-arms the
// wait like a sent one, so every detection ends with a result.
//
// Threads: Start, Stop and SetServer from any thread (the pipe manager's in
// the SDK). The UDP clients' handlers, which run on runner threads under
// their transport's lock, only queue what arrived; the detector's own
// thread "natDetector" works the queue under the detector's one mutex and
// calls the result callback with that mutex released, so the callback may
// call Stop. An owner stops the detector before acting on the result.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/mutex.h"
#include "foundation/thread_annotations.h"
#include "net/aio/udp_client.h"
#include "net/npm/p2p_context_interface.h"
#include "net/p2p/stun/nat_type.h"
#include "net/p2p/stun/stun_message.h"

namespace vnet::p2p {

// (error, type): error 0 means success.
using NatResultCallback = std::function<void(int32_t error, int32_t type)>;

// Start and SetServer results besides 0.
inline constexpr int32_t kNatNoServer = 1;
inline constexpr int32_t kNatClientFailed = -7;
inline constexpr int32_t kNatSendFailed = -8;
inline constexpr int32_t kNatBadPort = -9;
inline constexpr int32_t kNatRunning = -14;
inline constexpr int32_t kNatUnknownClient = -15;

class StunClientQuiclyGetNat2 : public std::enable_shared_from_this<StunClientQuiclyGetNat2> {
 public:
  // Mode 1: 300-ms waits, 7 tries per test; mode 0: no wait, 9 tries.
  explicit StunClientQuiclyGetNat2(int mode);
  ~StunClientQuiclyGetNat2();
  StunClientQuiclyGetNat2(const StunClientQuiclyGetNat2&) = delete;
  StunClientQuiclyGetNat2& operator=(const StunClientQuiclyGetNat2&) = delete;

  // kNatBadPort (nothing changes) for a port outside 0..65535. host is an
  // IPv4 literal; there is no default server.
  int32_t SetServer(const std::string& host, int32_t port) ZEL_EXCLUDES(mutex_);
  // Begins a detection and returns at once: 0, kNatNoServer (no server),
  // kNatRunning (one is running; the new callback is dropped),
  // kNatClientFailed, kNatSendFailed. The clients' sockets are made on the
  // calling thread (and so in its network namespace).
  int32_t Start(NatResultCallback callback) ZEL_EXCLUDES(mutex_);
  // Idle again: waits end, counts and answers reset, type kNatUnknown, no
  // callback; dropClients also closes and releases the clients.
  void Stop(bool dropClients) ZEL_EXCLUDES(mutex_);

  int32_t type() ZEL_EXCLUDES(mutex_);

 private:
  enum Test { kTestI = 0, kTestI2 = 1, kTestII = 2, kTestIII = 3 };
  static constexpr int kClients = 3;  // I (also sends I2), II, III

  struct Event {
    uint64_t generation = 0;
    int client = 0;
    int code = 0;  // 0: a datagram
    std::string data;
    std::string peerHost;
    int32_t peerPort = -1;
  };

  struct EventQueue {
    std::mutex mutex;
    std::condition_variable signal;
    std::deque<Event> events;
    bool quit = false;
  };

  static void RunEvents(std::weak_ptr<StunClientQuiclyGetNat2> weak, std::shared_ptr<EventQueue> queue);
  static void Post(const std::weak_ptr<StunClientQuiclyGetNat2>& weak, Event event);
  void Handle(const Event& event) ZEL_EXCLUDES(mutex_);
  int OpenClient(int index) ZEL_REQUIRES(mutex_);
  void BuildRequests() ZEL_REQUIRES(mutex_);
  int SendTest(int client) ZEL_REQUIRES(mutex_);
  void OnResponse(const Event& event) ZEL_REQUIRES(mutex_);
  bool AcceptedSource(const std::string& host, int32_t port) ZEL_REQUIRES(mutex_);
  // The report to make, if any (callback and type).
  bool Judge(int32_t* error, int32_t* type) ZEL_REQUIRES(mutex_);
  bool OwnsAddress(uint32_t ipv4, uint16_t port) ZEL_REQUIRES(mutex_);
  void StopLocked(bool dropClients) ZEL_REQUIRES(mutex_);

  const int mode_;
  const int tries_;
  vutil::Mutex mutex_;
  int64_t readTimeoutMs_ ZEL_GUARDED_BY(mutex_);
  std::string host_ ZEL_GUARDED_BY(mutex_);
  int32_t port_ ZEL_GUARDED_BY(mutex_) = 3478;
  std::shared_ptr<vnet::aio::UDPClient> clients_[kClients] ZEL_GUARDED_BY(mutex_);
  uint16_t clientIPort_ ZEL_GUARDED_BY(mutex_) = 0;
  std::vector<uint32_t> localAddresses_ ZEL_GUARDED_BY(mutex_);
  int32_t error_ ZEL_GUARDED_BY(mutex_) = 0;
  int32_t counts_[kClients] ZEL_GUARDED_BY(mutex_) = {0, 0, 0};
  StunTransactionId ids_[4] ZEL_GUARDED_BY(mutex_) = {};
  uint8_t requests_[4][2048] ZEL_GUARDED_BY(mutex_) = {};
  int32_t requestLengths_[4] ZEL_GUARDED_BY(mutex_) = {0, 0, 0, 0};
  bool answered_[4] ZEL_GUARDED_BY(mutex_) = {false, false, false, false};
  uint32_t recvAll_ ZEL_GUARDED_BY(mutex_) = 0;
  uint16_t changedPort_ ZEL_GUARDED_BY(mutex_) = 0;
  std::string changedHost_ ZEL_GUARDED_BY(mutex_);
  uint16_t mappedPortI_ ZEL_GUARDED_BY(mutex_) = 0;
  uint32_t mappedIpI_ ZEL_GUARDED_BY(mutex_) = 0;
  uint16_t mappedPortI2_ ZEL_GUARDED_BY(mutex_) = 0;
  uint32_t mappedIpI2_ ZEL_GUARDED_BY(mutex_) = 0;
  int32_t type_ ZEL_GUARDED_BY(mutex_) = kNatUnknown;
  NatResultCallback callback_ ZEL_GUARDED_BY(mutex_);
  // Bumped by every Start and Stop: events queued before belong to an
  // earlier detection and are dropped.
  // Changed under mutex_, read by the handlers without it.
  std::atomic<uint64_t> generation_{0};

  // The event queue's lock is a leaf: the handlers take it under their
  // transport's lock, and nothing else is taken while it is held. Shared
  // with the event thread, which may outlive the detector by a moment.
  std::shared_ptr<EventQueue> queue_ = std::make_shared<EventQueue>();
  std::thread thread_ ZEL_GUARDED_BY(mutex_);
};

std::shared_ptr<StunClientQuiclyGetNat2> makeNatDetector(int mode);

// The pipe manager's detector: the manager owns it uniquely and gives it the
// server of its user parameters; the detector itself is shared with its
// clients' handlers.
class NatDetector : public vnet::npm::NatDetectorInterface {
 public:
  NatDetector() : detector_(makeNatDetector(1)) {}
  void SetServer(const std::string& host, int32_t port) override { detector_->SetServer(host, port); }
  const std::shared_ptr<StunClientQuiclyGetNat2>& detector() const { return detector_; }

 private:
  std::shared_ptr<StunClientQuiclyGetNat2> detector_;
};

}  // namespace vnet::p2p
