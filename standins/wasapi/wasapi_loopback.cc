/*
 * Plays the part of a WASAPI loopback endpoint in memory: callers go from Enumerator to Device to
 * Client to CaptureClient, and the audio comes from the process-wide RenderMix. Feed and AddPlayed
 * write into one byte queue, and TakePacket drains it a packet at a time. The clock, not the
 * queue, decides when a packet is due, so a due packet with no audio behind it is marked silent. A
 * client must be initialised before it can start or hand out a CaptureClient, and each packet must
 * be released before the next is taken.
 */
#include "standins/wasapi/wasapi_loopback.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "foundation/clock.h"

namespace vutil::platform {

// The extern declarations in the header give these const objects external linkage; without them
// each would be private to this file.
const Guid CLSID_MMDeviceEnumerator = {0xbcde0395, 0xe52f, 0x467c, {0x8e, 0x3d, 0xc4, 0x57, 0x92, 0x91, 0x69, 0x2e}};
const Guid IID_IMMDeviceEnumerator = {0xa95664d2, 0x9614, 0x4f35, {0xa7, 0x46, 0xde, 0x8d, 0xb6, 0x36, 0x17, 0xe6}};
const Guid IID_IAudioClient = {0x1cb9ad4c, 0xdbfa, 0x4c32, {0xb1, 0x78, 0xc2, 0xf5, 0x68, 0xa7, 0x03, 0xb2}};
const Guid IID_IAudioCaptureClient = {0xc8adbd64, 0xe71e, 0x48a0, {0xa4, 0xde, 0x18, 0x5c, 0x39, 0x5c, 0xd3, 0x17}};

// ---- the mix ----

RenderMix& RenderMix::Instance() {
  static RenderMix* instance = new RenderMix;  // capture threads may read it at exit
  return *instance;
}

// Must not run while a client is open: Client sizes packet_ from the format it saw in Initialize,
// whereas Take computes its byte count from the current channels_. Channels must not be zero,
// because Feed divides by the frame size. The queue is emptied since its bytes are laid out for
// the old format; the count of started clients is kept.
void RenderMix::Configure(uint32_t rate, uint16_t channels, uint32_t packetFrames) {
  std::lock_guard hold(mutex_);
  rate_ = rate;
  channels_ = channels;
  packetFrames_ = packetFrames;
  discontinuity_ = false;
  queued_.clear();
  sources_.clear();
}

WAVEFORMATEX RenderMix::Format() {
  std::lock_guard hold(mutex_);
  WAVEFORMATEX f;
  f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  f.nChannels = channels_;
  f.nSamplesPerSec = rate_;
  f.wBitsPerSample = 32;
  // Four bytes per float sample: stereo gives 8 bytes a frame, and at 48000 Hz 384000 bytes a
  // second.
  f.nBlockAlign = static_cast<uint16_t>(channels_ * 4);
  f.nAvgBytesPerSec = rate_ * f.nBlockAlign;
  return f;
}

uint32_t RenderMix::PacketFrames() {
  std::lock_guard hold(mutex_);
  // A hundredth of the rate is 10 ms, 480 frames at 48000 Hz. The floor of 1 covers rates below
  // 100, since Client::Waiting divides by this value.
  return packetFrames_ > 0 ? packetFrames_ : std::max<uint32_t>(1, rate_ / 100);
}

void RenderMix::Feed(const uint8_t* bytes, size_t size) {
  std::lock_guard hold(mutex_);
  const size_t align = static_cast<size_t>(channels_) * 4;
  // Rounds down to whole frames, so 20 bytes of stereo add 16 and the last 4 are discarded. A
  // partial frame in the queue would shift the channels of everything after it.
  queued_.insert(queued_.end(), bytes, bytes + size / align * align);
}

void RenderMix::InjectDiscontinuity() {
  std::lock_guard hold(mutex_);
  discontinuity_ = true;
}

void RenderMix::Clear() {
  std::lock_guard hold(mutex_);
  queued_.clear();
  sources_.clear();
}

bool RenderMix::Take(uint8_t* packet, uint32_t frames, bool* discontinuity) {
  std::lock_guard hold(mutex_);
  *discontinuity = std::exchange(discontinuity_, false);
  // The discontinuity flag has been consumed by now, so it is reported even when the packet turns
  // out silent.
  if (queued_.empty()) return false;
  const size_t bytes = static_cast<size_t>(frames) * channels_ * 4;
  const size_t n = std::min(bytes, queued_.size());
  std::copy_n(queued_.begin(), n, packet);
  // A short tail still makes a full packet: with 100 frames queued and 480 asked for, the other
  // 380 are zeros and the result is true.
  std::memset(packet + n, 0, bytes - n);
  DropFramesLocked(n / (static_cast<size_t>(channels_) * 4));
  return true;
}

// Needs mutex_. Source places count from the head, so they must shrink with it: after dropping 480
// frames a place of 700 becomes 220, and one of 300 stops at 0 instead of wrapping round.
void RenderMix::DropFramesLocked(size_t frames) {
  const size_t align = static_cast<size_t>(channels_) * 4;
  const size_t bytes = std::min(frames * align, queued_.size() / align * align);
  queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(bytes));
  for (auto& [id, source] : sources_) source.offsetFrames -= std::min(source.offsetFrames, bytes / align);
}

namespace {

// One PCM sample as a float in [-1, 1).
float pcmSample(const uint8_t* at, int bits) {
  switch (bits) {
    case 8:
      // 8-bit PCM is unsigned with its midpoint at 128, unlike the wider depths.
      return (static_cast<float>(at[0]) - 128.0f) / 128.0f;
    case 16:
      // The bytes are joined low first, and the cast to int16_t restores the sign: 0x8000 becomes
      // -32768 and so -1.0.
      return static_cast<float>(static_cast<int16_t>(at[0] | (at[1] << 8))) / 32768.0f;
    case 24: {
      // The three bytes go into the top of the word so that the shift right by 8 extends the sign:
      // bytes 00 00 80 become 0x80000000, then -8388608, then -1.0.
      const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(at[0]) << 8 | static_cast<uint32_t>(at[1]) << 16 |
                                             static_cast<uint32_t>(at[2]) << 24);
      return static_cast<float>(v >> 8) / 8388608.0f;
    }
    case 32: {
      int32_t v;
      // Copied rather than read through a cast pointer, as the sample may not be aligned for an
      // int32_t.
      std::memcpy(&v, at, 4);
      return static_cast<float>(static_cast<double>(v) / 2147483648.0);
    }
    default:
      return 0.0f;
  }
}

}  // namespace

// The source pointer serves only as a key and is not dereferenced. A null buffer, a zero format
// field or an unsupported depth is ignored without an error.
void RenderMix::AddPlayed(const void* source, const uint8_t* pcm, size_t size, const WAVEFORMATEX& format) {
  const int bits = format.wBitsPerSample;
  if (pcm == nullptr || format.nChannels == 0 || format.nSamplesPerSec == 0 || format.nBlockAlign == 0 ||
      (bits != 8 && bits != 16 && bits != 24 && bits != 32)) {
    return;
  }
  std::lock_guard hold(mutex_);
  if (clientsStarted_ == 0) return;
  const size_t inFrames = size / format.nBlockAlign;
  if (inFrames == 0) return;
  const size_t bytesPerSample = static_cast<size_t>(bits) / 8;
  const size_t align = static_cast<size_t>(channels_) * 4;
  // A source seen for the first time starts at offset 0, the head of the queue, and so mixes over
  // audio already waiting there.
  Source& state = sources_[source];
  // Linear interpolation between input frames. The position is kept in
  // 1/rate_ of an input frame, exactly, and carries over from one call to
  // the next so a steady stream is resampled without gaps or extra frames.
  const uint64_t step = format.nSamplesPerSec;
  // With input at 44100 Hz and a mix at 48000, 441 input frames give an end of 21168000, which
  // steps of 44100 reach in exactly 480 output frames.
  const uint64_t end = static_cast<uint64_t>(inFrames) * rate_;
  auto sampleAt = [&](size_t frame, uint16_t channel) {
    // A mono source goes to every mix channel. A mix channel beyond the source's last repeats that
    // last one, and source channels beyond the mix's are left out unless the mix is mono.
    const uint16_t from = format.nChannels == 1 ? 0 : std::min<uint16_t>(channel, format.nChannels - 1);
    return pcmSample(pcm + frame * format.nBlockAlign + from * bytesPerSample, bits);
  };
  auto mixedAt = [&](size_t frame, uint16_t channel) {
    // A mono mix takes the average of all source channels, so the sum cannot exceed the range of
    // one channel.
    if (channels_ == 1 && format.nChannels > 1) {
      float sum = 0;
      for (uint16_t c = 0; c < format.nChannels; ++c) sum += sampleAt(frame, c);
      return sum / format.nChannels;
    }
    return sampleAt(frame, channel);
  };
  size_t at = state.offsetFrames;
  uint64_t position = state.position;
  for (; position < end; position += step, ++at) {
    const auto i = static_cast<size_t>(position / rate_);
    const float frac = static_cast<float>(position % rate_) / static_cast<float>(rate_);
    // The last input frame is interpolated with itself, because the frame after it belongs to a
    // later call.
    const size_t next = std::min(i + 1, inFrames - 1);
    // Grows only when this source runs past what others have queued. Zero bytes are 0.0f, so
    // adding to a new frame gives the plain value.
    if (queued_.size() < (at + 1) * align) queued_.resize((at + 1) * align, 0);
    for (uint16_t c = 0; c < channels_; ++c) {
      const float value = mixedAt(i, c) * (1.0f - frac) + mixedAt(next, c) * frac;
      uint8_t raw[4];
      auto it = queued_.begin() + static_cast<std::ptrdiff_t>(at * align + c * 4u);
      // The queue is a deque of bytes, not contiguous memory, so each float is copied out, summed
      // and copied back.
      std::copy_n(it, 4, raw);
      float sum;
      std::memcpy(&sum, raw, 4);
      // Clamped at every addition, so loud sources together saturate at full scale.
      sum = std::clamp(sum + value, -1.0f, 1.0f);
      std::memcpy(raw, &sum, 4);
      std::copy_n(raw, 4, it);
    }
  }
  // Stored before the trim below, since DropFramesLocked moves this source's place along with the
  // others.
  state.offsetFrames = at;
  // The loop leaves position at or past end, so this cannot wrap. For example, 100 frames at 44100
  // Hz into 48000 give 109 output frames and carry 6900, so the next call begins 6900/48000 of a
  // frame in.
  state.position = position - end;
  // At 48000 Hz the limit is 96000 frames; anything above it is removed from the head, the oldest
  // audio.
  const size_t limit = static_cast<size_t>(rate_) * kMaxPlayedSeconds;
  const size_t queuedFrames = queued_.size() / align;
  if (queuedFrames > limit) DropFramesLocked(queuedFrames - limit);
}

void RenderMix::SourceStopped(const void* source) {
  std::lock_guard hold(mutex_);
  // Forgets both the place and the resampling remainder.
  sources_.erase(source);
}

void RenderMix::ClientStarted() {
  std::lock_guard hold(mutex_);
  // A new recording hears each output from where it is now.
  if (clientsStarted_++ == 0) sources_.clear();
}

void RenderMix::ClientStopped() {
  std::lock_guard hold(mutex_);
  // An unmatched call leaves the count at zero. A negative count would keep AddPlayed from seeing
  // that no client is started.
  if (clientsStarted_ > 0) --clientsStarted_;
}

namespace {

constexpr int64_t kHundredNsPerSecond = 10000000;

class Client;

// Holds no packet state of its own: every call goes to the Client, so several capture clients of
// one Client share the same held packet. Its methods are defined after Client, which must be a
// complete type there.
class CaptureClient : public IAudioCaptureClient {
 public:
  explicit CaptureClient(Client* client);
  HRESULT GetBuffer(uint8_t** data, uint32_t* frames, uint32_t* flags, uint64_t* devicePosition,
                    uint64_t* qpcPosition) override;
  HRESULT ReleaseBuffer(uint32_t frames) override;
  HRESULT GetNextPacketSize(uint32_t* frames) override;

 private:
  ~CaptureClient() override;
  Client* const client_;
};

class Client : public IAudioClient {
 public:
  HRESULT Initialize(int32_t shareMode, uint32_t streamFlags, int64_t bufferDuration, int64_t /*periodicity*/,
                     const WAVEFORMATEX* format, const Guid* /*session*/) override {
    if (format == nullptr) return E_POINTER;
    std::lock_guard hold(mutex_);
    if (initialized_) return AUDCLNT_E_ALREADY_INITIALIZED;
    // Only shared-mode loopback exists; other flags are not examined.
    if (shareMode != AUDCLNT_SHAREMODE_SHARED || !(streamFlags & AUDCLNT_STREAMFLAGS_LOOPBACK)) {
      return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
    }
    const WAVEFORMATEX mix = RenderMix::Instance().Format();
    // No conversion is done, so the caller must pass the mix format, as GetMixFormat returns it.
    if (format->wFormatTag != mix.wFormatTag || format->nChannels != mix.nChannels ||
        format->nSamplesPerSec != mix.nSamplesPerSec || format->wBitsPerSample != mix.wBitsPerSample) {
      return AUDCLNT_E_UNSUPPORTED_FORMAT;
    }
    if (bufferDuration <= 0) return AUDCLNT_E_INVALID_SIZE;
    format_ = mix;
    packetFrames_ = RenderMix::Instance().PacketFrames();
    // The duration is in 100 ns units: 2000000 is 200 ms, or 9600 frames at 48000 Hz. It is raised
    // to at least one packet, so the capacity in Waiting is never zero.
    bufferFrames_ = static_cast<uint32_t>(
        std::max<int64_t>(packetFrames_, bufferDuration * format_.nSamplesPerSec / kHundredNsPerSecond));
    packet_.assign(static_cast<size_t>(packetFrames_) * format_.nBlockAlign, 0);
    initialized_ = true;
    return S_OK;
  }
  HRESULT GetBufferSize(uint32_t* frames) override {
    if (frames == nullptr) return E_POINTER;
    std::lock_guard hold(mutex_);
    if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
    *frames = bufferFrames_;
    return S_OK;
  }
  // Works before Initialize, because callers need this format to pass to it.
  HRESULT GetMixFormat(WAVEFORMATEX** format) override {
    if (format == nullptr) return E_POINTER;
    auto* copy = static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
    if (copy == nullptr) return E_OUTOFMEMORY;
    *copy = RenderMix::Instance().Format();
    *format = copy;
    return S_OK;
  }
  HRESULT SetEventHandle(Event* event) override {
    if (event == nullptr) return E_INVALIDARG;
    std::lock_guard hold(mutex_);
    if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
    event_ = event;
    return S_OK;
  }
  HRESULT GetService(const Guid& iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    {
      std::lock_guard hold(mutex_);
      if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
    }
    if (!(iid == IID_IAudioCaptureClient)) return E_NOINTERFACE;
    *out = static_cast<IAudioCaptureClient*>(new CaptureClient(this));
    return S_OK;
  }
  HRESULT Start() override {
    std::lock_guard hold(mutex_);
    if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
    // Refusing a second start keeps ClientStarted and ClientStopped paired, one of each per run.
    if (started_) return AUDCLNT_E_NOT_STOPPED;
    started_ = true;
    RenderMix::Instance().ClientStarted();
    // Due packets are counted from this moment, so the first one comes a full packet period later.
    startMs_ = vutil::steadyClockMs();
    packetsDue_ = 0;
    return S_OK;
  }
  HRESULT Stop() override {
    std::lock_guard hold(mutex_);
    if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
    // Stopping a stopped client succeeds and changes nothing. In the branch, Waiting must run
    // before started_ is cleared, since afterwards it just returns packetsWaiting_.
    if (started_) {
      // What is due so far stays readable after the stop.
      packetsWaiting_ = Waiting();
      started_ = false;
      RenderMix::Instance().ClientStopped();
    }
    return S_OK;
  }

  // Reports the size of one packet, not the total waiting: either zero or packetFrames_.
  HRESULT NextPacketSize(uint32_t* frames) {
    if (frames == nullptr) return E_POINTER;
    std::lock_guard hold(mutex_);
    *frames = Waiting() > 0 ? packetFrames_ : 0;
    return S_OK;
  }

  // The returned pointer is into packet_, which the next successful call overwrites. The packet
  // stays held until ReleasePacket.
  HRESULT TakePacket(uint8_t** data, uint32_t* frames, uint32_t* flags) {
    if (data == nullptr || frames == nullptr || flags == nullptr) return E_POINTER;
    std::lock_guard hold(mutex_);
    if (held_) return AUDCLNT_E_OUT_OF_ORDER;
    *data = nullptr;
    *frames = 0;
    *flags = 0;
    if (Waiting() == 0) return AUDCLNT_S_BUFFER_EMPTY;
    bool discontinuity = false;
    if (!RenderMix::Instance().Take(packet_.data(), packetFrames_, &discontinuity)) {
      std::fill(packet_.begin(), packet_.end(), uint8_t{0x7F});
      *flags |= AUDCLNT_BUFFERFLAGS_SILENT;
    }
    if (discontinuity) *flags |= AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY;
    *data = packet_.data();
    *frames = packetFrames_;
    held_ = true;
    return S_OK;
  }

  HRESULT ReleasePacket(uint32_t frames) {
    std::lock_guard hold(mutex_);
    if (!held_) return frames == 0 ? S_OK : AUDCLNT_E_OUT_OF_ORDER;
    // A packet is released whole or with zero frames; a partial count is refused and the packet
    // stays held. Only a whole release counts it as taken.
    if (frames != 0 && frames != packetFrames_) return AUDCLNT_E_INVALID_SIZE;
    held_ = false;
    if (frames > 0) {
      ++packetsTaken_;
      if (packetsWaiting_ > 0) --packetsWaiting_;
    }
    return S_OK;
  }

 private:
  ~Client() override {
    // A client destroyed while running still counts itself out; otherwise the mix would go on
    // collecting audio for it.
    if (started_) RenderMix::Instance().ClientStopped();
  }

  // Packets due but not yet taken; needs mutex_.
  int64_t Waiting() {
    if (!started_) return packetsWaiting_;
    // Computed from the start time on each call, so rounding does not build up. At 48000 Hz, 35 ms
    // is 1680 frames, which makes 3 packets of 480 due.
    const int64_t elapsedFrames = (vutil::steadyClockMs() - startMs_) * format_.nSamplesPerSec / 1000;
    packetsDue_ = elapsedFrames / packetFrames_;
    // With 9600 buffer frames and packets of 480 the capacity is 20. If 50 are due and 10 taken,
    // the taken count jumps to 30 and 20 remain, so merely asking for the packet size can move it.
    const int64_t capacity = bufferFrames_ / packetFrames_;
    // An overrun: the oldest packets are gone.
    if (packetsDue_ - packetsTaken_ > capacity) packetsTaken_ = packetsDue_ - capacity;
    return packetsDue_ - packetsTaken_;
  }

  // Held while calling into RenderMix, which takes its own lock. RenderMix must therefore not call
  // back into a client under that lock.
  std::mutex mutex_;
  bool initialized_ = false;
  bool started_ = false;
  bool held_ = false;
  WAVEFORMATEX format_;
  uint32_t packetFrames_ = 0;
  uint32_t bufferFrames_ = 0;
  std::vector<uint8_t> packet_;
  Event* event_ = nullptr;
  int64_t startMs_ = 0;
  int64_t packetsDue_ = 0;
  int64_t packetsTaken_ = 0;
  int64_t packetsWaiting_ = 0;
};

// The reference keeps the Client alive for as long as a capture client exists, even after the
// caller has released its own.
CaptureClient::CaptureClient(Client* client) : client_(client) { client_->AddRef(); }
CaptureClient::~CaptureClient() { client_->Release(); }
HRESULT CaptureClient::GetBuffer(uint8_t** data, uint32_t* frames, uint32_t* flags, uint64_t* /*devicePosition*/,
                                 uint64_t* /*qpcPosition*/) {
  return client_->TakePacket(data, frames, flags);
}
HRESULT CaptureClient::ReleaseBuffer(uint32_t frames) { return client_->ReleasePacket(frames); }
HRESULT CaptureClient::GetNextPacketSize(uint32_t* frames) { return client_->NextPacketSize(frames); }

// Each activation makes a separate Client with its own timing and buffer, but they all drain the
// one RenderMix, so audio taken by one is not seen by another.
class Device : public IMMDevice {
 public:
  HRESULT Activate(const Guid& iid, uint32_t /*context*/, void* /*params*/, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IAudioClient)) return E_NOINTERFACE;
    *out = static_cast<IAudioClient*>(new Client);
    return S_OK;
  }
};

class Enumerator : public IMMDeviceEnumerator {
 public:
  // The role is ignored: every role gets the same render endpoint.
  HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole /*role*/, IMMDevice** device) override {
    if (device == nullptr) return E_POINTER;
    *device = nullptr;
    // Only the render side exists: a microphone goes through the capture
    // stand-in.
    if (flow != eRender) return E_NOINTERFACE;
    *device = new Device;
    return S_OK;
  }
};

// Lives in this file so that every program using the loopback types finds
// the enumerator through CoCreateInstance.
[[maybe_unused]] const bool kRegistered = [] {
  // Runs during static initialisation. The class ID is defined earlier in this file and is
  // therefore initialised first.
  registerComClass(CLSID_MMDeviceEnumerator, [](const Guid& iid, void** out) -> HRESULT {
    if (!(iid == IID_IMMDeviceEnumerator)) return E_NOINTERFACE;
    *out = static_cast<IMMDeviceEnumerator*>(new Enumerator);
    return S_OK;
  });
  // The value is there only so that a namespace-scope variable can run the registration as its
  // initialiser.
  return true;
}();

}  // namespace

}  // namespace vutil::platform
