// DataOutNetDevice: the data out that sends an encoded stream to a device
// over a device session instead of writing a file (talk: the microphone's
// audio to a camera or recorder). Its muxer (TS, format 0, or RTP, format
// 2, as the device's protocol wants) writes into the sink, and the session
// client reads the sink and sends its bytes.
//
// Threads: as DataOut, every call on the engine's stepping thread. With
// runInline false the client's replies wait in this data out's client queue
// and run inside Step; with runInline true the client runs them on the
// thread that produced them. Either way the session's status is handed to
// the engine through Post, so the listener is only ever called from Step on
// the engine's thread.
// Ownership: the data out owns its client; the client's destructor ends a
// session still open.
#pragma once

#include <cstdint>
#include <memory>

#include "media/player/data_out.h"
#include "media/player/data_source_net_device.h"
#include "media/transport/net_device_client.h"
#include "media/transport/session_param.h"

namespace vmedia::player {

class DataOutNetDevice : public DataOut, public transport::NetDeviceClient::Callback {
 public:
  // The sink's room: about eight seconds of 64 kbit/s talk.
  static constexpr int32_t kSinkBytes = 64 * 1024;

  // factory: how the session's client is made (the process's device
  // service by default).
  DataOutNetDevice(int32_t format, const transport::SessionParam& params, bool runInline,
                   NetDeviceClientFactory factory = nullptr);
  ~DataOutNetDevice() override;

  void SetWakeSemaphore(std::shared_ptr<vutil::threads::Semaphore> semaphore) override;
  void ApplyMediaInfo(const MediaInfo& info) override;
  void SetRawQueue(int32_t /*channel*/, std::shared_ptr<FrameQueue> /*queue*/) override {}
  // Reports session status 2, then starts the session: 0, or -2 with
  // OnDataOutFinished(kErrMediaOperationFailed).
  int32_t Start() override;
  // -1 when the session's stop waits for its start: the session's own
  // status is then the end report.
  int32_t Close(bool finished) override;
  int32_t Step() override;
  bool IsIdle() override;

  // NetDeviceClient::Callback.
  void OnContentType(int32_t /*contentTypeCode*/) override {}
  void OnFirstData() override {}
  void OnSessionStatus(int32_t finishCode) override;

 private:
  transport::NetDeviceClient::CallbackQueue clientQueue_{64, true};
  std::unique_ptr<NetDeviceClientPort> client_;
};

}  // namespace vmedia::player
