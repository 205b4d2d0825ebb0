// StunClient: learns the public (mapped) IPv4 address and port of one UDP
// socket with a classic Binding Request / Response exchange, so that the
// hole-punching protocols can punch with the very socket whose mapping they
// learnt: they hand it their socket, step it on their thread until it
// reports, and take the socket back.
//
// There is no default server: with an empty host (or no port) the client
// stays in progress without sending. Answers count only when they come from
// the configured server's address and port, carry the outstanding
// transaction identifier (fresh and random for every exchange), and are a
// Binding Response with a mapped address; anything else a server answers
// with ends the exchange with kErrStunNoMappedAddress, never with an
// invented address.
//
// Threads: every public operation runs on the owner's thread. The transport
// handlers run on a runner thread and only post to a locked queue (whose
// data signal wakes the owner) and set two atomics; they hold weak
// references, so a released client receives nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "foundation/message.h"
#include "foundation/msg_queue.h"
#include "foundation/result_codes.h"
#include "foundation/semaphore.h"
#include "net/aio/udp_client.h"
#include "net/p2p/stun/stun_message.h"

namespace vnet::p2p {

using vutil::kErrStunNoMappedAddress;

// GetMappedAddress results besides 0 (done) and kStunInProgress.
inline constexpr int kStunInProgress = 1;
inline constexpr int kStunNoAnswer = -3;
inline constexpr int kStunTransportError = -8;
inline constexpr int kStunBadPort = -9;

class StunClient : public std::enable_shared_from_this<StunClient> {
 public:
  struct RecvMsg : vutil::container::Message {
    int32_t isError = 0;  // 1: a transport-error notice
    std::string data;
    std::string peerHost;
    int32_t peerPort = -1;
  };

  enum Status { kIdle = 0, kBuild = 1, kSend = 2, kWait = 3, kDone = 4, kError = 5 };

  // Mode 0: 9 sends, waits doubling from 100 to 1600 ms; any other: 7
  // sends, 300 ms apart.
  explicit StunClient(int mode);
  ~StunClient();
  StunClient(const StunClient&) = delete;
  StunClient& operator=(const StunClient&) = delete;

  // kStunBadPort, changing nothing, when port is outside 0..65535.
  int SetServer(const std::string& host, int port);
  // The socket the next exchange adopts; the client owns it from now on.
  void SetSocket(int fd);
  // Posted for every datagram or error notice.
  void SetDataSignal(std::shared_ptr<vutil::threads::Semaphore> signal);

  // One step: kStunInProgress (call again when woken or when
  // GetNextTimeout expires), 0 with ip and port set, kStunNoAnswer after
  // all sends went unanswered, kErrStunNoMappedAddress for an answer
  // without a usable mapped address (or when the only answers that came
  // back could not be parsed: such an answer is dropped and the exchange
  // waits for the resend or the next one), kStunTransportError after a transport
  // error. Any result but kStunInProgress closes back to idle.
  int GetMappedAddress(std::string& ip, int& port);
  // Milliseconds until the next step is due: 0 when it has work at once (a
  // result to hand over, a send to make, a datagram or notice waiting: a
  // post of the data signal that came before the owner slept is not
  // remembered, so an owner whose wait predicate asks this never sleeps
  // through an answer); else until the current wait ends; the largest
  // int64 while nothing was sent.
  int64_t GetNextTimeout();
  // Closes back to idle and hands the transport's socket over, open: the
  // descriptor, -5 when the transport is closed, -6 without transport or
  // on another failure.
  int DetachSocket();
  // Idle again with an empty queue; clearCallbacks also silences the
  // transport, which stays open until the next exchange or destruction.
  void CloseUdpClient(bool clearCallbacks);

  int status() const { return status_; }

 private:
  static constexpr int64_t kNone = std::numeric_limits<int64_t>::max();

  int OpenUdpClient();
  void UpdateSendInterval();
  int Finish(int result);
  static int OnRecv(const std::weak_ptr<StunClient>& self, vnet::aio::UDPClient* udp, const char* data, int length);
  static void OnError(const std::weak_ptr<StunClient>& self, int code);

  const int mode_;
  const int tries_;
  std::string host_;
  int32_t port_ = 3478;
  int pendingSocket_ = -1;
  std::atomic<int64_t> lastSendMs_{kNone};
  std::shared_ptr<vnet::aio::UDPClient> udp_;
  int status_ = kIdle;
  uint8_t request_[2048] = {};
  int requestLength_ = 0;
  vutil::container::MsgQueue queue_{0, true};
  std::shared_ptr<RecvMsg> current_;
  StunMessage answer_;  // current_ decoded
  bool droppedGarbled_ = false;
  StunTransactionId transactionId_{};
  int receivedLength_ = 0;
  int count_ = 0;
  std::atomic<int> errorResult_{0};
  std::atomic<bool> errorPosted_{false};
  int64_t interval_ = 0;
};

std::shared_ptr<StunClient> makeStunClient(int mode);

}  // namespace vnet::p2p
