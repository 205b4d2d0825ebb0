// Loss detection and congestion control of one connection, in the draft-18
// shape: a map of sent packets per packet-number space, RTT estimates from
// acknowledgements, packets declared lost by the packet threshold (3) or
// the time threshold (9/8 of the RTT), a probe time-out (PTO) that doubles
// on every expiry, and NewReno's window (slow start, halving once per
// recovery period).
//
// What a packet carried is recorded so that the connection can send it
// again when it is lost. Belongs to the connection's thread; time comes in
// as arguments (milliseconds of vutil::steadyClockMs()).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "net/quic/frame.h"

namespace vnet::quic {

// What a packet carried that must go again when it is lost.
struct SentPacket {
  int64_t timeMs = 0;
  size_t bytes = 0;
  bool ackEliciting = false;
  uint64_t cryptoOffset = 0, cryptoLength = 0;  // CRYPTO bytes
  uint64_t streamOffset = 0, streamLength = 0;  // STREAM bytes of the one stream
  bool streamFin = false;
  uint8_t control = 0;                // kControl… bits
  uint64_t largestAckedInPacket = 0;  // the ACK frame's largest, +1 (0: none)
};

inline constexpr uint8_t kControlMaxData = 1;
inline constexpr uint8_t kControlMaxStreamData = 2;
inline constexpr uint8_t kControlResetStream = 4;
inline constexpr uint8_t kControlStopSending = 8;
inline constexpr uint8_t kControlPing = 16;

class LossRecovery {
 public:
  static constexpr size_t kMaxDatagram = 1200;
  static constexpr size_t kInitialWindow = 10 * kMaxDatagram;
  static constexpr size_t kMinimumWindow = 2 * kMaxDatagram;
  static constexpr int64_t kInitialRttMs = 100;
  static constexpr int kSpaces = 3;

  using Handler = std::function<void(int space, uint64_t pn, const SentPacket&)>;

  void onSent(int space, uint64_t pn, const SentPacket& packet);
  // Handles an ACK frame of space: onAcked and onLost for each packet
  // newly acknowledged or declared lost. ackDelayMs: the peer's delay.
  void onAck(int space, const AckFrame& ack, int64_t ackDelayMs, int64_t nowMs, const Handler& onAcked,
             const Handler& onLost);
  // The loss or probe timer's deadline, or INT64_MAX for none.
  int64_t timerMs(int64_t maxAckDelayMs) const;
  // Runs an expired timer: declares lost what the time threshold allows,
  // or, when none is, counts a probe time-out (the caller sends a probe).
  // Returns true for a probe time-out.
  bool onTimer(int64_t nowMs, const Handler& onLost);
  // Drops a space's packets without calling them lost (keys discarded).
  void discardSpace(int space);

  bool canSend(size_t bytes) const { return bytesInFlight_ + bytes <= window_; }
  size_t window() const { return window_; }
  size_t bytesInFlight() const { return bytesInFlight_; }
  int64_t smoothedRttMs() const { return smoothedRtt_; }
  int ptoCount() const { return ptoCount_; }
  bool hasInFlight(int space) const { return elicitingInFlight_[space] > 0; }

 private:
  void detectLost(int space, int64_t nowMs, const Handler& onLost);
  void onCongestion(int64_t sentTimeMs, int64_t nowMs);
  int64_t lossDelayMs() const;

  std::map<uint64_t, SentPacket> sent_[kSpaces];
  size_t elicitingInFlight_[kSpaces] = {0, 0, 0};  // ack-eliciting packets in sent_
  int64_t largestAcked_[kSpaces] = {-1, -1, -1};
  int64_t lossTime_[kSpaces] = {0, 0, 0};
  int64_t lastAckElicitingMs_[kSpaces] = {0, 0, 0};
  int64_t latestRtt_ = 0, smoothedRtt_ = kInitialRttMs, rttVar_ = kInitialRttMs / 2, minRtt_ = INT64_MAX;
  bool rttSampled_ = false;
  int ptoCount_ = 0;
  size_t window_ = kInitialWindow;
  size_t ssthresh_ = SIZE_MAX;
  size_t bytesInFlight_ = 0;
  int64_t recoveryStartMs_ = -1;
};

}  // namespace vnet::quic
