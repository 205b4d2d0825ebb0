/*
 * Keeps a chain of processors sorted by type, joined by link queues, and runs it until no
 * processor can go on. Without async, calls act on the manager's own chain_ and Process runs it on
 * the caller's thread. With async, the Task has a chain of its own, guarded by mutex_: most
 * changes wait in pending lists until the next Run on the pool applies them. Results travel back
 * as messages, and Process calls the listener from them on the caller's thread.
 */
#include "media/audio/manager.h"

#include <algorithm>

#include "foundation/log.h"
#include "media/audio/audio_hs.h"
#include "media/audio/audio_ns.h"
#include "media/audio/audio_processor.h"

namespace vmedia::avprocess {

namespace {

constexpr const char* kTag = "Manager";
constexpr int32_t kLinkQueueFrames = 100;
constexpr int32_t kLinkQueueBytes = 20480;
constexpr int32_t kMessageCapacity = 32;

QueuePtr makeLinkQueue(int32_t type) {
  auto queue = std::make_shared<FrameQueue>(kLinkQueueFrames);
  if (type == Manager::kAudio) queue->ReserveSharedBuffer(kLinkQueueBytes);
  return queue;
}

// Null for a processor that is not an audio one.
AudioProcessor* asAudio(const std::shared_ptr<Processor>& p) { return dynamic_cast<AudioProcessor*>(p.get()); }

// Hands over one null queue instead of an empty list, as InsertProcessor does for a chain without
// inputs.
void detach(Processor& p) {
  p.SetInputQueues({QueuePtr()});
  p.SetOutputQueue(QueuePtr());
}

}  // namespace

// ---- chain operations ----

int32_t Manager::InsertProcessor(Chain& chain, std::shared_ptr<Processor> p) {
  // The order of types is the order of processing, and each type can occur once. Adding type 3 to
  // a chain of 1 and 4 stops at 4: the new one takes over the queues 4 read from, and a new link
  // queue joins it to 4.
  if (!p) return -1;
  const int32_t t = p->GetType();
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] add processor:%d", static_cast<void*>(&chain), t);
  if (chain.processors.empty()) {
    p->SetInputQueues(chain.inputs.empty() ? std::vector<QueuePtr>{QueuePtr()} : chain.inputs);
    p->SetOutputQueue(chain.output);
    chain.processors.push_back(std::move(p));
    return 0;
  }
  for (auto it = chain.processors.begin(); it != chain.processors.end(); ++it) {
    const int32_t qt = (*it)->GetType();
    if (qt == t) {
      vutil::logPrint(vutil::kLogWarning, kTag, "[%p] already add processor:%d", static_cast<void*>(&chain), t);
      return -1;
    }
    if (qt > t) {
      Processor& q = **it;
      // Must come before q is pointed at the link, since q's present queues are what p takes over.
      p->SetInputQueues(q.InputQueues().empty() ? std::vector<QueuePtr>{QueuePtr()} : q.InputQueues());
      QueuePtr link = makeLinkQueue(chain.type);
      p->SetOutputQueue(link);
      q.SetInputQueues({link});
      if (AudioProcessor* audio = dynamic_cast<AudioProcessor*>(&q); audio != nullptr && chain.type == kAudio) {
        // The old position counted into a frame of the queue q has just given up.
        audio->SetPosition(0);
      }
      chain.processors.insert(it, std::move(p));
      return 0;
    }
  }
  // The largest type goes last: the former last processor now writes into a link, and the new one
  // takes the chain's output.
  QueuePtr link = makeLinkQueue(chain.type);
  chain.processors.back()->SetOutputQueue(link);
  p->SetInputQueues({link});
  p->SetOutputQueue(chain.output);
  chain.processors.push_back(std::move(p));
  return 0;
}

// Removes one audio processor without losing the audio queued around it. With a neighbour that is
// not an audio processor, or without an input queue to empty, it returns and the chain stays as it
// was.
void Manager::UnlinkProcessor(Chain& chain, int32_t type) {
  auto it = std::find_if(chain.processors.begin(), chain.processors.end(), [type](const auto& p) {
    return dynamic_cast<AudioProcessor*>(p.get()) != nullptr && p->GetType() == type;
  });
  if (it == chain.processors.end()) return;
  AudioProcessor* removed = asAudio(*it);
  const bool first = it == chain.processors.begin();
  const bool last = std::next(it) == chain.processors.end();
  if (first && last) {
    detach(*removed);
    chain.processors.erase(it);
    return;
  }
  if (first) {
    AudioProcessor* next = asAudio(*std::next(it));
    if (next == nullptr || next->InputQueues().empty()) return;
    int32_t position = next->Position();
    // What the removed processor has already produced goes past next straight to its output,
    // because next is about to read the chain's inputs instead of this link.
    moveQueuedAudio(next->InputQueues()[0].get(), &position, next->OutputQueue().get());
    detach(*removed);
    next->SetInputQueues(chain.inputs.empty() ? std::vector<QueuePtr>{QueuePtr()} : chain.inputs);
    next->SetPosition(removed->Position());
    chain.processors.erase(it);
    return;
  }
  Processor* previous = std::prev(it)->get();
  if (dynamic_cast<AudioProcessor*>(previous) == nullptr || removed->InputQueues().empty()) return;
  int32_t position = removed->Position();
  if (last) {
    // Audio the removed processor had not yet taken goes on unprocessed, ahead of anything
    // previous will write there later.
    moveQueuedAudio(removed->InputQueues()[0].get(), &position, chain.output.get());
    detach(*removed);
    previous->SetOutputQueue(chain.output);
  } else {
    QueuePtr out = removed->OutputQueue();
    moveQueuedAudio(removed->InputQueues()[0].get(), &position, out.get());
    previous->SetOutputQueue(out);
    detach(*removed);
  }
  // Erased last, since the chain may hold the only reference to the object removed points to.
  chain.processors.erase(it);
}

void Manager::UpdateProcessorLinks(Chain& chain) {
  bool hasAec = false;
  std::shared_ptr<Processor> hs;
  // Both facts must be known before any processor is told, as the ones concerned may stand
  // anywhere in the chain. An hs that stays null also replaces a suppressor removed earlier, so
  // this has to run after each change of the chain.
  for (const auto& p : chain.processors) {
    if (p->GetType() == kTypeAudioAEC) hasAec = true;
    if (p->GetType() == kTypeAudioHS) hs = p;
  }
  for (const auto& p : chain.processors) {
    if (auto* ns = dynamic_cast<AudioNS*>(p.get())) {
      ns->SetAecPresent(hasAec);
      ns->SetHowlingSuppressor(hs);
    } else if (auto* h = dynamic_cast<AudioHS*>(p.get())) {
      h->SetAecPresent(hasAec);
    }
  }
}

// Only the last processor gets the chain's callback and the others an empty one, so it has to be
// repeated whenever the last one may have changed.
void Manager::PropagateCallback(Chain& chain) {
  for (auto it = chain.processors.begin(); it != chain.processors.end(); ++it) {
    (*it)->SetFrameCallback(std::next(it) == chain.processors.end() ? chain.callback : FrameCallback());
  }
}

int32_t Manager::MaxOutputHint(const Chain& chain) {
  // Stays 0 for an empty chain, and negative hints do not count.
  int32_t hint = 0;
  for (const auto& p : chain.processors) hint = std::max(hint, p->GetOutputHint());
  return hint;
}

int32_t Manager::RunChain(Chain& chain) {
  if (chain.processors.empty()) return kProcessNeedMore;
  int32_t result = kProcessNeedMore;
  bool previousRemoved = false;
  // Each processor runs until it can do no more, then the next one works on what it left in the
  // link. The stop flag is read between steps, so a stop waits for one Process call at most.
  for (auto it = chain.processors.begin(); it != chain.processors.end() && !chain.stopRequested.load();) {
    Processor& p = **it;
    // Passes the end down the chain: once the first processor has finished and been erased, the
    // second is told before it runs. A chain of three can thus drain and empty itself in one call.
    if (previousRemoved) p.SetInputEnd();
    previousRemoved = false;
    bool finished = false;
    while (!chain.stopRequested.load()) {
      const int32_t r = p.Process();
      if (r == kProcessDone) continue;
      if (r == kProcessProgress) {
        result = kProcessProgress;
        continue;
      }
      if (r == kProcessRateChanged) {
        // The processor has to take up the new rate before its next step; it is then run again at
        // once.
        p.Reinit();
        continue;
      }
      // Other positive codes count as work done.
      if (r > 0 && r != kProcessFinished) continue;
      if (r == kProcessNeedMore) {
        // Only a processor told of the end has finished by waiting: one
        // further down may still be fed by a neighbour that has work left.
        if (chain.inputEnded.load() && p.State() == kStateInputEnded && p.IsEndStatus(kProcessNeedMore)) {
          finished = true;
          result = kProcessFinished;
        } else {
          result = kProcessNeedMore;
        }
        break;
      }
      if (r == kProcessFinished) {
        finished = true;
        result = kProcessFinished;
        break;
      }
      // A failure.
      if (chain.inputEnded.load() && p.IsEndStatus(r)) {
        finished = true;
        break;
      }
      // Leaves at once, so processors further down do not run in this pass.
      return kProcessFailed;
    }
    if (finished) {
      // Logged before the erase, which may destroy the processor p refers to.
      vutil::logPrint(vutil::kLogDebug, kTag, "[%p] processor finshed:%d", static_cast<void*>(&chain), p.GetType());
      it = chain.processors.erase(it);
      previousRemoved = true;
      PropagateCallback(chain);
    } else {
      ++it;
    }
  }
  return result;
}

// ---- manager ----

Manager::Manager(int32_t type, StatusListener* listener, bool async, vutil::threads::ThreadPool* pool)
    : async_(async), listener_(listener) {
  chain_.type = type;
  if (async_) {
    messages_ = std::make_shared<MessageQueue>(kMessageCapacity, true);
    CreateTask(pool);
  }
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] new manager with type:%d, context:%p", static_cast<void*>(this), type,
                  static_cast<void*>(&chain_));
}

Manager::~Manager() {
  // The pool can still hold the task after the manager is gone, so it is told to stop instead of
  // being waited for.
  if (task_) {
    task_->StopRequested().store(true);
    task_->Cancel();
  }
}

void Manager::CreateTask(vutil::threads::ThreadPool* pool) {
  task_ = std::make_shared<Task>(chain_.type, pool);
  // The task must not keep the queue alive: once the manager is destroyed the lock fails and late
  // results are dropped. The self pointer is only printed, never followed.
  std::weak_ptr<MessageQueue> weak = messages_;
  const int32_t type = chain_.type;
  StatusListener* listener = listener_;
  Manager* self = this;
  auto post = [weak, self](std::function<void()> call, const char* failure) {
    auto queue = weak.lock();
    if (!queue) return;
    auto message = vutil::container::makeCallbackMessage();
    message->callback = [call = std::move(call)](const std::shared_ptr<vutil::container::Message>&) { call(); };
    // A full queue loses the message; the task does not wait for the caller to make room.
    if (!queue->Push(message)) vutil::logPrint(vutil::kLogError, kTag, failure, static_cast<void*>(self));
  };
  task_->onProgress_ = [post, listener, type](int32_t hint) {
    post(
        [listener, type, hint] {
          if (listener != nullptr) listener->OnProgress(type, hint);
        },
        "%p enqueue task update progress failed");
  };
  task_->onFlushed_ = [post, listener, type] {
    post(
        [listener, type] {
          if (listener != nullptr) listener->OnFlushed(type);
        },
        "%p enqueue task flushed failed");
  };
  task_->onStopped_ = [post, listener, type](int32_t error) {
    post(
        [listener, type, error] {
          if (listener != nullptr) listener->OnStatus(type, error);
        },
        "%p enqueue task stopped failed");
  };
}

int32_t Manager::AddProcessor(std::shared_ptr<Processor> processor) {
  if (!processor) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] empty processor", static_cast<void*>(this));
    return -1;
  }
  // State 1 means queues are set, 2 that the input has ended and the chain is draining, and 3 that
  // it is finished, failed or stopped. Only the path without async sets 2.
  if (state_ == 2) {
    vutil::logPrint(vutil::kLogWarning, kTag, "[%p] process is to stop not support add new prossor now",
                    static_cast<void*>(this));
    return -1;
  }
  if (async_) {
    {
      vutil::MutexLock hold(task_->mutex_);
      task_->pending_ = true;
      task_->pendingAdds_.push_back(std::move(processor));
    }
    task_->Schedule();
    // Means accepted, not inserted: a duplicate type is found only when the task applies the list,
    // and then shows up just in the log.
    return 0;
  }
  const int32_t result = InsertProcessor(chain_, std::move(processor));
  UpdateProcessorLinks(chain_);
  PropagateCallback(chain_);
  return result;
}

void Manager::RemoveProcessor(int32_t type) {
  if (chain_.type == kVideo) {
    vutil::logPrint(vutil::kLogWarning, kTag, "[%p] video process not support remove processor now",
                    static_cast<void*>(this));
    return;
  }
  if (async_) {
    {
      vutil::MutexLock hold(task_->mutex_);
      task_->pending_ = true;
      task_->pendingRemovals_.push_back(type);
    }
    task_->Schedule();
    return;
  }
  UnlinkProcessor(chain_, type);
  UpdateProcessorLinks(chain_);
  PropagateCallback(chain_);
}

std::shared_ptr<Processor> Manager::GetProcessor(int32_t type) {
  auto find = [type](const Chain& chain) -> std::shared_ptr<Processor> {
    for (const auto& p : chain.processors) {
      if (p->GetType() == type) return p;
    }
    return nullptr;
  };
  if (async_) {
    // Waits for a run in progress, and does not find processors still in the pending list.
    vutil::MutexLock hold(task_->mutex_);
    return find(task_->chain_);
  }
  return find(chain_);
}

void Manager::SetQueues(const std::vector<QueuePtr>& inputs, QueuePtr output) {
  // Processors added later pick up these queues from the chain as they are inserted, so this may
  // be called before or after AddProcessor.
  auto apply = [&](Chain& chain) {
    chain.inputs = inputs;
    chain.output = output;
    if (!chain.processors.empty()) {
      chain.processors.front()->SetInputQueues(inputs);
      chain.processors.back()->SetOutputQueue(output);
    }
  };
  if (async_) {
    vutil::MutexLock hold(task_->mutex_);
    apply(task_->chain_);
  } else {
    apply(chain_);
  }
  // Opens Process, which does nothing in states other than 1 and 2.
  state_ = 1;
}

void Manager::AddInputQueue(QueuePtr queue) {
  if (async_) {
    {
      vutil::MutexLock hold(task_->mutex_);
      task_->pending_ = true;
      task_->pendingInputs_.push_back(std::move(queue));
    }
    task_->Schedule();
    return;
  }
  // The queue goes to the first processor and not into chain_.inputs; with an empty chain it is
  // dropped.
  if (!chain_.processors.empty()) chain_.processors.front()->AddInputQueue(std::move(queue));
}

void Manager::SetCallback(FrameCallback callback) {
  if (async_) {
    vutil::MutexLock hold(task_->mutex_);
    // Nothing is scheduled here; the next run hands the callback to the last processor.
    task_->pending_ = true;
    task_->chain_.callback = std::move(callback);
    return;
  }
  chain_.callback = std::move(callback);
  PropagateCallback(chain_);
}

void Manager::SetSignal(std::shared_ptr<vutil::threads::Semaphore> signal) {
  signal_ = std::move(signal);
  if (messages_) messages_->SetDataSignal(signal_);
}

// Takes back an input end that was announced before. With async the processors are flushed in a
// later run, and OnFlushed tells when.
int32_t Manager::Flush() {
  if (async_) {
    task_->flushRequested_.store(true);
    task_->InputEnded().store(false);
    task_->Schedule();
    return kProcessNeedMore;
  }
  for (const auto& p : chain_.processors) p->Flush();
  chain_.inputEnded.store(false);
  return 0;
}

int32_t Manager::SetInputEnd() {
  if (async_) {
    task_->InputEnded().store(true);
    task_->Schedule();
    return kProcessNeedMore;
  }
  // With nothing to drain the end is immediate, and the caller learns it from the return value,
  // not through the listener.
  if (chain_.processors.empty()) {
    state_ = 3;
    return kProcessFinished;
  }
  state_ = 2;
  chain_.inputEnded.store(true);
  chain_.processors.front()->SetInputEnd();
  return kProcessNeedMore;
}

int32_t Manager::Stop() {
  state_ = 3;
  chain_.stopRequested.store(true);
  if (task_) {
    task_->StopRequested().store(true);
    task_->Cancel();
  }
  return 0;
}

int32_t Manager::Process() {
  if (state_ != 1 && state_ != 2) return kProcessNeedMore;
  if (async_) {
    std::shared_ptr<vutil::container::CallbackMessage> message;
    // Runs the listener calls the task has posted, on this thread and in the order they were
    // queued.
    while (messages_->TryPopFront(&message)) {
      if (message && message->callback) {
        message->callback(message);
      } else {
        vutil::logPrint(vutil::kLogError, kTag, "[%p] Unknown call spMsg, seq:%d", static_cast<void*>(this),
                        message ? static_cast<int>(message->seqNum) : -1);
      }
    }
    task_->RetryRefused();
    return 0;
  }
  if (chain_.output && !chain_.inputs.empty()) {
    const int32_t r = RunChain(chain_);
    if (r == kProcessFailed) {
      if (listener_ != nullptr) listener_->OnStatus(chain_.type, kChainFailed);
      state_ = 3;
      return kProcessFailed;
    }
    if (r == kProcessProgress && listener_ != nullptr) listener_->OnProgress(chain_.type, MaxOutputHint(chain_));
    // The chain is finished only when each processor has drained and been erased.
    if (state_ == 2 && chain_.processors.empty()) {
      if (listener_ != nullptr) listener_->OnStatus(chain_.type, kChainFinished);
      state_ = 3;
      return kProcessFinished;
    }
    return 0;
  }
  // Without queues there is nothing to drain, so an announced end is reported right away.
  if (state_ == 2) {
    if (listener_ != nullptr) listener_->OnStatus(chain_.type, kChainFinished);
    state_ = 3;
    return kProcessFinished;
  }
  return kProcessNeedMore;
}

// ---- task ----

Manager::Task::Task(int32_t type, vutil::threads::ThreadPool* pool) : pool_(pool) {
  chain_.type = type;
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] task setup with context:%p", static_cast<void*>(this),
                  static_cast<void*>(&chain_));
}

Manager::Task::~Task() = default;

// scheduled_ allows one place in the pool at a time. A call during a run only sets again_, because
// the exchange fails, and Finished then queues the task once more. Without a pool nothing ever
// runs.
void Manager::Task::Schedule() {
  if (IsCancelled() || pool_ == nullptr) return;
  // Marked before the check: a run that ends meanwhile sees the mark in
  // Finished and goes again, so input that arrives as a run ends is not
  // left waiting for the next call.
  again_.store(true);
  bool expected = false;
  if (!scheduled_.compare_exchange_strong(expected, true)) return;
  if (pool_->Push(shared_from_this()) != 0) {
    // The pool is full or stopping: the task is not left marked as queued,
    // and the owner's next Process tries again.
    scheduled_.store(false);
    refused_.store(true);
  }
}

void Manager::Task::RetryRefused() {
  // Clearing the mark first gives one retry per refusal; Schedule sets it again if the pool still
  // has no room.
  if (refused_.exchange(false)) Schedule();
}

void Manager::Task::Finished() {
  // Has to be cleared before Schedule, whose exchange would otherwise fail and lose the new run.
  scheduled_.store(false);
  if (IsCancelled()) return;
  // A run that asked for more but could not get back into the pool.
  if (flushRequested_.load() || InputEnded().load()) refused_.store(true);
  if (again_.load()) Schedule();
}

// Needs mutex_ held, as Run does. Adds are applied before removals whatever the order of the
// calls, so an add and a removal of one type between two runs leave that type out.
void Manager::Task::ApplyPending() {
  if (!pending_) return;
  bool changed = false;
  // The insertion stands left of the ||, so it is carried out even when changed is already true.
  for (auto& p : pendingAdds_) changed = Manager::InsertProcessor(chain_, std::move(p)) == 0 || changed;
  for (int32_t type : pendingRemovals_) {
    Manager::UnlinkProcessor(chain_, type);
    changed = true;
  }
  for (auto& q : pendingInputs_) {
    if (chain_.processors.empty()) break;
    chain_.processors.front()->AddInputQueue(q);
  }
  pendingAdds_.clear();
  pendingRemovals_.clear();
  pendingInputs_.clear();
  if (changed) Manager::UpdateProcessorLinks(chain_);
  Manager::PropagateCallback(chain_);
  pending_ = false;
}

int Manager::Task::Run() {
  // Whatever was scheduled up to here, this run sees.
  again_.store(false);
  // Held for the whole run, so callers that take this lock wait for its end. The callbacks below
  // only queue messages: calling the listener from here could lead back to the same lock.
  vutil::MutexLock hold(mutex_);
  // A failure is final: later runs return before touching the chain.
  if (failed_) return 0;
  ApplyPending();
  if (chain_.output && !chain_.inputs.empty()) {
    if (flushRequested_.load()) {
      for (const auto& p : chain_.processors) p->Flush();
      if (onFlushed_) onFlushed_();
      flushRequested_.store(false);
    }
    // The end reaches the first processor; RunChain hands it on to each
    // next one as its neighbour finishes, so none ends while frames for it
    // are still on their way.
    if (chain_.inputEnded.load() && !chain_.processors.empty()) chain_.processors.front()->SetInputEnd();
    const int32_t r = Manager::RunChain(chain_);
    if (r == kProcessFailed) {
      failed_ = true;
      if (onStopped_) onStopped_(kChainFailed);
      return 0;
    }
    if (r == kProcessProgress && onProgress_) onProgress_(Manager::MaxOutputHint(chain_));
    if (chain_.inputEnded.load() && chain_.processors.empty()) {
      if (onStopped_) onStopped_(kChainFinished);
      // Cleared once reported, so the finish is told a single time and the run does not ask for
      // another.
      chain_.inputEnded.store(false);
    }
    // Returning 1 asks for another run, as long as a flush or an unfinished end is outstanding.
    return flushRequested_.load() || chain_.inputEnded.load() ? 1 : 0;
  }
  if (chain_.inputEnded.load() && onStopped_) onStopped_(kChainFinished);
  return 0;
}

}  // namespace vmedia::avprocess
