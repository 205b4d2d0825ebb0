// Processor: one stage of a processing chain between the decode stage and a
// render or encoder. It takes decoded frames from its input queues, changes
// them and commits the results to its output queue. The chain manager
// (manager.h) owns an ordered list of processors, wires their queues and
// calls every operation here from the one thread that runs the chain, so a
// processor takes no lock; the queues carry their own.
//
// Processors are held by shared ownership. They never own the queues they
// are given beyond the references they keep.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "media/frame/frame.h"
#include "media/frame/frame_queue.h"

namespace vmedia::avprocess {

enum ProcessorType : int32_t {
  kTypeAudioAEC = 0,
  kTypeAudioNS = 1,
  kTypeAudioVAD = 2,
  kTypeAudioEQ = 3,
  kTypeAudioVC = 4,
  kTypeAudioAGC = 5,
  kTypeAudioHS = 6,
  kTypeVideoScale = 10,
  kTypeVideoPixelFormatConvert = 11,
};

// Results of Process, as the chain manager reads them.
inline constexpr int32_t kProcessDone = 0;         // produced (or nothing to do); call again
inline constexpr int32_t kProcessProgress = 1;     // produced, call again (reported as progress)
inline constexpr int32_t kProcessFinished = 2;     // the input has ended and nothing more comes
inline constexpr int32_t kProcessRateChanged = 3;  // call Reinit, then Process again
inline constexpr int32_t kProcessFailed = -1;
inline constexpr int32_t kProcessNeedMore = -2;  // more input or output room needed

// Processor states.
inline constexpr int32_t kStateCreated = 0;
inline constexpr int32_t kStateRunning = 1;
inline constexpr int32_t kStateInputEnded = 2;
inline constexpr int32_t kStateStopped = 4;

// Called with each produced frame before it is committed.
using FrameCallback = std::function<void(Frame*)>;
using QueuePtr = std::shared_ptr<FrameQueue>;

class Processor {
 public:
  Processor() = default;
  virtual ~Processor();
  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;

  virtual int32_t GetType() const = 0;
  virtual bool IsVideo() const = 0;
  // Rebuilds the algorithm state for the current rate.
  virtual void Reinit() = 0;
  virtual int32_t Process() = 0;
  virtual int32_t MarkStopped();
  // Returns kProcessNeedMore.
  virtual int32_t SetInputEnd();
  // Drops every queued input frame.
  virtual void Flush();
  virtual int32_t GetStatus() const { return finishStatus_; }
  virtual int32_t GetOutputHint() const { return 0; }
  // -1 (nothing changes) for an empty vector, else 0.
  virtual int32_t SetInputQueues(const std::vector<QueuePtr>& queues);
  virtual void SetOutputQueue(QueuePtr queue);
  virtual void SetReferenceQueue(QueuePtr /*queue*/) {}
  virtual void AddInputQueue(QueuePtr /*queue*/) {}
  // Whether a Process result means finished once the input has ended.
  virtual bool IsEndStatus(int32_t status) const = 0;

  int32_t State() const { return state_; }
  const std::vector<QueuePtr>& InputQueues() const { return inputQueues_; }
  const QueuePtr& OutputQueue() const { return outputQueue_; }
  void SetFrameCallback(FrameCallback callback) { frameCallback_ = std::move(callback); }
  bool HasFrameCallback() const { return static_cast<bool>(frameCallback_); }

 protected:
  explicit Processor(int32_t state) : state_(state) {}

  int32_t state_ = kStateCreated;
  int32_t finishStatus_ = 0;
  FrameCallback frameCallback_;
  std::vector<QueuePtr> inputQueues_;
  QueuePtr outputQueue_;
};

// The common base of VideoScale and VideoPixelFormatConvert: created
// running; Reinit and Flush do nothing; only -1 ends a chain after its input
// ended.
class VideoProcessor : public Processor {
 public:
  VideoProcessor() : Processor(kStateRunning) {}
  bool IsVideo() const override { return true; }
  void Reinit() override {}
  void Flush() override {}
  bool IsEndStatus(int32_t status) const override { return status == kProcessFailed; }
};

}  // namespace vmedia::avprocess
