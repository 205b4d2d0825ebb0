// DataSourceNetDevice: the data source of live view and playback. It owns
// one device session client, lets the client write the received stream into
// the source's input buffer, picks the demultiplexer from the content type
// the device announces, and ends the stream once the device's clock passes
// the requested end time.
//
// Threads: every operation runs on the engine's stepping thread. With
// sameThread false the client posts its callbacks into `messages`, so they
// run inside Step on that thread too; with sameThread true they run on the
// client's thread. The client writes media bytes into the shared input
// buffer from its own thread; the buffer's write signal wakes the engine.
// Ownership: the source owns its client. Stop ends the session before the
// client is released; destroying a running source sends no stop of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/player/data_source.h"
#include "media/transport/net_device_client.h"
#include "media/transport/session_param.h"

namespace vmedia::player {

// The session operations the source needs from a device client. The real
// client is reached through makeNetDeviceClient; tests put in their own.
// Results as NetDeviceClient's.
class NetDeviceClientPort {
 public:
  virtual ~NetDeviceClientPort() = default;
  virtual void SetDataBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) = 0;
  virtual int StartSession() = 0;
  virtual int StopSession(int32_t flag) = 0;
  virtual int Pause() = 0;
  virtual int Resume() = 0;
  virtual int ChangePlayOption(const PlayOptions& options) = 0;
  virtual int ChangeResolution(int32_t resolution) = 0;
  virtual int ChangeChannel(const std::vector<int32_t>& add, const std::vector<int32_t>& remove) = 0;
  virtual int UpdatePlayTime(int64_t playTime) = 0;
  virtual int SwitchConnectType() = 0;
  virtual int UpdateLifeTime() = 0;
};

// Builds the client of one session: callback receives the session's
// events, posted into queue when sameThread is false. Null: no client.
using NetDeviceClientFactory = std::function<std::unique_ptr<NetDeviceClientPort>(
    const transport::SessionParam& param, bool sameThread, transport::NetDeviceClient::Callback* callback,
    transport::NetDeviceClient::CallbackQueue* queue)>;

// The factory of real clients on the process's device service (or service
// when given).
NetDeviceClientFactory netDeviceClientFactory(transport::NetDeviceService* service = nullptr);
// The same, with setup run on every client before it is used: where a
// business player installs its listeners.
NetDeviceClientFactory netDeviceClientFactory(transport::NetDeviceService* service,
                                              std::function<void(transport::NetDeviceClient&)> setup);

class DataSourceNetDevice : public DataSource, public transport::NetDeviceClient::Callback {
 public:
  // The session status after which the device wants the session started
  // again.
  static constexpr int32_t kRestartSession = 600703;

  // factory: the real client when empty. Time is the process clock's
  // steady milliseconds (tests override it with a manual clock).
  DataSourceNetDevice(transport::SessionParam params, bool sameThread, NetDeviceClientFactory factory = nullptr);
  ~DataSourceNetDevice() override;

  void SetOutputQueues(int32_t programId, std::shared_ptr<vutil::container::ESBufferQueue> video,
                       std::shared_ptr<vutil::container::ESBufferQueue> audio) override;
  int32_t Start(const StartParams& params) override;
  int32_t Pause() override;
  int32_t Resume() override;
  int32_t ChangePlayOption(const PlayOptions& options) override;
  int32_t ChangeResolution(int32_t resolution) override;
  int32_t ChangeChannel(const std::vector<int32_t>& add, const std::vector<int32_t>& remove) override;
  int32_t UpdatePlayTime(int64_t playTime) override;
  int32_t SwitchConnectType() override;
  int32_t UpdateLifeTime() override;
  int32_t Stop() override;
  int32_t Step() override;
  bool AppliesSpeedItself() override { return true; }
  bool GetStreamInfo(int32_t programId, MediaInfo* out) override;

  // NetDeviceClient::Callback.
  void OnContentType(int32_t contentTypeCode) override;
  void OnFirstData() override;
  void OnSessionStatus(int32_t finishCode) override;

  // Observation for the engine's statistics and for tests.
  int32_t state() const { return state_; }
  int32_t streamFormat() const { return streamFormat_; }
  bool inputEnded() const { return inputEnded_; }
  int64_t endTime() const { return endTime_; }
  const demux::Demux* demux() const { return demux_.get(); }

 private:
  void ReportStartFailed();

  transport::SessionParam params_;
  std::unique_ptr<NetDeviceClientPort> client_;
  std::string deviceVersion_;
  int64_t endTime_ = -1;
  // The latest seek asked for a time after endTime_: the end it reaches at
  // once is told apart from playing to the end.
  bool seekBeyondEnd_ = false;
  int64_t clockBase_ = -1;
  int64_t playTimeBase_ = -1;
  // The queues the engine handed in, kept so a demultiplexer made later
  // (on the content type) still gets them.
  int32_t outputProgram_ = -1;
  std::shared_ptr<vutil::container::ESBufferQueue> videoOut_, audioOut_;
};

}  // namespace vmedia::player
