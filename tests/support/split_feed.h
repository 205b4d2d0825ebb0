// Splitting a byte stream into the pieces it arrives in, so that a framing
// or demultiplexing table runs over the same bytes whole, in seeded random
// pieces and one byte at a time: what a parser makes of a stream must not
// depend on how the network cut it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

namespace zeltest {

enum class Split { kWhole, kPieces, kBytes };

inline constexpr Split kSplits[] = {Split::kWhole, Split::kPieces, Split::kBytes};

inline const char* splitName(Split split) {
  switch (split) {
    case Split::kWhole:
      return "whole";
    case Split::kPieces:
      return "random pieces";
    case Split::kBytes:
      return "one byte at a time";
  }
  return "?";
}

// The lengths of successive pieces: SIZE_MAX (as much as there is room
// for) when whole, 1..maxPiece from a seeded generator, or 1.
class Pieces {
 public:
  explicit Pieces(Split split, uint32_t seed = 1, size_t maxPiece = 1500)
      : split_(split), random_(seed), lengths_(1, maxPiece < 1 ? 1 : maxPiece) {}

  size_t Next() {
    switch (split_) {
      case Split::kWhole:
        return SIZE_MAX;
      case Split::kPieces:
        return lengths_(random_);
      case Split::kBytes:
        return 1;
    }
    return 1;
  }

 private:
  Split split_;
  std::mt19937 random_;
  std::uniform_int_distribution<size_t> lengths_;
};

// Hands write(data, n) the stream piece by piece and calls step() after each
// piece; write returns how much it took (a full ring takes less), and what
// it left is offered again after the step.
template <class Write, class Step>
void feedInPieces(const uint8_t* data, size_t size, Split split, Write write, Step step, uint32_t seed = 1,
                  size_t maxPiece = 1500) {
  Pieces pieces(split, seed, maxPiece);
  size_t at = 0;
  size_t stuck = 0;
  while (at < size) {
    const size_t want = pieces.Next();
    const size_t n = want < size - at ? want : size - at;
    const size_t taken = write(data + at, n);
    at += taken;
    step();
    // A reader that takes nothing for long has stopped; the caller's
    // expectations then show what it did with the rest.
    stuck = taken == 0 ? stuck + 1 : 0;
    if (stuck > 64) return;
  }
}

}  // namespace zeltest
