#include "media/formats/mux.h"

#include <algorithm>

#include "foundation/result_codes.h"
#include "media/formats/codec_id.h"

namespace vmedia::player {

int Mux::Finish() {
  finished = true;
  if (listener != nullptr) listener->OnFinished(IsTooShort() ? vutil::kErrRecordingTooShort : 0);
  return kFinished;
}

int Mux::Fail() {
  finished = true;
  if (listener != nullptr) listener->OnFinished(vutil::kErrMuxOutput);
  return kFailed;
}

void Mux::ReportProgress() {
  const int64_t d = GetDurationMs();
  if (firstDurationMs == -1) firstDurationMs = d;
  if (d - lastProgressMs >= 1000) {
    lastProgressMs = d;
    if (listener != nullptr) listener->OnProgress(d - firstDurationMs, firstDurationMs);
  }
}

ESStreamMux::ESStreamMux(StatusListener* listener, const MediaInfo* info) : Mux(listener) {
  if (info != nullptr) ConfigureMedia(*info);
}

void ESStreamMux::ConfigureMedia(const MediaInfo& info) {
  codec_ = info.videoCodec != -1 ? info.videoCodec : info.audio.codec;
}

int ESStreamMux::Process() {
  if (finished) return kFinished;
  const bool audio = codec_ >= 200;
  ESBufferQueue* queue = codec::isVideoCodec(codec_) ? videoQueue : audioQueue;
  if (queue == nullptr || sink_ == nullptr) {
    if (inputEnded) return Fail();
    return kFailed;
  }
  ESBufferFrame info;
  // Only complete frames: a tail an encoder still fills cannot be popped,
  // so writing it would write it again at every call.
  while (queue->Size() > 0 && queue->PeekFrontInfo(&info) >= 0) {
    const uint32_t kind = info.Kind();
    const int length = queue->FrontLength();
    if (kind == ESBufferFrame::kKindControl || (kind == ESBufferFrame::kKindParameterSet && audio) || length <= 0) {
      queue->PopFront();
      continue;
    }
    const int clock = queue->ClockRate();
    if (clock > 0) lastMs_ = info.pts * 1000 / clock;
    const int room = std::max(sink_->FreeSpace(), 0);
    const int n = std::min(room, length);
    if (n > 0) sink_->Write(queue->FrontData(), n);
    if (n < length) {
      // The written part leaves the frame, so the next call goes on from
      // the first byte the sink has not taken.
      if (n > 0) queue->SkipFrontBytes(n);
      break;
    }
    queue->PopFront();
  }
  if (inputEnded && queue->Size() == 0) {
    finished = true;
    if (listener != nullptr) listener->OnFinished(0);
    return kFinished;
  }
  return kWait;
}

}  // namespace vmedia::player
