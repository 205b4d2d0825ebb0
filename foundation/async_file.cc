#include "foundation/async_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "foundation/log.h"
#include "platform/system_error.h"
#include "platform/thread_name.h"

namespace vutil {
namespace {

constexpr char kTag[] = "AVSyncFile";
constexpr int kMaxPiece = 40960;

bool includesOutput(int mode) { return (mode & (std::ios_base::out | std::ios_base::app)) != 0; }

}  // namespace

AsyncFile::AsyncFile() = default;

AsyncFile::~AsyncFile() { Close(); }

void AsyncFile::SetCallbacks(const Callbacks& callbacks) {
  MutexLock guard(callbackMutex_);
  callbacks_ = callbacks;
}

AsyncFile::Callbacks AsyncFile::CallbacksCopy() {
  MutexLock guard(callbackMutex_);
  return callbacks_;
}

int AsyncFile::Open(const std::string& path, int mode) {
  if (path.empty() || mode == 0) return -1;
  std::lock_guard<std::mutex> guard(lock_);
  if (writerActive_.load(std::memory_order_acquire)) {
    // The file is open and the writer owns the stream: let it fail the stream.
    failRequested_.store(true, std::memory_order_release);
    writeSignal_->Post();
    return -2;
  }
  if (stream_.is_open()) {
    stream_.setstate(std::ios_base::failbit);
  } else {
    // Unbuffered, so that every piece goes to the file in one write whose
    // outcome is known, and a failing write tells how much of it landed.
    stream_.rdbuf()->pubsetbuf(nullptr, 0);
    stream_.open(path, static_cast<std::ios_base::openmode>(mode));
  }
  if (stream_.fail()) return -2;
  path_ = path;
  mode_ = mode;
  if (includesOutput(mode) && !writeSignal_) writeSignal_ = std::make_shared<threads::Semaphore>();
  return 0;
}

int AsyncFile::OpenOutput(const std::string& path, OutputFile* opened) {
  if (path.empty() || opened == nullptr) return -1;
  *opened = openOutputFile(path);
  if (opened->fd < 0) return -2;
  // The stream reopens the very file just checked through its descriptor,
  // never the path, which may have been replaced meanwhile.
  const std::string self = "/proc/self/fd/" + std::to_string(opened->fd);
  const int result = Open(self, std::ios::out | std::ios::binary);
  ::close(opened->fd);
  opened->fd = -1;
  if (result != 0) {
    opened->error = EIO;
    return -2;
  }
  path_ = path;
  return 0;
}

int AsyncFile::StartWrite(std::shared_ptr<container::SystemBuffer> buffer) {
  std::lock_guard<std::mutex> guard(lock_);
  if (running_.load(std::memory_order_acquire)) return 0;
  if (!buffer) {
    logPrint(kLogError, kTag, "[%p] write buffer is nullptr", static_cast<void*>(this));
    return -1;
  }
  if (!includesOutput(mode_) || !writeSignal_) return -6;
  buffer_ = std::move(buffer);
  buffer_->SetWriteSignal(writeSignal_);
  running_.store(true, std::memory_order_release);
  writerActive_.store(true, std::memory_order_release);
  try {
    writer_ = std::thread(&AsyncFile::WriteThread, this);
  } catch (const std::system_error& e) {
    running_.store(false, std::memory_order_release);
    writerActive_.store(false, std::memory_order_release);
    logPrint(kLogError, kTag, "[%p] writer thread could not start: %d", static_cast<void*>(this), e.code().value());
    return -1;
  }
  return 0;
}

int AsyncFile::Close() {
  std::lock_guard<std::mutex> guard(lock_);
  if (writer_.joinable()) {
    // Clear first, post second: the writer tests the flag under the signal's mutex.
    running_.store(false, std::memory_order_release);
    writeSignal_->Post();
    writer_.join();
  }
  if (stream_.is_open()) {
    stream_.flush();
    stream_.close();
  }
  mode_ = 0;
  path_.clear();
  running_.store(false, std::memory_order_release);
  failRequested_.store(false, std::memory_order_release);
  buffer_.reset();
  return 0;
}

void AsyncFile::WriteThread() {
  platform::setCurrentThreadName("AsyncFileWrite");
  // Both stay as they are while the writer runs; local copies keep the
  // thread off the members that the owner's calls may change.
  const std::shared_ptr<container::SystemBuffer> buffer = buffer_;
  const std::shared_ptr<threads::Semaphore> signal = writeSignal_;
  const Callbacks callbacks = CallbacksCopy();
  int64_t total = 0;
  for (;;) {
    if (failRequested_.exchange(false, std::memory_order_acq_rel)) stream_.setstate(std::ios_base::failbit);
    if (stream_.fail()) {
      ReportError(callbacks, kStreamFailed, platform::lastSystemError());
      break;
    }
    if (buffer->Size() == 0) {
      if (!running_.load(std::memory_order_acquire)) {
        if (callbacks.onFinish) callbacks.onFinish(total);
        break;
      }
      signal->Wait([&] {
        return running_.load(std::memory_order_acquire) && buffer->Size() == 0 &&
               !failRequested_.load(std::memory_order_acquire);
      });
      continue;
    }
    const int piece = std::min(buffer->ContiguousSize(0), kMaxPiece);
    if (piece == 0) continue;
    stream_.flush();
    errno = 0;
    const std::streamsize put = stream_.rdbuf()->sputn(reinterpret_cast<const char*>(buffer->ReadPointer(0)), piece);
    const int systemError = platform::lastSystemError();
    if (put > 0) {
      // What reached the file counts as written even when the rest failed,
      // so the file always holds exactly the bytes reported.
      total += put;
      buffer->Consume(static_cast<int>(put));
      if (callbacks.onWrite) callbacks.onWrite(static_cast<int>(put));
    }
    if (put < piece || stream_.bad()) {
      stream_.setstate(std::ios_base::badbit);
      ReportError(callbacks, kWriteFailed, systemError);
      stream_.clear();
      break;
    }
  }
  writerActive_.store(false, std::memory_order_release);
}

void AsyncFile::ReportError(const Callbacks& callbacks, Error error, int systemError) {
  char text[95];
  std::snprintf(text, sizeof text, "%s", std::generic_category().message(systemError).c_str());
  logPrint(kLogError, kTag, "error:%s\n", text);
  if (callbacks.onError) callbacks.onError(platform::IsDiskFullError(systemError) ? kDiskFull : error);
}

int createDirectories(const std::string& path) {
  std::string folders = path;
  std::replace(folders.begin(), folders.end(), '\\', '/');
  for (size_t i = 0; i < folders.size(); ++i) {
    const bool separator = folders[i] == '/';
    if (!separator && i + 1 != folders.size()) continue;
    const std::string prefix = separator ? folders.substr(0, i) : folders;
    if (prefix.empty()) continue;
    struct stat info;
    if (::stat(prefix.c_str(), &info) == 0) continue;
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return -5;
  }
  return 0;
}

}  // namespace vutil
