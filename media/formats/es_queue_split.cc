/*
 * Turns the tail of a queue, the frame still being filled, into one or more complete frames. For
 * H.264 and H.265 it can cut leading parameter sets into frames of their own or drop what precedes
 * the first slice; for AAC it cuts a run of ADTS frames apart and advances their time stamps.
 * These routines keep no state outside the queue, and the bytes they do not cut off are completed
 * as the last frame. frontNalUnit works at the other end, for the reader.
 */
#include "media/formats/es_queue_split.h"

#include "media/formats/bitstream.h"
#include "media/formats/codec_id.h"

namespace vmedia::codec {

namespace {

using vutil::container::ESBufferFrame;
using vutil::container::ESBufferQueue;
using FrameList = vutil::container::LinkQueue<ESBufferFrame>;

int findStartCode(const uint8_t* data, int length, int from) {
  // The limit guarantees a byte behind the start code, which nalType reads. A four-byte code is
  // found at its second zero.
  for (int i = from; i + 3 < length; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
  }
  return -1;
}

int nalType(const uint8_t* header, int32_t codec) {
  // H.264 keeps the type in the low five bits, so 0x67 gives 7; H.265 keeps it one bit higher, so
  // 0x40 gives 32.
  return codec == kCodecH265 ? (header[0] >> 1) & 0x3F : header[0] & 0x1F;
}

bool isSlice(int type, int32_t codec) { return codec == kCodecH265 ? type < 32 : type >= 1 && type <= 5; }

bool isInvalidType(int type, int32_t codec) {
  if (codec == kCodecH265) return type > 40;
  return type == 0 || (type >= 16 && type <= 18) || type > 20;
}

// Frames in the list, the tail being filled included.
int nodes(ESBufferQueue* queue) { return queue->FrameList::Size(); }

void completeAs(ESBufferQueue* queue, const ESBufferFrame& header, uint32_t kind) {
  if (ESBufferFrame* tail = queue->Tail()) {
    tail->CopyHeaderFrom(header);
    tail->SetKind(kind);
  }
  queue->CompleteFrame();
}

}  // namespace

void splitAccessUnits(int mode, int length, int32_t codec, ESBufferQueue* queue) {
  if (queue == nullptr) return;
  // JPEG pictures have no NAL units to look for, so the mode does not matter for them.
  if (codec == kCodecMJPEG || mode == 0) {
    queue->CompleteFrame();
  } else if (mode == 1) {
    splitNalFrames(length, codec, queue);
  } else if (mode == 2) {
    trimToFirstSlice(length, codec, queue);
  }
}

void splitNalFrames(int /*length*/, int32_t codec, ESBufferQueue* queue) {
  if (queue == nullptr) return;
  ESBufferFrame* tail = queue->Tail();
  if (tail == nullptr) {
    queue->CompleteFrame();
    return;
  }
  ESBufferFrame header;
  header.CopyHeaderFrom(*tail);
  if (codec != kCodecH264 && codec != kCodecH265) {
    queue->CompleteFrame();
    return;
  }
  // Each cut adds a frame to the list. When fewer than two places are free, the remaining units
  // stay together in the last frame.
  while (queue->Capacity() - nodes(queue) >= 2) {
    const uint8_t* data = queue->BackData();
    const int size = queue->BackLength();
    if (data == nullptr || size <= 0) break;
    const int start = findStartCode(data, size, 0);
    if (start < 0) break;
    const int type = nalType(data + start + 3, codec);
    if (isSlice(type, codec) || isInvalidType(type, codec)) break;
    const int next = findStartCode(data, size, start + 3);
    if (next < 0) break;
    if (next - start <= 4) {
      // An empty unit: drop it rather than make a frame of it.
      queue->SkipBackBytes(next);
      continue;
    }
    // Zeros before the next start code belong to that code. In 00 00 01 67 42 00 00 00 01 68 the
    // next code is found at 6, but the cut is made at 5, so the following frame keeps its
    // four-byte code.
    int end = next;
    while (end > start + 3 && data[end - 1] == 0) --end;
    if (ESBufferFrame* t = queue->Tail()) {
      t->CopyHeaderFrom(header);
      t->SetKind(ESBufferFrame::kKindParameterSet);
    }
    if (!queue->SplitTail(end)) break;
  }
  completeAs(queue, header, ESBufferFrame::kKindMedia);
}

void trimToFirstSlice(int /*length*/, int32_t codec, ESBufferQueue* queue) {
  if (queue == nullptr) return;
  if (codec == kCodecH264 || codec == kCodecH265) {
    const uint8_t* data = queue->BackData();
    const int size = queue->BackLength();
    // Without a slice nothing is dropped and the frame is completed whole.
    for (int pos = data != nullptr ? findStartCode(data, size, 0) : -1; pos >= 0;
         pos = findStartCode(data, size, pos + 3)) {
      if (!isSlice(nalType(data + pos + 3, codec), codec)) continue;
      // Keeps the extra zero of a four-byte start code: a code found at 30 with a zero at 29 drops
      // 29 bytes.
      const int drop = pos > 0 && data[pos - 1] == 0 ? pos - 1 : pos;
      if (drop > 0) queue->SkipBackBytes(drop);
      break;
    }
  }
  queue->CompleteFrame();
}

void splitAdtsFrames(int /*length*/, int32_t codec, ESBufferQueue* queue) {
  if (queue == nullptr) return;
  const uint8_t* data = queue->BackData();
  int size = queue->BackLength();
  if ((codec != kCodecAAC && codec != kCodecAACVariant) || data == nullptr || size < 4 || data[0] != 0xFF ||
      data[1] < 0xF0) {
    queue->CompleteFrame();
    return;
  }
  const int64_t clockRate = queue->ClockRate();
  while (size >= 7 && data[0] == 0xFF && (data[1] & 0xF0) == 0xF0) {
    const int frameLength = adtsFrameLength(data);
    const int rateIndex = (data[2] >> 2) & 0x0F;
    // The last ADTS frame is not cut, since it already is the tail: 1000 bytes holding 400, 400
    // and 200 need two cuts.
    if (frameLength < 7 || frameLength >= size || rateIndex > 12) break;
    if (queue->Capacity() - nodes(queue) < 1) break;
    const int blocks = data[6] & 3;
    ESBufferFrame* tail = queue->Tail();
    if (tail == nullptr) break;
    const int64_t pts = tail->pts;
    // Read before the split: once split, the first frame counts as complete
    // and its consumer may pop it at once.
    ESBufferFrame header;
    header.CopyHeaderFrom(*tail);
    if (!queue->SplitTail(frameLength)) break;
    ESBufferFrame* next = queue->Tail();
    if (next == nullptr) break;
    if (pts >= 0) {
      // Each raw block holds 1024 samples. At 48000 Hz and a clock of 90000, one block moves the
      // time stamp by 1920. An unknown time stamp is not advanced.
      header.pts = pts + (blocks + 1) * int64_t{1024} * clockRate / aacSampleRateFromIndex(rateIndex);
    }
    header.dts = header.pts;
    next->CopyHeaderFrom(header);
    // After the cut the tail is a different frame, so its pointer and length must be read anew.
    data = queue->BackData();
    size = queue->BackLength();
    if (data == nullptr) break;
  }
  queue->CompleteFrame();
}

int frontNalUnit(int32_t codec, ESBufferQueue* queue, const uint8_t** data, int* length) {
  if (queue == nullptr || data == nullptr || length == nullptr) return -1;
  const int size = queue->FrontLength();
  if (size < 0) return -1;
  const uint8_t* bytes = queue->FrontData();
  *data = bytes;
  *length = size;
  if ((codec == kCodecH264 || codec == kCodecH265) && bytes != nullptr) {
    // The search moves copies, so when it finds no unit the caller still gets the whole frame.
    const uint8_t* cursor = bytes;
    int n = size;
    int type = 0;
    const int found = codec == kCodecH264 ? nextH264Nal(&cursor, &n, &type) : nextH265Nal(&cursor, &n);
    if (found == 0) {
      *data = cursor;
      *length = n;
    }
  }
  return 0;
}

}  // namespace vmedia::codec
