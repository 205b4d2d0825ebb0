/*
 * Finds a thread by scanning the process's tasks in /proc and parses its signal mask from the
 * status text.
 */
#include "tests/support/thread_state.h"

#include <filesystem>
#include <fstream>

namespace zeltest {

std::optional<uint64_t> blockedSignalsOfThread(const std::string& name) {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string taskName;
    if (!std::getline(comm, taskName) || taskName != name) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      // The mask is hexadecimal with signal n at bit n-1: "0000000000004000" means only signal 15,
      // SIGTERM, is blocked.
      if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    }
  }
  return std::nullopt;
}

}  // namespace zeltest
