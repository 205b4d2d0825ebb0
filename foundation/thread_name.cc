#include "foundation/thread_name.h"

#include "platform/thread_name.h"

namespace vutil::threads {

int setThreadName(const char* name) {
  if (name == nullptr) return -1;
  return platform::setCurrentThreadName(name) == 0 ? 0 : -1;
}

}  // namespace vutil::threads
