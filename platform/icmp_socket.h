// IcmpSocket: the one ICMP endpoint the TTL probe needs, behind an interface
// so that the probe runs on whichever socket this host allows, and on a
// scripted fake in tests.
//
// Every backend hands received messages over as whole IPv4 packets (header
// first), the form a raw socket gives, so the probe reads one format:
// - raw (SOCK_RAW, needs CAP_NET_RAW): packets as the kernel delivers them.
//   The socket is connected to the target, which on Linux also keeps
//   routers' Time Exceeded messages away from it.
// - ping (SOCK_DGRAM, IPPROTO_ICMP, where net.ipv4.ping_group_range admits
//   the process's group): the kernel gives the ICMP message alone and owns
//   the echo identifier, so the adapter puts a 20-byte IPv4 header in front
//   (the TTL from IP_RECVTTL, the source from the sender's address) and the
//   caller's identifier back into echo replies; Time Exceeded comes from
//   the error queue (IP_RECVERR) and is handed over as a short ICMP
//   message of type 11.
// - fake: a scripted responder answers each send; nothing touches the
//   network, and a wait with nothing queued ends at once as a time-out.
//
// Threads: Send, SetTtl and Receive from one thread at a time; Interrupt
// from any thread, to end a Receive early.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vutil::platform {

class IcmpSocket {
 public:
  enum class Kind { kRaw, kPing, kFake };

  virtual ~IcmpSocket() = default;
  virtual Kind kind() const = 0;
  // The time-to-live of later sends. 0, or -errno.
  virtual int SetTtl(int ttl) = 0;
  // Sends one ICMP message (its 8-byte header first) to the target. 0, or
  // -errno.
  virtual int Send(const uint8_t* message, size_t length) = 0;
  // Waits at most timeoutMs for one packet and copies it (cut to capacity)
  // into buffer: its length, 0 on a time-out or an interrupt, -errno on an
  // error.
  virtual int Receive(uint8_t* buffer, size_t capacity, int timeoutMs) = 0;
  // Ends the current or next Receive with 0.
  virtual void Interrupt() = 0;
};

enum class IcmpBackend { kAuto, kRaw, kPing };

// A socket of the asked kind towards target (an IPv4 dotted quad); kAuto
// tries raw, then ping. nullptr with *error set to -errno when none could
// be made.
std::unique_ptr<IcmpSocket> openIcmpSocket(const std::string& target, IcmpBackend backend, int* error);

// The scripted fake. The responder sees each message sent with the TTL it
// was sent with and returns the packets (whole IPv4 packets) that arrive
// in answer, in order; sendError, when not 0, is what Send returns.
class FakeIcmpSocket : public IcmpSocket {
 public:
  struct Sent {
    int ttl = 64;
    std::vector<uint8_t> message;
  };
  using Responder = std::function<std::vector<std::vector<uint8_t>>(const Sent& sent)>;

  explicit FakeIcmpSocket(Responder responder) : responder_(std::move(responder)) {}
  Kind kind() const override { return Kind::kFake; }
  int SetTtl(int ttl) override;
  int Send(const uint8_t* message, size_t length) override;
  int Receive(uint8_t* buffer, size_t capacity, int timeoutMs) override;
  void Interrupt() override {}

  void SetSendError(int error) { sendError_ = error; }
  // Every send so far.
  std::vector<Sent> sent() const;

 private:
  mutable std::mutex mutex_;
  Responder responder_;
  int ttl_ = 64;
  int sendError_ = 0;
  std::vector<Sent> sent_;
  std::vector<std::vector<uint8_t>> queue_;
};

}  // namespace vutil::platform
