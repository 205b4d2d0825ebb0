#include "media/audio/audio_record_loopback.h"

#include <cstring>

#include "foundation/log.h"
#include "foundation/thread_name.h"

namespace vmedia::player {

using namespace vutil::platform;

namespace {
constexpr const char* kTag = "RecordLoopback";
}  // namespace

AudioRecordLoopback::AudioRecordLoopback(Callback* callback) : callback_(callback) {
  if (FAILED(CoInitialize())) vutil::logPrint(vutil::kLogError, kTag, "CoInitialize Failed!");
}

AudioRecordLoopback::~AudioRecordLoopback() {
  if (started_.load()) Stop();
  ReleaseDevice();
  CoUninitialize();
}

void AudioRecordLoopback::ReleaseDevice() {
  safeRelease(&captureClient_);
  safeRelease(&client_);
  safeRelease(&device_);
  safeRelease(&enumerator_);
  CoTaskMemFree(mixFormat_);
  mixFormat_ = nullptr;
}

int32_t AudioRecordLoopback::Open(int32_t rate, int32_t channels, int32_t bits) {
  if (started_.load()) return -1;
  ReleaseDevice();
  void* object = nullptr;
  if (FAILED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator, &object))) {
    return -1;
  }
  enumerator_ = static_cast<IMMDeviceEnumerator*>(object);
  if (FAILED(enumerator_->GetDefaultAudioEndpoint(eRender, eConsole, &device_))) return -1;
  if (FAILED(device_->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, &object))) return -1;
  client_ = static_cast<IAudioClient*>(object);
  if (FAILED(client_->GetMixFormat(&mixFormat_))) return -1;
  if (static_cast<int32_t>(mixFormat_->nSamplesPerSec) != rate || mixFormat_->wBitsPerSample != bits ||
      mixFormat_->nChannels != channels) {
    vutil::logPrint(vutil::kLogError, kTag, "not support format");
    return -1;
  }
  blockAlign_ = channels * (bits / 8);
  if (FAILED(client_->Initialize(AUDCLNT_SHAREMODE_SHARED,
                                 AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_EVENTCALLBACK, kBufferDuration, 0,
                                 mixFormat_, nullptr))) {
    return -1;
  }
  return FAILED(client_->GetBufferSize(&bufferFrames_)) ? -1 : 0;
}

int32_t AudioRecordLoopback::Start() {
  if (started_.load() || client_ == nullptr || bufferFrames_ == 0) return -1;
  started_.store(true);
  silence_.assign(static_cast<size_t>(bufferFrames_) * static_cast<size_t>(blockAlign_), 0);
  readyEvent_.Reset();
  stopEvent_.Reset();
  if (const HRESULT hr = client_->SetEventHandle(&readyEvent_); FAILED(hr)) {
    vutil::logPrint(vutil::kLogError, kTag, "unable to set ready event: %x.\n", static_cast<unsigned>(hr));
    return -1;
  }
  void* object = nullptr;
  if (FAILED(client_->GetService(IID_IAudioCaptureClient, &object))) return -1;
  captureClient_ = static_cast<IAudioCaptureClient*>(object);
  if (FAILED(client_->Start())) return -1;
  vutil::logPrint(vutil::kLogDebug, kTag, "Capture begin...");
  packetFrames_ = 0;
  silentRun_ = false;
  thread_ = std::thread([this] {
    vutil::threads::setThreadName("RecordLoopback");
    CaptureThread();
  });
  return 0;
}

int32_t AudioRecordLoopback::Stop() {
  if (!started_.exchange(false)) return -1;
  if (client_ == nullptr) return 0;
  stopEvent_.Set();
  if (thread_.joinable()) thread_.join();
  client_->Stop();
  if (captureClient_ != nullptr) ReadPackets();
  return 0;
}

void AudioRecordLoopback::CaptureThread() {
  const bool comReady = SUCCEEDED(CoInitialize());
  const uint32_t rate = mixFormat_->nSamplesPerSec;
  while (started_.load()) {
    const uint32_t packetMs = packetFrames_ * 1000 / rate;
    // Registered with the client, the ready event is not waited on: the
    // thread polls at half the packet period.
    if (WaitForSingleObject(&stopEvent_, packetMs == 0 ? 5 : packetMs / 2) == WAIT_OBJECT_0) break;
    if (ReadPackets() != 0) {
      vutil::logPrint(vutil::kLogError, kTag, "Error handling notifications.\n");
      if (callback_ != nullptr) callback_->OnError(kErrorLoopbackRead);
      break;
    }
  }
  if (comReady) CoUninitialize();
}

int32_t AudioRecordLoopback::ReadPackets() {
  uint32_t next = 0;
  if (FAILED(captureClient_->GetNextPacketSize(&next))) return -1;
  if (next == 0) return 0;
  uint8_t* data = nullptr;
  uint32_t frames = 0;
  uint32_t flags = 0;
  if (FAILED(captureClient_->GetBuffer(&data, &frames, &flags, nullptr, nullptr))) return -1;
  packetFrames_ = frames;
  const bool silent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0;
  if (silent && !silentRun_) vutil::logPrint(vutil::kLogDebug, kTag, "AUDCLNT_BUFFERFLAGS_SILENT \n");
  silentRun_ = silent;
  if (flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) {
    vutil::logPrint(vutil::kLogDebug, kTag, "AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY \n");
  }
  size_t bytes = static_cast<size_t>(frames) * static_cast<size_t>(blockAlign_);
  const uint8_t* piece = data;
  if (silent) {
    // A packet is never larger than the client's buffer.
    if (bytes > silence_.size()) bytes = silence_.size();
    std::memset(silence_.data(), 0, bytes);
    piece = silence_.data();
  }
  if (callback_ != nullptr && piece != nullptr) {
    size_t off = 0;
    for (; off + kPieceBytes <= bytes; off += kPieceBytes) callback_->OnData(piece + off, kPieceBytes, -1, -1);
    if (off < bytes) callback_->OnData(piece + off, static_cast<int32_t>(bytes - off), -1, -1);
  }
  return FAILED(captureClient_->ReleaseBuffer(frames)) ? -1 : 0;
}

}  // namespace vmedia::player
