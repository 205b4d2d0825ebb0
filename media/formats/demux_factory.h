// Which demultiplexer a data source makes: by its stream format, or by the
// content type a device session reports. Pure choices here; the data
// sources apply them (set their own video codec, log, keep the choice).
// Any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "media/formats/demux.h"

namespace vmedia::demux {

enum class DemuxKind { kNone, kTS, kMP4, kRTP, kSimple, kES, kWAV };

struct DemuxChoice {
  DemuxKind kind = DemuxKind::kNone;
  // The codec of a single-codec demultiplexer (ES, simple); -1 otherwise.
  int32_t codec = -1;
  // The simple demultiplexer's parameters (sample rate 0: none).
  AudioInfo audio;
  // The MPEG-TS demultiplexer waits for the device's seek confirmation.
  bool seekWait = false;
  // The stream format the data source records.
  int32_t streamFormat = kStreamFormatNone;
};

// By the data source's StreamFormat, its video codec and its audio
// parameters (codec, rate, channels, bits). kNone for a format outside the
// table.
DemuxChoice demuxForStreamFormat(int32_t format, int32_t videoCodec, const AudioInfo& audio);

// By a device session's content type: 4 MJPEG, 5 H.264 and 6 H.265
// elementary streams, 8 RTP, anything else MPEG-TS, which waits for seek
// confirmations when the device's protocol version, on its first three
// characters, is below 1.0.
DemuxChoice demuxForContentType(int contentType, std::string_view protocolVersion);

// Numeric, dotted component by component ("1.10" is above "1.3"); a missing
// or non-numeric component counts as 0. Negative, 0 or positive.
int compareVersions(std::string_view a, std::string_view b);

// The demultiplexer of a choice; null for kNone and for kinds not built here
// (MP4, WAV).
std::unique_ptr<Demux> createDemux(const DemuxChoice& choice, Demux::StatusListener* listener);

}  // namespace vmedia::demux
