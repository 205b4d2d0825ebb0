// The WebRTC voice-activity detector's C functions. Debian's
// webrtc-audio-processing 0.3 exports them without a header, so their
// prototypes are declared here, as that version has them; the CMake file pins
// the package version. Internal to media/audio.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
typedef struct WebRtcVadInst VadInst;
VadInst* WebRtcVad_Create();
void WebRtcVad_Free(VadInst* handle);
int WebRtcVad_Init(VadInst* handle);
int WebRtcVad_set_mode(VadInst* handle, int mode);
// 1 voice, 0 none, -1 error (for example a frame length the detector does
// not accept: 10, 20 or 30 ms at 8, 16, 32 or 48 kHz).
int WebRtcVad_Process(VadInst* handle, int fs, const int16_t* audio_frame, size_t frame_length);
}
