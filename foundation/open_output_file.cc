#include "foundation/open_output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vutil {

namespace {

OutputFile failWith(int fd, int error) {
  if (fd >= 0) ::close(fd);
  OutputFile out;
  out.error = error;
  return out;
}

}  // namespace

OutputFile openOutputFile(const std::string& path, bool exclusive) {
  if (path.empty()) return failWith(-1, ENOENT);
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  if (exclusive) flags |= O_EXCL;
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return failWith(-1, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failWith(fd, errno);
  if (!S_ISREG(st.st_mode)) return failWith(fd, EINVAL);
  if (::ftruncate(fd, 0) != 0) return failWith(fd, errno);
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return failWith(fd, errno);
  OutputFile out;
  out.fd = fd;
  out.device = st.st_dev;
  out.inode = st.st_ino;
  return out;
}

bool removeOwnFile(const std::string& path, const OutputFile& file) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (st.st_dev != file.device || st.st_ino != file.inode) return false;
  return ::unlink(path.c_str()) == 0;
}

int writeAll(int fd, const void* data, size_t length) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (length > 0) {
    const ssize_t n = ::write(fd, p, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    length -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace vutil
