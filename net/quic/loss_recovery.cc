/*
 * Turns ACKs and timer expiries into acked and lost callbacks, RTT estimates and a congestion
 * window. A sent packet stays in its space's map until an ACK, a loss or a discard removes it, and
 * each of these takes ack-eliciting bytes back out of the in-flight total the spaces share. An ACK
 * that covers something new also runs loss detection, which sets the deadlines that the timer
 * methods read.
 */
#include "net/quic/loss_recovery.h"

#include <algorithm>
#include <climits>

namespace vnet::quic {

void LossRecovery::onSent(int space, uint64_t pn, const SentPacket& packet) {
  sent_[space][pn] = packet;
  // Other packets are recorded but take no window room and arm no probe timer.
  if (packet.ackEliciting) {
    bytesInFlight_ += packet.bytes;
    ++elicitingInFlight_[space];
    lastAckElicitingMs_[space] = packet.timeMs;
  }
}

void LossRecovery::onAck(int space, const AckFrame& ack, int64_t ackDelayMs, int64_t nowMs, const Handler& onAcked,
                         const Handler& onLost) {
  auto& sent = sent_[space];
  // The ranges from the largest down: [largest - firstRange, largest], then
  // each gap and length below.
  std::vector<std::pair<uint64_t, uint64_t>> ranges;  // [low, high]
  if (ack.firstRange > ack.largest) return;
  uint64_t high = ack.largest, low = ack.largest - ack.firstRange;
  ranges.emplace_back(low, high);
  for (const AckRange& r : ack.ranges) {
    // With largest 10 and firstRange 2 the first range is 8 to 10; gap 1 and length 3 then give 2
    // to 5, leaving 6 and 7 unacknowledged. No packet is touched until the whole frame has been
    // checked.
    if (low < r.gap + 2) return;  // below zero: a malformed frame acts on nothing more
    high = low - r.gap - 2;
    if (r.length > high) return;
    low = high - r.length;
    ranges.emplace_back(low, high);
  }
  bool newlyAcked = false;
  bool largestNewlyAcked = false;
  int64_t largestSentMs = 0;
  for (const auto& [lo, hi] : ranges) {
    auto it = sent.lower_bound(lo);
    while (it != sent.end() && it->first <= hi) {
      const SentPacket packet = it->second;
      const uint64_t pn = it->first;
      // Erased before the callback runs, so a repeated ACK finds nothing and changes nothing.
      it = sent.erase(it);
      newlyAcked = true;
      if (pn == ack.largest) {
        largestNewlyAcked = true;
        largestSentMs = packet.timeMs;
      }
      if (packet.ackEliciting) {
        bytesInFlight_ -= std::min(bytesInFlight_, packet.bytes);
        --elicitingInFlight_[space];
        // NewReno: no growth for packets sent before the recovery began.
        if (packet.timeMs > recoveryStartMs_) {
          if (window_ < ssthresh_) {
            window_ += packet.bytes;
          } else {
            // About one datagram per window acknowledged: 1200 bytes at a window of 12000 add 120.
            window_ += kMaxDatagram * packet.bytes / window_;
          }
        }
      }
      onAcked(space, pn, packet);
    }
  }
  if (!newlyAcked) return;
  largestAcked_[space] = std::max(largestAcked_[space], static_cast<int64_t>(ack.largest));
  if (largestNewlyAcked) {
    latestRtt_ = std::max<int64_t>(nowMs - largestSentMs, 0);
    minRtt_ = std::min(minRtt_, latestRtt_);
    int64_t adjusted = latestRtt_;
    // The delay comes off only when the result stays above the minimum: latest 60, minimum 40 and
    // delay 10 give 50, but delay 25 leaves 60.
    if (latestRtt_ - minRtt_ > ackDelayMs) adjusted -= ackDelayMs;
    if (!rttSampled_) {
      rttSampled_ = true;
      smoothedRtt_ = adjusted;
      rttVar_ = adjusted / 2;
    } else {
      const int64_t diff = smoothedRtt_ > adjusted ? smoothedRtt_ - adjusted : adjusted - smoothedRtt_;
      // Needs the old smoothed RTT, so it runs before that is updated.
      rttVar_ = (3 * rttVar_ + diff) / 4;
      smoothedRtt_ = (7 * smoothedRtt_ + adjusted) / 8;
    }
  }
  ptoCount_ = 0;
  detectLost(space, nowMs, onLost);
}

int64_t LossRecovery::lossDelayMs() const { return std::max<int64_t>(9 * std::max(latestRtt_, smoothedRtt_) / 8, 1); }

void LossRecovery::detectLost(int space, int64_t nowMs, const Handler& onLost) {
  auto& sent = sent_[space];
  lossTime_[space] = 0;
  if (largestAcked_[space] < 0) return;
  const uint64_t largest = static_cast<uint64_t>(largestAcked_[space]);
  const int64_t delay = lossDelayMs();
  int64_t latestLostSentMs = -1;
  for (auto it = sent.begin(); it != sent.end() && it->first < largest;) {
    // With largest 10, packets up to 7 are lost by count; 8 and 9 wait for the time threshold, the
    // earlier deadline going into lossTime_.
    const bool byCount = it->first + 3 <= largest;
    const bool byTime = it->second.timeMs <= nowMs - delay;
    if (!byCount && !byTime) {
      const int64_t when = it->second.timeMs + delay;
      if (lossTime_[space] == 0 || when < lossTime_[space]) lossTime_[space] = when;
      ++it;
      continue;
    }
    const SentPacket packet = it->second;
    const uint64_t pn = it->first;
    it = sent.erase(it);
    if (packet.ackEliciting) {
      bytesInFlight_ -= std::min(bytesInFlight_, packet.bytes);
      --elicitingInFlight_[space];
      latestLostSentMs = std::max(latestLostSentMs, packet.timeMs);
    }
    onLost(space, pn, packet);
  }
  if (latestLostSentMs >= 0) onCongestion(latestLostSentMs, nowMs);
}

void LossRecovery::onCongestion(int64_t sentTimeMs, int64_t nowMs) {
  // One halving per round trip: losses of packets sent before the current
  // recovery began belong to it.
  if (sentTimeMs <= recoveryStartMs_) return;
  // Now, not the send time, so later losses among packets already in flight do not halve the
  // window again.
  recoveryStartMs_ = nowMs;
  window_ = std::max(window_ / 2, kMinimumWindow);
  ssthresh_ = window_;
}

int64_t LossRecovery::timerMs(int64_t maxAckDelayMs) const {
  int64_t earliestLoss = 0;
  for (int s = 0; s < kSpaces; ++s) {
    if (lossTime_[s] != 0 && (earliestLoss == 0 || lossTime_[s] < earliestLoss)) earliestLoss = lossTime_[s];
  }
  if (earliestLoss != 0) return earliestLoss;
  int64_t last = -1;
  for (int s = 0; s < kSpaces; ++s) {
    if (hasInFlight(s)) last = std::max(last, lastAckElicitingMs_[s]);
  }
  if (last < 0) return INT64_MAX;
  // Before any RTT sample, 100 + 4 * 50 and a peer delay of 25 give 325 ms; after two expiries it
  // is 1300.
  const int64_t pto = smoothedRtt_ + std::max<int64_t>(4 * rttVar_, 1) + maxAckDelayMs;
  return last + (pto << std::min(ptoCount_, 16));
}

bool LossRecovery::onTimer(int64_t nowMs, const Handler& onLost) {
  for (int s = 0; s < kSpaces; ++s) {
    if (lossTime_[s] != 0 && lossTime_[s] <= nowMs) {
      detectLost(s, nowMs, onLost);
      return false;
    }
  }
  // The probe deadline is not checked here, so a call before timerMs() has passed would count a
  // time-out early.
  ++ptoCount_;
  return true;
}

void LossRecovery::discardSpace(int space) {
  // Only the in-flight total is settled; no callback runs and the window stays as it is.
  for (const auto& [pn, p] : sent_[space]) {
    if (p.ackEliciting) bytesInFlight_ -= std::min(bytesInFlight_, p.bytes);
  }
  sent_[space].clear();
  elicitingInFlight_[space] = 0;
  lossTime_[space] = 0;
}

}  // namespace vnet::quic
