// The plain libavcodec send/receive loop the decoding benchmarks measure
// themselves against: every unit sent as one packet, then a drain. One copy
// so the anchors of different benchmarks are the same loop.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vmedia::bench {

// Decodes units on an opened context; returns the frames it gave.
inline int64_t decodeBare(AVCodecContext* ctx, const std::vector<std::vector<uint8_t>>& units, int64_t ptsStep) {
  int64_t frames = 0;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int64_t pts = 0;
  for (const auto& u : units) {
    packet->data = const_cast<uint8_t*>(u.data());
    packet->size = static_cast<int>(u.size());
    packet->pts = pts += ptsStep;
    while (avcodec_send_packet(ctx, packet) == AVERROR(EAGAIN)) {
      while (avcodec_receive_frame(ctx, frame) == 0) ++frames;
    }
    while (avcodec_receive_frame(ctx, frame) == 0) ++frames;
  }
  avcodec_send_packet(ctx, nullptr);
  while (avcodec_receive_frame(ctx, frame) == 0) ++frames;
  packet->data = nullptr;
  packet->size = 0;
  av_packet_free(&packet);
  av_frame_free(&frame);
  return frames;
}

}  // namespace vmedia::bench
