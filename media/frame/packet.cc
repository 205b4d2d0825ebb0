/*
 * Ties the AVPacket's lifetime to the object; av_packet_free also drops its data reference.
 */
#include "media/frame/packet.h"

namespace vmedia {

Packet::Packet() : packet(av_packet_alloc()) {}

Packet::~Packet() { av_packet_free(&packet); }

}  // namespace vmedia
