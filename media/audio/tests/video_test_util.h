// Picture helpers of the video processor tests: raw pictures into queued
// frames, frames back into raw bytes, PSNR, and fixtures made by ffmpeg at
// test time.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "media/frame/frame_queue.h"

namespace vmedia::avprocess::test {

// Packed raw bytes of one picture (as ffmpeg's rawvideo writes them).
inline int pictureBytes(int w, int h, AVPixelFormat f) { return av_image_get_buffer_size(f, w, h, 1); }

// Pushes one picture of packed raw bytes; false when the queue is full.
inline bool pushPicture(FrameQueue& q, const uint8_t* raw, int w, int h, AVPixelFormat f, int64_t pts) {
  Frame* frame = q.PeekWritable();
  if (frame == nullptr) return false;
  av_frame_unref(frame->avFrame);
  frame->avFrame->width = w;
  frame->avFrame->height = h;
  frame->avFrame->format = f;
  if (av_frame_get_buffer(frame->avFrame, 32) < 0) return false;
  uint8_t* src[4];
  int lines[4];
  av_image_fill_arrays(src, lines, raw, f, w, h, 1);
  av_image_copy(frame->avFrame->data, frame->avFrame->linesize, const_cast<const uint8_t**>(src), lines, f, w, h);
  frame->format = toOwnFormat(f);
  frame->clockRate = 90000;
  frame->SetPts(pts);
  frame->ready = true;
  q.Push();
  return true;
}

// The picture of frame as packed raw bytes.
inline std::vector<uint8_t> rawOf(const Frame& frame) {
  const AVFrame* a = frame.avFrame;
  const auto f = static_cast<AVPixelFormat>(a->format);
  std::vector<uint8_t> out(static_cast<size_t>(pictureBytes(a->width, a->height, f)));
  av_image_copy_to_buffer(out.data(), static_cast<int>(out.size()), a->data, a->linesize, f, a->width, a->height, 1);
  return out;
}

inline double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

inline std::vector<uint8_t> readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace vmedia::avprocess::test
