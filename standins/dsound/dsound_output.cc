#include "standins/dsound/dsound_output.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "standins/dsound/com_class.h"
#include "standins/dsound/ring_lock.h"
#include "standins/wasapi/wasapi_loopback.h"

namespace vutil::platform {

const Guid IID_IDirectSoundBuffer8 = {0x6825a449, 0x7524, 0x4d82, {0x92, 0x0f, 0x50, 0xe3, 0x6a, 0xb3, 0xab, 0x1e}};
const Guid IID_IDirectSound8 = {0xc50a7e93, 0xf395, 0x4834, {0x9e, 0xf6, 0x7f, 0xa9, 0x9d, 0xe5, 0x09, 0x66}};
const Guid CLSID_DirectSound8 = {0x3901cc3f, 0x84b5, 0x4fa4, {0xba, 0x35, 0xaa, 0x81, 0x72, 0xb8, 0xa0, 0x9b}};

namespace {

constexpr const char* kTag = "DSoundOutput";

std::mutex gConfigMutex;
RenderSinkFactory gSinkFactory;
std::atomic<HRESULT> gCreateResult{S_OK};
std::atomic<uint64_t> gSignalled{0};

// ---- sinks ----

class NullSink : public RenderSink {
 public:
  bool Open(const WAVEFORMATEX& /*format*/) override { return true; }
  void Write(const uint8_t* /*bytes*/, size_t /*size*/) override {}
};

void putLe(uint8_t* at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

class WavSink : public RenderSink {
 public:
  explicit WavSink(std::string path) : path_(std::move(path)) {}
  ~WavSink() override { Close(); }

  bool Open(const WAVEFORMATEX& format) override {
    Close();
    file_ = std::fopen(path_.c_str(), "wb");
    if (file_ == nullptr) return false;
    format_ = format;
    dataBytes_ = 0;
    return WriteHeader() && std::fseek(file_, 44, SEEK_SET) == 0;
  }

  void Write(const uint8_t* bytes, size_t size) override {
    if (file_ == nullptr || size == 0) return;
    if (std::fwrite(bytes, 1, size, file_) != size) return;
    dataBytes_ += size;
    // Kept right after every write, so the file is readable while it plays.
    WriteHeader();
    std::fseek(file_, 0, SEEK_END);
    std::fflush(file_);
  }

  void Close() override {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
  }

 private:
  bool WriteHeader() {
    uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0};
    const auto data = static_cast<uint32_t>(std::min<uint64_t>(dataBytes_, 0xFFFFFFFFu - 36));
    putLe(h + 4, 36 + data, 4);
    putLe(h + 22, format_.nChannels, 2);
    putLe(h + 24, format_.nSamplesPerSec, 4);
    putLe(h + 28, format_.nAvgBytesPerSec, 4);
    putLe(h + 32, format_.nBlockAlign, 2);
    putLe(h + 34, format_.wBitsPerSample, 2);
    std::memcpy(h + 36, "data", 4);
    putLe(h + 40, data, 4);
    return std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(h, 1, sizeof h, file_) == sizeof h;
  }

  const std::string path_;
  std::FILE* file_ = nullptr;
  WAVEFORMATEX format_;
  uint64_t dataBytes_ = 0;
};

class AlsaSink : public RenderSink {
 public:
  explicit AlsaSink(std::string device) : device_(std::move(device)) {}
  ~AlsaSink() override { Close(); }

  bool Open(const WAVEFORMATEX& format) override {
    Close();
    snd_pcm_format_t sample;
    switch (format.wBitsPerSample) {
      case 8:
        sample = SND_PCM_FORMAT_U8;
        break;
      case 16:
        sample = SND_PCM_FORMAT_S16_LE;
        break;
      case 24:
        sample = SND_PCM_FORMAT_S24_3LE;
        break;
      case 32:
        sample = SND_PCM_FORMAT_S32_LE;
        break;
      default:
        return false;
    }
    if (format.wFormatTag != WAVE_FORMAT_PCM || format.nBlockAlign == 0) return false;
    if (snd_pcm_open(&pcm_, device_.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0) {
      pcm_ = nullptr;
      return false;
    }
    // A short device buffer: the buffer's notifications run from what was
    // handed to ALSA, which must stay well inside one block of the cursor.
    if (snd_pcm_set_params(pcm_, sample, SND_PCM_ACCESS_RW_INTERLEAVED, format.nChannels, format.nSamplesPerSec, 1,
                           20000) < 0) {
      Close();
      return false;
    }
    blockAlign_ = format.nBlockAlign;
    return true;
  }

  void Write(const uint8_t* bytes, size_t size) override {
    if (pcm_ == nullptr) return;
    auto left = static_cast<snd_pcm_uframes_t>(size / blockAlign_);
    while (left > 0) {
      const snd_pcm_sframes_t put = snd_pcm_writei(pcm_, bytes, left);
      if (put < 0) {
        if (snd_pcm_recover(pcm_, static_cast<int>(put), 1) < 0) return;
        continue;
      }
      bytes += static_cast<size_t>(put) * blockAlign_;
      left -= static_cast<snd_pcm_uframes_t>(put);
    }
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm_, &delay) < 0 || delay < 0) delay = 0;
    pending_.store(static_cast<size_t>(delay) * blockAlign_);
  }

  size_t Pending() override { return pending_.load(); }
  bool NeedsSteadyFeed() const override { return true; }

  void Close() override {
    if (pcm_ != nullptr) {
      snd_pcm_drop(pcm_);
      snd_pcm_close(pcm_);
    }
    pcm_ = nullptr;
    pending_.store(0);
  }

 private:
  const std::string device_;
  snd_pcm_t* pcm_ = nullptr;
  size_t blockAlign_ = 1;
  std::atomic<size_t> pending_{0};
};

// The configured sink, or ALSA "default" falling back to a null sink.
std::unique_ptr<RenderSink> openSink(const WAVEFORMATEX& format) {
  RenderSinkFactory factory;
  {
    std::lock_guard hold(gConfigMutex);
    factory = gSinkFactory;
  }
  if (factory) {
    auto sink = factory();
    if (sink && sink->Open(format)) return sink;
    return nullptr;
  }
  auto alsa = makeAlsaRenderSink("default");
  if (alsa->Open(format)) return alsa;
  static std::atomic<bool> logged{false};
  if (!logged.exchange(true)) {
    logPrint(kLogWarning, kTag, "ALSA playback unavailable, playing into a null sink paced by the clock");
  }
  return makeNullRenderSink();
}

// Scales little-endian signed samples of `bytes` bytes each in place.
template <int kBytes>
void scaleSigned(uint8_t* data, size_t size, double gain) {
  constexpr double kMax = static_cast<double>((int64_t{1} << (8 * kBytes - 1)) - 1);
  for (size_t i = 0; i + kBytes <= size; i += kBytes) {
    uint32_t raw = 0;
    for (int b = 0; b < kBytes; ++b) raw |= static_cast<uint32_t>(data[i + b]) << (8 * b);
    int64_t s = raw;
    if (s >= int64_t{1} << (8 * kBytes - 1)) s -= int64_t{1} << (8 * kBytes);
    const double v = std::min(kMax, std::max(-kMax - 1, std::round(static_cast<double>(s) * gain)));
    putLe(data + i, static_cast<uint32_t>(static_cast<int64_t>(v)), kBytes);
  }
}

// Scales PCM samples by gain in place (8-bit unsigned, 16/24/32-bit signed).
void applyGain(uint8_t* bytes, size_t size, int bits, double gain) {
  switch (bits) {
    case 8:
      for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(std::min(127.0, std::max(-128.0, std::round((bytes[i] - 128) * gain))) + 128);
      }
      break;
    case 16:
      scaleSigned<2>(bytes, size, gain);
      break;
    case 24:
      scaleSigned<3>(bytes, size, gain);
      break;
    case 32:
      scaleSigned<4>(bytes, size, gain);
      break;
    default:
      break;
  }
}

// Times are kept in bytes of the format since Play, so rounding never drifts.
class OutputBuffer : public IDirectSoundBuffer8 {
 public:
  OutputBuffer(const WAVEFORMATEX& format, uint32_t bytes, uint32_t flags, std::unique_ptr<RenderSink> sink)
      : format_(format), flags_(flags), ring_(bytes, 0), sink_(std::move(sink)) {}

  HRESULT QueryInterface(const Guid& iid, void** out) override;

  HRESULT SetPositions(uint32_t count, const DSBPOSITIONNOTIFY* positions) {
    if (count > 0 && positions == nullptr) return DSERR_INVALIDPARAM;
    std::lock_guard hold(mutex_);
    if (playing_) return DSERR_INVALIDCALL;
    for (uint32_t i = 0; i < count; ++i) {
      if (positions[i].dwOffset >= ring_.size() || positions[i].hEventNotify == nullptr) return DSERR_INVALIDPARAM;
    }
    notifications_.assign(positions, positions + count);
    return S_OK;
  }

  HRESULT GetCurrentPosition(uint32_t* playCursor, uint32_t* writeCursor) override {
    // A sink fed only at notifications is brought up to now here, so that the
    // cursor read always equals what the sink has received. Skipped while a
    // Lock is out (the holder may be the caller) or the sink is being fed.
    if (!sink_->NeedsSteadyFeed()) {
      std::unique_lock feed(feedMutex_, std::try_to_lock);
      if (feed.owns_lock()) AdvanceLocked(false);
    }
    std::lock_guard hold(mutex_);
    const uint64_t pending = std::min<uint64_t>(sink_->Pending() / format_.nBlockAlign * format_.nBlockAlign, cursor_);
    const auto at = static_cast<uint32_t>((cursor_ - pending) % ring_.size());
    if (playCursor != nullptr) *playCursor = at;
    if (writeCursor != nullptr) *writeCursor = static_cast<uint32_t>(cursor_ % ring_.size());
    return S_OK;
  }

  HRESULT GetStatus(uint32_t* status) override {
    if (status == nullptr) return DSERR_INVALIDPARAM;
    std::lock_guard hold(mutex_);
    *status = playing_ ? (DSBSTATUS_PLAYING | (looping_ ? DSBSTATUS_LOOPING : 0)) : 0;
    return S_OK;
  }

  HRESULT Lock(uint32_t offset, uint32_t bytes, void** part1, uint32_t* bytes1, void** part2, uint32_t* bytes2,
               uint32_t flags) override {
    const auto size = static_cast<uint32_t>(ring_.size());
    if (flags & DSBLOCK_ENTIREBUFFER) {
      offset = 0;
      bytes = size;
    }
    return lockRing(ring_, mutex_, locked_, offset, bytes, part1, bytes1, part2, bytes2);
  }

  HRESULT Unlock(void* /*part1*/, uint32_t /*bytes1*/, void* /*part2*/, uint32_t /*bytes2*/) override {
    return unlockRing(mutex_, locked_, unlocked_);
  }

  HRESULT Play(uint32_t /*reserved*/, uint32_t /*priority*/, uint32_t flags) override {
    std::lock_guard hold(mutex_);
    looping_ = (flags & DSBPLAY_LOOPING) != 0;
    if (playing_) return S_OK;
    playing_ = true;
    stop_.Reset();
    // Taken here, not on the play thread, so that a clock moved right after
    // Play already counts.
    baseMs_ = vutil::steadyClockMs();
    baseCursor_ = cursor_;
    player_ = std::thread([this] { Run(); });
    return S_OK;
  }

  HRESULT SetCurrentPosition(uint32_t position) override {
    if (position >= ring_.size()) return DSERR_INVALIDPARAM;
    std::lock_guard hold(mutex_);
    // The cursor only grows, so that crossings are counted right.
    cursor_ = cursor_ - cursor_ % ring_.size() + ring_.size() + position;
    baseCursor_ = cursor_;
    baseMs_ = vutil::steadyClockMs();
    return S_OK;
  }

  HRESULT SetVolume(int32_t volume) override {
    if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    volume_.store(volume);
    return S_OK;
  }

  HRESULT GetVolume(int32_t* volume) override {
    if (volume == nullptr) return DSERR_INVALIDPARAM;
    *volume = volume_.load();
    return S_OK;
  }

  HRESULT Stop() override {
    {
      std::lock_guard hold(mutex_);
      if (!playing_) return S_OK;
      playing_ = false;
    }
    stop_.Set();
    if (player_.joinable()) player_.join();
    RenderMix::Instance().SourceStopped(this);
    return S_OK;
  }

 private:
  ~OutputBuffer() override {
    Stop();
    sink_->Close();
  }

  // Crossings of offset o up to cursor c: the cursor starts on no offset.
  static uint64_t reached(uint64_t cursor, uint64_t offset, uint64_t size) {
    return cursor >= offset ? (cursor - offset) / size + 1 : 0;
  }

  // Moves the cursor to where the clock says and hands the passed bytes to
  // the sink. Requires feedMutex_. wait: block while a Lock is out.
  void AdvanceLocked(bool wait) {
    std::vector<Event*> signal;
    {
      std::unique_lock hold(mutex_);
      if (!playing_) return;
      if (locked_) {
        if (!wait) return;
        unlocked_.wait(hold, [this] { return !locked_ || !playing_; });
        if (!playing_) return;
      }
      const uint64_t target = TargetLocked();
      if (target <= cursor_) return;
      const uint64_t size = ring_.size();
      // More than a whole turn behind (the clock jumped): the older turns
      // would replay the same bytes, so only the newest one is handed out.
      const uint64_t from = std::max<uint64_t>(cursor_, target > size ? target - size : 0);
      scratch_.resize(static_cast<size_t>(target - from));
      for (uint64_t done = 0; done < target - from;) {
        const auto at = static_cast<size_t>((from + done) % size);
        const auto n = static_cast<size_t>(std::min<uint64_t>(target - from - done, size - at));
        std::memcpy(scratch_.data() + done, ring_.data() + at, n);
        done += n;
      }
      for (const auto& n : notifications_) {
        if (reached(target, n.dwOffset, size) > reached(cursor_, n.dwOffset, size)) signal.push_back(n.hEventNotify);
      }
      const int32_t volume = volume_.load();
      if (volume != 0) {
        const double gain = volume <= DSBVOLUME_MIN ? 0.0 : std::pow(10.0, volume / 2000.0);
        applyGain(scratch_.data(), scratch_.size(), format_.wBitsPerSample, gain);
      }
      // Into the loopback mix before the cursor shows it played, so that
      // whoever reads the cursor finds it in the mix too.
      RenderMix::Instance().AddPlayed(this, scratch_.data(), scratch_.size(), format_);
      cursor_ = target;
    }
    sink_->Write(scratch_.data(), scratch_.size());
    for (Event* e : signal) {
      gSignalled.fetch_add(1);
      e->Set();
    }
  }

  uint64_t TargetLocked() const {
    const uint64_t align = format_.nBlockAlign;
    const int64_t elapsed = std::max<int64_t>(0, vutil::steadyClockMs() - baseMs_);
    return baseCursor_ + static_cast<uint64_t>(elapsed) * format_.nAvgBytesPerSec / 1000 / align * align;
  }

  // The time at which the cursor reaches the next notification offset.
  int64_t NextDueMs() {
    std::lock_guard hold(mutex_);
    const uint64_t size = ring_.size();
    const uint64_t align = format_.nBlockAlign;
    uint64_t next = UINT64_MAX;
    for (const auto& n : notifications_) {
      const uint64_t turns = cursor_ >= n.dwOffset ? (cursor_ - n.dwOffset) / size + 1 : 0;
      next = std::min(next, n.dwOffset + turns * size);
    }
    if (next == UINT64_MAX) next = cursor_ + size;
    next = (next + align - 1) / align * align;
    const uint64_t bytes = next - baseCursor_;
    const uint64_t rate = format_.nAvgBytesPerSec;
    return baseMs_ + static_cast<int64_t>((bytes * 1000 + rate - 1) / rate);
  }

  void Run() {
    for (;;) {
      {
        std::lock_guard feed(feedMutex_);
        AdvanceLocked(true);
      }
      int64_t due = NextDueMs();
      const int64_t now = vutil::steadyClockMs();
      if (sink_->NeedsSteadyFeed()) due = std::min(due, now + 10);
      const auto waitMs = static_cast<uint32_t>(std::max<int64_t>(1, due - now));
      if (WaitForSingleObject(&stop_, waitMs) == WAIT_OBJECT_0) return;
    }
  }

  const WAVEFORMATEX format_;
  const uint32_t flags_;
  std::vector<uint8_t> ring_;
  const std::unique_ptr<RenderSink> sink_;
  std::atomic<int32_t> volume_{0};
  // Serialises feeding the sink (the play thread and GetCurrentPosition).
  std::mutex feedMutex_;
  std::vector<uint8_t> scratch_;  // under feedMutex_
  std::mutex mutex_;
  std::condition_variable unlocked_;
  bool locked_ = false;
  bool playing_ = false;
  bool looping_ = false;
  uint64_t cursor_ = 0;
  uint64_t baseCursor_ = 0;
  int64_t baseMs_ = 0;
  std::vector<DSBPOSITIONNOTIFY> notifications_;
  Event stop_{true, false};
  std::thread player_;
};

class OutputNotify : public IDirectSoundNotify {
 public:
  explicit OutputNotify(OutputBuffer* buffer) : buffer_(buffer) { buffer_->AddRef(); }
  HRESULT SetNotificationPositions(uint32_t count, const DSBPOSITIONNOTIFY* positions) override {
    return buffer_->SetPositions(count, positions);
  }

 private:
  ~OutputNotify() override { buffer_->Release(); }
  OutputBuffer* const buffer_;
};

HRESULT OutputBuffer::QueryInterface(const Guid& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (iid == IID_IDirectSoundBuffer8) {
    AddRef();
    *out = static_cast<IDirectSoundBuffer8*>(this);
    return S_OK;
  }
  if (iid == IID_IDirectSoundNotify) {
    if (!(flags_ & DSBCAPS_CTRLPOSITIONNOTIFY)) return E_NOINTERFACE;
    *out = static_cast<IDirectSoundNotify*>(new OutputNotify(this));
    return S_OK;
  }
  return E_NOINTERFACE;
}

class Device : public IDirectSound8 {
 public:
  HRESULT SetCooperativeLevel(void* /*window*/, uint32_t level) override {
    return level == 0 ? DSERR_INVALIDPARAM : S_OK;
  }

  HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, void* /*outer*/) override {
    if (buffer == nullptr) return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if (desc == nullptr || desc->lpwfxFormat == nullptr) return DSERR_INVALIDPARAM;
    const WAVEFORMATEX& f = *desc->lpwfxFormat;
    const bool bitsOk =
        f.wBitsPerSample == 8 || f.wBitsPerSample == 16 || f.wBitsPerSample == 24 || f.wBitsPerSample == 32;
    if (f.wFormatTag != WAVE_FORMAT_PCM || !bitsOk || f.nChannels == 0 || f.nSamplesPerSec == 0 ||
        f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8 || f.nAvgBytesPerSec != f.nSamplesPerSec * f.nBlockAlign) {
      return DSERR_BADFORMAT;
    }
    if (desc->dwBufferBytes < 4 || desc->dwBufferBytes % f.nBlockAlign != 0) return DSERR_INVALIDPARAM;
    auto sink = openSink(f);
    if (!sink) return DSERR_NODRIVER;
    *buffer = new OutputBuffer(f, desc->dwBufferBytes, desc->dwFlags, std::move(sink));
    return S_OK;
  }
};

}  // namespace

void setRenderSinkFactory(RenderSinkFactory factory) {
  std::lock_guard hold(gConfigMutex);
  gSinkFactory = std::move(factory);
}

std::unique_ptr<RenderSink> makeNullRenderSink() { return std::make_unique<NullSink>(); }
std::unique_ptr<RenderSink> makeWavRenderSink(const std::string& path) { return std::make_unique<WavSink>(path); }
std::unique_ptr<RenderSink> makeAlsaRenderSink(const std::string& device) { return std::make_unique<AlsaSink>(device); }

void setDirectSoundCreateResult(HRESULT result) { gCreateResult.store(result); }
uint64_t renderNotificationsSignalled() { return gSignalled.load(); }

HRESULT DirectSoundCreate8(const Guid* /*device*/, IDirectSound8** out, void* /*outer*/) {
  if (out == nullptr) return DSERR_INVALIDPARAM;
  *out = nullptr;
  const HRESULT forced = gCreateResult.load();
  if (FAILED(forced)) return forced;
  *out = new Device;
  return S_OK;
}

namespace {
// Lives in this file so that every program that can create a device also
// finds it through CoCreateInstance.
[[maybe_unused]] const bool kRegistered = registerCreator(CLSID_DirectSound8, IID_IDirectSound8, &DirectSoundCreate8);
}  // namespace

}  // namespace vutil::platform
