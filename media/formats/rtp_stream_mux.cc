/*
 * Drives the packer through RunCoreLoop: one callable writes the next frame, the other translates
 * the packer's result code into the action the loop takes.
 */
#include "media/formats/rtp_stream_mux.h"

namespace vmedia::player {

int RTPStreamMux::Process() {
  return RunCoreLoop([this] { return packer_.WriteNextFrame(); },
                     [](int code) {
                       switch (code) {
                         case RTPPacker::kVideoSent:
                           return Action::kVideoDone;
                         case RTPPacker::kAudioSent:
                           return Action::kAudioDone;
                         case RTPPacker::kDropped:
                         case RTPPacker::kConsumed:
                           return Action::kContinue;
                         case RTPPacker::kNothing:
                         case RTPPacker::kNoQueue:
                         case RTPPacker::kEmptyVideo:
                           return Action::kNothingNow;
                         // A result code not named above lands here and is retried, so a new code
                         // that means success or an idle packer needs its own case.
                         default:
                           return Action::kRetryLater;
                       }
                     });
}

}  // namespace vmedia::player
