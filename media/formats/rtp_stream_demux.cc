/*
 * Steps one RTPDemuxer until the caller has to be told something: Process loops over core_.Step()
 * and turns its result into a report, a wait or the end. Changes found in the stream's description
 * go to the listener one by one. The other methods hand input, queues, resets and the end of input
 * on to core_.
 */
#include "media/formats/rtp_stream_demux.h"

#include <algorithm>

namespace vmedia::demux {

RTPStreamDemux::RTPStreamDemux(StatusListener* listener) : Demux(listener) {}

void RTPStreamDemux::SetInputBuffer(std::shared_ptr<SystemBuffer> buffer) { core_.SetInput(std::move(buffer)); }

void RTPStreamDemux::SetOutputQueues(int channel, ESBufferQueue* video, ESBufferQueue* audio) {
  // Channel 0 is taken as channel 1: both look up 0. GetStreamInfo does not clamp and looks up -1
  // for it.
  core_.SetQueues(core_.FindTrack(std::max(channel - 1, 0)), video, audio);
}

void RTPStreamDemux::Reset(int64_t /*position*/) { core_.Reset(); }

void RTPStreamDemux::SetInputEnd() { core_.SetInputEnded(true); }

void RTPStreamDemux::GetStreamInfo(int channel, MediaInfo* out) {
  const RTPDemuxer::TrackDescription* t = core_.FindTrack(channel - 1);
  if (out == nullptr || t == nullptr) return;
  out->videoCodec = t->videoCodec;
  out->audio.codec = t->audioCodec;
  out->audio.sampleRate = t->sampleRate;
  out->audio.channels = t->channels;
  out->audio.bitsPerSample = t->bitsPerSample;
}

int RTPStreamDemux::Process() {
  while (true) {
    switch (core_.Step()) {
      case RTPDemuxer::kDescribed:
        for (const RTPDemuxer::Change& c : core_.Changes()) {
          if (c.change == kRemoved) {
            ReportStreamInfo(c.channel + 1, kRemoved, nullptr);
          } else {
            ReportChannel(c.channel + 1, c.change);
          }
        }
        return kStreamReported;
      case RTPDemuxer::kNoQueue:
      case RTPDemuxer::kNeedData:
      case RTPDemuxer::kNoInput:
        return core_.InputEnded() ? ReportEnd() : kWait;
      case RTPDemuxer::kBadPayload: {
        const auto& input = core_.Input();
        // The end is reported only once the input has ended and no more than 3 bytes are left in
        // it.
        if (!core_.InputEnded() || (input && input->Size() > 3)) return kWait;
        return ReportEnd();
      }
      case RTPDemuxer::kQueueFull:
        return kWait;
      default:
        break;
    }
  }
}

}  // namespace vmedia::demux
