// ProcessContext: the processing stage that may sit between a program's
// decoder and its render (or its encoder): a video chain and an audio
// chain of processors over frame queues.
//
// This header holds the operations the engine drives during set-up, drain,
// flush and stop; the processors themselves are added by the audio
// processor operations. The base answers every operation as a context with
// no running chain would (done at once), so an engine without processing
// runs through it unchanged.
//
// Threads: the engine calls everything on its stepping thread; the context
// reports through StatusListener on that thread too (from its Step or from
// the engine's task-callback queue). Ownership: the engine holds contexts
// shared; the listener is the engine and is not owned.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/semaphore.h"
#include "media/frame/frame_queue.h"

namespace vmedia::player {

class ProcessContext {
 public:
  class StatusListener {
   public:
    virtual ~StatusListener() = default;
    // reason below 0: the chain failed.
    virtual void OnProcessFinished(int32_t /*dataId*/, int32_t /*programId*/, int32_t /*reason*/) {}
    virtual void OnProcessStreamEnd(int32_t /*dataId*/, int32_t /*programId*/, int32_t /*isAudio*/) {}
    virtual void OnProcessFlushed(int32_t /*dataId*/, int32_t /*programId*/) {}
  };

  // mode 1: several inputs mixed into one video output.
  explicit ProcessContext(StatusListener* listener, int32_t mode = 0) : listener_(listener), mode_(mode) {}
  virtual ~ProcessContext() = default;
  ProcessContext(const ProcessContext&) = delete;
  ProcessContext& operator=(const ProcessContext&) = delete;

  int32_t Mode() const { return mode_; }
  virtual void SetIds(int32_t dataId, int32_t programId) {
    dataId_ = dataId;
    programId_ = programId;
  }
  virtual void SetWakeSemaphore(std::shared_ptr<vutil::threads::Semaphore> semaphore) { wake_ = std::move(semaphore); }

  virtual int32_t Step() { return 0; }
  // No more input: 0 when the chains are done, -2 when they finish later
  // and report OnProcessFinished.
  virtual int32_t SetInputEnd() { return 0; }
  // Drops what the chains hold; -2 when OnProcessFlushed follows.
  virtual int32_t Flush() { return 0; }
  // Stops the chains now; markStopped records that they will not restart.
  virtual void Stop(bool /*markStopped*/) {}
  virtual bool VideoChainRunning() const { return false; }
  virtual bool AudioChainRunning() const { return false; }
  // Wakes the video chain: a frame it may wait for has moved.
  virtual void Signal() {}

  // What the engine folds into the instance's process flag; reset with the
  // instance's stage flags.
  bool videoFinished = false;
  bool audioFinished = false;

 protected:
  StatusListener* listener_;
  int32_t mode_;
  int32_t dataId_ = -1;
  int32_t programId_ = -1;
  std::shared_ptr<vutil::threads::Semaphore> wake_;
};

}  // namespace vmedia::player
