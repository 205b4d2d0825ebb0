/*
 * Walks the chunks of a RIFF/WAVE buffer to find the sample format and the range of the sample
 * data, without copying. The walk takes the format from a "fmt " chunk, steps over chunks it does
 * not know and stops at the first "data" chunk, so what lies behind that is not looked at.
 * readWavFile loads the whole file, runs the walk on it and copies out the range found.
 */
#include "standins/wave/wav_file.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace vutil::platform {

namespace {

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  // Each byte is widened first, since a promoted int shifted by 24 could reach its sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

constexpr uint16_t kExtensible = 0xFFFE;

}  // namespace

bool parseWavHeader(const uint8_t* bytes, size_t size, WavInfo* info) {
  if (bytes == nullptr || info == nullptr || size < 12) return false;
  if (std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) return false;
  bool haveFormat = false;
  size_t at = 12;
  // at stays within size after every step, so this subtraction cannot wrap.
  while (size - at >= 8) {
    const uint8_t* chunk = bytes + at;
    const size_t length = le32(chunk + 4);
    const size_t body = at + 8;
    const size_t room = size - body;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (length < 16 || room < 16) return false;
      const uint8_t* f = bytes + body;
      info->formatTag = le16(f);
      info->channels = le16(f + 2);
      info->sampleRate = le32(f + 4);
      info->blockAlign = le16(f + 12);
      info->bitsPerSample = le16(f + 14);
      // The sub-format GUID begins with the plain format tag.
      if (info->formatTag == kExtensible && length >= 26 && room >= 26) info->formatTag = le16(f + 24);
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) return false;
      info->dataOffset = body;
      // With 1000 bytes claimed and 8 left, dataBytes becomes 8.
      info->dataBytes = length < room ? length : room;
      return true;
    }
    // Tested before the padding is added, so length + 1 cannot overflow. A length of 3 then moves
    // on by 4.
    if (length > room) return false;
    // Chunks are padded to an even length.
    const size_t next = length + (length & 1);
    if (next > room) return false;
    at = body + next;
  }
  return false;
}

bool readWavFile(const std::string& path, WavInfo* info, std::vector<uint8_t>* data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!parseWavHeader(bytes.data(), bytes.size(), info)) return false;
  // A null data asks for the header alone.
  if (data != nullptr) {
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(info->dataOffset);
    data->assign(begin, begin + static_cast<std::ptrdiff_t>(info->dataBytes));
  }
  return true;
}

}  // namespace vutil::platform
