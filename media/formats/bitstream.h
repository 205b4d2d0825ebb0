// Stateless helpers over byte buffers that the demultiplexers, multiplexers
// and the decode stage share: Annex B start codes and NAL units of H.264 and
// H.265, key-frame detection, emulation-prevention removal, the picture size
// and frame rate of a sequence parameter set, the 7-byte ADTS header of AAC
// and the 44-byte RIFF WAVE header.
//
// Buffers come from devices and files, so every function reads only inside
// the buffer it is given (length bytes) and writes only inside the arrays it
// is given (count entries). Any thread; no state between calls.
#pragma once

#include <cstdint>

#include "media/frame/media_info.h"

namespace vmedia::codec {

// codec, width, height, frame rate (whole frames a second, 0 unknown).
struct VideoInfo {
  int32_t codec = -1;
  int32_t width = 0;
  int32_t height = 0;
  int32_t frameRate = 0;
};
static_assert(sizeof(VideoInfo) == 16);

struct WavHeader {
  char chunkId[4];
  uint32_t riffSize;
  char formType[4];
  char formatChunkId[4];
  uint32_t formatChunkSize;
  uint16_t formatTag;
  uint16_t channels;
  uint32_t sampleRate;
  uint32_t bitRate;  // the header's byte rate times 8
  uint16_t blockAlign;
  uint16_t bitsPerSample;
  char dataChunkId[4];
  uint32_t dataSize;
};

// ---- start codes and NAL units ----

// The first start code (00 00 01) that begins before size - 3: offset is the
// position of the NAL header byte, type its NAL type. 0, or -1 for a null
// buffer or no start code.
int findH264NalStart(const uint8_t* data, int size, int* offset, int* type);
int findH265NalStart(const uint8_t* data, int size, int* offset, int* type);

// Moves cursor to the first NAL header within length bytes. For a slice
// length becomes the bytes from the new cursor to the buffer's end; for any
// other NAL its length up to the next start code, trailing zero bytes
// excluded. -1 (nothing changed) when no start code is found, or for a
// non-slice NAL no following start code.
int nextH264Nal(const uint8_t** cursor, int* length, int* type);
int nextH265Nal(const uint8_t** cursor, int* length);

// Lists the NAL units of one access unit into the three arrays of count
// entries (offset of the header byte, length without start code, type).
// Without splitAll the first slice NAL ends the list and runs to the end of
// the buffer; so does the entry that fills the arrays. 0 with filled set; -1
// for null arrays, count <= 0 or no start code.
int splitH264Nalus(const uint8_t* data, int length, bool splitAll, int count, int* filled, int* offsets, int* lengths,
                   int* types);
int splitH265Nalus(const uint8_t* data, int length, bool splitAll, int count, int* filled, int* offsets, int* lengths,
                   int* types);

// MJPEG: always. H.264: a reference IDR slice decides yes, a non-IDR slice
// no. H.265: a random-access picture (BLA, IDR or CRA, types 16 to 21) yes,
// a trailing picture (0, 1) no.
// Other codecs, or no deciding NAL: no.
bool isKeyFrame(const uint8_t* data, int length, int32_t codec);

// Copies data into out (which holds length bytes) without the 03 of every
// 00 00 03, wherever it stands.
void removeEmulationPrevention(const uint8_t* data, int length, uint8_t* out, int* outLength);

// data: one SPS NAL unit beginning with its start code. True, with info set
// to {codec, width, height, frame rate}, when the size was found.
bool parseFrameResolution(int32_t codec, const uint8_t* data, int size, VideoInfo* info);

// ---- AAC (ADTS) ----

// MPEG-4 ADTS without CRC, one raw data block. False when out is null, the
// rate is not in the AAC table, or payload + 7 does not fit the 13-bit
// frame length.
bool makeAdtsHeader(int profile, int payloadLength, int sampleRate, int channels, uint8_t out[7]);
// Rewrites the 13-bit frame length in bytes 3 to 5 of an existing header.
void setAdtsFrameLength(int frameLength, uint8_t* header);
// The frame length of an ADTS header (bytes 3 to 5).
int adtsFrameLength(const uint8_t* header);
int aacSampleRateIndex(int rate);
// The table's rate; 8000 Hz (index 11) for an index outside 0 to 12.
int aacSampleRateFromIndex(int index);

// ---- RIFF WAVE ----

// The 40 bytes before the data size; false for codecs without a WAVE form.
bool writeWavHeader(const AudioInfo& info, uint8_t out[44]);
// Reads the canonical 44-byte header without checking the chunk ids; false
// when length < 44.
bool parseWavHeader(const uint8_t* data, int length, WavHeader* header);

}  // namespace vmedia::codec
