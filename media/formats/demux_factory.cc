/*
 * Maps a stream format or a session's content type to a DemuxChoice, a plain value, and builds the
 * demultiplexer such a value describes. Choosing and building are separate steps, so a caller can
 * read or keep the choice before it passes it to createDemux. A choice does not promise an object:
 * kinds without a case in createDemux give null, which the caller must check.
 */
#include "media/formats/demux_factory.h"

#include "media/formats/codec_id.h"
#include "media/formats/es_stream_demux.h"
#include "media/formats/rtp_stream_demux.h"
#include "media/formats/simple_stream_demux.h"
#include "media/formats/ts_stream_demux.h"

namespace vmedia::demux {

namespace {

using namespace vmedia::codec;  // NOLINT: the codec names

DemuxChoice choose(DemuxKind kind, int32_t streamFormat, int32_t codec = -1) {
  DemuxChoice choice;
  choice.kind = kind;
  choice.streamFormat = streamFormat;
  choice.codec = codec;
  return choice;
}

// The value of the next dotted component; advances text past it and its dot.
int64_t nextComponent(std::string_view* text) {
  int64_t value = 0;
  size_t i = 0;
  for (; i < text->size() && (*text)[i] != '.'; ++i) {
    const char c = (*text)[i];
    // Characters other than digits are skipped, so "1a2" reads as 12. Digits are ignored once the
    // value reaches 1000000000, which keeps a long run of them from overflowing.
    if (c >= '0' && c <= '9' && value < 1000000000) value = value * 10 + (c - '0');
  }
  // Without a dot the whole text is consumed, which is what lets the loop in compareVersions end.
  text->remove_prefix(i < text->size() ? i + 1 : i);
  return value;
}

}  // namespace

DemuxChoice demuxForStreamFormat(int32_t format, int32_t videoCodec, const AudioInfo& audio) {
  switch (format) {
    case kStreamFormatTS:
      return choose(DemuxKind::kTS, format);
    case kStreamFormatMP4:
      return choose(DemuxKind::kMP4, format);
    case kStreamFormatRTP:
      return choose(DemuxKind::kRTP, format);
    case kStreamFormatPlainAudio: {
      DemuxChoice choice = choose(DemuxKind::kSimple, format, audio.codec >= 0 ? audio.codec : kCodecG711A);
      // The parameters are taken as a set or not at all; with one of the three missing, only the
      // codec goes into the choice.
      if (audio.sampleRate >= 1 && audio.channels >= 1 && audio.bitsPerSample >= 1) choice.audio = audio;
      choice.audio.codec = choice.codec;
      return choice;
    }
    case kStreamFormatMJPEG:
      return choose(DemuxKind::kES, format, kCodecMJPEG);
    case kStreamFormatMP3:
      return choose(DemuxKind::kSimple, format, kCodecMP3);
    case kStreamFormatElementary:
      // The video codec wins, and the audio codec counts only when the former is -1.
      return choose(DemuxKind::kES, format, videoCodec != -1 ? videoCodec : audio.codec);
    case kStreamFormatWAV:
      return choose(DemuxKind::kWAV, format);
    default:
      return DemuxChoice{};
  }
}

DemuxChoice demuxForContentType(int contentType, std::string_view protocolVersion) {
  switch (contentType) {
    case 4:
      return choose(DemuxKind::kES, kStreamFormatMJPEG, kCodecMJPEG);
    case 5:
      return choose(DemuxKind::kES, kStreamFormatElementary, kCodecH264);
    case 6:
      return choose(DemuxKind::kES, kStreamFormatElementary, kCodecH265);
    case 8:
      return choose(DemuxKind::kRTP, kStreamFormatRTP);
    default: {
      DemuxChoice choice = choose(DemuxKind::kTS, kStreamFormatTS);
      // Three characters turn "1.10" into "1.1". An empty version reads as 0 and so waits.
      choice.seekWait = compareVersions(protocolVersion.substr(0, 3), "1.0") < 0;
      return choice;
    }
  }
}

int compareVersions(std::string_view a, std::string_view b) {
  // Running until both texts are empty makes "1" equal to "1.0": the second round compares 0 with
  // 0.
  while (!a.empty() || !b.empty()) {
    const int64_t x = nextComponent(&a);
    const int64_t y = nextComponent(&b);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::unique_ptr<Demux> createDemux(const DemuxChoice& choice, Demux::StatusListener* listener) {
  switch (choice.kind) {
    case DemuxKind::kES:
      return std::make_unique<ESStreamDemux>(listener, choice.codec);
    case DemuxKind::kSimple:
      return std::make_unique<SimpleStreamDemux>(listener, choice.codec, choice.audio);
    case DemuxKind::kRTP:
      return std::make_unique<RTPStreamDemux>(listener);
    case DemuxKind::kTS:
      return std::make_unique<TSStreamDemux>(listener, choice.seekWait);
    default:
      return nullptr;
  }
}

}  // namespace vmedia::demux
