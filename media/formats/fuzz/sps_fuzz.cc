// The H.264 and H.265 parameter-set parsers over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/formats/bitstream.h"
#include "media/formats/codec_id.h"
#include "media/formats/sps_parser.h"

using namespace vmedia::codec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  const int length = static_cast<int>(size);
  // As a bare RBSP, with the NAL type forced so that the parser goes deep.
  std::vector<uint8_t> h264 = bytes;
  h264[0] = static_cast<uint8_t>((h264[0] & 0xE0) | 7);
  H264SpsInfo a{};
  if (parseH264Sps(h264.data(), length, &a) == 0 && (a.width <= 0 || a.height <= 0)) __builtin_trap();
  std::vector<uint8_t> h265 = bytes;
  h265[0] = static_cast<uint8_t>((h265[0] & 0x81) | (33 << 1));
  H265SpsInfo b{};
  if (parseH265Sps(h265.data(), length, &b) == 0 && (b.width <= 0 || b.height <= 0)) __builtin_trap();
  // As a NAL unit with its start code, through the resolution helper.
  VideoInfo info;
  parseFrameResolution(kCodecH264, bytes.data(), length, &info);
  parseFrameResolution(kCodecH265, bytes.data(), length, &info);
  return 0;
}
