/*
 * Adds SIGPIPE to the calling thread's signal mask and reads that mask back.
 */
#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>

namespace vutil::platform {

int blockSigpipeOnThisThread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool isSigpipeBlockedOnThisThread() {
  sigset_t current;
  sigemptyset(&current);
  // With a null new set the call only queries the mask, so SIG_BLOCK has no effect here.
  if (pthread_sigmask(SIG_BLOCK, nullptr, &current) != 0) return false;
  return sigismember(&current, SIGPIPE) == 1;
}

}  // namespace vutil::platform
