// Pitch shifter for int16 mono speech at 8000 or 16000 Hz: overlapping
// segments are resampled to change their pitch, aligned to the previous one
// by cross-correlation, given the (warped) spectral envelope of the unshifted
// input, overlap-added and passed through a first-order tone filter.
//
// Input and output are decoupled by ring buffers, so any block length may be
// fed. All state, the tone filter's memory included, lives in the
// changer, so concurrent changers never disturb each other. One changer
// serves one stream on one thread at a time; the creator owns it and frees
// it with voiceChangerFree.
#pragma once

#include <cstdint>

namespace vmedia::audio {

struct VoiceChanger;

// The sizes a changer derived at creation (read-only, for tests and tools).
struct VoiceChangerInfo {
  int frameSize = 0;
  int hop = 0;
  int historySize = 0;
  int segmentLength = 0;
  int bins = 0;
  int stretchedLength = 0;
  int warpedBins = 0;
};

// Null for a rate other than 8000 and 16000, a shift whose stretched segment
// would not fit the history (or would be empty), or a failed allocation.
VoiceChanger* voiceChangerCreate(int rate, float semitones);
// 0, or -1 for a null argument, a negative count or a failed transform. The
// first four calls return silence while the rings fill; a call for which not
// enough output is ready yet also returns silence.
int voiceChangerProcess(VoiceChanger* changer, const int16_t* input, int16_t* output, int count);
void voiceChangerFree(VoiceChanger* changer);
// -1 for null, else 0.
int voiceChangerGetInfo(const VoiceChanger* changer, VoiceChangerInfo* info);

}  // namespace vmedia::audio
