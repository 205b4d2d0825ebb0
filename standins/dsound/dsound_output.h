// The output side of DirectSound as the audio output uses it: a device
// object for the default device, looping secondary buffers with notification
// positions, their play cursor, Lock/Unlock with wrap, volume, Play and Stop.
//
// A playing buffer hands what its play cursor passes to a RenderSink, chosen
// process-wide with setRenderSinkFactory: ALSA (the default; when ALSA cannot
// open, a null sink, logged once, so playback and its clock work without a
// sound card), a WAV file (for measuring what was played), or a null sink.
// The cursor moves with vutil::clock() at the format's byte rate, so a test's
// manual clock drives it; a sink that holds bytes it has not played yet (ALSA)
// holds the reported cursor back by that much. Crossing a notification offset
// signals its event. Volume (hundredths of a dB, -10000 to 0) is applied to
// the bytes on their way to the sink; 0 passes them unchanged.
//
// Threads: a buffer's play thread moves the cursor; every interface may be
// called from any thread. Between Lock and Unlock the cursor does not move,
// so keep the lock short.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "standins/com/com.h"
#include "standins/dsound/dsound_capture.h"
#include "standins/event/event.h"
#include "standins/wave/wave_format.h"

namespace vutil::platform {

inline constexpr uint32_t DSSCL_NORMAL = 1;
inline constexpr uint32_t DSBCAPS_CTRLVOLUME = 0x00000080;
inline constexpr uint32_t DSBCAPS_CTRLPOSITIONNOTIFY = 0x00000100;
inline constexpr uint32_t DSBCAPS_GLOBALFOCUS = 0x00008000;
inline constexpr uint32_t DSBCAPS_GETCURRENTPOSITION2 = 0x00010000;
inline constexpr uint32_t DSBPLAY_LOOPING = 1;
inline constexpr uint32_t DSBSTATUS_PLAYING = 1;
inline constexpr uint32_t DSBSTATUS_LOOPING = 4;
inline constexpr uint32_t DSBLOCK_ENTIREBUFFER = 2;
inline constexpr int32_t DSBVOLUME_MIN = -10000;
inline constexpr int32_t DSBVOLUME_MAX = 0;
inline constexpr HRESULT DSERR_CONTROLUNAVAIL = static_cast<HRESULT>(0x8878001Eu);
inline constexpr HRESULT DSERR_OUTOFMEMORY = E_OUTOFMEMORY;

struct DSBUFFERDESC {
  uint32_t dwSize = sizeof(DSBUFFERDESC);
  uint32_t dwFlags = 0;
  uint32_t dwBufferBytes = 0;
  uint32_t dwReserved = 0;
  const WAVEFORMATEX* lpwfxFormat = nullptr;
  Guid guid3DAlgorithm;
};

extern const Guid IID_IDirectSoundBuffer8;
extern const Guid IID_IDirectSound8;
extern const Guid CLSID_DirectSound8;

// Where played bytes go. Open is called when a buffer is created, Write and
// Pending on the buffer's play thread (Pending also from GetCurrentPosition),
// Close when the buffer goes.
class RenderSink {
 public:
  virtual ~RenderSink() = default;
  // false when the sink cannot take this format; the buffer is then not made
  // unless the sink is the default one, which falls back to a null sink.
  virtual bool Open(const WAVEFORMATEX& format) = 0;
  // Bytes in the buffer's format, whole sample frames. May block until the
  // device takes them.
  virtual void Write(const uint8_t* bytes, size_t size) = 0;
  // Bytes written that the device has not played yet.
  virtual size_t Pending() { return 0; }
  // True when the device must be fed steadily (every 10 ms) rather than only
  // when a notification is due.
  virtual bool NeedsSteadyFeed() const { return false; }
  virtual void Close() {}
};

using RenderSinkFactory = std::function<std::unique_ptr<RenderSink>()>;

// The process-wide choice of sink for every buffer created from now on; an
// empty factory restores the default (ALSA "default", else null).
void setRenderSinkFactory(RenderSinkFactory factory);
std::unique_ptr<RenderSink> makeNullRenderSink();
// A WAV file with the buffer's format, rewritten from its start by every
// buffer that opens it; its header's sizes are right after every write.
std::unique_ptr<RenderSink> makeWavRenderSink(const std::string& path);
// ALSA playback on the named PCM, interleaved, the buffer's format; Open
// fails when the device cannot take it.
std::unique_ptr<RenderSink> makeAlsaRenderSink(const std::string& device);

// Test hook: the result DirectSoundCreate8 gives from now on (S_OK restores
// the normal behaviour).
void setDirectSoundCreateResult(HRESULT result);
// Test hook: notification events signalled by every output buffer so far, so
// that a test moving a manual clock can wait until each was answered.
uint64_t renderNotificationsSignalled();

class IDirectSoundBuffer : public ComObject {
 public:
  // IID_IDirectSoundBuffer8 and IID_IDirectSoundNotify.
  virtual HRESULT QueryInterface(const Guid& iid, void** out) = 0;
};

class IDirectSoundBuffer8 : public IDirectSoundBuffer {
 public:
  virtual HRESULT GetCurrentPosition(uint32_t* playCursor, uint32_t* writeCursor) = 0;
  virtual HRESULT GetStatus(uint32_t* status) = 0;
  virtual HRESULT Lock(uint32_t offset, uint32_t bytes, void** part1, uint32_t* bytes1, void** part2, uint32_t* bytes2,
                       uint32_t flags) = 0;
  virtual HRESULT Unlock(void* part1, uint32_t bytes1, void* part2, uint32_t bytes2) = 0;
  virtual HRESULT Play(uint32_t reserved, uint32_t priority, uint32_t flags) = 0;
  virtual HRESULT SetCurrentPosition(uint32_t position) = 0;
  // Hundredths of a dB; DSERR_INVALIDPARAM outside -10000..0.
  virtual HRESULT SetVolume(int32_t volume) = 0;
  virtual HRESULT GetVolume(int32_t* volume) = 0;
  virtual HRESULT Stop() = 0;
};

class IDirectSound8 : public ComObject {
 public:
  virtual HRESULT SetCooperativeLevel(void* window, uint32_t level) = 0;
  virtual HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, void* outer) = 0;
};

HRESULT DirectSoundCreate8(const Guid* device, IDirectSound8** out, void* outer);

}  // namespace vutil::platform
