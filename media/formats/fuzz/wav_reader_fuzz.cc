// The WAV reader over arbitrary bytes and the end of the input, after which
// the reader must end or fail rather than wait; the first byte picks the
// piece size.
#include "media/formats/wav_reader.h"
#include "reader_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  const size_t chunk = 1 + static_cast<size_t>(data[0]) * 37;
  vmedia::demux::WAVStreamDemux demux(nullptr);
  vmedia::demux::fuzz::runReader(demux, data + 1, size - 1, chunk, true);
  return 0;
}
