// Names the calling thread so that it shows in debuggers, `ps -L` and
// /proc/<pid>/task/*/comm.
#pragma once

namespace vutil::platform {

// The kernel keeps at most 15 bytes of a thread name; longer names
// ("MediaMasterThread") are cut there. Returns 0, or -1 for a null name.
int setCurrentThreadName(const char* name);

}  // namespace vutil::platform
