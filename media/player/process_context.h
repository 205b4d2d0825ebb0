// ProcessContext: the processing stage that may sit between a program's
// decoder and its render (or its encoder): a video chain and an audio chain
// of processors, each run by its own avprocess::Manager over frame queues.
//
// A chain is made when its first processor arrives and starts once it has
// all its input queues, an output queue and a processor; processors that
// come earlier wait in order (one per type). Audio chains run synchronously
// inside Step on the engine's thread; video chains run as a pool task whose
// reports come back as messages that Step runs, so the listener is only ever
// called on the engine's thread.
//
// Threads: the engine calls everything on its stepping thread. Ownership:
// the engine holds contexts shared; the listener (the engine) is not owned
// and may be null; the pool must outlive the context.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/semaphore.h"
#include "foundation/thread_pool.h"
#include "media/audio/manager.h"
#include "media/audio/processor.h"
#include "media/frame/frame_queue.h"

namespace vmedia::player {

// What a caller sends to a processor of a running audio chain: which
// processor, the value and, for noise suppression, which setting.
struct AudioProcessorConfig {
  int32_t processorType = -1;
  int32_t value = 0;
  int32_t selector = 0;
  int32_t reserved = 0;
};
static_assert(sizeof(AudioProcessorConfig) == 16, "handed on unchanged by the engine's message");

class ProcessContext : public avprocess::Manager::StatusListener {
 public:
  class StatusListener {
   public:
    virtual ~StatusListener() = default;
    // Both chains finished after end of input (reason: the last chain
    // status), or a chain reported outside end of input (reason below 0 or
    // not, the processing of the program is over).
    virtual void OnProcessFinished(int32_t /*dataId*/, int32_t /*programId*/, int32_t /*reason*/) {}
    // One chain finished after end of input; isAudio is its chain type.
    virtual void OnProcessStreamEnd(int32_t /*dataId*/, int32_t /*programId*/, int32_t /*isAudio*/) {}
    // Both chains finished a flush that did not complete at once.
    virtual void OnProcessFlushed(int32_t /*dataId*/, int32_t /*programId*/) {}
  };

  static constexpr int32_t kVideo = avprocess::Manager::kVideo;
  static constexpr int32_t kAudio = avprocess::Manager::kAudio;
  // Output queue sizes the render side is built for. The audio processors
  // put out 10 ms blocks and the audio output takes 100 ms at a pull, so a
  // queue of 10 blocks runs dry at every pull and the render fills mute.
  // 15 blocks cover a pull with room to spare; each block more adds to the
  // live lead, which the live buffer control cuts (dropping audio) once it
  // passes a second. The bytes fit 48 kHz stereo blocks of 1920 bytes.
  static constexpr int32_t kAudioOutputFrames = 15;
  static constexpr int32_t kAudioOutputBytes = kAudioOutputFrames * 1920;
  static constexpr int32_t kVideoOutputFrames = 5;

  // mode 1: several inputs mixed into one video output. pool: where video
  // chains run; null takes the process-wide pool.
  explicit ProcessContext(StatusListener* listener, int32_t mode = 0, vutil::threads::ThreadPool* pool = nullptr);
  ~ProcessContext() override;
  ProcessContext(const ProcessContext&) = delete;
  ProcessContext& operator=(const ProcessContext&) = delete;

  int32_t Mode() const { return mode_; }
  virtual void SetIds(int32_t dataId, int32_t programId) {
    dataId_ = dataId;
    programId_ = programId;
  }
  int32_t DataId() const { return dataId_; }
  int32_t ProgramId() const { return programId_; }
  // The engine thread's wake-up; video chains post it with every report.
  virtual void SetWakeSemaphore(std::shared_ptr<vutil::threads::Semaphore> semaphore);

  // 0, or -1 for an empty pointer. Type 7 is neither added nor kept.
  int32_t AddProcessor(std::shared_ptr<avprocess::Processor> processor);
  void RemoveProcessor(int32_t processorType);
  // Applies a setting to a pending or running audio processor. Values the
  // processor has no meaning for are refused and logged.
  void ConfigureProcessor(const AudioProcessorConfig& config);
  void SetAudioSampleRate(int32_t rate);
  int32_t AudioSampleRate() const { return audioSampleRate_; }
  // The tap of a chain's produced frames; an empty function removes it.
  void SetFrameCallback(int32_t chainType, avprocess::FrameCallback callback);
  bool HasFrameCallback(int32_t chainType) const;
  // 0, or -1 (the queue is not taken) when the chain has all its inputs.
  int32_t AddInputQueue(int32_t chainType, std::shared_ptr<FrameQueue> queue);
  void SetInputQueues(int32_t chainType, const std::vector<std::shared_ptr<FrameQueue>>& queues);
  // How many inputs a chain waits for; the engine writes the video count.
  void SetInputCount(int32_t chainType, size_t count);
  bool NeedsInput(int32_t chainType) const;
  // The count SetInputCount gave (1 unless told); 0 before the chain exists.
  size_t InputCount(int32_t chainType) const;
  const std::vector<std::shared_ptr<FrameQueue>>& InputQueues(int32_t chainType) const;
  std::shared_ptr<FrameQueue> GetOutputQueue(int32_t chainType, bool create);
  void StartPending(int32_t chainType);
  // An extra input for the first processor of a running chain: 0, or -1
  // when the chain has no manager or already took that queue this way (a
  // drain asks again at every retry, and a processor reading one queue
  // twice would take each frame twice).
  virtual int32_t AddChainInput(int32_t chainType, std::shared_ptr<FrameQueue> queue);
  bool IsRunning(int32_t chainType) const;
  // Wakes an asynchronous chain's task: a frame it may wait for has moved.
  void Wake(int32_t chainType);
  // Set by the engine when the program has no audio queue: end of input
  // then counts the audio side as finished at once.
  void SetNoAudio(bool noAudio) { noAudio_ = noAudio; }
  int32_t LastError() const { return lastError_; }
  size_t PendingCount(int32_t chainType) const;
  // Whether any audio processor is pending or in the chain.
  bool HasAudioProcessors() const;
  std::shared_ptr<avprocess::Manager> ManagerOf(int32_t chainType) const;

  virtual int32_t Step();
  // No more input: 0 when both chains are done, -2 when they finish later
  // and report OnProcessStreamEnd / OnProcessFinished.
  virtual int32_t SetInputEnd();
  // Drops what the chains hold: 0 done, -2 when OnProcessFlushed follows.
  virtual int32_t Flush();
  // Stops the chains now; markStopped records that they will not restart.
  virtual void Stop(bool markStopped);
  virtual bool VideoChainRunning() const { return IsRunning(kVideo); }
  virtual bool AudioChainRunning() const { return IsRunning(kAudio); }
  virtual void Signal() { Wake(kVideo); }

  // avprocess::Manager::StatusListener
  void OnStatus(int32_t chainType, int32_t status) override;
  void OnFlushed(int32_t chainType) override;
  void OnProgress(int32_t /*chainType*/, int32_t /*hint*/) override {}

  // A chain side has finished the pending flush or end of input; the engine
  // folds them into the instance's process flag and resets them with the
  // instance's stage flags.
  bool videoFinished = false;
  bool audioFinished = false;

 protected:
  StatusListener* listener_;
  int32_t mode_;
  int32_t dataId_ = -1;
  int32_t programId_ = -2;
  std::shared_ptr<vutil::threads::Semaphore> wake_;

 private:
  struct Chain {
    std::shared_ptr<avprocess::Manager> manager;
    std::vector<std::shared_ptr<FrameQueue>> inputs;
    std::shared_ptr<FrameQueue> output;
    avprocess::FrameCallback callback;
    std::vector<std::shared_ptr<avprocess::Processor>> pending;
    std::vector<std::shared_ptr<FrameQueue>> extraInputs;
    size_t inputCount = 1;
    bool async = false;
  };

  Chain* ChainOf(int32_t chainType);
  const Chain* ChainOf(int32_t chainType) const;
  void AddToChain(Chain& chain, int32_t chainType, std::shared_ptr<avprocess::Processor> processor);
  void HandQueues(Chain& chain, int32_t chainType);
  void AddPendingToManager(Chain& chain);
  void ApplySampleRate(avprocess::Processor& processor) const;
  bool& DoneOf(int32_t chainType) { return chainType == kAudio ? audioFinished : videoFinished; }

  vutil::threads::ThreadPool* pool_;
  Chain audio_;
  Chain video_;
  bool flushing_ = false;
  bool ending_ = false;
  bool noAudio_ = false;
  int32_t lastError_ = 0;
  int32_t audioSampleRate_ = 0;
};

}  // namespace vmedia::player
