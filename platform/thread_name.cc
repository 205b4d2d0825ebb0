/*
 * Cuts the name to 15 bytes plus terminator before the call, because pthread_setname_np rejects
 * longer names instead of shortening them.
 */
#include "platform/thread_name.h"

#include <pthread.h>

#include <cstring>

namespace vutil::platform {

int setCurrentThreadName(const char* name) {
  if (name == nullptr) return -1;
  char shortName[16];
  std::strncpy(shortName, name, sizeof shortName - 1);
  shortName[sizeof shortName - 1] = '\0';
  pthread_setname_np(pthread_self(), shortName);
  return 0;
}

}  // namespace vutil::platform
