// The MP4 reader over arbitrary bytes: the box walk of the moov and the
// sample delivery with its input moves, and the end of the input, after
// which the reader must end or fail rather than wait. The first byte picks
// the piece size.
#include "media/formats/mp4_reader.h"
#include "reader_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  const size_t chunk = 1 + static_cast<size_t>(data[0]) * 37;
  vmedia::demux::MP4StreamDemux demux(nullptr);
  vmedia::demux::fuzz::runReader(demux, data + 1, size - 1, chunk, true);
  return 0;
}
