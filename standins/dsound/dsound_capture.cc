/*
 * Captures audio into a looping ring buffer and signals events as the write cursor passes chosen
 * offsets. DirectSoundCaptureCreate8 gives a Capture, which checks the format, opens a
 * CaptureSource (ALSA unless a factory is set) and hands it to a CaptureBuffer. Start launches a
 * feeder thread that works out from the steady clock how many bytes are due, reads them from the
 * source and stores them in the ring. mutex_ guards the cursor and the flags, and locked_ keeps
 * the feeder out of the ring between Lock and Unlock. Notification positions must be set while
 * capture is stopped.
 */
#include "standins/dsound/dsound_capture.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "standins/dsound/com_class.h"
#include "standins/dsound/ring_lock.h"
#include "standins/wave/wav_file.h"

namespace vutil::platform {

const Guid IID_IDirectSoundNotify = {0xb0210783, 0x89cd, 0x11d0, {0xaf, 0x08, 0x00, 0xa0, 0xc9, 0x25, 0xcd, 0x16}};
const Guid IID_IDirectSoundCaptureBuffer8 = {
    0x00990df4, 0x0dbb, 0x4872, {0x83, 0x3e, 0x6d, 0x30, 0x3e, 0x80, 0xae, 0xb6}};
const Guid CLSID_DirectSoundCapture8 = {0xe4bcac13, 0x7f99, 0x4908, {0x9a, 0x8e, 0x74, 0xe3, 0xbf, 0x24, 0xb6, 0xe1}};
const Guid IID_IDirectSoundCapture8 = {0xb0210781, 0x89cd, 0x11d0, {0xaf, 0x08, 0x00, 0xa0, 0xc9, 0x25, 0xcd, 0x16}};

namespace {

std::mutex gConfigMutex;
CaptureSourceFactory gFactory;
std::atomic<HRESULT> gCreateResult{S_OK};
std::atomic<HRESULT> gCapsResult{S_OK};

// ---- sources ----

class WavSource : public CaptureSource {
 public:
  explicit WavSource(std::string path) : path_(std::move(path)) {}
  bool Open(const WAVEFORMATEX& format) override {
    WavInfo info;
    if (!readWavFile(path_, &info, &data_)) return false;
    // Read hands out the file's bytes without conversion, so the file must match the buffer's
    // format in all four fields.
    return info.formatTag == format.wFormatTag && info.channels == format.nChannels &&
           info.sampleRate == format.nSamplesPerSec && info.bitsPerSample == format.wBitsPerSample;
  }
  int32_t Read(uint8_t* destination, int32_t bytes) override {
    const size_t wanted = static_cast<size_t>(bytes);
    // Past the end of the file the rest is zeros and the full count is still reported, so capture
    // goes on. With 10 bytes left and 40 asked for, 10 are copied and 30 cleared.
    const size_t from = std::min(wanted, data_.size() - at_);
    std::memcpy(destination, data_.data() + at_, from);
    std::memset(destination + from, 0, wanted - from);
    at_ += from;
    return bytes;
  }

 private:
  std::string path_;
  std::vector<uint8_t> data_;
  size_t at_ = 0;
};

class ToneSource : public CaptureSource {
 public:
  ToneSource(double frequency, double amplitude) : frequency_(frequency), amplitude_(amplitude) {}
  bool Open(const WAVEFORMATEX& format) override {
    if (format.wFormatTag != WAVE_FORMAT_PCM || format.wBitsPerSample != 16) return false;
    format_ = format;
    return true;
  }
  int32_t Read(uint8_t* destination, int32_t bytes) override {
    const int frames = bytes / format_.nBlockAlign;
    auto* out = reinterpret_cast<int16_t*>(destination);
    // n_ counts frames across calls, so the sine continues without a jump from one Read to the
    // next. amplitude_ is a fraction of full scale and must stay within 1, or the result does not
    // fit int16_t.
    for (int f = 0; f < frames; ++f, ++n_) {
      const double t = static_cast<double>(n_) / format_.nSamplesPerSec;
      const auto v =
          static_cast<int16_t>(std::lround(amplitude_ * 32767.0 * std::sin(2 * std::numbers::pi * frequency_ * t)));
      for (int c = 0; c < format_.nChannels; ++c) *out++ = v;
    }
    return frames * format_.nBlockAlign;
  }

 private:
  double frequency_;
  double amplitude_;
  WAVEFORMATEX format_;
  int64_t n_ = 0;
};

// Opens but delivers nothing: the feeder gets 0 bytes from each read, so the cursor stands still
// while the buffer still reports that it is capturing.
class StalledSource : public CaptureSource {
 public:
  bool Open(const WAVEFORMATEX&) override { return true; }
  int32_t Read(uint8_t*, int32_t) override { return 0; }
};

class AlsaSource : public CaptureSource {
 public:
  explicit AlsaSource(std::string device) : device_(std::move(device)) {}
  ~AlsaSource() override {
    if (pcm_ != nullptr) snd_pcm_close(pcm_);
  }
  bool Open(const WAVEFORMATEX& format) override {
    snd_pcm_format_t sample;
    if (format.wFormatTag == WAVE_FORMAT_PCM && format.wBitsPerSample == 16) {
      sample = SND_PCM_FORMAT_S16_LE;
    } else if (format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && format.wBitsPerSample == 32) {
      sample = SND_PCM_FORMAT_FLOAT_LE;
    } else {
      return false;
    }
    if (snd_pcm_open(&pcm_, device_.c_str(), SND_PCM_STREAM_CAPTURE, 0) < 0) {
      pcm_ = nullptr;
      return false;
    }
    blockAlign_ = format.nBlockAlign;
    // Half a second of device buffering: the feeder reads every 10 ms.
    return snd_pcm_set_params(pcm_, sample, SND_PCM_ACCESS_RW_INTERLEAVED, format.nChannels, format.nSamplesPerSec, 1,
                              500000) >= 0;
  }
  int32_t Read(uint8_t* destination, int32_t bytes) override {
    snd_pcm_uframes_t left = static_cast<snd_pcm_uframes_t>(bytes / blockAlign_);
    uint8_t* at = destination;
    // Loops because snd_pcm_readi may return fewer frames than asked for. ALSA counts in frames,
    // hence the blockAlign_ conversions: 1764 bytes of 16-bit stereo are 441 frames.
    while (left > 0) {
      const snd_pcm_sframes_t got = snd_pcm_readi(pcm_, at, left);
      if (got < 0) {
        // An overrun is recovered from; anything else is a failed device.
        if (snd_pcm_recover(pcm_, static_cast<int>(got), 1) < 0) return -1;
        continue;
      }
      if (got == 0) break;
      left -= static_cast<snd_pcm_uframes_t>(got);
      at += got * blockAlign_;
    }
    return static_cast<int32_t>(at - destination);
  }

 private:
  std::string device_;
  snd_pcm_t* pcm_ = nullptr;
  int blockAlign_ = 1;
};

std::unique_ptr<CaptureSource> makeSource() {
  // The factory runs with gConfigMutex held, so it must not call setCaptureSourceFactory, which
  // takes the same mutex.
  std::lock_guard hold(gConfigMutex);
  return gFactory ? gFactory() : makeAlsaCaptureSource("default");
}

// ---- the buffer ----

class CaptureBuffer;

// Holds a reference to its buffer, so that the buffer stays alive for SetNotificationPositions.
// The buffer keeps no pointer back, which avoids a reference cycle.
class Notify : public IDirectSoundNotify {
 public:
  explicit Notify(CaptureBuffer* buffer);
  HRESULT SetNotificationPositions(uint32_t count, const DSBPOSITIONNOTIFY* positions) override;

 private:
  ~Notify() override;
  CaptureBuffer* const buffer_;
};

class CaptureBuffer : public IDirectSoundCaptureBuffer8 {
 public:
  CaptureBuffer(const WAVEFORMATEX& format, uint32_t bytes, std::unique_ptr<CaptureSource> source)
      : format_(format), ring_(bytes), source_(std::move(source)) {}

  HRESULT QueryInterface(const Guid& iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IDirectSoundNotify) {
      *out = static_cast<IDirectSoundNotify*>(new Notify(this));
      return S_OK;
    }
    if (iid == IID_IDirectSoundCaptureBuffer8) {
      AddRef();
      *out = static_cast<IDirectSoundCaptureBuffer8*>(this);
      return S_OK;
    }
    return E_NOINTERFACE;
  }

  HRESULT SetPositions(uint32_t count, const DSBPOSITIONNOTIFY* positions) {
    if (count > 0 && positions == nullptr) return DSERR_INVALIDPARAM;
    std::lock_guard hold(mutex_);
    // The list cannot change under a running capture. All entries are checked before the old list
    // is replaced, so a bad one changes nothing; a count of 0 clears the list.
    if (capturing_) return DSERR_INVALIDCALL;
    for (uint32_t i = 0; i < count; ++i) {
      if (positions[i].dwOffset >= ring_.size() || positions[i].hEventNotify == nullptr) return DSERR_INVALIDPARAM;
    }
    notifications_.assign(positions, positions + count);
    return S_OK;
  }

  HRESULT GetCurrentPosition(uint32_t* capturePosition, uint32_t* readPosition) override {
    std::lock_guard hold(mutex_);
    // captured_ counts up without wrapping, and the remainder is the place in the ring: 2500 bytes
    // captured into a 1000-byte ring give 500. Start does not reset it, so a restarted capture
    // goes on from the old position.
    const auto at = static_cast<uint32_t>(captured_ % ring_.size());
    if (capturePosition != nullptr) *capturePosition = at;
    if (readPosition != nullptr) *readPosition = at;
    return S_OK;
  }

  HRESULT GetStatus(uint32_t* status) override {
    if (status == nullptr) return DSERR_INVALIDPARAM;
    std::lock_guard hold(mutex_);
    *status = capturing_ ? DSCBSTATUS_CAPTURING | DSCBSTATUS_LOOPING : 0;
    return S_OK;
  }

  HRESULT Lock(uint32_t offset, uint32_t bytes, void** part1, uint32_t* bytes1, void** part2, uint32_t* bytes2,
               uint32_t /*flags*/) override {
    return lockRing(ring_, mutex_, locked_, offset, bytes, part1, bytes1, part2, bytes2);
  }

  HRESULT Unlock(void* /*part1*/, uint32_t /*bytes1*/, void* /*part2*/, uint32_t /*bytes2*/) override {
    return unlockRing(mutex_, locked_, unlocked_);
  }

  HRESULT Start(uint32_t /*flags*/) override {
    std::lock_guard hold(mutex_);
    if (capturing_) return S_OK;
    capturing_ = true;
    // A signal left from an earlier Stop would end the new feeder at its first wait.
    stop_.Reset();
    // Taken here, not on the feeder, so that a clock moved right after Start
    // already counts.
    const int64_t startMs = vutil::steadyClockMs();
    feeder_ = std::thread([this, startMs] { Feed(startMs); });
    return S_OK;
  }

  HRESULT Stop() override {
    {
      std::lock_guard hold(mutex_);
      if (!capturing_) return S_OK;
      capturing_ = false;
    }
    // The signal and the join come after mutex_ is released, because the feeder takes it in Write
    // and could not finish while it is held here.
    stop_.Set();
    if (feeder_.joinable()) feeder_.join();
    return S_OK;
  }

 private:
  ~CaptureBuffer() override { Stop(); }

  // Times are kept in bytes of the format since Start, so that rounding
  // never drifts.
  void Feed(int64_t startMs) {
    const int64_t byteRate = format_.nAvgBytesPerSec;
    const int64_t align = format_.nBlockAlign;
    // Ten milliseconds of audio in whole frames, but at least one frame: 176400 bytes per second
    // with 4-byte frames give 1764.
    const int64_t tick = std::max<int64_t>(align, byteRate / 100 / align * align);
    std::vector<uint8_t> chunk(ring_.size());
    int64_t fed = 0;
    bool failed = false;
    for (;;) {
      // Rounded down to whole frames: 5 ms at 176400 bytes per second are 882 bytes, of which 880
      // count as due.
      const int64_t due = (vutil::steadyClockMs() - startMs) * byteRate / 1000 / align * align;
      if (due > fed && !failed) {
        // One read asks for no more than the ring holds. A feeder that is further behind catches
        // up in several rounds, without waiting in between.
        const auto want = static_cast<int32_t>(std::min<int64_t>(due - fed, static_cast<int64_t>(chunk.size())));
        const int32_t got = source_->Read(chunk.data(), want);
        if (got < 0) failed = true;
        if (got > 0) Write(chunk.data(), static_cast<uint32_t>(got));
        // A stalled device loses the time it stalled for.
        fed += want;
        continue;
      }
      // Rounds up to the millisecond by which another tick of bytes has passed, since waking
      // earlier would find less. From fed = 0, (1764 * 1000 + 176399) / 176400 gives 10.
      const int64_t nextMs = startMs + ((fed + tick) * 1000 + byteRate - 1) / byteRate;
      const int64_t waitMs = std::max<int64_t>(1, nextMs - vutil::steadyClockMs());
      if (WaitForSingleObject(&stop_, failed ? INFINITE : static_cast<uint32_t>(waitMs)) == WAIT_OBJECT_0) return;
    }
  }

  // Reached offset o once the cursor has passed byte o of a turn.
  static uint64_t passes(uint64_t cursor, uint64_t offset, uint64_t size) {
    // Counts how often the byte at offset has been written. With size 100 and offset 99, a cursor
    // of 99 gives 0, 100 and 199 give 1, and 200 gives 2. The comparison comes first because the
    // unsigned subtraction would wrap.
    return cursor > offset ? (cursor - offset - 1) / size + 1 : 0;
  }

  void Write(const uint8_t* bytes, uint32_t count) {
    std::vector<Event*> signal;
    {
      std::unique_lock hold(mutex_);
      unlocked_.wait(hold, [this] { return !locked_; });
      const size_t size = ring_.size();
      const uint64_t before = captured_;
      for (uint32_t done = 0; done < count;) {
        const size_t at = static_cast<size_t>((captured_ + done) % size);
        // Splits at the ring's end: with a size of 1000, a cursor at 900 and 300 bytes to store,
        // 100 go to the end and 200 to the start.
        const size_t n = std::min<size_t>(count - done, size - at);
        std::memcpy(ring_.data() + at, bytes + done, n);
        done += static_cast<uint32_t>(n);
      }
      captured_ += count;
      for (const auto& n : notifications_) {
        if (passes(captured_, n.dwOffset, size) > passes(before, n.dwOffset, size)) signal.push_back(n.hEventNotify);
      }
    }
    // Events are set after mutex_ is released, so a thread they wake can call Lock or
    // GetCurrentPosition without first waiting for this one.
    for (Event* e : signal) e->Set();
  }

  const WAVEFORMATEX format_;
  std::vector<uint8_t> ring_;
  std::unique_ptr<CaptureSource> source_;
  std::mutex mutex_;
  std::condition_variable unlocked_;
  bool locked_ = false;
  bool capturing_ = false;
  uint64_t captured_ = 0;
  std::vector<DSBPOSITIONNOTIFY> notifications_;
  Event stop_{true, false};
  std::thread feeder_;
};

Notify::Notify(CaptureBuffer* buffer) : buffer_(buffer) { buffer_->AddRef(); }
Notify::~Notify() { buffer_->Release(); }
HRESULT Notify::SetNotificationPositions(uint32_t count, const DSBPOSITIONNOTIFY* positions) {
  return buffer_->SetPositions(count, positions);
}

class Capture : public IDirectSoundCapture8 {
 public:
  HRESULT CreateCaptureBuffer(const DSCBUFFERDESC* desc, IDirectSoundCaptureBuffer8** buffer,
                              void* /*outer*/) override {
    if (buffer == nullptr) return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if (desc == nullptr || desc->lpwfxFormat == nullptr) return DSERR_INVALIDPARAM;
    const WAVEFORMATEX& f = *desc->lpwfxFormat;
    const bool pcm = f.wFormatTag == WAVE_FORMAT_PCM && (f.wBitsPerSample == 8 || f.wBitsPerSample == 16);
    const bool flt = f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && f.wBitsPerSample == 32;
    // The sizes must agree with each other: 16-bit stereo needs an nBlockAlign of 2 * 16 / 8 = 4.
    // This also keeps nBlockAlign above zero, which Feed divides by.
    if ((!pcm && !flt) || f.nChannels == 0 || f.nSamplesPerSec == 0 ||
        f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8 || f.nAvgBytesPerSec != f.nSamplesPerSec * f.nBlockAlign) {
      return DSERR_BADFORMAT;
    }
    // The ring holds whole frames, so a frame does not straddle its end, and it is not empty, as
    // the cursor is taken modulo its size.
    if (desc->dwBufferBytes == 0 || desc->dwBufferBytes % f.nBlockAlign != 0) return DSERR_INVALIDPARAM;
    auto source = makeSource();
    if (!source || !source->Open(f)) return DSERR_NODRIVER;
    *buffer = new CaptureBuffer(f, desc->dwBufferBytes, std::move(source));
    return S_OK;
  }
  HRESULT GetCaps(DSCCAPS* caps) override {
    if (caps == nullptr) return DSERR_INVALIDPARAM;
    // Only a failure code takes effect; with a success code the caps are filled in as usual.
    if (const HRESULT forced = gCapsResult.load(); FAILED(forced)) return forced;
    caps->dwFlags = 0;
    caps->dwFormats = 0x000FFFFF;
    caps->dwChannels = 2;
    return S_OK;
  }
};

}  // namespace

// An empty factory brings back the ALSA default. Buffers that already exist keep the source they
// were created with.
void setCaptureSourceFactory(CaptureSourceFactory factory) {
  std::lock_guard hold(gConfigMutex);
  gFactory = std::move(factory);
}

std::unique_ptr<CaptureSource> makeWavCaptureSource(const std::string& path) {
  return std::make_unique<WavSource>(path);
}
std::unique_ptr<CaptureSource> makeToneCaptureSource(double frequency, double amplitude) {
  return std::make_unique<ToneSource>(frequency, amplitude);
}
std::unique_ptr<CaptureSource> makeStalledCaptureSource() { return std::make_unique<StalledSource>(); }
std::unique_ptr<CaptureSource> makeAlsaCaptureSource(const std::string& device) {
  return std::make_unique<AlsaSource>(device);
}

void setCaptureCreateResult(HRESULT result) { gCreateResult.store(result); }
void setCaptureCapsResult(HRESULT result) { gCapsResult.store(result); }

HRESULT DirectSoundCaptureCreate8(const Guid* /*device*/, IDirectSoundCapture8** capture, void* /*outer*/) {
  if (capture == nullptr) return DSERR_INVALIDPARAM;
  *capture = nullptr;
  const HRESULT forced = gCreateResult.load();
  if (FAILED(forced)) return forced;
  *capture = new Capture;
  return S_OK;
}

namespace {
// Lives in this file so that every program that can create a capture object
// also finds it through CoCreateInstance.
[[maybe_unused]] const bool kRegistered =
    registerCreator(CLSID_DirectSoundCapture8, IID_IDirectSoundCapture8, &DirectSoundCaptureCreate8);
}  // namespace

}  // namespace vutil::platform
