// The WebRTC legacy C modules used here (voice activity first). Debian's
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

// The echo canceller, the float noise suppressor and the gain control of the
// same library, declared the same way. Samples are floats on the int16 scale
// (AEC, NS) or int16 (AGC); blocks are 10 ms at 8000 or 16000 Hz, one band.
extern "C" {
typedef struct {
  int16_t nlpMode;  // 0 conservative, 1 moderate, 2 aggressive
  int16_t skewMode;
  int16_t metricsMode;
  int delay_logging;
} AecConfig;
void* WebRtcAec_Create();
void WebRtcAec_Free(void* aecInst);
int32_t WebRtcAec_Init(void* aecInst, int32_t sampFreq, int32_t scSampFreq);
int32_t WebRtcAec_BufferFarend(void* aecInst, const float* farend, size_t nrOfSamples);
int32_t WebRtcAec_Process(void* aecInst, const float* const* nearend, size_t num_bands, float* const* out,
                          size_t nrOfSamples, int16_t msInSndCardBuf, int32_t skew);
int WebRtcAec_set_config(void* handle, AecConfig config);

typedef struct NsHandleT NsHandle;
NsHandle* WebRtcNs_Create();
void WebRtcNs_Free(NsHandle* NS_inst);
int WebRtcNs_Init(NsHandle* NS_inst, uint32_t fs);
int WebRtcNs_set_policy(NsHandle* NS_inst, int mode);
void WebRtcNs_Analyze(NsHandle* NS_inst, const float* spframe);
void WebRtcNs_Process(NsHandle* NS_inst, const float* const* spframe, size_t num_bands, float* const* outframe);

typedef struct {
  int16_t targetLevelDbfs;
  int16_t compressionGaindB;
  uint8_t limiterEnable;
} WebRtcAgcConfig;
void* WebRtcAgc_Create();
void WebRtcAgc_Free(void* agcInst);
int WebRtcAgc_Init(void* agcInst, int32_t minLevel, int32_t maxLevel, int16_t agcMode, uint32_t fs);
int WebRtcAgc_set_config(void* agcInst, WebRtcAgcConfig config);
int WebRtcAgc_Process(void* agcInst, const int16_t* const* inNear, size_t num_bands, size_t samples,
                      int16_t* const* out, int32_t inMicLevel, int32_t* outMicLevel, int16_t echo,
                      uint8_t* saturationWarning);
}
