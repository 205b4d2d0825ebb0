/*
 * Drains a frame queue into a file, flushing after every frame so that progress is reported only
 * for bytes handed to the system. Each round waits for the queue's signal, takes a strong
 * reference to the Param for that round alone, writes the front frame and then releases it with
 * Next. The loop ends when the Param is gone or a write fails.
 */
#include "media/formats/raw_file_process.h"

#include <cerrno>
#include <cstdio>

#include "foundation/thread_name.h"
#include "platform/system_error.h"

namespace vmedia::player {
namespace {

constexpr int64_t kLongestWaitMs = 86400000;

}  // namespace

RawFileProcess::~RawFileProcess() {
  // The Param goes first: the signal then wakes a thread whose lock fails, and join returns.
  // Frames still queued at that point are not written.
  param_.reset();
  if (queue_) queue_->Signal();
  if (thread_.joinable()) thread_.join();
}

int RawFileProcess::Start(const Param& param) {
  if (param_) return 0;
  if (!param.queue || param.path.empty()) return kBadParam;
  param_ = std::make_shared<Param>(param);
  queue_ = param.queue;
  signal_ = vutil::threads::makeSemaphore();
  queue_->SetDataSignal(signal_);
  thread_ = std::thread(Run, std::weak_ptr<Param>(param_), queue_, signal_);
  return 0;
}

void RawFileProcess::Run(std::weak_ptr<Param> weak, std::shared_ptr<FrameQueue> queue,
                         const std::shared_ptr<vutil::threads::Semaphore>& signal) {
  vutil::threads::setThreadName("RawFileProcess");
  std::FILE* file = nullptr;
  {
    std::shared_ptr<Param> p = weak.lock();
    if (!p) return;
    file = std::fopen(p->path.c_str(), "wb");
    if (file == nullptr) {
      if (p->onError) p->onError(kCannotWrite);
      return;
    }
  }
  int64_t start = -1, lastReport = -1;
  for (;;) {
    signal->WaitFor(kLongestWaitMs, [&] { return queue->Size() == 0 && !weak.expired(); });
    std::shared_ptr<Param> p = weak.lock();
    if (!p) break;
    Frame* frame = queue->Peek();
    if (frame == nullptr) continue;
    const uint8_t* data = frame->Data(0);
    if (data != nullptr && frame->clockRate > 0 && frame->bufferSize > 0) {
      const size_t n = static_cast<size_t>(frame->bufferSize);
      const bool failed = std::fwrite(data, 1, n, file) != n || std::fflush(file) != 0;
      if (failed) {
        const int error = errno;
        if (p->onError) p->onError(vutil::platform::IsDiskFullError(error) ? kDiskFull : kCannotWrite);
        queue->Next();
        break;
      }
      const int64_t pts = frame->Pts();
      if (start == -1) {
        // With a clock of 90000 and a first pts of 180000, the next report comes at pts 270000 or
        // later, and 270000 gives 1000 ms.
        start = lastReport = pts;
      } else if (pts - lastReport >= frame->clockRate) {
        lastReport = pts;
        if (p->onProgress) p->onProgress((pts - start) * 1000 / frame->clockRate);
      }
    }
    queue->Next();
  }
  std::fclose(file);
}

}  // namespace vmedia::player
