// Packet: one encoded packet from the encode stage to a data out and its
// multiplexer, passed by shared_ptr. The packet owns its AVPacket (allocated
// here, freed on destruction); value is carried for the stage that fills it;
// keyFrame is set by the encoder for packets that start a group of pictures.
// Not copyable; one thread at a time.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/packet.h>
}

namespace vmedia {

class Packet {
 public:
  Packet();
  ~Packet();
  Packet(const Packet&) = delete;
  Packet& operator=(const Packet&) = delete;

  // Null only when the allocation failed.
  AVPacket* packet = nullptr;
  int64_t value = 0;
  bool keyFrame = false;
};

}  // namespace vmedia
