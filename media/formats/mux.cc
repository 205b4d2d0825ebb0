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
    if (!audio && !keyFrameSeen_ && !StartAtKeyFrame(info, queue)) continue;
    if (!WriteHeldSets()) break;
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
    if (kind == ESBufferFrame::kKindMedia) ReportProgress();
  }
  if (inputEnded && queue->Size() == 0) {
    finished = true;
    if (listener != nullptr) listener->OnFinished(0);
    return kFinished;
  }
  return kWait;
}

bool ESStreamMux::StartAtKeyFrame(const ESBufferFrame& info, ESBufferQueue* queue) {
  if (info.Kind() == ESBufferFrame::kKindMedia && info.IsKeyFrame()) {
    keyFrameSeen_ = true;
    return true;
  }
  if (info.Kind() == ESBufferFrame::kKindParameterSet) {
    // Sets travel as frames of their own in front of their key frame; they
    // are held, not written, until that key frame shows the file's start.
    if (setsComplete_) heldSets_.clear();
    setsComplete_ = false;
    const uint8_t* data = queue->FrontData();
    heldSets_.insert(heldSets_.end(), data, data + queue->FrontLength());
  } else {
    setsComplete_ = true;
  }
  queue->PopFront();
  return false;
}

bool ESStreamMux::WriteHeldSets() {
  if (heldWritten_ >= heldSets_.size()) return true;
  const size_t room = static_cast<size_t>(std::max(sink_->FreeSpace(), 0));
  const size_t n = std::min(room, heldSets_.size() - heldWritten_);
  if (n > 0) sink_->Write(heldSets_.data() + heldWritten_, static_cast<int>(n));
  heldWritten_ += n;
  if (heldWritten_ < heldSets_.size()) return false;
  heldSets_.clear();
  heldSets_.shrink_to_fit();
  heldWritten_ = 0;
  return true;
}

}  // namespace vmedia::player
