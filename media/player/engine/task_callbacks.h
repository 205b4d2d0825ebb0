// The queue through which thread-pool tasks hand their completions back to
// the engine that started them, and the one way to post into it.
//
// Threads: postTaskCallback may be called from any thread; the engine pops
// and runs the messages on its stepping thread.
#pragma once

#include <memory>

#include "foundation/link_queue.h"
#include "foundation/message.h"

namespace vmedia::player {

using TaskCallbackQueue = vutil::container::LinkQueue<std::shared_ptr<vutil::container::CallbackMessage>>;

// Hands a task's completion to the engine that owns the queue: false, and
// the completion dropped, once that engine is gone.
bool postTaskCallback(const std::weak_ptr<TaskCallbackQueue>& queue,
                      std::shared_ptr<vutil::container::CallbackMessage> message);

}  // namespace vmedia::player
