/*
 * Connects an AVIWriter to the Mux loop: Process first gets the header area written, then lets
 * RunCoreLoop call WriteFrame and translates each writer code into an Action. Reopen resets the
 * writer, which makes the next Process write a new header area.
 */
#include "media/formats/avi_stream_mux.h"

namespace vmedia::player {

void AVIStreamMux::SetInputQueues(ESBufferQueue* video, ESBufferQueue* audio) {
  Mux::SetInputQueues(video, audio);
  writer_.SetQueues(video, audio);
}

bool AVIStreamMux::Reopen() {
  writer_.Reset(keepVideoCodec, keepAudioCodec);
  return true;
}

int AVIStreamMux::Process() {
  if (finished) return kFinished;
  // Begin refuses when there is no sink or the header area does not fit its free space.
  if (!writer_.Begun() && !writer_.Begin()) return Fail();
  return RunCoreLoop([this] { return writer_.WriteFrame(); },
                     [](int code) {
                       switch (code) {
                         case AVIWriter::kVideoDone:
                           return Action::kVideoDone;
                         case AVIWriter::kAudioDone:
                           return Action::kAudioDone;
                         case AVIWriter::kDropped:
                         case AVIWriter::kConsumed:
                           return Action::kContinue;
                         case AVIWriter::kSizeLimit:
                         case AVIWriter::kParameterSetChanged:
                         case AVIWriter::kCodecChanged:
                         case AVIWriter::kRingFull:
                         // For these codes the current file cannot go on, because a limit is
                         // reached or the codec or a parameter set differs.
                         case -2:
                           return Action::kSplit;
                         case AVIWriter::kWaiting:
                         case AVIWriter::kNoQueues:
                         case -1:
                           return Action::kNothingNow;
                         case AVIWriter::kNoByteRate:
                           return Action::kFail;
                         default:
                           return Action::kRetryLater;
                       }
                     });
}

}  // namespace vmedia::player
