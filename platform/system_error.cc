/*
 * Reads the calling thread's errno and recognises exhausted space or quota.
 */
#include "platform/system_error.h"

#include <cerrno>

namespace vutil::platform {

int lastSystemError() { return errno; }

bool IsDiskFullError(int error) { return error == ENOSPC || error == EDQUOT; }

}  // namespace vutil::platform
