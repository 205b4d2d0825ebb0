// WASAPI loopback capture as the loopback recorder uses it: the device
// enumerator (registered for CoCreateInstance), the default render endpoint,
// its audio client with the mix format, and the capture client's packets.
//
// What the endpoint delivers is the RenderMix: the audio this process
// plays, in the mix format (by default 48000 Hz stereo 32-bit float) in
// packets of 10 ms. Players (and tests) feed it; a packet becomes due every
// packet period of vutil::clock() after Start, so a manual clock drives it. A
// due packet with nothing fed is flagged SILENT (its bytes are then not
// zeros, as a real endpoint's need not be: the reader must not use them); a
// discontinuity can be injected for the next packet. Packets that fall
// more than the client's buffer behind are dropped, as a device overruns.
//
// Thread safety: everything may be called from any thread; one client's
// GetBuffer and ReleaseBuffer come from one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "standins/com/com.h"
#include "standins/event/event.h"
#include "standins/wave/wave_format.h"

namespace vutil::platform {

enum EDataFlow : int32_t { eRender = 0, eCapture = 1 };
enum ERole : int32_t { eConsole = 0, eMultimedia = 1, eCommunications = 2 };

inline constexpr int32_t AUDCLNT_SHAREMODE_SHARED = 0;
inline constexpr int32_t AUDCLNT_SHAREMODE_EXCLUSIVE = 1;
inline constexpr uint32_t AUDCLNT_STREAMFLAGS_LOOPBACK = 0x00020000;
inline constexpr uint32_t AUDCLNT_STREAMFLAGS_EVENTCALLBACK = 0x00040000;
inline constexpr uint32_t AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY = 0x1;
inline constexpr uint32_t AUDCLNT_BUFFERFLAGS_SILENT = 0x2;

inline constexpr HRESULT AUDCLNT_E_NOT_INITIALIZED = static_cast<HRESULT>(0x88890001u);
inline constexpr HRESULT AUDCLNT_E_ALREADY_INITIALIZED = static_cast<HRESULT>(0x88890002u);
inline constexpr HRESULT AUDCLNT_E_WRONG_ENDPOINT_TYPE = static_cast<HRESULT>(0x88890003u);
inline constexpr HRESULT AUDCLNT_E_NOT_STOPPED = static_cast<HRESULT>(0x88890005u);
inline constexpr HRESULT AUDCLNT_E_OUT_OF_ORDER = static_cast<HRESULT>(0x88890007u);
inline constexpr HRESULT AUDCLNT_E_UNSUPPORTED_FORMAT = static_cast<HRESULT>(0x88890008u);
inline constexpr HRESULT AUDCLNT_E_INVALID_SIZE = static_cast<HRESULT>(0x88890009u);
inline constexpr HRESULT AUDCLNT_S_BUFFER_EMPTY = static_cast<HRESULT>(0x08890001u);

extern const Guid CLSID_MMDeviceEnumerator;
extern const Guid IID_IMMDeviceEnumerator;
extern const Guid IID_IAudioClient;
extern const Guid IID_IAudioCaptureClient;

class IAudioCaptureClient : public ComObject {
 public:
  virtual HRESULT GetBuffer(uint8_t** data, uint32_t* frames, uint32_t* flags, uint64_t* devicePosition,
                            uint64_t* qpcPosition) = 0;
  virtual HRESULT ReleaseBuffer(uint32_t frames) = 0;
  virtual HRESULT GetNextPacketSize(uint32_t* frames) = 0;
};

class IAudioClient : public ComObject {
 public:
  virtual HRESULT Initialize(int32_t shareMode, uint32_t streamFlags, int64_t bufferDuration, int64_t periodicity,
                             const WAVEFORMATEX* format, const Guid* session) = 0;
  virtual HRESULT GetBufferSize(uint32_t* frames) = 0;
  // *format is allocated with CoTaskMemAlloc; the caller frees it.
  virtual HRESULT GetMixFormat(WAVEFORMATEX** format) = 0;
  virtual HRESULT SetEventHandle(Event* event) = 0;
  virtual HRESULT GetService(const Guid& iid, void** out) = 0;
  virtual HRESULT Start() = 0;
  virtual HRESULT Stop() = 0;
};

class IMMDevice : public ComObject {
 public:
  virtual HRESULT Activate(const Guid& iid, uint32_t context, void* params, void** out) = 0;
};

class IMMDeviceEnumerator : public ComObject {
 public:
  virtual HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** device) = 0;
};

// What the process plays, as the loopback endpoint hands it out.
class RenderMix {
 public:
  static RenderMix& Instance();

  // Mix format (32-bit float at rate, channels) and packet length (0: 10 ms);
  // drops what was fed. Set-up before a client opens.
  void Configure(uint32_t rate, uint16_t channels, uint32_t packetFrames = 0);
  WAVEFORMATEX Format();
  uint32_t PacketFrames();
  // Appends whole frames of interleaved samples in the mix format.
  void Feed(const uint8_t* bytes, size_t size);
  // The next packet carries AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY.
  void InjectDiscontinuity();
  void Clear();

  // The loopback side: fills one packet of frames (zeros after the fed
  // audio runs out); false, with nothing filled, when nothing is fed.
  bool Take(uint8_t* packet, uint32_t frames, bool* discontinuity);

  // What a playing output passes its play cursor over, in its own PCM
  // format (8, 16, 24 or 32-bit integer): converted to the mix format and
  // summed into the stream at that output's own place, so outputs playing
  // together are heard together. Dropped while no loopback client is
  // started: a loopback endpoint carries only what plays while it records.
  // At most kMaxPlayedSeconds wait unread; older audio is dropped.
  void AddPlayed(const void* source, const uint8_t* pcm, size_t size, const WAVEFORMATEX& format);
  // The output stopped; its next audio starts at the head again.
  void SourceStopped(const void* source);
  // Loopback clients count themselves in while started.
  void ClientStarted();
  void ClientStopped();

  static constexpr uint32_t kMaxPlayedSeconds = 2;

 private:
  struct Source {
    size_t offsetFrames = 0;  // where its next frame goes, from the head
    uint64_t position = 0;    // resampling position, in 1/rate of an input frame
  };
  RenderMix() = default;
  // Drops frames from the head and moves every source's place with them.
  void DropFramesLocked(size_t frames);
  std::mutex mutex_;
  int clientsStarted_ = 0;
  std::unordered_map<const void*, Source> sources_;
  uint32_t rate_ = 48000;
  uint16_t channels_ = 2;
  uint32_t packetFrames_ = 0;
  bool discontinuity_ = false;
  std::deque<uint8_t> queued_;
};

}  // namespace vutil::platform
