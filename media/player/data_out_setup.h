// How a data out program is fed: the encode parameters a target format and
// a program's media give, and whether video is transcoded, scaled, or audio
// transcoded (anything else is a remux of the program's packets).
//
// Plain functions, any thread.
#pragma once

#include <string>

#include "media/frame/media_info.h"
#include "media/player/encode.h"

namespace vmedia::player {

// Video codec -2 keeps the source's; -3 keeps it too but turns MJPEG into
// H.264; -1 no video. Audio codec -2 keeps the source's audio.
inline constexpr int32_t kKeepCodec = -2;
inline constexpr int32_t kKeepCodecMjpegToH264 = -3;

// The target format as the engine starts with it: both codecs kept, no size.
EncodeParams defaultTranscodeTarget();

struct TranscodeDecisions {
  bool video = false;
  bool scale = false;
  bool audio = false;
  bool Any() const { return video || scale || audio; }
};

// target resolved against source. noAudio: a program that is not the sync
// master records without audio.
EncodeParams encodeParamsFor(const EncodeParams& target, const MediaInfo& source, bool noAudio);
TranscodeDecisions decideTranscode(const MediaInfo& source, const EncodeParams& params);
// What a data out fed with params from source writes: the source's media
// with the parameters' codecs, and their audio block where the audio is
// re-encoded (a rate or channel count of 0 keeps the source's).
MediaInfo describedFor(const MediaInfo& source, const EncodeParams& params);
// Whether an elementary-stream recording's URI names an audio file (its
// last path component ends in ".a").
bool elementaryFileIsAudio(const std::string& uri);

}  // namespace vmedia::player
