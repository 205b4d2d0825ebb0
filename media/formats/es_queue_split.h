// Cutting the tail frame of an elementary-stream queue, which a
// demultiplexer has just filled, into access units: parameter-set NAL units
// into frames of their own, leading bytes before the first slice dropped, or
// ADTS frames one by one. The cuts are made inside the queue's pool; no
// payload is copied and no byte is lost: whatever the helpers cannot decide
// on is completed unchanged.
//
// Threads: called by the queue's producer (the demultiplexer's thread).
#pragma once

#include <cstdint>

#include "foundation/es_buffer_queue.h"

namespace vmedia::codec {

// mode 0 (or MJPEG): complete the tail unchanged; 1 splitNalFrames;
// 2 trimToFirstSlice; other modes do nothing.
void splitAccessUnits(int mode, int length, int32_t codec, vutil::container::ESBufferQueue* queue);
// Cuts the parameter-set NAL units (SPS, PPS, SEI, ...) in front of the
// first slice into parameter frames (kind 1) carrying the tail's header, and
// completes the rest as one media frame (kind 0).
void splitNalFrames(int length, int32_t codec, vutil::container::ESBufferQueue* queue);
// Drops every byte before the first slice's start code (a zero byte before
// it included) and completes the rest.
void trimToFirstSlice(int length, int32_t codec, vutil::container::ESBufferQueue* queue);
// For AAC in ADTS: cuts the tail at each ADTS frame length, stamping each
// next frame with the previous time stamp plus its duration in the queue's
// clock. A frame length below 7 or past the data, a lost sync word or an
// unknown rate index ends the cutting; the rest is completed as it is.
void splitAdtsFrames(int length, int32_t codec, vutil::container::ESBufferQueue* queue);

// The front frame's bytes; for H.264 and H.265 narrowed to its first NAL
// unit. 0, or -1 when the queue is empty.
int frontNalUnit(int32_t codec, vutil::container::ESBufferQueue* queue, const uint8_t** data, int* length);

}  // namespace vmedia::codec
