// Manager: one ordered chain of processors (processor.h) and how it runs.
//
// The chain is kept in ascending ProcessorType, one processor per type, with
// a 100-frame queue of the manager's own between neighbours (for audio, over
// one 20480-byte shared ring). The first processor reads the chain's input
// queues, the last writes its output queue; only the last one gets the
// chain's frame callback. Finished processors are dropped.
//
// Modes, fixed at construction:
// - synchronous: the chain runs inside Process, on the owner's thread;
// - asynchronous: the chain runs as a Task on the thread pool given at
//   construction; the owner's calls queue changes for the task (or, for
//   SetQueues and GetProcessor, take the task's mutex), and the task's
//   reports come back as messages that the owner's thread runs inside
//   Process, so the listener is only ever called on the owner's thread.
//
// Threads: every public operation is called on the owner's thread. The pool
// must outlive the manager; the owner calls Stop before releasing it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <vector>

#include "foundation/link_queue.h"
#include "foundation/message.h"
#include "foundation/mutex.h"
#include "foundation/semaphore.h"
#include "foundation/thread_annotations.h"
#include "foundation/thread_pool.h"
#include "foundation/thread_pool_task.h"
#include "media/audio/processor.h"

namespace vmedia::avprocess {

class Manager {
 public:
  // What a chain ended with, as OnStatus reports it.
  enum Error : int32_t { kChainFailed = -1, kChainFinished = 2 };

  // The chain types.
  static constexpr int32_t kVideo = 0;
  static constexpr int32_t kAudio = 1;

  class StatusListener {
   public:
    virtual ~StatusListener() = default;
    // code kChainFinished: finished after the end of input; kChainFailed: a
    // processor failed.
    virtual void OnStatus(int32_t type, int32_t code) = 0;
    // Asynchronous mode: a requested flush has been carried out.
    virtual void OnFlushed(int32_t type) = 0;
    // A run returned kProcessProgress; hint is the chain's largest output hint.
    virtual void OnProgress(int32_t type, int32_t hint) = 0;
  };

  struct Chain {
    int32_t type = 0;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> inputEnded{false};
    std::vector<QueuePtr> inputs;
    QueuePtr output;
    std::list<std::shared_ptr<Processor>> processors;
    FrameCallback callback;
  };

  class Task;

  // pool: used in asynchronous mode only (may be null otherwise).
  Manager(int32_t type, StatusListener* listener, bool async, vutil::threads::ThreadPool* pool);
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // -1 for an empty pointer, while finishing (state 2), or (synchronous) a
  // type already in the chain; else 0.
  int32_t AddProcessor(std::shared_ptr<Processor> processor);
  // Audio chains only; the queued audio of the leaving queue is moved on.
  void RemoveProcessor(int32_t type);
  std::shared_ptr<Processor> GetProcessor(int32_t type);
  void SetQueues(const std::vector<QueuePtr>& inputs, QueuePtr output);
  void AddInputQueue(QueuePtr queue);
  void SetCallback(FrameCallback callback);
  // The owner thread's signal; in asynchronous mode every posted report
  // posts it.
  void SetSignal(std::shared_ptr<vutil::threads::Semaphore> signal);
  // 0 (synchronous) or kProcessNeedMore (asynchronous: OnFlushed follows).
  int32_t Flush();
  // kProcessNeedMore, or kProcessFinished for an empty synchronous chain.
  int32_t SetInputEnd();
  int32_t Stop();
  bool IsRunning() const { return state_ != 0 && state_ != 3; }
  int32_t State() const { return state_; }
  // Synchronous: runs the chain. Asynchronous: runs the task's reports.
  int32_t Process();
  // Asynchronous mode: the task, which the owner schedules on new input.
  const std::shared_ptr<Task>& GetTask() const { return task_; }

  // The chain operations, shared by both modes (exposed for the task).
  static int32_t InsertProcessor(Chain& chain, std::shared_ptr<Processor> processor);
  static void UnlinkProcessor(Chain& chain, int32_t type);
  static void UpdateProcessorLinks(Chain& chain);
  static void PropagateCallback(Chain& chain);
  static int32_t MaxOutputHint(const Chain& chain);
  static int32_t RunChain(Chain& chain);

 private:
  using MessageQueue = vutil::container::LinkQueue<std::shared_ptr<vutil::container::CallbackMessage>>;

  void CreateTask(vutil::threads::ThreadPool* pool);

  int32_t state_ = 0;
  const bool async_;
  std::shared_ptr<vutil::threads::Semaphore> signal_;
  std::shared_ptr<Task> task_;
  Chain chain_;
  std::shared_ptr<MessageQueue> messages_;
  StatusListener* const listener_;
};

// The asynchronous chain: one pool thread at a time runs it (the task is
// never in the pool twice). Its mutex guards the pending changes and the
// chain itself for the whole of a run, so the owner's direct calls
// (SetQueues, GetProcessor) never meet a running step.
class Manager::Task : public vutil::threads::ThreadPoolTask, public std::enable_shared_from_this<Manager::Task> {
 public:
  Task(int32_t type, vutil::threads::ThreadPool* pool);
  ~Task() override;

  // Pushes the task unless it is already queued or running; a call while it
  // runs makes it run once more when it ends. A push the pool refuses
  // leaves it unscheduled and marked for RetryRefused.
  void Schedule();
  // Schedules again after a refused push (called from Manager::Process).
  void RetryRefused();

  int Run() override;
  void Finished() override;
  // Queued or running (tests wait on it to know a wake has been served).
  bool IsScheduledForTesting() const { return scheduled_.load(); }

 private:
  friend class Manager;
  void ApplyPending() ZEL_REQUIRES(mutex_);
  // The chain's flags are atomics, set by the owner without the mutex.
  std::atomic<bool>& InputEnded() ZEL_NO_THREAD_SAFETY_ANALYSIS { return chain_.inputEnded; }
  std::atomic<bool>& StopRequested() ZEL_NO_THREAD_SAFETY_ANALYSIS { return chain_.stopRequested; }

  vutil::Mutex mutex_;
  Chain chain_ ZEL_GUARDED_BY(mutex_);
  bool pending_ ZEL_GUARDED_BY(mutex_) = false;
  std::vector<std::shared_ptr<Processor>> pendingAdds_ ZEL_GUARDED_BY(mutex_);
  std::vector<int32_t> pendingRemovals_ ZEL_GUARDED_BY(mutex_);
  std::vector<QueuePtr> pendingInputs_ ZEL_GUARDED_BY(mutex_);
  // A failed chain is reported once and not run again, as the synchronous
  // one ends in state 3: every later wake would report the failure anew.
  bool failed_ ZEL_GUARDED_BY(mutex_) = false;
  // Set once before the task is first scheduled.
  std::function<void(int32_t)> onProgress_;
  std::function<void()> onFlushed_;
  std::function<void(int32_t)> onStopped_;
  std::atomic<bool> flushRequested_{false};
  std::atomic<bool> scheduled_{false};
  std::atomic<bool> refused_{false};
  // A Schedule came since the current run began.
  std::atomic<bool> again_{false};
  vutil::threads::ThreadPool* const pool_;
};

}  // namespace vmedia::avprocess
