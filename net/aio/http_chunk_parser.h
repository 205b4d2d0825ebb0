// HttpChunkParser: decodes an HTTP/1.1 chunked body fed in arbitrary
// pieces, with no I/O. HTTPClient runs one per response; tests and the fuzz
// target run it on byte strings.
//
// Feed returns how many of the given bytes it consumed; an unfinished size
// line or line end is left unconsumed, to be fed again with the bytes that
// follow it. Chunk data goes to the sink as it comes. After the zero-size
// chunk the parser reads the trailer lines up to the blank line, so that
// nothing of this response is read later as the start of the next one.
//
// Threads: not synchronised; one owner feeds it.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/result_codes.h"

namespace vnet::aio {

using vutil::kErrHttpChunkSize;

class HttpChunkParser {
 public:
  enum State : int {
    kSizeLine = 0,  // expecting a size line
    kData = 1,      // inside chunk data
    kDataEnd = 2,   // expecting the line end after chunk data
    kTrailer = 3,   // after the zero-size chunk, up to the blank line
    kFinished = 4,  // the blank line after the trailer was read
  };

  // What Feed reached.
  enum Status : int {
    kNeedMore = 0,   // the body goes on
    kLastChunk = 1,  // the zero-size chunk was read; the trailer has not ended
    kComplete = 2,   // the trailer ended too (kFinished)
  };

  struct Step {
    int consumed = 0;
    // A Status, or a negative code: kErrHttpChunkSize for a size line
    // without a hexadecimal number or a size above 2^31 - 1, or the sink's
    // code.
    int status = kNeedMore;
  };

  // Takes de-chunked bytes; returns 0, or a negative code that stops the
  // parse.
  using Sink = std::function<int(const char* data, int length)>;

  // Bytes may be null only when length is 0.
  Step Feed(const char* data, int length, const Sink& sink);
  void Reset();

  State state() const { return state_; }
  int64_t remaining() const { return remaining_; }
  // True once the zero-size chunk was read.
  bool lastChunkSeen() const { return state_ == kTrailer || state_ == kFinished; }

 private:
  State state_ = kSizeLine;
  int64_t remaining_ = 0;
};

}  // namespace vnet::aio
