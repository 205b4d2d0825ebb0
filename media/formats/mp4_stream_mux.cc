/*
 * Runs an MP4 recording one sample at a time, passing queued frames to the writer and turning each
 * writer result into the action that the shared core loop acts on. The writer holds the file
 * state, so a split comes down to calling Reopen on it.
 */
#include "media/formats/mp4_stream_mux.h"

namespace vmedia::player {

void MP4StreamMux::SetInputQueues(ESBufferQueue* video, ESBufferQueue* audio) {
  Mux::SetInputQueues(video, audio);
  writer_.SetQueues(video, audio);
}

bool MP4StreamMux::Reopen() { return writer_.Reopen(keepVideoCodec, keepAudioCodec); }

int MP4StreamMux::Process() {
  if (finished) return kFinished;
  // Reopen writes the next file's header itself, so this is chiefly for the first file.
  if (!writer_.HeaderWritten() && !writer_.WriteHeader()) return Fail();
  writer_.SetInputEnded(inputEnded);
  return RunCoreLoop([this] { return writer_.WriteNextSample(); },
                     [](int code) {
                       switch (code) {
                         case MP4Writer::kVideoDone:
                           return Action::kVideoDone;
                         case MP4Writer::kAudioDone:
                           return Action::kAudioDone;
                         case MP4Writer::kDropped:
                         case MP4Writer::kConsumed:
                           return Action::kContinue;
                         // The open file cannot take what comes next, so recording goes on in a
                         // new one.
                         case MP4Writer::kSizeLimit:
                         case MP4Writer::kParameterSetChanged:
                         case MP4Writer::kFormatChanged:
                         case MP4Writer::kTableFull:
                           return Action::kSplit;
                         case MP4Writer::kWaiting:
                         case MP4Writer::kNoQueues:
                           return Action::kNothingNow;
                         case MP4Writer::kBadFormat:
                         case MP4Writer::kNoBytes:
                           return Action::kFail;
                         // A full sink lands here; a half-written video sample resumes on the next
                         // call.
                         default:
                           return Action::kRetryLater;
                       }
                     });
}

}  // namespace vmedia::player
