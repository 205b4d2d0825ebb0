// The operating system's last error and the classes of it the library acts on.
#pragma once

namespace vutil::platform {

// errno of the calling thread, read right after the failed call.
int lastSystemError();

// True for the errors that mean "the disk (or the user's quota) is full":
// ENOSPC and EDQUOT.
bool IsDiskFullError(int error);

}  // namespace vutil::platform
