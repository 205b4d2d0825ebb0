/*
 * Decodes a chunked HTTP body with a state machine that can be interrupted at any byte. Feed loops
 * over state_, going from size line to data to line end and back, until a zero size leads to the
 * trailer and its blank line. Only state_ and remaining_ live between calls; a partial line is not
 * stored, so the caller must present unconsumed bytes again. Reset is needed before the next body,
 * because kFinished takes no more input.
 */
#include "net/aio/http_chunk_parser.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace vnet::aio {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The chunk size at the start of line (leading blanks skipped, anything
// after the hexadecimal digits ignored, so extensions do not matter); -1 for
// no number or one above 2^31 - 1.
int64_t chunkSize(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  int64_t size = 0;
  size_t digits = 0;
  for (; i < line.size(); ++i) {
    const int v = hexValue(line[i]);
    if (v < 0) break;
    size = size * 16 + v;
    // Tested after each digit, so size is at most 2^31 - 1 before the next multiplication and the
    // 64-bit value cannot overflow, however long the line is: 80000000 is refused at its eighth
    // digit.
    if (size > INT32_MAX) return -1;
    ++digits;
  }
  return digits == 0 ? -1 : size;
}

}  // namespace

void HttpChunkParser::Reset() {
  state_ = kSizeLine;
  remaining_ = 0;
}

HttpChunkParser::Step HttpChunkParser::Feed(const char* data, int length, const Sink& sink) {
  Step step;
  if (data == nullptr || length <= 0) {
    step.status = state_ == kFinished ? kComplete : (state_ == kTrailer ? kLastChunk : kNeedMore);
    return step;
  }
  const std::string_view bytes(data, static_cast<size_t>(length));
  size_t pos = 0;
  for (;;) {
    switch (state_) {
      case kSizeLine: {
        const size_t end = bytes.find("\r\n", pos);
        // A CR at the very end also counts as unfinished, since its LF may come with the next
        // piece.
        if (end == std::string_view::npos) {
          step.consumed = static_cast<int>(pos);
          return step;
        }
        const int64_t size = chunkSize(bytes.substr(pos, end - pos));
        if (size < 0) {
          step.consumed = static_cast<int>(pos);
          step.status = kErrHttpChunkSize;
          return step;
        }
        pos = end + 2;
        if (size == 0) {
          state_ = kTrailer;
        } else {
          remaining_ = size;
          state_ = kData;
        }
        break;
      }
      case kData: {
        const size_t available = bytes.size() - pos;
        const size_t take = static_cast<size_t>(std::min<int64_t>(remaining_, static_cast<int64_t>(available)));
        if (take > 0 && sink) {
          const int rc = sink(bytes.data() + pos, static_cast<int>(take));
          // pos has not moved yet, so the bytes the sink refused are reported as unconsumed.
          if (rc < 0) {
            step.consumed = static_cast<int>(pos);
            step.status = rc;
            return step;
          }
        }
        pos += take;
        remaining_ -= static_cast<int64_t>(take);
        if (remaining_ > 0) {
          step.consumed = static_cast<int>(pos);
          return step;
        }
        state_ = kDataEnd;
        break;
      }
      case kDataEnd: {
        const size_t end = bytes.find("\r\n", pos);
        if (end == std::string_view::npos) {
          step.consumed = static_cast<int>(pos);
          return step;
        }
        pos = end + 2;
        state_ = kSizeLine;
        break;
      }
      case kTrailer: {
        const size_t end = bytes.find("\r\n", pos);
        if (end == std::string_view::npos) {
          step.consumed = static_cast<int>(pos);
          step.status = kLastChunk;
          return step;
        }
        // A line end right at pos is an empty line, which closes the trailer; other lines are
        // skipped.
        const bool blank = end == pos;
        pos = end + 2;
        if (blank) state_ = kFinished;
        break;
      }
      case kFinished:
        step.consumed = static_cast<int>(pos);
        step.status = kComplete;
        return step;
    }
  }
}

}  // namespace vnet::aio
