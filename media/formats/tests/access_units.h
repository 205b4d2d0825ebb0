// The access units of an elementary stream as libavcodec's parser cuts
// them; shared by the codec tests and the decoder benchmark.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace zelmedia {

// Feeds the whole stream to the parser and copies out each unit it completes. If the parser or the
// context cannot be created, the loop is skipped and the list comes back empty.
inline std::vector<std::vector<uint8_t>> accessUnits(const std::vector<uint8_t>& bytes, AVCodecID id) {
  std::vector<std::vector<uint8_t>> units;
  AVCodecParserContext* parser = av_parser_init(id);
  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  const uint8_t* data = bytes.data();
  int left = static_cast<int>(bytes.size());
  while (parser != nullptr && ctx != nullptr) {
    uint8_t* out = nullptr;
    int outSize = 0;
    // Taken before the call: a call with no input left tells the parser that the stream has ended,
    // which makes it hand out the last unit it still holds.
    const bool flushing = left == 0;
    const int used = av_parser_parse2(parser, ctx, &out, &outSize, data, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (used < 0) break;
    data += used;
    left -= used;
    // The output pointer belongs to the parser or the input, so the bytes are copied before the
    // next call.
    if (outSize > 0) units.emplace_back(out, out + outSize);
    if (flushing && outSize == 0) break;
  }
  av_parser_close(parser);
  avcodec_free_context(&ctx);
  return units;
}

inline std::vector<std::vector<uint8_t>> accessUnits(const std::filesystem::path& file, AVCodecID id) {
  std::ifstream in(file, std::ios::binary);
  return accessUnits(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), id);
}

}  // namespace zelmedia
