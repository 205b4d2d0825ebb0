// The RIFF/WAVE header reader the capture and loopback stand-ins use to feed
// a WAV file in place of a microphone or of what is playing. The bytes come
// from a file, so every length is checked against what is there.
//
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vutil::platform {

struct WavInfo {
  // 1 PCM, 3 IEEE float (an extensible header gives its sub-format's tag).
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  size_t dataOffset = 0;
  size_t dataBytes = 0;
};

// false unless bytes start a RIFF/WAVE file with a "fmt " chunk of at least
// 16 bytes before its "data" chunk. A data chunk that claims more than size
// holds is cut to what is there (a recording that was not closed properly).
bool parseWavHeader(const uint8_t* bytes, size_t size, WavInfo* info);

// The header and the data bytes of a WAV file; false when it cannot be read
// or is no WAV file.
bool readWavFile(const std::string& path, WavInfo* info, std::vector<uint8_t>* data);

}  // namespace vutil::platform
