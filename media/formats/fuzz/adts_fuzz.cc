// ADTS cutting of an AAC queue frame over arbitrary bytes: it must end, keep
// every byte, and stay inside the frame.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/formats/bitstream.h"
#include "media/formats/codec_id.h"
#include "media/formats/es_queue_split.h"

using namespace vmedia::codec;

// Appends the input to a queue as one frame, has it cut at its ADTS headers, then pops the pieces
// and traps unless their lengths add up to the input length. It then rewrites the length field of
// a copied header and builds a new header from bits of the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1 << 16) return 0;
  const int length = static_cast<int>(size);
  vutil::container::ESBufferQueue queue(64, std::make_shared<vutil::RefCountMemPool>(1 << 17, false, 0), false);
  if (!queue.Append(data, length, true)) return 0;
  vutil::container::ESBufferFrame header;
  header.pts = 0;
  queue.SetTailInfo(header);
  splitAdtsFrames(length, kCodecAAC, &queue);
  int total = 0;
  while (queue.Size() > 0) {
    total += queue.FrontLength();
    queue.PopFront();
  }
  if (total != length) __builtin_trap();
  if (size >= 7) {
    // The setter writes into the header, so it gets a copy of these 7 bytes, not the const input.
    std::vector<uint8_t> h(data, data + 7);
    setAdtsFrameLength(adtsFrameLength(h.data()), h.data());
  }
  uint8_t out[7];
  makeAdtsHeader(data[0] & 3, length, aacSampleRateFromIndex(data[0] >> 4), data[size - 1] & 7, out);
  return 0;
}
