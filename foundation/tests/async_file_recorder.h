// Helpers the AsyncFile tests share: the bytes they write, the file they
// read back, and a recorder of what the writer reported from its thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ios>
#include <iterator>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include <pthread.h>

#include "foundation/async_file.h"

namespace vutil {
namespace fs = std::filesystem;

// Kept as an int because the tests hand AsyncFile::Open its mode in that form.
inline const int kWriteMode = static_cast<int>(std::ios::out | std::ios::binary);

// The low byte of i * 131 repeats every 256 bytes, so the i >> 9 term changes the pattern every
// 512. Index 0 holds 0 and index 512 holds 1, which makes a block written twice or at the wrong
// offset show up.
inline std::string patternBytes(size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 131) ^ (i >> 9));
  return out;
}

// A file that can't be opened also reads as "", so tests that care about existence must check it
// separately.
inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What the writer reported, from its thread.
class Recorder {
 public:
  // The lambdas hold a plain pointer to this recorder, so it must outlive the writer that calls
  // them. Tests declare the recorder before the AsyncFile, which is then destroyed first.
  AsyncFile::Callbacks Callbacks() {
    return {[this](AsyncFile::Error e) {
              std::lock_guard<std::mutex> lock(mutex_);
              NoteThread();
              errors_.push_back(e);
            },
            [this](int64_t total) {
              std::lock_guard<std::mutex> lock(mutex_);
              NoteThread();
              finishes_.push_back(total);
            },
            [this](int n) {
              std::lock_guard<std::mutex> lock(mutex_);
              NoteThread();
              pieces_.push_back(n);
            }};
  }
  // Returns a copy made under the lock, so a test can poll while the writer is still adding
  // entries.
  std::vector<int> errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }
  std::vector<int64_t> finishes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return finishes_;
  }
  std::vector<int> pieces() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pieces_;
  }
  // The names of the threads the callbacks ran on.
  std::set<std::string> threadNames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threadNames_;
  }
  int64_t piecesTotal() {
    // Goes through pieces() and takes no lock of its own; locking mutex_ here as well would
    // deadlock.
    const std::vector<int> all = pieces();
    return std::accumulate(all.begin(), all.end(), int64_t{0});
  }

 private:
  // The caller must already hold mutex_. Linux limits thread names to 16 bytes with the
  // terminator, so the array fits any name.
  void NoteThread() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    threadNames_.insert(name);
  }

  std::mutex mutex_;
  std::set<std::string> threadNames_;
  std::vector<int> errors_;
  std::vector<int64_t> finishes_;
  std::vector<int> pieces_;
};

}  // namespace vutil
