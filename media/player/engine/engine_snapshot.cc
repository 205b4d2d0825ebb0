// The engine's snapshots: message 24, the tasks' completions, the first and
// next frame captures, and the steps of a multi-snapshot series.
#include "media/player/engine/engine_snapshot.h"

#include <algorithm>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "foundation/thread_pool.h"
#include "media/player/engine/engine_render_manager.h"
#include "media/player/engine/engine_types.h"

namespace vmedia::player {

namespace {

constexpr const char* kTag = "Engine";
constexpr int32_t kFormatRaw = 1;
constexpr int32_t kFormatBmp = 2;
// Series images ask the writers for their middle quality.
constexpr int32_t kSeriesQuality = 3;

// Pixel formats a BMP is written from as decoded (grey and 16-bit grey
// pictures the render would colour-convert).
bool bmpFromDecoded(int32_t format) { return format == 23 || format == 24 || format == 25 || format == 28; }

// A copy of the kept frame of queue, read under its lock; null without one.
std::shared_ptr<Frame> keptFrameCopy(FrameQueue* queue) {
  if (queue == nullptr) return nullptr;
  queue->Lock();
  // Copied while the lock is held, because the queue may replace its kept frame right after. The
  // image is later written from the copy, without holding up the decoder or the render.
  std::shared_ptr<Frame> copy = copySnapshotFrame(queue->PeekKept());
  queue->Unlock();
  return copy;
}

// Whether an image with this judgement is kept by the series' folder mode.
bool filteredOut(const SnapshotParam& param, bool ok) {
  // True means the image is left out: mode 3 drops those judged OK, mode 2 those judged not OK,
  // and other modes drop nothing.
  return (param.folderMode == 3 && ok) || (param.folderMode == 2 && !ok);
}

}  // namespace

EngineSnapshot::EngineSnapshot(Host& host, EngineStatusListener* listener, const Instances& instances,
                               std::weak_ptr<TaskCallbackQueue> taskCallbacks, const void* logId)
    : host_(host),
      listener_(listener),
      instances_(instances),
      taskCallbacks_(std::move(taskCallbacks)),
      logId_(logId) {}

int32_t EngineSnapshot::HandleSnapshot(const SnapshotRequest& request, int64_t renderHandle, int32_t dataId) {
  MediaInstance* instance = host_.GetOrCreateInstance(dataId);
  // An aborting instance takes no new tasks, so its task lists can run empty and OnTaskFinished
  // can close the stage.
  if (instance->aborting) return -2;
  // Without a render handle the request goes to the program stored under -1.
  const int32_t programId = renderHandle == 0 ? -1 : instance->ProgramIdByRenderHandle(renderHandle);
  const MediaID target{dataId, programId, renderHandle};
  switch (request.snapshotType) {
    case render::kSnapshotNow:
    case render::kSnapshotNowAlt: {
      // Starts out as failed and turns to accepted only once the pool has taken the task, so a
      // refused path, a missing frame and a refused push all report the same code.
      SnapshotStatus status{false, vutil::kErrMediaOperationFailed, request.snapshotType, request.path};
      // A caller's path is used as given only when it names a plain place:
      // no control characters and no way up out of its folder.
      std::shared_ptr<Frame> frame;
      if (snapshotPathAllowed(request.path)) {
        // Raw images take the decoded frame. BMP does so only for the formats of bmpFromDecoded:
        // format 25 keeps its decoded frame, while another is fetched again from the render side.
        // The remaining image formats go to the render side directly.
        if (request.imageFormat == kFormatRaw) {
          frame = GetSnapshotFrame(target, false);
        } else if (request.imageFormat == kFormatBmp) {
          frame = GetSnapshotFrame(target, false);
          if (!frame || !bmpFromDecoded(frame->format)) frame = GetSnapshotFrame(target, true);
        } else {
          frame = GetSnapshotFrame(target, true);
        }
      }
      if (frame) {
        std::shared_ptr<SnapshotTask> task = MakeSnapshotTask(request, target);
        task->SetFrame(std::move(frame));
        if (vutil::threads::ThreadPool::Instance().Push(task) == 0) {
          // Listed while it runs, so that a stop waits for it: FinishTasks leaves the stage open
          // until this list is empty.
          instance->runningTasks.push_back(std::move(task));
          status.accepted = true;
          status.code = 0;
        } else {
          vutil::logPrint(vutil::kLogError, kTag, "[%p] enqueue snapshot task failed, uri:%s", logId_,
                          request.path.c_str());
        }
      } else {
        vutil::logPrint(vutil::kLogError, kTag, "[%p] no frame snapshot failed, uri:%s", logId_, request.path.c_str());
      }
      // This tells only whether the request was accepted; OnSnapshotDone reports how the writing
      // went.
      if (listener_ != nullptr) listener_->OnSnapshotResult(status, target);
      break;
    }
    case render::kSnapshotNextFrame:
      if (!snapshotPathAllowed(request.path)) {
        if (listener_ != nullptr) {
          listener_->OnSnapshotResult({false, vutil::kErrMediaOperationFailed, request.snapshotType, request.path},
                                      target);
        }
        break;
      }
      // The task waits without a report until CaptureNextFrame gives it a frame, or FinishTasks
      // gives it a last chance at a stop.
      instance->pendingTasks.push_back(MakeSnapshotTask(request, target));
      break;
    case render::kSnapshotFirstFrame:
      if (!snapshotPathAllowed(request.path)) {
        if (listener_ != nullptr) {
          listener_->OnSnapshotResult({false, vutil::kErrMediaOperationFailed, request.snapshotType, request.path},
                                      target);
        }
        break;
      }
      // There is one slot, so a later request takes the place of one still waiting.
      instance->firstFrameTask = MakeSnapshotTask(request, target);
      break;
    case render::kSnapshotByRenderManager:
      // The render manager makes this image itself. The report below is only the acceptance; the
      // outcome arrives through the snapshotFinished callback that AddRenderProgram registers.
      engineRenderManager().snapshot(renderHandle, request.path, request.snapshotType);
      if (listener_ != nullptr) listener_->OnSnapshotResult({true, 0, request.snapshotType, request.path}, target);
      break;
    default:
      break;
  }
  // Returned for each request that got past the abort check, whatever came of it, so the outcome
  // has to be taken from the listener.
  return -3;
}

std::shared_ptr<SnapshotTask> EngineSnapshot::MakeSnapshotTask(const SnapshotRequest& request, const MediaID& target) {
  auto task = std::make_shared<SnapshotTask>(request, target);
  std::weak_ptr<TaskCallbackQueue> queue = taskCallbacks_;
  // This object must be owned by a shared_ptr; otherwise the weak reference is empty and
  // completions find nobody to report to.
  std::weak_ptr<EngineSnapshot> weak = weak_from_this();
  const void* logId = logId_;
  // The completion changes no engine state itself. It copies the status into a message, and
  // OnSnapshotDone runs later, when the callback queue is worked off.
  task->SetCompletion([queue, weak, target, logId](const SnapshotStatus& status, uint32_t taskId) {
    auto message = vutil::container::makeCallbackMessage();
    message->callback = [weak, target, status, taskId](std::shared_ptr<vutil::container::Message>) {
      if (std::shared_ptr<EngineSnapshot> snapshot = weak.lock()) snapshot->OnSnapshotDone(target, status, taskId);
    };
    // An expired queue means its owner is gone, and the result is dropped without a log line. The
    // log id was copied into the completion because this object may be gone by now as well.
    if (!postTaskCallback(queue, std::move(message)) && !queue.expired()) {
      vutil::logPrint(vutil::kLogError, kTag, "[%p] enqueue snapshot failed", weak.expired() ? nullptr : logId);
    }
  });
  return task;
}

std::shared_ptr<Frame> EngineSnapshot::GetSnapshotFrame(const MediaID& target, bool renderSide) {
  MediaInstance* instance = host_.FindInstance(target.dataId);
  if (instance == nullptr) return nullptr;
  MediaProgram* program = nullptr;
  // With a render handle, the program is found by that handle and target.programId is not looked
  // at.
  if (target.renderHandle == 0) {
    program = instance->GetOrCreateProgram(-1, false);
  } else {
    for (auto& [id, candidate] : instance->programs) {
      if (candidate->renderHandle == target.renderHandle) program = candidate.get();
    }
  }
  if (program == nullptr) return nullptr;
  // Both can be the same queue, since GetFrameQueue shares one between the two sides by default.
  FrameQueue* queue = renderSide ? program->renderVideoFrames.get() : program->videoFrames.get();
  if (queue == nullptr) return nullptr;
  std::shared_ptr<Frame> copy = keptFrameCopy(queue);
  if (!copy) vutil::logPrint(vutil::kLogError, kTag, "[%p] no valid frame, snapshot failed", logId_);
  return copy;
}

void EngineSnapshot::CaptureFrame(MediaInstance* instance, Frame* frame) {
  // The early returns below leave firstFrameTask in place, so a later frame tries again. The slot
  // is cleared only once the pool has the task.
  std::shared_ptr<SnapshotTask> task = instance->firstFrameTask;
  if (!task) return;
  if (frame == nullptr) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] there are no valid avframe, thumbnail failed", logId_);
    return;
  }
  std::shared_ptr<Frame> copy = copySnapshotFrame(frame);
  if (!copy) return;
  task->SetFrame(std::move(copy));
  if (vutil::threads::ThreadPool::Instance().Push(task) != 0) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] enqueue first frame task failed", logId_);
    return;
  }
  instance->runningTasks.push_back(std::move(task));
  instance->firstFrameTask.reset();
}

void EngineSnapshot::CaptureNextFrame(MediaInstance* instance, Frame* frame) {
  if (instance->pendingTasks.empty() || frame == nullptr) return;
  for (auto& task : instance->pendingTasks) {
    if (task->Queued()) continue;  // its completion removes it
    // Each task gets its own copy, because the tasks run on the pool independently of each other
    // and of the caller's frame.
    std::shared_ptr<Frame> copy = copySnapshotFrame(frame);
    // When a copy fails, this task and those after it wait for the next frame.
    if (!copy) return;
    task->SetFrame(std::move(copy));
    if (vutil::threads::ThreadPool::Instance().Push(task) == 0) {
      // The task stays in pendingTasks, and the mark keeps the next frame from submitting it
      // twice. After a refused push it stays unmarked and is tried again with the next frame.
      task->MarkQueued();
      instance->runningTasks.push_back(task);
    }
  }
}

void EngineSnapshot::FinishTasks(MediaInstance* instance) {
  for (auto it = instance->pendingTasks.begin(); it != instance->pendingTasks.end();) {
    std::shared_ptr<SnapshotTask>& task = *it;
    if (task->Queued()) {  // on the pool: its completion removes it
      ++it;
      continue;
    }
    bool pushed = false;
    // No further frame is awaited here. While play is allowed, a waiting task takes the picture
    // the render queue still keeps; without one it is dropped below.
    if (instance->allowPlay) {
      const MediaID& id = task->mediaId();
      MediaProgram* program = instance->GetOrCreateProgram(id.programId, false);
      std::shared_ptr<Frame> copy = program ? keptFrameCopy(program->renderVideoFrames.get()) : nullptr;
      if (copy) {
        task->SetFrame(std::move(copy));
        pushed = vutil::threads::ThreadPool::Instance().Push(task) == 0;
        if (pushed) {
          task->MarkQueued();
          instance->runningTasks.push_back(task);
        }
      }
    }
    // A started task stays listed until its completion removes it. One that could not start is
    // erased now, or it would hold up the stop.
    it = pushed ? std::next(it) : instance->pendingTasks.erase(it);
  }
  // If tasks are still on the pool, the flag is set later, by OnTaskFinished when the last one
  // comes back.
  if (instance->pendingTasks.empty() && instance->runningTasks.empty()) {
    instance->stageFlags |= kStageTasks;
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p] [%d]Task Finished", logId_, instance->dataId);
  }
}

void EngineSnapshot::OnSnapshotDone(const MediaID& target, const SnapshotStatus& status, uint32_t taskId) {
  MediaInstance* instance = host_.FindInstance(target.dataId);
  if (status.snapshotType == render::kSnapshotMultiImage) {
    // An image that finishes after its series has ended finds no series here and is ignored.
    if (instance == nullptr || !instance->snapshotParam) return;
    SnapshotParam& param = *instance->snapshotParam;
    // Removed first, so the emptiness test below counts this image as done.
    param.inFlight.erase(taskId);
    if (status.code == 0 && listener_ != nullptr) listener_->OnMultiSnapshotImage({true, 0, status.path}, target);
    // A failed image ends the whole series at once, even with others in flight. Otherwise the end
    // waits for the last result: with two images in flight in a complete series, the first result
    // leaves it open and the second ends it.
    if (status.code < 0 || (param.IsComplete(vutil::steadyClockMs()) && param.inFlight.empty())) {
      // Read before EndMultiSnapshot, which destroys the object that param refers to.
      const bool timed = param.mode == 0;
      EndMultiSnapshot(instance, status.code < 0 ? status.code : 0);
      if (timed) host_.RemoveTimer(kTimerMultiSnapshot);
    }
    return;
  }
  // The listener gets the result even when the instance is already gone.
  if (listener_ != nullptr) listener_->OnSnapshotResult(status, target);
  if (instance != nullptr) OnTaskFinished(taskId, instance->dataId);
}

void EngineSnapshot::OnTaskFinished(uint32_t taskId, int32_t dataId) {
  MediaInstance* instance = host_.FindInstance(dataId);
  if (instance == nullptr) return;
  auto sameId = [taskId](const std::shared_ptr<SnapshotTask>& task) { return task->SeqNum() == taskId; };
  // A next-frame task is on both lists while it runs and has to leave both, or the stop below
  // would never see them empty.
  instance->runningTasks.remove_if(sameId);
  if (auto it = std::find_if(instance->pendingTasks.begin(), instance->pendingTasks.end(), sameId);
      it != instance->pendingTasks.end()) {
    instance->pendingTasks.erase(it);
  }
  // Outside a stop or abort, empty lists mean nothing. During one, the last task to finish closes
  // the stage that FinishTasks had to leave open.
  if ((instance->stopRequested || instance->aborting) && instance->runningTasks.empty() &&
      instance->pendingTasks.empty()) {
    instance->stageFlags |= kStageTasks;
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p] [%d]Task Finished", logId_, dataId);
    // An instance with this id goes on to its abort as soon as its last task is done.
    if (dataId == kTaskOnlyDataId) host_.AbortInstance(instance);
  }
}

// ---- multi-snapshot series ----

std::string EngineSnapshot::MakeSnapshotPath(MediaInstance* instance, bool ok) {
  if (instance == nullptr || !instance->snapshotParam) return {};
  return makeSnapshotPath(*instance->snapshotParam, ok);
}

bool EngineSnapshot::InstallMultiSnapshot(int32_t dataId, std::unique_ptr<SnapshotParam> param, int64_t intervalMs) {
  MediaInstance* instance = host_.FindInstance(dataId);
  if (instance == nullptr || !param) return false;
  // The mode and end time are read before the move below leaves param empty.
  const bool timed = param->mode == 0;
  const int64_t endMs = param->endTimeMs;
  // Takes the place of a series that is still set.
  instance->snapshotParam = std::move(param);
  // Only mode 0 runs on the timer; the other modes are driven by arriving packets and frames.
  if (timed) host_.SetTimer(kTimerMultiSnapshot, 0, intervalMs, true, endMs);
  return true;
}

void EngineSnapshot::EndMultiSnapshot(MediaInstance* instance, int32_t code) {
  // The series is gone before the listener is called, so references to it must not be used after
  // this method. The end is reported as false with an empty path, a finished image as true with
  // its path.
  instance->snapshotParam.reset();
  if (listener_ != nullptr) listener_->OnMultiSnapshotImage({false, code, std::string()}, {instance->dataId, -1, 0});
}

// A series image task: exclusive, so two images named alike get two files.
std::shared_ptr<SnapshotTask> EngineSnapshot::SeriesTask(const SnapshotParam& param, std::string path,
                                                         const MediaID& target) {
  std::shared_ptr<SnapshotTask> task =
      MakeSnapshotTask({render::kSnapshotMultiImage, param.imageFormat, kSeriesQuality, std::move(path)}, target);
  task->SetExclusive(true);
  return task;
}

bool EngineSnapshot::SubmitMultiSnapshotPacket(MediaInstance* instance, const vutil::container::ESBufferFrame& packet,
                                               std::shared_ptr<vutil::RefCountMemPool> pool, const MediaID& target) {
  if (!instance->snapshotParam) return false;
  SnapshotParam& param = *instance->snapshotParam;
  // Limits how many images are being written at once: with dataOutFrameQueueSize at 3, a fourth is
  // refused until one completes. In a counted series, the false result makes the next picture due
  // again.
  if (static_cast<int32_t>(param.inFlight.size()) >= instance->dataOutFrameQueueSize) {
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p] too much image[%d] to snapshot just ignore\n", logId_,
                    static_cast<int>(param.inFlight.size()));
    return false;
  }
  std::string path = MakeSnapshotPath(instance, packet.Flag19());
  std::shared_ptr<SnapshotTask> task = SeriesTask(param, std::move(path), target);
  // The pool goes along with the packet whose memory came from it.
  task->SetPacket(packet, std::move(pool));
  if (vutil::threads::ThreadPool::Instance().Push(task) != 0) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] Engine enqueue multi snapshot task failed, uri:%s\n", logId_,
                    task->status().path.c_str());
    return false;
  }
  // std::move is only a cast here, so SeqNum is read before the assignment empties task.
  // OnSnapshotDone erases the entry under the same number.
  param.inFlight[task->SeqNum()] = std::move(task);
  return true;
}

bool EngineSnapshot::SubmitMultiSnapshotFrame(MediaInstance* instance, std::shared_ptr<Frame> frame,
                                              const MediaID& target) {
  if (!instance->snapshotParam) return false;
  SnapshotParam& param = *instance->snapshotParam;
  if (static_cast<int32_t>(param.inFlight.size()) >= instance->dataOutFrameQueueSize) {
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p] too much image[%d] to snapshot just ignore", logId_,
                    static_cast<int>(param.inFlight.size()));
    return false;
  }
  // Frames are judged by keyFrame, where packets use flag 19. A missing frame counts as not OK.
  const bool ok = frame && frame->keyFrame;
  std::shared_ptr<SnapshotTask> task = SeriesTask(param, MakeSnapshotPath(instance, ok), target);
  task->SetFrame(std::move(frame));
  if (vutil::threads::ThreadPool::Instance().Push(task) != 0) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] enqueue multi snapshot task failed, uri:%s", logId_,
                    task->status().path.c_str());
    return false;
  }
  // Entered only after the pool took the task, so a refused one cannot keep the series from
  // ending.
  param.inFlight[task->SeqNum()] = std::move(task);
  return true;
}

bool EngineSnapshot::MultiSnapshotDue(SnapshotParam& param) {
  param.seenCount += 1;
  // lastTakenIndex is takenCount plus the pictures seen since the last one taken. With
  // frameInterval 3 and both at 0, three calls see n as 0, 1 and 2, and the third is due as 2 - 0
  // + 1 equals 3. An interval of 1 makes each picture due.
  const int32_t n = param.lastTakenIndex;
  param.lastTakenIndex = n + 1;
  return n - param.takenCount + 1 == param.frameInterval;
}

void EngineSnapshot::MultiSnapshotCounted(SnapshotParam& param, bool submitted) {
  // After a taken image both numbers are level again and a new interval starts: in the example
  // above both become 1, and the third picture from there is due.
  if (submitted) {
    param.takenCount += 1;
    param.lastTakenIndex = param.takenCount;
  } else {
    // Takes back the step made by MultiSnapshotDue, so the next picture is due at once instead of
    // a whole interval later.
    param.lastTakenIndex -= 1;
  }
}

// Ends a complete series: only the frame-counting mode ends here, once
// nothing is in flight; the others end with their last image's result.
bool EngineSnapshot::EndIfComplete(MediaInstance* instance) {
  // The caller must have checked that a series is set. True means no more pictures are wanted,
  // also while the last images are still in flight. The series may be destroyed by then, so
  // callers return at once.
  SnapshotParam& param = *instance->snapshotParam;
  if (!param.IsComplete(vutil::steadyClockMs())) return false;
  if (param.mode == 2 && param.inFlight.empty()) EndMultiSnapshot(instance, 0);
  return true;
}

void EngineSnapshot::MultiSnapshotSourceFrame(MediaInstance* instance, int32_t programId, Frame* frame) {
  if (!instance->snapshotParam || frame == nullptr) return;
  SnapshotParam& param = *instance->snapshotParam;
  // Serves the counted modes whose images can be saved from what the source delivers. The timer
  // mode picks its own pictures, and MultiSnapshotRenderFrame covers the rest.
  if (param.mode == 0 || !param.CanSaveFromPacket()) return;
  if (EndIfComplete(instance)) return;
  param.sourceFormat = frame->format;
  if (!MultiSnapshotDue(param)) return;
  if (filteredOut(param, frame->keyFrame)) {
    // A picture left out by the folder mode starts a new interval without counting as taken,
    // unlike a failed submission, which is retried with the next picture.
    param.lastTakenIndex = param.takenCount;
    return;
  }
  const bool submitted = SubmitMultiSnapshotFrame(instance, copySnapshotFrame(frame), {instance->dataId, programId, 0});
  if (instance->snapshotParam) MultiSnapshotCounted(*instance->snapshotParam, submitted);
}

void EngineSnapshot::MultiSnapshotPacket(MediaInstance* instance, MediaProgram* program,
                                         const vutil::container::ESBufferFrame& packet) {
  if (!instance->snapshotParam) return;
  SnapshotParam& param = *instance->snapshotParam;
  const uint8_t* data = packet.block != nullptr ? packet.block->data : nullptr;
  // A negative length becomes zero, since the cast to size_t would turn it into a huge one. A
  // packet without data also has length zero.
  const size_t length = data != nullptr ? static_cast<size_t>(std::max(packet.block->length, 0)) : 0;
  // Noted for each packet while a series is set, including packets that are passed over below.
  param.packetSignatureOk = packetHasImageSignature(param.imageFormat, data, length);
  if (!param.CanSaveFromPacket()) return;
  // Mode 0 takes no image here: it keeps the packet for MultiSnapshotTimer to pick up. In the
  // other modes a complete series takes nothing more, and mode 2 ends here once nothing is in
  // flight.
  if (param.mode == 0 || param.IsComplete(vutil::steadyClockMs())) {
    if (param.mode == 2 && param.inFlight.empty()) {
      EndMultiSnapshot(instance, 0);
    } else if (param.mode == 0) {
      param.KeepLatestPacket(packet, program->videoPool);
    }
    return;
  }
  if (!MultiSnapshotDue(param)) return;
  // Bit 19 of a packet's flags: the source judged the picture OK.
  const bool ok = packet.Flag19();
  if (filteredOut(param, ok)) {
    // As for source frames, a left-out picture restarts the interval but is not counted.
    param.lastTakenIndex = param.takenCount;
    return;
  }
  const bool submitted =
      SubmitMultiSnapshotPacket(instance, packet, program->videoPool, {instance->dataId, program->programId, 0});
  if (instance->snapshotParam) MultiSnapshotCounted(*instance->snapshotParam, submitted);
}

void EngineSnapshot::MultiSnapshotRenderFrame(MediaInstance* instance, MediaProgram* program) {
  if (!instance->snapshotParam || program == nullptr) return;
  SnapshotParam& param = *instance->snapshotParam;
  // The opposite of the test in MultiSnapshotSourceFrame and MultiSnapshotPacket, so a series is
  // served either from the source or from the render side.
  if (param.mode == 0 || param.CanSaveFromPacket()) return;
  if (EndIfComplete(instance)) return;
  if (!MultiSnapshotDue(param)) return;
  FrameQueue* queue = program->renderVideoFrames.get();
  if (queue == nullptr) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] no valid frame queue, when multi snapshot image num mode", logId_);
    // MultiSnapshotDue has already moved the index on. Taking that back keeps the image due for
    // the next rendered frame, here and when no frame is kept below.
    param.lastTakenIndex -= 1;
    return;
  }
  std::shared_ptr<Frame> copy = keptFrameCopy(queue);
  if (!copy) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] no valid frame, when multi snapshot image num mode", logId_);
    param.lastTakenIndex -= 1;
    return;
  }
  // Tested before the copy is moved into the task, as keyFrame could not be read afterwards.
  if (filteredOut(param, copy->keyFrame)) {
    param.lastTakenIndex = param.takenCount;
    return;
  }
  const bool submitted = SubmitMultiSnapshotFrame(instance, std::move(copy),
                                                  {instance->dataId, program->programId, program->renderHandle});
  if (instance->snapshotParam) MultiSnapshotCounted(*instance->snapshotParam, submitted);
}

void EngineSnapshot::MultiSnapshotTimer() {
  for (auto& [dataId, instance] : instances_) {
    if (!instance->snapshotParam || instance->snapshotParam->mode != 0) continue;
    // Timed series look only at the program stored under -1 and skip an instance that has none.
    MediaProgram* program = instance->GetOrCreateProgram(-1, false);
    if (program == nullptr) continue;
    SnapshotParam& param = *instance->snapshotParam;
    const MediaID target{dataId, program->programId, program->renderHandle};
    const bool fromPacket = param.CanSaveFromPacket();
    // Compressed pictures are saved from the latest packet that MultiSnapshotPacket kept. Raw
    // video has no packet queue, so it takes the frame path below even when it can be saved from
    // the source.
    if (fromPacket && param.sourceCodec != kRawVideoCodec) {
      vutil::container::ESBufferFrame latest;
      // The same pts as last time means nothing new has arrived since the last tick, so a stalled
      // source does not yield the same image again.
      if (param.latestPacket && param.latestPacket->PeekFrontInfo(&latest) == 0 && latest.pts != param.lastPacketPts) {
        if (!filteredOut(param, latest.Flag19())) {
          SubmitMultiSnapshotPacket(instance.get(), *param.latestPacket->Front(), param.latestPool, target);
        }
        // Remembered for filtered and refused pictures as well, so each picture is looked at once
        // and the next tick waits for a newer one.
        param.lastPacketPts = latest.pts;
      }
      continue;
    }
    // Raw pictures that can be saved as delivered come from the decoded side, others from the
    // render side.
    FrameQueue* queue = fromPacket ? program->videoFrames.get() : program->renderVideoFrames.get();
    if (queue == nullptr) {
      vutil::logPrint(vutil::kLogError, kTag, "[%p] Engine no valid frame queue, when multi snapshot timer mode",
                      logId_);
      continue;
    }
    std::shared_ptr<Frame> copy = keptFrameCopy(queue);
    // This path shares lastPacketPts with the packet path, here holding the time of the last frame
    // looked at.
    if (!copy || copy->Pts() == param.lastPacketPts) {
      vutil::logPrint(vutil::kLogError, kTag, "[%p] Engine no valid frame, when multi snapshot timer mode", logId_);
      continue;
    }
    // Read before the copy is moved into the task, because it is needed again afterwards.
    const int64_t pts = copy->Pts();
    if (!filteredOut(param, copy->keyFrame)) SubmitMultiSnapshotFrame(instance.get(), std::move(copy), target);
    param.lastPacketPts = pts;
  }
}

void EngineSnapshot::EndTimedSnapshots() {
  // With nothing in flight no completion will follow to end a timed series, so it is ended here
  // with code 0.
  for (auto& [dataId, instance] : instances_) {
    // One still in flight ends the series with its own completion.
    if (instance->snapshotParam && instance->snapshotParam->mode == 0 && instance->snapshotParam->inFlight.empty()) {
      EndMultiSnapshot(instance.get(), 0);
    }
  }
}

}  // namespace vmedia::player
