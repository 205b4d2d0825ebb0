// Names the calling thread ("ServiceGateway", "pipeManager", ...), so that
// each of the library's threads can be told apart in a debugger, `ps -L` or
// /proc/<pid>/task/*/comm. The kernel keeps the first 15 bytes of a name.
//
// Thread safety: names only the calling thread; callable from any thread.
#pragma once

namespace vutil::threads {

// 0 once the calling thread is named, -1 for a null name.
int setThreadName(const char* name);

}  // namespace vutil::threads
