// Runs a test body in a forked child, for tests that mount a small tmpfs in
// a private mount namespace (a full disk on demand) without touching the
// host's mounts. The body answers "" for success, "SKIP: why" when the
// machine cannot do it (not root, unshare refused) or a failure text.
#pragma once

#include <errno.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

namespace zeltest {

inline std::string runInChildProcess(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    close(fds[0]);
    const std::string report = body();
    const ssize_t ignored = write(fds[1], report.data(), report.size());
    (void)ignored;
    _exit(report.empty() ? 0 : (report.rfind("SKIP: ", 0) == 0 ? 77 : 1));
  }
  close(fds[1]);
  std::string report;
  char chunk[256];
  ssize_t n;
  while ((n = read(fds[0], chunk, sizeof chunk)) > 0) report.append(chunk, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return "waitpid failed";
  if (!WIFEXITED(status)) return "child ended by signal " + std::to_string(WTERMSIG(status));
  const int code = WEXITSTATUS(status);
  if (code == 0 && report.empty()) return "";
  if (code == 77 || code == 1) return report;
  return "child exit " + std::to_string(code) + ": " + report;
}

// In the child: a private namespace with a tmpfs of `size` (e.g. "4m") at dir.
inline std::string mountPrivateTmpfs(const std::string& dir, const std::string& size) {
  if (geteuid() != 0) return "SKIP: needs root for a private tmpfs";
  if (unshare(CLONE_NEWNS) != 0) return std::string("SKIP: unshare(CLONE_NEWNS) refused: ") + std::strerror(errno);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("making / private failed: ") + std::strerror(errno);
  }
  const std::string options = "size=" + size;
  if (mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    return std::string("tmpfs mount failed: ") + std::strerror(errno);
  }
  return "";
}

}  // namespace zeltest
