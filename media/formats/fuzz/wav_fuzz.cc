// The WAVE header reader over arbitrary bytes, and writing back what it read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/formats/bitstream.h"
#include "media/formats/codec_id.h"

using namespace vmedia::codec;

// Parses the input as a WAVE header and traps if 44 bytes or more are refused. A parsed header is
// turned into audio info, written as 44 bytes and read again; the format tag and channel count
// must then match the first reading.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 12) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  WavHeader header;
  if (!parseWavHeader(bytes.data(), static_cast<int>(size), &header)) {
    if (size >= 44) __builtin_trap();
    return 0;
  }
  const int32_t codec = wavFormatToCodec(header);
  vmedia::AudioInfo info{codec, -1, static_cast<int32_t>(header.sampleRate), header.channels, header.bitsPerSample};
  uint8_t out[44];
  if (writeWavHeader(info, out)) {
    WavHeader again;
    if (!parseWavHeader(out, 44, &again) || again.formatTag != header.formatTag || again.channels != header.channels) {
      __builtin_trap();
    }
  }
  return 0;
}
