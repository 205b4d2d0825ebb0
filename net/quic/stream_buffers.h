// The byte buffers of the connection's one bidirectional stream.
//
// SendBuffer keeps what the user wrote until the peer acknowledged it: new
// bytes go out in order, bytes of a lost packet go out again before any new
// ones, and acknowledged bytes at the front are released.
//
// ReceiveBuffer puts stream frames back in order (repeats and overlaps are
// trimmed, early bytes wait for the gap) and holds the in-order bytes until
// the user consumes them; what the user consumes is what flow-control
// credit is returned for.
//
// Both belong to the connection's thread.
#pragma once

#include <cstdint>
#include <map>

#include "net/quic/range_set.h"
#include "net/quic/wire.h"

namespace vnet::quic {

class SendBuffer {
 public:
  void write(ByteView data) { data_.insert(data_.end(), data.begin(), data.end()); }
  // Bytes written and not yet acknowledged.
  size_t buffered() const { return static_cast<size_t>(end() - base_) - ackedAhead(); }
  uint64_t end() const { return base_ + (data_.size() - head_); }
  uint64_t nextNew() const { return nextNew_; }

  // The next range to send, at most maxLength long and (for new bytes)
  // below limit: a lost range first, then new bytes. false when nothing.
  bool next(uint64_t limit, size_t maxLength, uint64_t& offset, size_t& length) const;
  ByteView view(uint64_t offset, size_t length) const {
    return ByteView(data_.data() + head_ + (offset - base_), length);
  }
  void markSent(uint64_t offset, size_t length);
  void onLost(uint64_t offset, size_t length);
  void onAcked(uint64_t offset, size_t length);
  bool hasLost() const { return !lost_.empty(); }
  // Drops everything (after a reset of the sending side).
  void clear();

 private:
  size_t ackedAhead() const;

  Bytes data_;  // data_[head_] is the byte at base_
  size_t head_ = 0;
  uint64_t base_ = 0;  // every byte below is acknowledged and released
  uint64_t nextNew_ = 0;
  RangeSet acked_;  // acknowledged ranges at or above base_
  RangeSet lost_;   // sent, lost, not yet sent again
};

class ReceiveBuffer {
 public:
  // 0, or kErrQuicFlowControl when the frame goes beyond limit (the credit
  // we gave).
  int32_t onData(uint64_t offset, ByteView data, uint64_t limit);
  ByteView readable() const { return ByteView(data_.data() + head_, data_.size() - head_); }
  void consume(size_t n);
  uint64_t consumed() const { return consumed_; }
  // One past the highest byte offset received (for connection credit).
  uint64_t highest() const { return highest_; }
  size_t pendingBytes() const { return pendingBytes_; }

 private:
  Bytes data_;  // in-order bytes from head_ on are unconsumed
  size_t head_ = 0;
  uint64_t consumed_ = 0;
  uint64_t highest_ = 0;
  std::map<uint64_t, Bytes> pending_;  // early bytes by offset
  size_t pendingBytes_ = 0;

  uint64_t contiguousEnd() const { return consumed_ + (data_.size() - head_); }
};

}  // namespace vnet::quic
