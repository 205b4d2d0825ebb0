/*
 * Scans and builds small media headers in buffers the caller owns. The NAL searches rest on
 * findStartCode, and the H.264 and H.265 entry points are thin wrappers that choose a header
 * layout for one shared routine through its h265 flag. parseFrameResolution chains the pieces: it
 * finds the SPS, strips the emulation bytes and hands the result to the SPS parser. The ADTS
 * functions agree on one split of the length field, and the two WAVE functions on one set of byte
 * offsets, so a layout change has to reach both the writing and the reading side.
 */
#include "media/formats/bitstream.h"

#include <cstring>
#include <vector>

#include "foundation/log.h"
#include "media/formats/codec_id.h"
#include "media/formats/sps_parser.h"

namespace vmedia::codec {

namespace {

// Position of the first 00 00 01 at or after from whose header byte lies
// inside the buffer; -1 when none.
int findStartCode(const uint8_t* data, int length, int from) {
  // A start code's third byte is its only 1, and a 1 is rare in slice
  // data: memchr (vectorised) finds each 1, and one after two zeros ends
  // the search. A start code's 1 lies at from + 2 at the earliest and
  // leaves its header byte inside the buffer.
  for (int i = from < 0 ? 0 : from; i + 3 < length;) {
    // The count length - i - 3 stops the search at index length - 2, so a hit leaves one byte for
    // the header; the loop condition keeps the count at 1 or more. With length 8 and i 0, indexes
    // 2 to 6 are searched. Starting at i + 2 also keeps at - 1 and at - 2 from falling below i.
    const auto* one = static_cast<const uint8_t*>(std::memchr(data + i + 2, 1, static_cast<size_t>(length - i - 3)));
    if (one == nullptr) return -1;
    const int at = static_cast<int>(one - data);
    if (data[at - 1] == 0 && data[at - 2] == 0) return at - 2;
    // The next search starts at i + 2, which is at + 1, just past the 1 that failed. No start code
    // is skipped, since that 1 cannot be one of its two zeros.
    i = at - 1;
  }
  return -1;
}

// An H.264 header 0x67 gives type 7 and 0x65 type 5. H.265 keeps its type one bit higher, so 0x42
// gives 33 and 0x26 gives 19.
int h264Type(uint8_t header) { return header & 0x1F; }
int h265Type(uint8_t header) { return (header >> 1) & 0x3F; }

bool isH264Slice(int type) { return type >= 1 && type <= 5; }

int findNalStart(const uint8_t* data, int size, int* offset, int* type, bool h265) {
  if (data == nullptr || size <= 0) return -1;
  const int pos = findStartCode(data, size, 0);
  if (pos < 0) return -1;
  if (offset != nullptr) *offset = pos + 3;
  if (type != nullptr) *type = h265 ? h265Type(data[pos + 3]) : h264Type(data[pos + 3]);
  return 0;
}

// After success length covers this NAL alone, so a caller walking a buffer must keep its own count
// of the bytes left and step past length before the next call.
int nextNal(const uint8_t** cursor, int* length, int* typeOut, bool h265) {
  if (cursor == nullptr || *cursor == nullptr || length == nullptr || *length <= 0) return -1;
  const uint8_t* data = *cursor;
  const int size = *length;
  const int pos = findStartCode(data, size, 0);
  if (pos < 0) return -1;
  const int header = pos + 3;
  const int type = h265 ? h265Type(data[header]) : h264Type(data[header]);
  // H.265 reserves types 0 to 31 for picture data; parameter sets and SEI lie above.
  const bool slice = h265 ? type <= 31 : isH264Slice(type);
  int nalLength = size - header;
  if (!slice) {
    const int next = findStartCode(data, size, header);
    // Cursor and length are written only after this point, so a caller can add data and retry with
    // the same values.
    if (next < 0) return -1;
    int end = next;
    while (end > header && data[end - 1] == 0) --end;
    nalLength = end - header;
  }
  *cursor = data + header;
  *length = nalLength;
  if (typeOut != nullptr) *typeOut = type;
  return 0;
}

int splitNalus(const uint8_t* data, int length, bool splitAll, int count, int* filled, int* offsets, int* lengths,
               int* types, bool h265) {
  // Cleared before the checks, so filled reads 0 after a failure too.
  if (filled != nullptr) *filled = 0;
  if (data == nullptr || length <= 0 || filled == nullptr || offsets == nullptr || lengths == nullptr ||
      types == nullptr || count <= 0) {
    return -1;
  }
  int start = findStartCode(data, length, 0);
  if (start < 0) return -1;
  int n = 0;
  while (start >= 0 && n < count) {
    const int header = start + 3;
    const int type = h265 ? h265Type(data[header]) : h264Type(data[header]);
    const bool slice = h265 ? (type == 0 || type == 1 || type == 8 || type == 19) : isH264Slice(type);
    offsets[n] = header;
    types[n] = type;
    const int next = findStartCode(data, length, header);
    // The last free entry swallows the rest: with count 2 and three NAL units, entry 1 holds the
    // second and third with the start code between them.
    if ((!splitAll && slice) || n == count - 1 || next < 0) {
      lengths[n] = length - header;
      ++n;
      break;
    }
    int len = next - header;
    // In a four-byte start code (00 00 00 01) findStartCode reports the second zero, so the first
    // one would count as payload. With header 4 and next 20, a zero at 19 makes the length 15
    // instead of 16.
    if (len > 0 && data[next - 1] == 0) --len;
    lengths[n] = len;
    ++n;
    start = next;
  }
  *filled = n;
  return 0;
}

// The position of a rate is the index stored in an ADTS header, so the order is fixed.
constexpr int kAacRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

// WAVE fields are little-endian; building them byte by byte gives the same result on any host and
// needs no alignment.
void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) { return get16(p) | (static_cast<uint32_t>(get16(p + 2)) << 16); }

}  // namespace

int findH264NalStart(const uint8_t* data, int size, int* offset, int* type) {
  return findNalStart(data, size, offset, type, false);
}

int findH265NalStart(const uint8_t* data, int size, int* offset, int* type) {
  return findNalStart(data, size, offset, type, true);
}

int nextH264Nal(const uint8_t** cursor, int* length, int* type) { return nextNal(cursor, length, type, false); }

int nextH265Nal(const uint8_t** cursor, int* length) { return nextNal(cursor, length, nullptr, true); }

int splitH264Nalus(const uint8_t* data, int length, bool splitAll, int count, int* filled, int* offsets, int* lengths,
                   int* types) {
  return splitNalus(data, length, splitAll, count, filled, offsets, lengths, types, false);
}

int splitH265Nalus(const uint8_t* data, int length, bool splitAll, int count, int* filled, int* offsets, int* lengths,
                   int* types) {
  return splitNalus(data, length, splitAll, count, filled, offsets, lengths, types, true);
}

bool isKeyFrame(const uint8_t* data, int length, int32_t codec) {
  if (codec == kCodecMJPEG) return true;
  if (codec != kCodecH264 && codec != kCodecH265) return false;
  if (data == nullptr || length <= 0) return false;
  // Parameter sets, SEI and other undecided types are passed over; the search resumes at the
  // header byte just examined.
  for (int pos = findStartCode(data, length, 0); pos >= 0; pos = findStartCode(data, length, pos + 3)) {
    const uint8_t header = data[pos + 3];
    if (codec == kCodecH264) {
      const int type = h264Type(header);
      // Bits 5 and 6 are the H.264 reference indication. 0x65 decides yes, while a type 5 header
      // with both bits clear decides nothing and the scan goes on.
      if (type == 5 && (header & 0x60) != 0) return true;
      if (type >= 1 && type <= 4) return false;
    } else {
      const int type = h265Type(header);
      // Every random-access picture starts decoding afresh: BLA (16-18),
      // IDR (19, 20) and the CRA (21) of an open GOP.
      if (type >= 16 && type <= 21) return true;
      if (type == 0 || type == 1) return false;
    }
  }
  return false;
}

void removeEmulationPrevention(const uint8_t* data, int length, uint8_t* out, int* outLength) {
  int written = 0;
  if (data != nullptr && out != nullptr && length > 0) {
    int zeros = 0;
    for (int i = 0; i < length; ++i) {
      const uint8_t b = data[i];
      // An emulation byte near the end is one too: keeping it would shift
      // the last fields of a parameter set (a frame rate read wrong).
      if (zeros >= 2 && b == 3) {
        // The count restarts after a dropped byte, so 00 00 03 00 00 03 becomes 00 00 00 00. Since
        // written never passes i, length bytes of output are enough.
        zeros = 0;
        continue;
      }
      out[written++] = b;
      zeros = b == 0 ? zeros + 1 : 0;
    }
  }
  if (outLength != nullptr) *outLength = written;
}

bool parseFrameResolution(int32_t codec, const uint8_t* data, int size, VideoInfo* info) {
  if ((codec != kCodecH264 && codec != kCodecH265) || data == nullptr || size <= 0 || info == nullptr) return false;
  const bool h265 = codec == kCodecH265;
  int offset = 0;
  int type = 0;
  if (findNalStart(data, size, &offset, &type, h265) != 0) return false;
  // SPS is type 33 in H.265 and 7 in H.264. Only the first NAL is looked at, so an SPS behind
  // another NAL is not found.
  if (type != (h265 ? 33 : 7)) return false;
  std::vector<uint8_t> rbsp(static_cast<size_t>(size));
  int rbspLength = 0;
  // The NAL header byte stays at the front of what the SPS parsers receive.
  removeEmulationPrevention(data + offset, size - offset, rbsp.data(), &rbspLength);
  int width = 0;
  int height = 0;
  int frameRate = 0;
  if (h265) {
    H265SpsInfo sps{};
    if (parseH265Sps(rbsp.data(), rbspLength, &sps) != 0) return false;
    width = sps.width;
    height = sps.height;
    frameRate = sps.frameRate;
  } else {
    H264SpsInfo sps{};
    if (parseH264Sps(rbsp.data(), rbspLength, &sps) != 0) return false;
    width = sps.width;
    height = sps.height;
    frameRate = sps.frameRate;
  }
  *info = VideoInfo{codec, width, height, frameRate};
  vutil::logPrint(vutil::kLogDebug, "Utils",
                  h265 ? "h265 parse new resolution [width=%d height=%d], frame rate=%d"
                       : "h264 parse new resolution [width=%d height=%d], frame rate=%d",
                  width, height, frameRate);
  return true;
}

bool makeAdtsHeader(int profile, int payloadLength, int sampleRate, int channels, uint8_t out[7]) {
  if (out == nullptr) return false;
  const int index = aacSampleRateIndex(sampleRate);
  if (index < 0) return false;
  // The length field has 13 bits: a longer frame cannot be described.
  if (payloadLength < 0 || payloadLength > 0x1FFF - 7) return false;
  // The stored length includes the 7 header bytes. A payload of 100 gives 107, split as 0 in byte
  // 3, 13 in byte 4 and 3 in the top bits of byte 5, which becomes 0x7F.
  const int length = payloadLength + 7;
  out[0] = 0xFF;
  out[1] = 0xF1;
  // The channel count straddles two bytes: its high bit ends byte 2, its low two bits open byte 3.
  // Profile 1 at 44100 Hz (index 4) in stereo gives 0x50, then 0x80.
  out[2] = static_cast<uint8_t>(((profile & 3) << 6) | (index << 2) | ((channels >> 2) & 1));
  out[3] = static_cast<uint8_t>(((channels & 3) << 6) | (length >> 11));
  out[4] = static_cast<uint8_t>((length >> 3) & 0xFF);
  out[5] = static_cast<uint8_t>(((length & 7) << 5) | 0x1F);
  out[6] = 0xFC;
  return true;
}

void setAdtsFrameLength(int frameLength, uint8_t* header) {
  if (header == nullptr) return;
  // A length above 8191 is cut to its low 13 bits, not refused. The masks below keep the channel
  // bits of byte 3 and the low five bits of byte 5.
  const int length = frameLength & 0x1FFF;
  header[3] = static_cast<uint8_t>((header[3] & 0xFC) | (length >> 11));
  header[4] = static_cast<uint8_t>((length >> 3) & 0xFF);
  header[5] = static_cast<uint8_t>((header[5] & 0x1F) | ((length & 7) << 5));
}

// There is no null or size check: the caller must have at least 6 readable bytes.
int adtsFrameLength(const uint8_t* header) { return ((header[3] & 3) << 11) | (header[4] << 3) | (header[5] >> 5); }

int aacSampleRateIndex(int rate) {
  for (int i = 0; i < 13; ++i) {
    if (kAacRates[i] == rate) return i;
  }
  return -1;
}

int aacSampleRateFromIndex(int index) { return index >= 0 && index <= 12 ? kAacRates[index] : kAacRates[11]; }

bool writeWavHeader(const AudioInfo& info, uint8_t out[44]) {
  if (out == nullptr) return false;
  // Turning away codecs without a tag here leaves IMA ADPCM as the only one that can reach the
  // default case below.
  const int32_t tag = codecToWavFormat(info.codec);
  if (tag < 0) return false;
  const uint32_t channels = static_cast<uint32_t>(info.channels);
  uint32_t bits = 0;
  uint32_t blockAlign = 0;
  switch (info.codec) {
    case kCodecG711A:
    case kCodecG711U:
      bits = 8;
      blockAlign = channels;
      break;
    case kCodecPcmU8:
    case kCodecPcmS16LE:
    case kCodecPcmS32LE:
      bits = info.codec == kCodecPcmU8 ? 8 : (info.codec == kCodecPcmS16LE ? 16 : 32);
      blockAlign = channels * bits / 8;
      break;
    case kCodecG726:
      bits = 4;
      blockAlign = 1;
      break;
    default:  // IMA ADPCM
      bits = 4;
      blockAlign = 1024;
      break;
  }
  // The product is formed in 64 bits before the division. 16-bit stereo at 48000 Hz gives 192000
  // bytes a second, mono G.711 at 8000 Hz gives 8000.
  const uint32_t byteRate =
      static_cast<uint32_t>(static_cast<uint64_t>(bits) * static_cast<uint32_t>(info.sampleRate) * channels / 8);
  std::memcpy(out, "RIFF", 4);
  // 36 is the RIFF size of a bare header (44 - 8) and counts no audio. Bytes 40 to 43 are left
  // untouched, so the caller has to fill in the data size.
  put32(out + 4, 36);
  std::memcpy(out + 8, "WAVE", 4);
  std::memcpy(out + 12, "fmt ", 4);
  put32(out + 16, 16);
  put16(out + 20, static_cast<uint32_t>(tag));
  put16(out + 22, channels);
  put32(out + 24, static_cast<uint32_t>(info.sampleRate));
  put32(out + 28, byteRate);
  put16(out + 32, blockAlign);
  put16(out + 34, bits);
  std::memcpy(out + 36, "data", 4);
  return true;
}

bool parseWavHeader(const uint8_t* data, int length, WavHeader* header) {
  if (data == nullptr || header == nullptr || length < 44) return false;
  // The ids are copied without a terminating zero, so they must be compared as four bytes, not as
  // C strings.
  std::memcpy(header->chunkId, data, 4);
  header->riffSize = get32(data + 4);
  std::memcpy(header->formType, data + 8, 4);
  std::memcpy(header->formatChunkId, data + 12, 4);
  header->formatChunkSize = get32(data + 16);
  header->formatTag = get16(data + 20);
  header->channels = get16(data + 22);
  header->sampleRate = get32(data + 24);
  header->bitRate = get32(data + 28) * 8u;
  header->blockAlign = get16(data + 32);
  header->bitsPerSample = get16(data + 34);
  std::memcpy(header->dataChunkId, data + 36, 4);
  header->dataSize = get32(data + 40);
  return true;
}

}  // namespace vmedia::codec
