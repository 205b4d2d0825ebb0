#include "foundation/thread_pool_task.h"

namespace vutil::threads {

ThreadPoolTask::~ThreadPoolTask() = default;

void ThreadPoolTask::Cancel() { cancelled_.store(true, std::memory_order_release); }

}  // namespace vutil::threads
