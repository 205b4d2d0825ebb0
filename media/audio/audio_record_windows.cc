/*
 * Captures PCM through a looping DirectSound buffer and hands it to the callback in whole
 * notification blocks. Open has to come before Start, because CreateBuffer fails without the
 * device that Open creates. Start builds the buffer and launches the capture thread, which calls
 * ReadBlocks on each notification. Stop joins that thread before it calls ReadBlocks itself, so
 * readOffset_ needs no lock while started_ and threadId_ are atomic.
 */
#include "media/audio/audio_record_windows.h"

#include <future>

#include "foundation/log.h"
#include "foundation/thread_name.h"

namespace vmedia::player {

using namespace vutil::platform;

namespace {
constexpr const char* kTag = "Audio record";
}  // namespace

AudioRecordWindows::AudioRecordWindows(Callback* callback) : callback_(callback) {
  if (FAILED(CoInitialize())) vutil::logPrint(vutil::kLogDebug, kTag, "CoInitialize Failed");
  format_.wFormatTag = WAVE_FORMAT_PCM;
  format_.nChannels = 1;
  format_.nSamplesPerSec = 16000;
  format_.wBitsPerSample = 16;
  format_.nBlockAlign = 2;
  format_.nAvgBytesPerSec = 32000;
  format_.cbSize = 0;
  for (auto& p : positions_) p = DSBPOSITIONNOTIFY{0, nullptr};
}

AudioRecordWindows::~AudioRecordWindows() {
  // Stop joins the capture thread, which uses buffer_ and capture_, so it has to run before they
  // are released. CoUninitialize comes last because COM interfaces must be released first.
  if (started_.load()) Stop();
  ReleaseBuffer();
  safeRelease(&capture_);
  CoUninitialize();
}

void AudioRecordWindows::ReleaseBuffer() {
  safeRelease(&notify_);
  safeRelease(&buffer_);
}

int32_t AudioRecordWindows::OpenDevice(const Guid& device) {
  safeRelease(&capture_);
  if (FAILED(DirectSoundCaptureCreate8(&device, &capture_, nullptr))) {
    vutil::logPrint(vutil::kLogDebug, kTag, "open device error, [%d]", static_cast<int>(device.data1));
    capture_ = nullptr;
    return -1;
  }
  return 0;
}

int32_t AudioRecordWindows::Open(int32_t rate, int32_t channels, int32_t bits) {
  if (started_.load()) return -1;
  if (OpenDevice(device_) != 0) return -1;
  // A zero or negative argument keeps the value already in format_, from the constructor or an
  // earlier Open.
  if (channels > 0) format_.nChannels = static_cast<uint16_t>(channels);
  if (rate > 0) format_.nSamplesPerSec = static_cast<uint32_t>(rate);
  if (bits > 0) format_.wBitsPerSample = static_cast<uint16_t>(bits);
  // Stereo 16-bit at 16000 Hz gives a block align of 16 * 2 / 8 = 4 and 64000 bytes per second.
  format_.nBlockAlign = static_cast<uint16_t>(format_.wBitsPerSample * format_.nChannels / 8);
  format_.nAvgBytesPerSec = format_.wBitsPerSample * format_.nChannels * format_.nSamplesPerSec / 8;
  format_.cbSize = 0;
  blockBytes_ = format_.nChannels * 2048u;
  return 0;
}

int32_t AudioRecordWindows::CreateBuffer() {
  // A zero block align, as 4 bits mono would give (4 / 8 = 0), would divide by zero in the modulo
  // below.
  if (format_.nBlockAlign == 0 || capture_ == nullptr) return -1;
  ReleaseBuffer();
  // Trims the block to whole frames: 3 channels of 24 bits make 9-byte frames, so 6144 becomes
  // 6138 and the buffer 8 * 6138 = 49104 bytes.
  notifyBytes_ = blockBytes_ - blockBytes_ % format_.nBlockAlign;
  bufferBytes_ = kNotifications * notifyBytes_;
  DSCBUFFERDESC desc;
  desc.dwFlags = 0;
  desc.dwBufferBytes = bufferBytes_;
  desc.lpwfxFormat = &format_;
  desc.dwFXCount = 0;
  desc.lpDSCFXDesc = nullptr;
  if (FAILED(capture_->CreateCaptureBuffer(&desc, &buffer_, nullptr))) {
    buffer_ = nullptr;
    return -1;
  }
  readOffset_ = 0;
  // Drops a signal left from an earlier run, which would wake the new thread without data.
  notifyEvent_.Reset();
  void* notify = nullptr;
  if (FAILED(buffer_->QueryInterface(IID_IDirectSoundNotify, &notify))) return -1;
  notify_ = static_cast<IDirectSoundNotify*>(notify);
  for (int k = 0; k < kNotifications; ++k) {
    // Each position is the last byte of its block: 2047, 4095 and so on up to 16383 for 2048-byte
    // blocks.
    positions_[k].dwOffset = static_cast<uint32_t>(k + 1) * notifyBytes_ - 1;
    positions_[k].hEventNotify = &notifyEvent_;
  }
  return FAILED(notify_->SetNotificationPositions(kNotifications, positions_)) ? -1 : 0;
}

int32_t AudioRecordWindows::Start() {
  if (started_.load()) return -1;
  started_.store(true);
  if (CreateBuffer() != 0) {
    if (callback_ != nullptr) callback_->OnError(kErrorCapture);
    return -1;
  }
  if (FAILED(buffer_->Start(DSCBSTART_LOOPING))) return -1;
  timeouts_ = 0;
  // Stop needs the thread's message queue to reach it, so wait for it.
  std::promise<void> ready;
  // The thread holds ready by reference, so Start must not return before it is set. threadId_ is
  // stored before that, so Stop can address its message.
  std::future<void> hasQueue = ready.get_future();
  thread_ = std::thread([this, &ready] {
    vutil::threads::setThreadName("AudioRecord");
    threadId_.store(GetCurrentThreadId());
    ready.set_value();
    CaptureThread();
  });
  hasQueue.wait();
  return 0;
}

int32_t AudioRecordWindows::Stop() {
  // The exchange lets one caller through; a second Stop gets -1.
  if (!started_.exchange(false)) return -1;
  if (buffer_ == nullptr) return 0;
  // Not joinable when Start failed before it launched the thread.
  if (thread_.joinable()) {
    PostThreadMessage(threadId_.load(), WM_QUIT, 0, 0);
    thread_.join();
  }
  // This last read calls OnData on the thread that called Stop. A remainder shorter than one block
  // is not delivered.
  if (SUCCEEDED(buffer_->Stop())) ReadBlocks();
  return 0;
}

void AudioRecordWindows::CaptureThread() {
  const bool comReady = SUCCEEDED(CoInitialize());
  Event* events[] = {&notifyEvent_};
  while (started_.load()) {
    DSCCAPS caps;
    // The contents of caps are not used; a failed query ends the capture.
    if (FAILED(capture_->GetCaps(&caps))) {
      if (callback_ != nullptr) callback_->OnError(kErrorCapture);
      break;
    }
    // With one handle, WAIT_OBJECT_0 is the notification and WAIT_OBJECT_0 + 1 means that messages
    // are queued.
    const uint32_t r = MsgWaitForMultipleObjects(1, events, false, kWaitMs, QS_ALLINPUT);
    if (r == WAIT_OBJECT_0) {
      if (ReadBlocks() != 0 && callback_ != nullptr) {
        vutil::logPrint(vutil::kLogDebug, kTag, "Error handling DirectSound notifications.");
        callback_->OnError(kErrorCapture);
      }
      timeouts_ = 0;
    } else if (r == WAIT_OBJECT_0 + 1) {
      Msg msg;
      while (PeekMessage(&msg, PM_REMOVE)) {
        if (msg.message == WM_QUIT) started_.store(false);
        TranslateMessage(&msg);
        DispatchMessage(&msg);
      }
    } else if (r == WAIT_TIMEOUT) {
      // Only a notification resets the count, so the limit is reached after about 31 * 100 ms =
      // 3.1 s of timeouts.
      if (++timeouts_ > kMaxTimeouts) {
        if (callback_ != nullptr) callback_->OnError(kErrorNoData);
        break;
      }
    }
  }
  if (comReady) CoUninitialize();
}

int32_t AudioRecordWindows::ReadBlocks() {
  uint32_t capturePosition = 0;
  uint32_t readPosition = 0;
  if (FAILED(buffer_->GetCurrentPosition(&capturePosition, &readPosition))) return -1;
  // Distance around the ring: with 16384 bytes, offset 14336 and read position 2048, -12288 +
  // 16384 = 4096, which is two blocks. Equal positions count as empty.
  int64_t available = static_cast<int64_t>(readPosition) - readOffset_;
  if (available < 0) available += bufferBytes_;
  if (available < notifyBytes_) return 0;
  // Whole blocks only: 5000 available bytes lock 4096, and the other 904 wait for a later call.
  const auto lockBytes = static_cast<uint32_t>(available / notifyBytes_ * notifyBytes_);
  void* part1 = nullptr;
  void* part2 = nullptr;
  uint32_t bytes1 = 0;
  uint32_t bytes2 = 0;
  if (FAILED(buffer_->Lock(readOffset_, lockBytes, &part1, &bytes1, &part2, &bytes2, 0))) return -1;
  auto deliver = [this](void* part, uint32_t bytes) {
    if (callback_ == nullptr || part == nullptr) return;
    const auto* at = static_cast<const uint8_t*>(part);
    for (uint32_t off = 0; off + notifyBytes_ <= bytes; off += notifyBytes_) {
      callback_->OnData(at + off, static_cast<int32_t>(notifyBytes_), -1, -1);
    }
  };
  deliver(part1, bytes1);
  // The buffer is a whole number of blocks and the offset moves by blocks, so the wrap falls
  // between two blocks and deliver never has to join one from both parts.
  readOffset_ = (readOffset_ + bytes1) % bufferBytes_;
  if (part2 != nullptr) {
    deliver(part2, bytes2);
    readOffset_ = (readOffset_ + bytes2) % bufferBytes_;
  }
  // OnData receives pointers into the locked region, so the unlock has to follow both deliveries.
  buffer_->Unlock(part1, bytes1, part2, bytes2);
  return 0;
}

}  // namespace vmedia::player
