// AsyncFile: writes a file from a SystemBuffer on a thread of its own
// ("AsyncFileWrite"), so that the threads producing media data never block
// on the disk. One AsyncFile serves one recording.
//
//   AsyncFile file;
//   file.SetCallbacks({onError, onFinish});
//   file.Open(path, std::ios::out | std::ios::binary);
//   file.StartWrite(buffer);   // the producer then writes into buffer
//   ...
//   file.Close();              // writes what is buffered, then closes
//
// The writer thread is the buffer's only consumer. StartWrite installs the
// file's own Semaphore as the buffer's write signal, so every write into the
// buffer wakes the writer; each piece it writes is consumed from the buffer,
// which posts the buffer's read signal for a producer waiting for room.
// Pieces are taken straight from the ring, at most 40960 bytes each.
//
// Failures while writing are reported once through onError and end the
// writer; the bytes counted as written (onWrite) are exactly the bytes that
// reached the file. After an error the producer can still fill the buffer
// until its writes fail for lack of room.
//
// Threads: Open, StartWrite, Close and SetCallbacks are for the owner's
// thread (StartWrite and Close are also serialised against each other). The
// callbacks run on the writer thread. Close joins the writer, so it must not
// be called from a callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/mutex.h"
#include "foundation/open_output_file.h"
#include "foundation/semaphore.h"
#include "foundation/system_buffer.h"
#include "foundation/thread_annotations.h"

namespace vutil {

class AsyncFile {
 public:
  // Values passed to onError.
  enum Error : int {
    kStreamFailed = -2,  // the stream was failed at the start of a writing turn
    kWriteFailed = -4,   // writing a piece to the file failed
    kDiskFull = -10,     // the system reports the disk or quota full (replaces the two above)
  };

  struct Callbacks {
    std::function<void(Error)> onError;
    // With the number of bytes written, when writing ends normally.
    std::function<void(int64_t)> onFinish;
    // With the length of each piece once it is in the file (progress).
    std::function<void(int)> onWrite;
  };

  AsyncFile();
  // Closes (see Close).
  ~AsyncFile();
  AsyncFile(const AsyncFile&) = delete;
  AsyncFile& operator=(const AsyncFile&) = delete;

  // Takes the callbacks of the bundle; empty members stay empty. A writer
  // keeps the callbacks it was started with.
  void SetCallbacks(const Callbacks& callbacks);

  // Opens path (bytes, as given) with mode, a set of std::ios_base::openmode
  // bits. -1 for an empty path or mode 0; -2 when the file cannot be opened,
  // and also when this file is open already: the stream is then failed, so a
  // writer that runs on it reports kStreamFailed. 0 on success.
  int Open(const std::string& path, int mode);

  // Opens path for binary output through openOutputFile, so that a symlink,
  // folder, FIFO or device at the path is refused before anything is
  // truncated; *opened receives the device and inode for a later
  // removeOwnFile (its fd is already closed). 0, -1 for an empty path, -2
  // when refused or already open (opened->error holds the errno).
  int OpenOutput(const std::string& path, OutputFile* opened);

  // Starts the writer on buffer. 0 also when it runs already; -1 for a null
  // buffer or a thread that cannot start; -6 when the file is not open for
  // output.
  int StartWrite(std::shared_ptr<container::SystemBuffer> buffer);

  // Lets the writer write every buffered byte and end, joins it, then
  // flushes and closes the file. Returns 0.
  int Close();

  const std::string& Path() const { return path_; }

 private:
  void WriteThread();
  void ReportError(const Callbacks& callbacks, Error error, int systemError);
  Callbacks CallbacksCopy();

  std::fstream stream_;
  int mode_ = 0;
  std::string path_;
  std::shared_ptr<threads::Semaphore> writeSignal_;
  std::shared_ptr<container::SystemBuffer> buffer_;
  std::thread writer_;
  std::atomic<bool> running_{false};
  // True while the writer thread is inside WriteThread.
  std::atomic<bool> writerActive_{false};
  // Set by an Open while the writer is active: the writer fails the stream
  // itself at its next turn, since only it may touch the stream then.
  std::atomic<bool> failRequested_{false};
  std::mutex lock_;  // serialises StartWrite and Close; the writer never takes it

  Mutex callbackMutex_;
  Callbacks callbacks_ ZEL_GUARDED_BY(callbackMutex_);
};

// Makes sure every folder of path exists: at every "/" or "\" and at the last
// character, the prefix up to there is created when it does not exist. The
// whole path counts as folders. -5 at the first folder that cannot be
// created, else 0.
int createDirectories(const std::string& path);

}  // namespace vutil
