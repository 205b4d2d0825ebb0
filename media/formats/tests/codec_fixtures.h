// Helpers of the decoder, encoder and reader suites: the codec fixtures
// (make_codec_fixtures.sh, in a folder beside the shared ones), access units
// cut from an elementary stream by libavcodec's parser, and the MD5 of a
// picture as ffmpeg's framemd5 computes it.
#pragma once

#include <string>
#include <vector>

#include "access_units.h"
#include "fixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
}

namespace zelmedia {

inline std::filesystem::path codecDir() {
  const std::filesystem::path base = fixtureDir();
  return base.empty() ? base : base / "codecs";
}

inline std::string hex(const uint8_t* digest, int n) {
  static const char* k = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += k[digest[i] >> 4];
    s += k[digest[i] & 15];
  }
  return s;
}

// The picture's planes packed without padding, as the rawvideo encoder
// gives them to framemd5.
inline std::string pictureMd5(const AVFrame* f) {
  const auto format = static_cast<AVPixelFormat>(f->format);
  const int size = av_image_get_buffer_size(format, f->width, f->height, 1);
  if (size <= 0) return "";
  std::vector<uint8_t> packed(static_cast<size_t>(size));
  av_image_copy_to_buffer(packed.data(), size, f->data, f->linesize, format, f->width, f->height, 1);
  uint8_t digest[16];
  av_md5_sum(digest, packed.data(), size);
  return hex(digest, 16);
}

// The last column of every line of `ffmpeg -f framemd5` output.
inline std::vector<std::string> frameMd5s(const std::string& ffmpegInput) {
  const std::string text =
      runCommand("ffmpeg -nostdin -v error " + ffmpegInput + " -fps_mode passthrough -f framemd5 - 2>/dev/null");
  std::vector<std::string> sums;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line[0] != '#') sums.push_back(line.substr(line.rfind(' ') + 1));
    pos = end + 1;
  }
  return sums;
}

}  // namespace zelmedia
