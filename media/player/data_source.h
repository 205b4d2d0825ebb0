// DataSource: the base of every media source an engine plays from (a
// device stream, a local capture). A source receives bytes into its input
// buffer, cuts them into elementary-stream frames for the program queues
// and reports to the engine through DataSource::StatusListener.
//
// Threads: the engine that owns the source calls every operation on its
// stepping thread. Events from other threads are posted into `messages` and
// run on that thread too, so the source's fields need no lock.
// Ownership: the engine holds sources by shared ownership; the listener is
// the engine and is not owned.
//
// Control operations answer 0 done, -2 refused, -1 stop pending (Stop only)
// and -3 not supported; the base supports none of them.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "foundation/es_buffer_queue.h"
#include "foundation/link_queue.h"
#include "foundation/message.h"
#include "foundation/semaphore.h"
#include "foundation/system_buffer.h"
#include "media/formats/demux.h"
#include "media/formats/demux_factory.h"
#include "media/frame/frame.h"
#include "media/frame/frame_queue.h"
#include "media/frame/media_info.h"
#include "media/frame/smart_data.h"
#include "media/player/play_options.h"

namespace vmedia::player {

// Reserved data ids: the talk instance, and an instance that decodes only
// to feed its tasks.
inline constexpr int32_t kTalkDataId = 0xE0001;
inline constexpr int32_t kTaskOnlyDataId = 0xE0002;

class DataSource : public demux::Demux::StatusListener {
 public:
  // Implemented by the engine. A slot a listener does not override ignores
  // the event.
  class StatusListener {
   public:
    virtual ~StatusListener() = default;
    virtual void OnDataSourceStopped(int32_t /*dataId*/) {}
    // status 2 ended normally, 3 ended at the end time, -1 failed (error
    // is then the failure's code).
    virtual void OnDataSourceStatus(int32_t /*dataId*/, int32_t /*programId*/, int32_t /*status*/, int32_t /*error*/) {}
    virtual void OnMediaChange(int32_t /*dataId*/, int32_t /*programId*/, int32_t /*changeType*/,
                               const MediaInfo* /*info*/) {}
    virtual bool OnSourceQuery(int32_t /*dataId*/, int64_t /*a*/, int64_t /*b*/) { return false; }
    virtual void OnSessionStatus(int32_t /*dataId*/, int32_t /*status*/) {}
    virtual void OnSourceFrame(int32_t /*dataId*/, int32_t /*programId*/, int32_t /*flag*/, Frame* /*frame*/) {}
    virtual void OnSmartData(int32_t /*dataId*/, int32_t /*programId*/,
                             std::list<std::shared_ptr<SmartData>>& /*items*/) {}
  };

  using MessageQueue = vutil::container::LinkQueue<std::shared_ptr<vutil::container::CallbackMessage>>;

  DataSource();
  ~DataSource() override;
  DataSource(const DataSource&) = delete;
  DataSource& operator=(const DataSource&) = delete;

  // Demux::StatusListener.
  void OnStatus(int programId, int status, int code) override;
  void OnStreamInfo(int programId, int changeType, const MediaInfo* info) override;
  void OnInputSeek(int64_t offset) override;

  virtual void SetSignal(std::shared_ptr<vutil::threads::Semaphore> signal);
  virtual void SetInputBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer);
  virtual void SetOutputQueues(int32_t programId, std::shared_ptr<vutil::container::ESBufferQueue> video,
                               std::shared_ptr<vutil::container::ESBufferQueue> audio) = 0;
  virtual void SetOutputFrameQueues(std::shared_ptr<FrameQueue> video, std::shared_ptr<FrameQueue> audio);
  virtual void SetListener(StatusListener* listener);
  virtual int32_t Start(const StartParams& params) = 0;
  virtual int32_t Pause() { return -3; }
  virtual int32_t Resume() { return -3; }
  virtual int32_t ChangePlayOption(const PlayOptions& /*options*/) { return -3; }
  virtual int32_t ChangeResolution(int32_t /*resolution*/) { return -3; }
  virtual int32_t ChangeChannel(const std::vector<int32_t>& /*add*/, const std::vector<int32_t>& /*remove*/) {
    return -3;
  }
  virtual int32_t UpdatePlayTime(int64_t /*playTime*/) { return -3; }
  virtual int32_t SwitchConnectType() { return -2; }
  virtual int32_t UpdateLifeTime() { return -3; }
  virtual int32_t Stop() = 0;
  // The base runs the events posted into `messages`; the demultiplexing
  // sources add their input.
  virtual int32_t Step();
  // True when no event waits and the input holds at most half its capacity.
  virtual bool CanSleep();
  virtual int64_t NextDeadline() { return 2147483647; }
  virtual int64_t GetFirstPlayTime() { return -1; }
  virtual bool AppliesSpeedItself() { return false; }
  virtual int64_t GetReceivedBytes();
  virtual bool GetStreamInfo(int32_t programId, MediaInfo* out) = 0;
  virtual bool NeedsLockedQueues() { return false; }
  virtual void CreateDemux();

  // Written by the engine when it attaches the source.
  int32_t dataId = -1;

 protected:
  // Ends the source: state 5, then OnDataSourceStopped when a stop was
  // pending, else OnDataSourceStatus(dataId, programId, status, code).
  void Finish(int32_t programId, int32_t status, int32_t code);
  // Runs every message posted so far, and those posted while running.
  void RunMessages();
  // Keeps a newly made demultiplexer, hands it the input and logs what
  // ("setup", "Setup") was made.
  void InstallDemux(std::unique_ptr<demux::Demux> made, const char* what);
  // The demultiplexer of a choice, reporting to this source; null for none.
  std::unique_ptr<demux::Demux> MakeDemux(const demux::DemuxChoice& choice);

  bool needDemux_ = true;
  // 0 created, 1 running, 3 paused, 4 stop pending, 5 stopped or finished.
  int32_t state_ = 0;
  bool inputEnded_ = false;
  int32_t streamFormat_ = -1;
  int32_t videoCodec_ = -1;
  AudioInfo audioInfo_;
  int32_t sessionStatus_ = 0;
  std::string uri_;
  StartParams startParams_;
  StatusListener* listener_ = nullptr;
  MessageQueue messages_{32, true};
  std::shared_ptr<vutil::container::SystemBuffer> input_;
  std::unique_ptr<demux::Demux> demux_;
  std::shared_ptr<vutil::threads::Semaphore> signal_;
};

}  // namespace vmedia::player
