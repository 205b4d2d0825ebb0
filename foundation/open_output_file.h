// The one way the engine and the business layer open a file they write
// (snapshots, recordings, side files), and the matching removal.
//
// openOutputFile never writes through whatever already sits at the path
// unless it is a regular file: a symlink is refused (O_NOFOLLOW), a FIFO or
// device is refused before anything is written or emptied (the open does not
// block on a FIFO, and truncation happens only after fstat says regular). It
// hands back the descriptor with the device and inode it opened, so a later
// removeOwnFile deletes that file only, not one put in its place meanwhile.
//
// Any thread; the descriptor belongs to the caller, who closes it.
#pragma once

#include <sys/types.h>

#include <string>

namespace vutil {

struct OutputFile {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  // errno of the failing call when fd is -1 (disk full: IsDiskFullError).
  int error = 0;
};

// Opens path for writing, created with mode 0644 (refused when it exists and
// exclusive is set), truncated, in blocking mode.
OutputFile openOutputFile(const std::string& path, bool exclusive = false);

// Unlinks path only while it still names the file of `file` (same device
// and inode, seen without following a symlink). True when removed.
bool removeOwnFile(const std::string& path, const OutputFile& file);

// Writes all of data to fd, retrying short writes and EINTR. 0, or the errno
// of the failing write.
int writeAll(int fd, const void* data, size_t length);

}  // namespace vutil
