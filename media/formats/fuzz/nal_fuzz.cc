// NAL splitting, start-code search, key-frame detection and emulation
// removal over arbitrary bytes, and the access-unit cutting in a queue.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/formats/bitstream.h"
#include "media/formats/codec_id.h"
#include "media/formats/es_queue_split.h"

using namespace vmedia::codec;

// Runs the NAL splitters, start-code searches, key-frame tests and emulation removal over a copy
// of the input, and traps when a reported unit reaches outside it. It then queues the same bytes
// once for each codec, cuts them into access units, and traps if the pieces hold more bytes than
// went in.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1 << 16) return 0;
  const int length = static_cast<int>(size);
  // Exact-size copy so that any read past the end is caught.
  std::vector<uint8_t> bytes(data, data + size);
  int offsets[8], lengths[8], types[8];
  int filled = 0;
  for (bool all : {false, true}) {
    // The largest count equals the length of the three arrays and must not exceed it; 1 and 3 let
    // the output fill up while units remain.
    for (int count : {1, 3, 8}) {
      if (splitH264Nalus(bytes.data(), length, all, count, &filled, offsets, lengths, types) == 0) {
        for (int i = 0; i < filled; ++i) {
          if (offsets[i] < 0 || lengths[i] < 0 || offsets[i] + lengths[i] > length) __builtin_trap();
        }
      }
      if (splitH265Nalus(bytes.data(), length, all, count, &filled, offsets, lengths, types) == 0) {
        for (int i = 0; i < filled; ++i) {
          if (offsets[i] < 0 || lengths[i] < 0 || offsets[i] + lengths[i] > length) __builtin_trap();
        }
      }
    }
  }
  int offset = 0;
  int type = 0;
  findH264NalStart(bytes.data(), length, &offset, &type);
  findH265NalStart(bytes.data(), length, &offset, &type);
  isKeyFrame(bytes.data(), length, kCodecH264);
  isKeyFrame(bytes.data(), length, kCodecH265);
  const uint8_t* cursor = bytes.data();
  int n = length;
  if (nextH264Nal(&cursor, &n, &type) == 0 && cursor + n > bytes.data() + length) __builtin_trap();
  cursor = bytes.data();
  n = length;
  if (nextH265Nal(&cursor, &n) == 0 && cursor + n > bytes.data() + length) __builtin_trap();
  // Removing emulation bytes can only shorten the data, so an output as long as the input is
  // enough.
  std::vector<uint8_t> out(size);
  removeEmulationPrevention(bytes.data(), length, out.data(), &n);

  // The first byte picks the mode and also stays part of the stream.
  const uint8_t mode = data[0] % 3;
  for (int32_t codec : {kCodecH264, kCodecH265}) {
    vutil::container::ESBufferQueue queue(16, std::make_shared<vutil::RefCountMemPool>(1 << 17, false, 0), false);
    if (!queue.Append(bytes.data(), length, true)) continue;
    splitAccessUnits(mode, length, codec, &queue);
    int total = 0;
    while (queue.Size() > 0) {
      total += queue.FrontLength();
      queue.PopFront();
    }
    // Only a trimmed prefix or empty units may go; never more than was given.
    if (total > length) __builtin_trap();
  }
  return 0;
}
