#include "media/player/data_out_setup.h"

namespace vmedia::player {

namespace {

constexpr int32_t kCodecMjpeg = 102;

}  // namespace

EncodeParams defaultTranscodeTarget() {
  EncodeParams target;
  target.videoCodec = kKeepCodec;
  target.audioCodec = kKeepCodec;
  return target;
}

EncodeParams encodeParamsFor(const EncodeParams& target, const MediaInfo& source, bool noAudio) {
  EncodeParams p = target;
  if (p.videoCodec == kKeepCodec) {
    p.videoCodec = source.videoCodec;
  } else if (p.videoCodec == kKeepCodecMjpegToH264) {
    p.videoCodec = source.videoCodec == kCodecMjpeg ? Encode::kCodecH264 : source.videoCodec;
  }
  if (p.audioCodec == kKeepCodec || source.audio.codec == -1) {
    p.audioCodec = source.audio.codec;
    p.audioOption = source.audio.innerCodec;
    p.sampleRate = source.audio.sampleRate;
    p.channels = source.audio.channels;
    p.audioOption2 = source.audio.bitsPerSample;
  }
  if (noAudio) p.audioCodec = -1;
  return p;
}

TranscodeDecisions decideTranscode(const MediaInfo& source, const EncodeParams& p) {
  TranscodeDecisions d;
  d.video = source.videoCodec != -1 && p.videoCodec != -1 && source.videoCodec != p.videoCodec;
  // A size needs both sides: 0 x 720 keeps the picture as it is.
  d.scale = p.unused0 != 0 && p.unused1 != 0;
  d.audio = source.audio.codec != -1 && p.audioCodec != -1 &&
            (source.audio.codec != p.audioCodec || (p.sampleRate > 0 && p.sampleRate != source.audio.sampleRate) ||
             (p.channels > 0 && p.channels != source.audio.channels));
  return d;
}

bool elementaryFileIsAudio(const std::string& uri) {
  const size_t slash = uri.find_last_of('/');
  const std::string name = slash == std::string::npos ? uri : uri.substr(slash + 1);
  return name.size() > 2 && name.compare(name.size() - 2, 2, ".a") == 0;
}

MediaInfo describedFor(const MediaInfo& source, const EncodeParams& p) {
  MediaInfo described = source;
  described.videoCodec = p.videoCodec;
  const bool same = p.audioCodec == source.audio.codec && p.audioOption == source.audio.innerCodec &&
                    p.sampleRate == source.audio.sampleRate && p.channels == source.audio.channels;
  if (same) return described;
  described.audio.codec = p.audioCodec;
  if (p.audioCodec == -1) return described;
  described.audio.innerCodec = p.audioOption;
  if (p.sampleRate > 0) described.audio.sampleRate = p.sampleRate;
  if (p.channels > 0) described.audio.channels = p.channels;
  return described;
}

}  // namespace vmedia::player
