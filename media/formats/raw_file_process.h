// RawFileProcess: writes the frames of one frame queue, byte for byte and
// without any container, to a file on a thread of its own ("RawFileProcess").
// The engine's raw-recording data out gives it the queue, the path and two
// callbacks, and then only fills the queue (calling FrameQueue::Signal after
// each push).
//
// Threads: Start and the destructor on the owner's thread; onError and
// onProgress run on the writer thread, without a lock. The queue's own
// indices and its data signal are the only synchronisation: Start installs
// the signal before the thread runs, so the queue must not be shared with
// another consumer.
// Ownership: the process holds the Param; the thread holds only a weak
// reference to it (and the queue), so destroying the process ends the
// thread, which the destructor joins.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "foundation/semaphore.h"
#include "media/frame/frame_queue.h"

namespace vmedia::player {

class RawFileProcess {
 public:
  enum Error : int {
    kDiskFull = -2,
    kCannotWrite = -4,
  };
  static constexpr int kBadParam = -3;

  struct Param {
    std::shared_ptr<FrameQueue> queue;
    std::string path;
    std::function<void(Error)> onError;
    std::function<void(int64_t)> onProgress;
  };

  RawFileProcess() = default;
  ~RawFileProcess();
  RawFileProcess(const RawFileProcess&) = delete;
  RawFileProcess& operator=(const RawFileProcess&) = delete;

  // 0 started (or already started); kBadParam for a missing queue or an
  // empty path, without a thread.
  int Start(const Param& param);

 private:
  static void Run(std::weak_ptr<Param> param, std::shared_ptr<FrameQueue> queue,
                  const std::shared_ptr<vutil::threads::Semaphore>& signal);

  std::shared_ptr<Param> param_;
  std::shared_ptr<FrameQueue> queue_;
  std::shared_ptr<vutil::threads::Semaphore> signal_;
  std::thread thread_;
};

}  // namespace vmedia::player
