#include "media/player/snapshot_task.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "foundation/async_file.h"
#include "foundation/clock.h"
#include "foundation/local_time.h"
#include "foundation/result_codes.h"
#include "media/formats/decoder_mft.h"
#include "media/player/image_files.h"

namespace vmedia::player {

namespace {

constexpr int32_t kFormatJpeg = 0;
constexpr int32_t kFormatRaw = 1;
constexpr int32_t kFormatBmp = 2;
constexpr int32_t kFormatPng = 3;
constexpr int32_t kFormatTiff = 4;
constexpr int32_t kOwnHwSample = 16;
constexpr int32_t kMjpegCodec = 102;
// Clash suffixes an exclusive image tries before giving up.
constexpr int kMaxClashSuffix = 99;

bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// path with "_n" put before its extension (the dot after the last slash).
std::string withSuffix(const std::string& path, int n) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string suffix = "_" + std::to_string(n);
  if (!hasExt) return path + suffix;
  return path.substr(0, dot) + suffix + path.substr(dot);
}

const char* extensionOf(int32_t imageFormat) {
  switch (imageFormat) {
    case kFormatJpeg:
      return ".jpg";
    case kFormatRaw:
      return ".raw";
    case kFormatBmp:
      return ".bmp";
    case kFormatPng:
      return ".png";
    case kFormatTiff:
      return ".tiff";
    default:
      return "";
  }
}

// A hidden name beside path for the image while it is written; the count
// keeps two tasks writing one path apart.
std::string partialName(const std::string& path) {
  static std::atomic<uint64_t> count{0};
  const uint64_t seq = count.fetch_add(1, std::memory_order_relaxed);
  const size_t slash = path.find_last_of("/\\");
  const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, nameAt) + "." + path.substr(nameAt) + "." + std::to_string(seq) + ".part";
}

}  // namespace

std::shared_ptr<Frame> copySnapshotFrame(const Frame* frame) {
  if (frame == nullptr) return nullptr;
  auto copy = std::make_shared<Frame>();
  if (frame->format == kOwnHwSample) {
    // The pool worker must not reach into the decoder's surface later: the
    // picture becomes an ordinary one now.
    if (!codec::DecoderMFT::copyToFFmpegFrame(frame, copy.get())) return nullptr;
    return copy;
  }
  Frame::CopyProperties(*copy, *frame);
  copy->RefFrom(*frame);
  return copy;
}

bool snapshotPathAllowed(std::string_view path) {
  if (path.empty()) return false;
  for (char c : path) {
    if (c == '\0' || isControl(c)) return false;
  }
  // ".." as a whole component, with either separator.
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

bool snapshotPrefixAllowed(std::string_view prefix) {
  for (char c : prefix) {
    if (c == '/' || c == '\\' || c == '\0' || isControl(c)) return false;
  }
  return true;
}

bool packetHasImageSignature(int32_t imageFormat, const uint8_t* data, size_t length) {
  auto startsWith = [&](const char* sig, size_t n) { return length >= n && std::memcmp(data, sig, n) == 0; };
  switch (imageFormat) {
    case kFormatBmp:
      return data != nullptr && startsWith("BM", 2);
    case kFormatTiff:
      return data != nullptr && (startsWith("II*\0", 4) || startsWith("MM\0*", 4));
    default:
      return true;
  }
}

// ---- SnapshotTask ----

SnapshotTask::SnapshotTask(const SnapshotRequest& request, const MediaID& mediaId)
    : mediaId_(mediaId), imageFormat_(request.imageFormat), quality_(request.quality) {
  status_.snapshotType = request.snapshotType;
  status_.path = request.path;
}

SnapshotTask::~SnapshotTask() = default;

void SnapshotTask::SetFrame(std::shared_ptr<Frame> frame) { frame_ = std::move(frame); }

bool SnapshotTask::SetPacket(const vutil::container::ESBufferFrame& packet,
                             std::shared_ptr<vutil::RefCountMemPool> pool) {
  if (!packets_ || packets_->GetPool() != pool) {
    packets_ = std::make_unique<vutil::container::ESBufferQueue>(2, std::move(pool), true);
  }
  packets_->Clear();
  return packets_->PushFrame(packet);
}

void SnapshotTask::SetCompletion(Completion completion) {
  std::lock_guard<std::mutex> lock(mutex_);
  completion_ = std::move(completion);
}

int SnapshotTask::Run() {
  const bool hasPacket = packets_ && packets_->Size() > 0;
  if ((!frame_ && !hasPacket) || status_.path.empty()) {
    status_.code = vutil::kErrMediaOperationFailed;
    return 0;
  }
  if (hasPacket && packets_->FrontLength() <= 0) {
    status_.code = vutil::kErrMediaOperationFailed;
    return 0;
  }
  std::string path = status_.path;
  if (exclusive_) {
    // A series image takes a name no other file has: the task reserves it
    // first (a failure later removes only this reservation), with a clash
    // suffix when the name is taken.
    vutil::OutputFile file = vutil::openOutputFile(path, true);
    for (int n = 1; file.fd < 0 && file.error == EEXIST && n <= kMaxClashSuffix; ++n) {
      path = withSuffix(status_.path, n);
      file = vutil::openOutputFile(path, true);
    }
    if (file.fd < 0) {
      status_.code = file.error == EEXIST ? vutil::kErrImageWrite : DiskErrorCode(file.error);
      return 0;
    }
    ::close(file.fd);
    file.fd = -1;
    status_.path = path;
    openedFile_ = true;
    ownFile_ = file;
  }
  ran_ = true;
  // Only a regular file (or nothing) at the path is replaced: a rename
  // would swap a symlink, a folder or a FIFO there for our picture.
  struct stat existing {};
  if (::lstat(status_.path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    status_.code = vutil::kErrImageWrite;
    return 0;
  }
  // The image is written under a name of its own beside the final one and
  // renamed over it once closed: a reader of the path (a last-frame picture
  // is taken again and again under one name) finds the previous picture or
  // the new one whole, never a part, and a failed write leaves the previous
  // one in place.
  const std::string partial = partialName(status_.path);
  vutil::OutputFile file = vutil::openOutputFile(partial, true);
  if (file.fd < 0) {
    status_.code = DiskErrorCode(file.error);
    return 0;
  }
  int32_t code = 0;
  if (hasPacket) {
    int error = 0;
    packets_->ReadFront([&](const uint8_t* bytes, int length) { error = vutil::writeAll(file.fd, bytes, length); });
    packets_->PopFront();
    if (::close(file.fd) != 0 && error == 0) error = errno;
    code = error == 0 ? 0 : DiskErrorCode(error);
  } else {
    ::close(file.fd);
    code = WriteFrame(partial);
  }
  if (code == 0 && ::rename(partial.c_str(), status_.path.c_str()) != 0) code = DiskErrorCode(errno);
  if (code != 0) vutil::removeOwnFile(partial, file);
  status_.code = code;
  return 0;
}

int32_t SnapshotTask::WriteFrame(const std::string& path) {
  const Frame* frame = frame_.get();
  switch (imageFormat_) {
    case kFormatRaw:
      return WriteRaw(frame, path);
    case kFormatBmp:
      return WriteBmp(frame, path);
    case kFormatPng:
      return WritePng(frame, path, quality_);
    case kFormatTiff:
      return WriteTiff(frame, path);
    default:
      return WriteJpeg(frame, path, quality_);
  }
}

void SnapshotTask::Finished() {
  if (status_.code == 0 && !ran_) {
    // Cancelled before it ran: nothing was written.
    status_.code = vutil::kErrMediaOperationFailed;
  }
  if (status_.code < 0 && openedFile_) vutil::removeOwnFile(status_.path, ownFile_);
  {
    // Snapshots of one picture share its buffer, whose count FFmpeg keeps
    // where the race detector cannot see it: releasing under one lock
    // orders every task's reads before the last release frees the bytes.
    static std::mutex releaseMutex;
    std::lock_guard<std::mutex> lock(releaseMutex);
    frame_.reset();
  }
  Completion completion;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    completion = std::move(completion_);
    completion_ = nullptr;
    if (completion) completion(status_, SeqNum());
  }
}

// ---- SnapshotParam ----

bool SnapshotParam::IsComplete(int64_t nowMs) const {
  switch (mode) {
    case 0:
      return endTimeMs > 0 && endTimeMs < nowMs;
    case 1:
      return maxCount > 0 && takenCount >= maxCount;
    case 2:
      return maxCount > 0 && seenCount >= maxCount;
    default:
      return false;
  }
}

bool SnapshotParam::CanSaveFromPacket() const {
  switch (imageFormat) {
    case kFormatJpeg:
      return sourceCodec == kMjpegCodec;
    case kFormatRaw:
      return true;
    case kFormatBmp:
      return sourceFormat == 23 && packetSignatureOk;
    case kFormatTiff:
      return (sourceFormat == 23 || sourceFormat == 24 || sourceFormat == 25 || sourceFormat == 28) &&
             packetSignatureOk;
    default:
      return false;
  }
}

void SnapshotParam::KeepLatestPacket(const vutil::container::ESBufferFrame& packet,
                                     std::shared_ptr<vutil::RefCountMemPool> pool) {
  if (!latestPacket || latestPool != pool) {
    latestPacket = std::make_unique<vutil::container::ESBufferQueue>(2, pool, true);
    latestPool = std::move(pool);
  }
  latestPacket->Clear();
  latestPacket->PushFrame(packet);
}

// ---- naming ----

uint32_t nextSnapshotCounter() {
  static std::atomic<uint32_t> counter{1};
  return (counter.fetch_add(1, std::memory_order_relaxed) + 1) & 0xFFFFFF;
}

std::string makeSnapshotPath(const SnapshotParam& param, bool ok) {
  if (!snapshotPathAllowed(param.baseFolder) || !snapshotPrefixAllowed(param.namePrefix)) return {};
  std::string path = param.baseFolder;
  auto subFolder = [&path](const char* name) {
    path += name;
    path += '/';
    return vutil::createDirectories(path) == 0;
  };
  switch (param.folderMode) {
    case 1:
      if (!subFolder("Img_ALL") || !subFolder(ok ? "OK" : "NG")) return {};
      break;
    case 2:
      if (!subFolder("Img_OK")) return {};
      break;
    case 3:
      if (!subFolder("Img_NG")) return {};
      break;
    default:
      break;
  }
  path += param.namePrefix;
  path += '_';
  const int64_t ticks = vutil::clock().SystemTicks100ns();
  const vutil::LocalTime t = vutil::localTimeFromTicks(ticks);
  char name[64];
  switch (param.namingMode) {
    case 0:
      std::snprintf(name, sizeof name, "%lld", static_cast<long long>(ticks / 10));
      break;
    case 1:
      std::snprintf(name, sizeof name, "%u", nextSnapshotCounter());
      break;
    case 3:
      std::snprintf(name, sizeof name, "%d%02d%02d%02d%02d%02d%03d", t.year, t.month, t.day, t.hour, t.minute, t.second,
                    t.millisecond);
      break;
    default:
      std::snprintf(name, sizeof name, "%d-%02d-%02d_%02d-%02d-%02d_%03d_%03d", t.year, t.month, t.day, t.hour,
                    t.minute, t.second, t.millisecond, t.microsecond);
      break;
  }
  path += name;
  path += extensionOf(param.imageFormat);
  return path;
}

}  // namespace vmedia::player
