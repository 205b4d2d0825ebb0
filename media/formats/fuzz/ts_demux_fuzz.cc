// The MPEG-TS demultiplexer over arbitrary bytes: the first byte picks the
// options (seek wait, relative time stamps, piece size), the rest is the
// stream.
#include <algorithm>

#include "demux_fuzz_support.h"
#include "media/formats/ts_stream_demux.h"

using namespace vmedia::demux;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  const uint8_t options = data[0];
  fuzz::QueueListener listener;
  TSStreamDemux demux(&listener, (options & 1) != 0);
  listener.demux = &demux;
  demux.SetRelativeTimestamps((options & 2) != 0);
  if (options & 4) demux.Reset(90000);
  const size_t chunk = 1 + (static_cast<size_t>(options >> 3) * 97);
  fuzz::run(demux, listener, data + 1, size - 1, chunk);
  return 0;
}
