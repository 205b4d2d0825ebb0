// DataOut: the last stage of a data out program. It owns the multiplexer
// chosen by its output format, which reads the program's two elementary
// stream queues (video, audio) and writes container bytes into a sink; a
// file data out hands that sink to a writer thread (data_out_file.h).
//
// Threads: every call on the engine's stepping thread. Writer threads reach
// a data out only through Post, whose functions run inside the next Step;
// the wake semaphore tells the engine that one waits. Listener calls run on
// the engine's thread, from Step, Start, Close or the muxer's Process.
// Ownership: the engine's data out program holds it shared; the listener is
// the engine and is not owned; the queues and the sink are shared with the
// producers and the writer.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/es_buffer_queue.h"
#include "foundation/semaphore.h"
#include "foundation/system_buffer.h"
#include "media/formats/mux.h"
#include "media/frame/frame_queue.h"
#include "media/frame/media_info.h"

namespace vmedia::player {

class DataOut : public Mux::StatusListener {
 public:
  class StatusListener {
   public:
    virtual ~StatusListener() = default;
    // 1 for a normal end, below 0 when the sink failed.
    virtual void OnDataOutFinished(int32_t /*dataId*/, int32_t /*programId*/, int32_t /*code*/) {}
    virtual void OnRecordDuration(int32_t /*dataId*/, int32_t /*programId*/, int64_t /*value*/) {}
    // One file closed, the next one opened.
    virtual void OnDataOutEvent(int32_t /*dataId*/, int32_t /*programId*/, const std::string& /*closedPath*/,
                                const std::string& /*nextPath*/) {}
    virtual void OnDataOutSessionStatus(int32_t /*dataId*/, int32_t /*status*/) {}
  };

  // format -1: taken from the URI (FormatFromUri).
  DataOut(std::string uri, int32_t format);
  // A data out without an address or muxer (outputs of their own kind).
  DataOut() = default;
  ~DataOut() override;
  DataOut(const DataOut&) = delete;
  DataOut& operator=(const DataOut&) = delete;

  // The format a URI names by the extension of its last path component:
  // ".mpg"/".ts" 0, ".mp4" 1, ".alaw" 3, ".avi" 8, exactly ".a" or ".v" 6;
  // -1 when none matches, -2 for an empty URI.
  static int32_t FormatFromUri(const std::string& uri);
  // The text after the first "file://", else the URI itself.
  static std::string PathFromUri(const std::string& uri);

  // Mux reports.
  void OnProgress(int64_t elapsedMs, int64_t firstMs) override;
  void OnSplitRequired() override {}
  void OnFinished(int code) override;

  virtual void SetWakeSemaphore(std::shared_ptr<vutil::threads::Semaphore> semaphore);
  virtual void SetSink(std::shared_ptr<SystemBuffer> sink);
  virtual void ApplyMediaInfo(const MediaInfo& info);
  virtual void SetInputQueues(int32_t channel, std::shared_ptr<ESBufferQueue> video,
                              std::shared_ptr<ESBufferQueue> audio);
  virtual void SetRawQueue(int32_t /*channel*/, std::shared_ptr<FrameQueue> /*queue*/) {}
  // 0 started, -2 failed (reported through OnDataOutFinished).
  virtual int32_t Start() { return 0; }
  // Stops now. finished: the input ended normally. 0 done, -2 failed (the
  // code is in muxResult), -1 when OnDataOutFinished follows elsewhere.
  virtual int32_t Close(bool /*finished*/) { return 0; }
  // No more input; Step reports OnDataOutFinished once the rest is out.
  virtual int32_t SetInputEnd();
  virtual int32_t Step();
  // Whether the engine may sleep until its wake semaphore is posted: no
  // message waits, and the muxer has nothing to do or waits for room (a
  // 1/kSinkLowWaterShare of the sink free) or for the sink to drain at the
  // end.
  virtual bool IsIdle();
  static constexpr int kSinkLowWaterShare = 4;
  // Fills the codecs of the input queues; -3 when the data out cannot.
  virtual int32_t ReadMediaInfo(MediaInfo* /*out*/) { return -3; }

  // false deletes the muxer (outputs that pass bytes through unchanged).
  void EnableMux(bool enable);
  void SetListener(StatusListener* listener) { listener_ = listener; }
  // Any thread: runs fn inside the next Step on the engine's thread.
  void Post(std::function<void()> fn);

  Mux* mux() const { return mux_.get(); }
  int32_t format() const { return format_; }
  const std::string& uri() const { return uri_; }
  int32_t muxResult() const { return muxResult_; }

  int32_t dataId = -1;
  int32_t stream = -1;

 protected:
  void CreateMux();
  // Lets the sink's consumer wake the engine only once 1/kSinkLowWaterShare
  // of the sink is free; again whenever the sink or its storage changes.
  void WatchSinkRoom();
  void ReportFinished(int32_t code);
  // The muxer reports progress a second at a time: at the end the file's
  // whole duration is reported once more when it went on since.
  void ReportLastDuration();

  bool inputEnd_ = false;
  bool muxFinished_ = false;
  bool closed_ = false;
  bool muxEnabled_ = true;
  int32_t muxResult_ = 0;
  int32_t format_ = -1;
  std::string uri_;
  std::shared_ptr<ESBufferQueue> videoInput_;
  std::shared_ptr<ESBufferQueue> audioInput_;
  std::shared_ptr<SystemBuffer> sink_;
  std::unique_ptr<Mux> mux_;
  StatusListener* listener_ = nullptr;
  std::shared_ptr<vutil::threads::Semaphore> wakeSemaphore_;
  int64_t firstDurationMs_ = -1;
  int64_t reportedDurationMs_ = -1;

 private:
  // Writer reports are few (one error, progress now and then) and must
  // never be lost: a lost end would leave the program waiting, so the
  // queue is unbounded.
  std::mutex messagesLock_;
  std::deque<std::function<void()>> messages_;
};

}  // namespace vmedia::player
