// The capture side of DirectSound as the microphone recorder uses it: a
// capture object for the default device, a looping capture buffer with
// notification positions, its read cursor, Lock/Unlock with wrap, Start and
// Stop.
//
// What the buffer captures comes from a CaptureSource, chosen process-wide
// with setCaptureSourceFactory: a WAV file, a tone or silence, a source that
// never delivers (so a recorder meets its time-out), or ALSA capture (real
// mode, the default). While started, a feeder thread moves the source's bytes
// into the buffer at the format's byte rate on vutil::clock() (so a test's
// manual clock drives it), advances the capture cursor and signals each
// notification event whose offset the cursor crosses. An ALSA source also
// paces itself: its reads block until the device has the data.
//
// Thread safety: the interfaces may be called from any thread. Between Lock
// and Unlock the feeder waits, so the locked bytes are stable; keep the lock
// short.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "standins/com/com.h"
#include "standins/event/event.h"
#include "standins/wave/wave_format.h"

namespace vutil::platform {

inline constexpr HRESULT DSERR_INVALIDPARAM = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT DSERR_BADFORMAT = static_cast<HRESULT>(0x88780064u);
inline constexpr HRESULT DSERR_NODRIVER = static_cast<HRESULT>(0x88780078u);
inline constexpr HRESULT DSERR_INVALIDCALL = static_cast<HRESULT>(0x88780032u);
inline constexpr uint32_t DSCBSTART_LOOPING = 1;
inline constexpr uint32_t DSCBSTATUS_CAPTURING = 1;
inline constexpr uint32_t DSCBSTATUS_LOOPING = 2;

struct DSCBUFFERDESC {
  uint32_t dwSize = sizeof(DSCBUFFERDESC);
  uint32_t dwFlags = 0;
  uint32_t dwBufferBytes = 0;
  uint32_t dwReserved = 0;
  const WAVEFORMATEX* lpwfxFormat = nullptr;
  uint32_t dwFXCount = 0;
  void* lpDSCFXDesc = nullptr;
};

struct DSCCAPS {
  uint32_t dwSize = sizeof(DSCCAPS);
  uint32_t dwFlags = 0;
  uint32_t dwFormats = 0;
  uint32_t dwChannels = 0;
};

struct DSBPOSITIONNOTIFY {
  uint32_t dwOffset = 0;
  Event* hEventNotify = nullptr;
};

extern const Guid IID_IDirectSoundNotify;
extern const Guid IID_IDirectSoundCaptureBuffer8;
// The capture object is also registered for CoCreateInstance.
extern const Guid CLSID_DirectSoundCapture8;
extern const Guid IID_IDirectSoundCapture8;

// Where captured bytes come from. Open is called when a buffer is created,
// Read on the feeder thread only.
class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // false when the source cannot deliver this format (the buffer is then
  // not created).
  virtual bool Open(const WAVEFORMATEX& format) = 0;
  // Fills up to bytes bytes; returns how many it delivered (0: nothing now,
  // as from a stalled device), or -1 when the device failed.
  virtual int32_t Read(uint8_t* destination, int32_t bytes) = 0;
};

using CaptureSourceFactory = std::function<std::unique_ptr<CaptureSource>()>;

// The process-wide choice of source for every capture buffer created from
// now on; an empty factory restores the default (ALSA "default").
void setCaptureSourceFactory(CaptureSourceFactory factory);
// A WAV file whose format must equal the buffer's; silence after its end.
std::unique_ptr<CaptureSource> makeWavCaptureSource(const std::string& path);
// A sine of frequency Hz at amplitude (0 to 1) in every channel; amplitude 0
// is silence. 16-bit PCM only.
std::unique_ptr<CaptureSource> makeToneCaptureSource(double frequency, double amplitude);
// Never delivers a byte.
std::unique_ptr<CaptureSource> makeStalledCaptureSource();
// ALSA capture from the named PCM (interleaved, the buffer's rate and
// channels, signed 16-bit little-endian or float).
std::unique_ptr<CaptureSource> makeAlsaCaptureSource(const std::string& device);

// Test hooks: the result DirectSoundCaptureCreate8, and GetCaps of every
// capture object, give from now on (S_OK restores the normal behaviour).
void setCaptureCreateResult(HRESULT result);
void setCaptureCapsResult(HRESULT result);

class IDirectSoundNotify : public ComObject {
 public:
  virtual HRESULT SetNotificationPositions(uint32_t count, const DSBPOSITIONNOTIFY* positions) = 0;
};

class IDirectSoundCaptureBuffer8 : public ComObject {
 public:
  virtual HRESULT QueryInterface(const Guid& iid, void** out) = 0;
  virtual HRESULT GetCurrentPosition(uint32_t* capturePosition, uint32_t* readPosition) = 0;
  virtual HRESULT GetStatus(uint32_t* status) = 0;
  virtual HRESULT Lock(uint32_t offset, uint32_t bytes, void** part1, uint32_t* bytes1, void** part2, uint32_t* bytes2,
                       uint32_t flags) = 0;
  virtual HRESULT Unlock(void* part1, uint32_t bytes1, void* part2, uint32_t bytes2) = 0;
  virtual HRESULT Start(uint32_t flags) = 0;
  virtual HRESULT Stop() = 0;
};

class IDirectSoundCapture8 : public ComObject {
 public:
  virtual HRESULT CreateCaptureBuffer(const DSCBUFFERDESC* desc, IDirectSoundCaptureBuffer8** buffer, void* outer) = 0;
  virtual HRESULT GetCaps(DSCCAPS* caps) = 0;
};

HRESULT DirectSoundCaptureCreate8(const Guid* device, IDirectSoundCapture8** capture, void* outer);

}  // namespace vutil::platform
