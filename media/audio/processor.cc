/*
 * Default behaviour for processors: state changes are only recorded, queues are kept by shared
 * reference, and Flush drains the inputs.
 */
#include "media/audio/processor.h"

namespace vmedia::avprocess {

Processor::~Processor() = default;

int32_t Processor::MarkStopped() {
  state_ = kStateStopped;
  return 0;
}

int32_t Processor::SetInputEnd() {
  state_ = kStateInputEnded;
  return kProcessNeedMore;
}

void Processor::Flush() {
  for (const QueuePtr& queue : inputQueues_) {
    // Null entries are possible here, because SetInputQueues checks only that the vector is not
    // empty.
    if (!queue) continue;
    while (queue->Peek() != nullptr) queue->Next();
  }
}

int32_t Processor::SetInputQueues(const std::vector<QueuePtr>& queues) {
  if (queues.empty()) return kProcessFailed;
  inputQueues_ = queues;
  return 0;
}

void Processor::SetOutputQueue(QueuePtr queue) { outputQueue_ = std::move(queue); }

}  // namespace vmedia::avprocess
