// Snapshot tasks: one picture of a program written to an image file on a
// thread-pool worker, from a copy of a decoded frame or from a compressed
// packet that already is the image. Also the settings and counters of a
// multi-snapshot series (SnapshotParam) and the checks applied to the paths
// and names callers hand in.
//
// Threads: the engine thread makes a task and pushes it; Run and Finished
// run on a pool worker and touch only the task's own frame copy or packet
// queue. The completion function is called once, from Finished, under the
// task's mutex; the engine installs one that posts into its task-callback
// queue, held weakly, so a task outliving its engine drops its result.
//
// Ownership: held by shared_ptr (the engine's task lists and the pool).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "foundation/es_buffer_queue.h"
#include "foundation/open_output_file.h"
#include "foundation/ref_count_mem_pool.h"
#include "foundation/thread_pool_task.h"
#include "media/frame/frame.h"
#include "media/frame/media_id.h"
#include "media/player/snapshot_types.h"

namespace vmedia::player {

// A copy of frame sharing its picture (a hardware picture is converted into
// an ordinary one); null when there is no frame or the conversion fails.
std::shared_ptr<Frame> copySnapshotFrame(const Frame* frame);

// Whether a caller's single-snapshot path or a series' base folder may be
// used: not empty, no NUL or control character, no ".." component.
bool snapshotPathAllowed(std::string_view path);
// Whether a series' name prefix may be used: no '/', '\' or control
// character (empty is fine).
bool snapshotPrefixAllowed(std::string_view prefix);
// Whether a packet can be written unchanged as the image format: only when
// its bytes start with that file's signature (BMP "BM"; TIFF "II*\0" or
// "MM\0*"). Formats without a signature check answer true.
bool packetHasImageSignature(int32_t imageFormat, const uint8_t* data, size_t length);

class SnapshotTask : public vutil::threads::ThreadPoolTask {
 public:
  // Called once with the result and the task's sequence number.
  using Completion = std::function<void(const SnapshotStatus&, uint32_t)>;

  SnapshotTask(const SnapshotRequest& request, const MediaID& mediaId);
  ~SnapshotTask() override;

  void SetFrame(std::shared_ptr<Frame> frame);
  // The packet is shared, not copied: the queue holds it in its own pool.
  bool SetPacket(const vutil::container::ESBufferFrame& packet, std::shared_ptr<vutil::RefCountMemPool> pool);
  void SetCompletion(Completion completion);
  // Sub-folders and clash suffixes of a series image: the file is opened
  // exclusively, and a clash tries "_1" ... "_99" before the extension.
  void SetExclusive(bool exclusive) { exclusive_ = exclusive; }

  // Always 0: a snapshot is never queued again.
  int Run() override;
  // Deletes a file this task opened when it failed, then completes.
  void Finished() override;

  bool HasFrame() const { return frame_ != nullptr; }
  const MediaID& mediaId() const { return mediaId_; }
  const SnapshotStatus& status() const { return status_; }

 private:
  int32_t WriteFrame();
  int32_t WritePacket();

  SnapshotStatus status_;
  MediaID mediaId_;
  int32_t imageFormat_ = 0;
  int32_t quality_ = 0;
  bool exclusive_ = false;
  std::shared_ptr<Frame> frame_;
  std::unique_ptr<vutil::container::ESBufferQueue> packets_;
  // Set when Run created or truncated the file, so only that file goes.
  bool openedFile_ = false;
  vutil::OutputFile ownFile_;
  std::mutex mutex_;
  Completion completion_;
};

// The settings and counters of one instance's multi-snapshot series.
struct SnapshotParam {
  // 0 by time (ends at endTimeMs), 1 by images taken, 2 by frames seen.
  int32_t mode = 0;
  int32_t imageFormat = 0;
  std::string namePrefix;
  // 0 microseconds, 1 counter, 3 compact time, else the dashed time.
  int32_t namingMode = 0;
  // 1 Img_ALL with OK and NG sub-folders, 2 Img_OK, 3 Img_NG, else none.
  int32_t folderMode = 0;
  int32_t frameInterval = 1;
  // Modes 1 and 2 end after this many; 0 or less: no limit.
  int32_t maxCount = 0;
  std::string baseFolder;
  // Steady-clock milliseconds at which mode 0 ends; 0 or less: never.
  int64_t endTimeMs = 0;
  int32_t seenCount = 0;
  int32_t lastTakenIndex = 0;
  int32_t takenCount = 0;
  int32_t sourceCodec = -1;
  int32_t sourceFormat = -1;
  // Whether the source's latest video packet carries the image format's own
  // signature: a BMP or TIFF is written from a packet only then.
  bool packetSignatureOk = true;
  std::unordered_map<uint32_t, std::shared_ptr<SnapshotTask>> inFlight;
  int64_t lastPacketPts = -1;
  std::unique_ptr<vutil::container::ESBufferQueue> latestPacket;
  std::shared_ptr<vutil::RefCountMemPool> latestPool;

  bool IsComplete(int64_t nowMs) const;
  // Whether a compressed packet of the source can be written as the image
  // without decoding; the packet's own signature is checked as well
  // (packetHasImageSignature) before it is used.
  bool CanSaveFromPacket() const;
  void KeepLatestPacket(const vutil::container::ESBufferFrame& packet, std::shared_ptr<vutil::RefCountMemPool> pool);
};

// The next value of the process-wide 24-bit name counter that every engine
// shares (first value 1, so the first name it gives is 2).
uint32_t nextSnapshotCounter();

// The full path of the next series image, named from the process clock's
// local time (vutil::clock()) or the counter; folders of folder modes 1 to 3
// are created. Empty when the base folder or prefix is refused or a folder
// cannot be made.
std::string makeSnapshotPath(const SnapshotParam& param, bool ok);

}  // namespace vmedia::player
