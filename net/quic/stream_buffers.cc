#include "net/quic/stream_buffers.h"

#include <algorithm>

#include "foundation/result_codes.h"

namespace vnet::quic {

size_t SendBuffer::ackedAhead() const {
  size_t n = 0;
  for (const auto& [b, e] : acked_.ranges()) n += static_cast<size_t>(e - b);
  return n;
}

bool SendBuffer::next(uint64_t limit, size_t maxLength, uint64_t& offset, size_t& length) const {
  if (maxLength == 0) return false;
  if (!lost_.empty()) {
    const auto& [b, e] = *lost_.ranges().begin();
    offset = b;
    length = static_cast<size_t>(std::min<uint64_t>(e - b, maxLength));
    return true;
  }
  const uint64_t stop = std::min(limit, end());
  if (nextNew_ >= stop) return false;
  offset = nextNew_;
  length = static_cast<size_t>(std::min<uint64_t>(stop - nextNew_, maxLength));
  return true;
}

void SendBuffer::markSent(uint64_t offset, size_t length) {
  lost_.remove(offset, offset + length);
  nextNew_ = std::max(nextNew_, offset + length);
}

void SendBuffer::onLost(uint64_t offset, size_t length) {
  uint64_t b = std::max(offset, base_);
  const uint64_t e = offset + length;
  if (b >= e) return;
  // Only the parts not acknowledged meanwhile (by a later copy) go again.
  lost_.add(b, e);
  for (const auto& [ab, ae] : acked_.ranges()) {
    if (ab >= e) break;
    lost_.remove(ab, ae);
  }
}

void SendBuffer::onAcked(uint64_t offset, size_t length) {
  const uint64_t e = offset + length;
  if (e <= base_) return;
  acked_.add(std::max(offset, base_), e);
  lost_.remove(offset, e);
  if (acked_.front() == base_) {
    const uint64_t newBase = acked_.ranges().begin()->second;
    acked_.remove(base_, newBase);
    head_ += static_cast<size_t>(newBase - base_);
    base_ = newBase;
    // Release the acknowledged front once it outweighs what is left.
    if (head_ >= 65536 && head_ * 2 >= data_.size()) {
      data_.erase(data_.begin(), data_.begin() + static_cast<long>(head_));
      head_ = 0;
    }
  }
}

void SendBuffer::clear() {
  base_ = end();
  nextNew_ = base_;
  data_.clear();
  head_ = 0;
  acked_ = RangeSet();
  lost_ = RangeSet();
}

int32_t ReceiveBuffer::onData(uint64_t offset, ByteView data, uint64_t limit) {
  const uint64_t end = offset + data.size();
  if (end > limit) return vutil::kErrQuicFlowControl;
  highest_ = std::max(highest_, end);
  const uint64_t have = contiguousEnd();
  if (end <= have) return 0;  // a repeat
  if (offset > have) {
    // Early bytes wait for the gap; a longer copy at the same offset wins.
    // Overlapping copies could pile up beyond the credit, so what waits is
    // held to twice the credit and the rest dropped (the peer sends again).
    if (pendingBytes_ + data.size() > 2 * (limit - have)) return 0;
    auto [it, added] = pending_.try_emplace(offset);
    if (added || it->second.size() < data.size()) {
      pendingBytes_ += data.size() - it->second.size();
      it->second.assign(data.begin(), data.end());
    }
    return 0;
  }
  const size_t skip = static_cast<size_t>(have - offset);
  data_.insert(data_.end(), data.begin() + static_cast<long>(skip), data.end());
  while (!pending_.empty() && pending_.begin()->first <= contiguousEnd()) {
    auto node = pending_.extract(pending_.begin());
    pendingBytes_ -= node.mapped().size();
    const uint64_t nodeEnd = node.key() + node.mapped().size();
    const uint64_t at = contiguousEnd();
    if (nodeEnd > at) {
      const size_t s = static_cast<size_t>(at - node.key());
      data_.insert(data_.end(), node.mapped().begin() + static_cast<long>(s), node.mapped().end());
    }
  }
  return 0;
}

void ReceiveBuffer::consume(size_t n) {
  n = std::min(n, data_.size() - head_);
  head_ += n;
  consumed_ += n;
  // Release the consumed front once it outweighs what is left.
  if (head_ >= 65536 && head_ * 2 >= data_.size()) {
    data_.erase(data_.begin(), data_.begin() + static_cast<long>(head_));
    head_ = 0;
  }
}

}  // namespace vnet::quic
