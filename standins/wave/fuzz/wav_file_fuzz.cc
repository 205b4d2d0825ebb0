// Reads a WAV header out of arbitrary bytes from an exact-size heap copy, so
// a read past the end is an overrun the sanitizers report, and checks that
// an accepted header's data range lies inside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "standins/wave/wav_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto copy = std::make_unique<uint8_t[]>(size);
  if (size > 0) std::memcpy(copy.get(), data, size);
  vutil::platform::WavInfo info;
  if (vutil::platform::parseWavHeader(copy.get(), size, &info)) {
    if (info.dataOffset > size || info.dataBytes > size - info.dataOffset) abort();
  }
  return 0;
}
