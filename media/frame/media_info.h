// The stream descriptions that demultiplexers hand to the engine and the
// engine to decoders, encoders and multiplexers: AudioInfo (also the 20 bytes
// of an audio description frame in an elementary-stream queue), MediaInfo
// (one channel's video and audio) and StreamFormat (the container of a byte
// stream). Plain values.
#pragma once

#include <cstdint>
#include <type_traits>

namespace vmedia {

// Five int32 in this order; its bytes travel as a description frame.
struct AudioInfo {
  int32_t codec = -1;       // CodecId, -1 none
  int32_t innerCodec = -1;  // the coding inside a WAV-wrapped stream; -1 otherwise
  int32_t sampleRate = 0;   // Hz
  int32_t channels = 0;
  int32_t bitsPerSample = 0;
};
static_assert(sizeof(AudioInfo) == 20 && std::is_standard_layout_v<AudioInfo>);

struct MediaInfo {
  int32_t videoCodec = -1;  // CodecId, -1 when the channel has no video
  // Four fields the demultiplexers leave at their initial values; the engine
  // that reads the record gives them their meaning.
  int32_t videoField0 = 0;
  int64_t videoField1 = 0;
  int32_t videoField2 = 0;
  int32_t videoField3 = 3;
  AudioInfo audio;
};

// The container of a data source's byte stream; -1 until set.
enum StreamFormat : int32_t {
  kStreamFormatNone = -1,
  kStreamFormatTS = 0,
  kStreamFormatMP4 = 1,
  kStreamFormatRTP = 2,
  kStreamFormatPlainAudio = 3,
  kStreamFormatMJPEG = 4,
  kStreamFormatMP3 = 5,
  kStreamFormatElementary = 6,
  kStreamFormatRawFrames = 7,
  kStreamFormatAVI = 8,
  kStreamFormatWAV = 9,
};

}  // namespace vmedia
