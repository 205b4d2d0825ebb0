// A set of half-open integer ranges [begin, end), merged as they touch: the
// received packet numbers behind ACK frames, the acknowledged and the lost
// byte ranges of a stream. Any thread, no locking (owned by one connection).
#pragma once

#include <cstdint>
#include <iterator>
#include <map>

namespace vnet::quic {

class RangeSet {
 public:
  void add(uint64_t begin, uint64_t end) {
    if (begin >= end) return;
    auto it = ranges_.upper_bound(begin);
    if (it != ranges_.begin()) {
      auto prev = std::prev(it);
      if (prev->second >= begin) {
        begin = prev->first;
        if (prev->second > end) end = prev->second;
        it = ranges_.erase(prev);
      }
    }
    while (it != ranges_.end() && it->first <= end) {
      if (it->second > end) end = it->second;
      it = ranges_.erase(it);
    }
    ranges_.emplace(begin, end);
  }
  void remove(uint64_t begin, uint64_t end) {
    if (begin >= end) return;
    auto it = ranges_.upper_bound(begin);
    if (it != ranges_.begin()) --it;
    while (it != ranges_.end() && it->first < end) {
      const uint64_t b = it->first, e = it->second;
      if (e <= begin) {
        ++it;
        continue;
      }
      it = ranges_.erase(it);
      if (b < begin) ranges_.emplace(b, begin);
      if (e > end) {
        ranges_.emplace(end, e);
        break;
      }
    }
  }
  bool contains(uint64_t value) const {
    auto it = ranges_.upper_bound(value);
    return it != ranges_.begin() && std::prev(it)->second > value;
  }
  // Drops everything below value (ranges are cut, not only dropped).
  void removeBelow(uint64_t value) {
    if (!ranges_.empty()) remove(ranges_.begin()->first, value);
  }
  bool empty() const { return ranges_.empty(); }
  size_t size() const { return ranges_.size(); }
  uint64_t front() const { return ranges_.begin()->first; }           // the lowest value; not empty
  uint64_t back() const { return std::prev(ranges_.end())->second; }  // one past the highest; not empty
  const std::map<uint64_t, uint64_t>& ranges() const { return ranges_; }

 private:
  std::map<uint64_t, uint64_t> ranges_;  // begin -> end
};

}  // namespace vnet::quic
