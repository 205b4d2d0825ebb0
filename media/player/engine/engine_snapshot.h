// EngineSnapshot: the engine's pictures of what it plays. One-off
// snapshots (the frame shown now, the next or the first frame, or one the
// render manager takes), the completions of their pool tasks, and the
// steps of a multi-image series.
//
// The per-instance records it works on (the armed, pending and running
// tasks, the series' parameters) stay on the MediaInstance, which the stop
// and the stage events read too; this class is the only one that changes
// them apart from the immediate stop's cancel.
//
// Threads: everything runs on the engine's stepping thread. A task's
// completion comes back through the engine's task-callback queue and is
// dropped once this object is gone.
//
// Ownership: created and held by the Engine, which outlives every call; the
// host, the listener and the instance table are the engine's.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "media/frame/media_id.h"
#include "media/player/engine/engine_status_listener.h"
#include "media/player/engine/media_instance.h"
#include "media/player/engine/task_callbacks.h"
#include "media/player/snapshot_task.h"
#include "media/player/snapshot_types.h"

namespace vmedia::player {

class EngineSnapshot : public std::enable_shared_from_this<EngineSnapshot> {
 public:
  // What a snapshot needs of the engine beyond its instance table.
  class Host {
   public:
    virtual MediaInstance* FindInstance(int32_t dataId) = 0;
    virtual MediaInstance* GetOrCreateInstance(int32_t dataId) = 0;
    virtual void SetTimer(int32_t kind, int32_t repeat, int64_t intervalMs, bool restart, int64_t endMs) = 0;
    virtual void RemoveTimer(int32_t kind) = 0;
    // A task-only instance ends with its last task.
    virtual void AbortInstance(MediaInstance* instance) = 0;

   protected:
    ~Host() = default;
  };
  using Instances = std::map<int32_t, std::unique_ptr<MediaInstance>>;

  // logId names the engine in log lines.
  EngineSnapshot(Host& host, EngineStatusListener* listener, const Instances& instances,
                 std::weak_ptr<TaskCallbackQueue> taskCallbacks, const void* logId);
  EngineSnapshot(const EngineSnapshot&) = delete;
  EngineSnapshot& operator=(const EngineSnapshot&) = delete;

  // Message 24's handler. snapshotType 0 and 4 write the frame shown now:
  // an immediate report {accepted true, 0} (or {false,
  // kErrMediaOperationFailed} without a frame), then the result. 1 writes
  // the next frame and 2 the first one (a later 2 replaces an armed one),
  // both reporting only the result. 8 asks the render manager: the
  // immediate report, then its result. Any other type does nothing.
  int32_t HandleSnapshot(const SnapshotRequest& request, int64_t renderHandle, int32_t dataId);

  // A task for target whose result comes back through the task-callback
  // queue to OnSnapshotDone; dropped once this object is gone.
  std::shared_ptr<SnapshotTask> MakeSnapshotTask(const SnapshotRequest& request, const MediaID& target);
  // A copy of the current video frame of target's program (the decoded
  // side, or the one the render shows); null without one.
  std::shared_ptr<Frame> GetSnapshotFrame(const MediaID& target, bool renderSide);
  // Runs the armed first-frame task with a copy of frame.
  void CaptureFrame(MediaInstance* instance, Frame* frame);
  // The tasks waiting for the next decoded frame get a copy of frame.
  void CaptureNextFrame(MediaInstance* instance, Frame* frame);
  // At the end of the instance: the waiting tasks take the frame on screen
  // or are dropped; kStageTasks once nothing is left.
  void FinishTasks(MediaInstance* instance);
  void OnSnapshotDone(const MediaID& target, const SnapshotStatus& status, uint32_t taskId);
  void OnTaskFinished(uint32_t taskId, int32_t dataId);

  // ---- multi-image series ----

  // No message starts a series: this seam installs one on the instance of
  // dataId and, for mode 0, arms the timer that takes an image every
  // intervalMs until endTimeMs. False when the instance is missing.
  bool InstallMultiSnapshot(int32_t dataId, std::unique_ptr<SnapshotParam> param, int64_t intervalMs);
  // The next series image's path; empty without a series or when its
  // folders or names are refused.
  std::string MakeSnapshotPath(MediaInstance* instance, bool ok);
  // One series image; true when its task is on the pool. A sixth image
  // while dataOutFrameQueueSize are in flight is ignored (false).
  bool SubmitMultiSnapshotPacket(MediaInstance* instance, const vutil::container::ESBufferFrame& packet,
                                 std::shared_ptr<vutil::RefCountMemPool> pool, const MediaID& target);
  bool SubmitMultiSnapshotFrame(MediaInstance* instance, std::shared_ptr<Frame> frame, const MediaID& target);
  // Ends the series and reports {false, code, ""} for {dataId, -1, 0}.
  void EndMultiSnapshot(MediaInstance* instance, int32_t code);
  // The series steps, called from the stage events and the timer.
  void MultiSnapshotSourceFrame(MediaInstance* instance, int32_t programId, Frame* frame);
  void MultiSnapshotPacket(MediaInstance* instance, MediaProgram* program,
                           const vutil::container::ESBufferFrame& packet);
  void MultiSnapshotRenderFrame(MediaInstance* instance, MediaProgram* program);
  void MultiSnapshotTimer();
  // The timed series whose timer ran out end once nothing is in flight.
  void EndTimedSnapshots();

 private:
  std::shared_ptr<SnapshotTask> SeriesTask(const SnapshotParam& param, std::string path, const MediaID& target);
  // The series' counting rule: whether the image just seen is due.
  static bool MultiSnapshotDue(SnapshotParam& param);
  static void MultiSnapshotCounted(SnapshotParam& param, bool submitted);
  // True when the series is complete (and ended, for the frame-counting
  // mode with nothing in flight).
  bool EndIfComplete(MediaInstance* instance);

  Host& host_;
  EngineStatusListener* listener_;
  const Instances& instances_;
  std::weak_ptr<TaskCallbackQueue> taskCallbacks_;
  const void* logId_;
};

}  // namespace vmedia::player
