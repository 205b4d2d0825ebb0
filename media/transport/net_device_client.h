// NetDeviceClient: what a player's network data source or data output owns
// to get one media session from a device.
//
// It turns the owner's requests into messages of the network-device service
// and receives the session's reports through its SessionLinker: session
// information, per-channel stream information and the finish code, each
// handed to one of its three listeners.
//
// Threads: every operation runs on the owner's thread. With sameThread the
// owner is the media master thread: requests run inline and reports arrive
// synchronously. Otherwise requests cross through the service queue and
// reports come back as messages in the owner's callbackQueue, which the
// owner drains on its thread; a report for a client destroyed meanwhile is
// dropped there.
//
// Requests other than start and stop need the session's identity, which the
// start result brings; before it they return -1 and post nothing (a play
// option or resolution still lands in the client's own parameters, so a
// later start carries it). Destroying a started client whose session has
// not finished stops the session (flag 1); so does a start result that
// reaches the owner's queue after its client was destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/link_queue.h"
#include "foundation/message.h"
#include "foundation/system_buffer.h"
#include "media/transport/session_info.h"
#include "media/transport/session_param.h"

namespace vmedia::transport {

class NetDeviceService;

class NetDeviceClient {
 public:
  class Callback {
   public:
    virtual void OnContentType(int32_t contentTypeCode) = 0;
    virtual void OnFirstData() = 0;
    virtual void OnSessionStatus(int32_t finishCode) = 0;

   protected:
    ~Callback() = default;
  };

  class BusinessListener {
   public:
    virtual void OnResolution(const SessionDescriptor& session, int32_t resolution) = 0;
    virtual void OnP2PInfo(const SessionDescriptor& session, const SessionP2PInfo& info) = 0;
    virtual void OnP2PSwitch(const SessionDescriptor& session, const P2PSwitchInfo& info) = 0;
    virtual void OnConnectStatistics(const SessionDescriptor& session, const ConnectStatisticsInfo& info) = 0;
    virtual void OnConnectType(const SessionDescriptor& session, int32_t connectType) = 0;
    virtual void OnGreeterFileId(const SessionDescriptor& session, int32_t fileId) = 0;
    virtual void OnPictureFileId(const SessionDescriptor& session, int32_t fileId) = 0;
    virtual void OnPlayType(const SessionDescriptor& session) = 0;
    virtual void OnPlaybackRefused(const SessionDescriptor& session) = 0;
    virtual void OnStreamInfo(const SessionDescriptor& session, StreamInfoType type, const StreamInfoList& list) = 0;

   protected:
    ~BusinessListener() = default;
  };

  class PlayStatListener {
   public:
    virtual void OnSwitchEnded(const SessionDescriptor& session) = 0;
    virtual void OnConnectionRestored(const SessionDescriptor& session) = 0;
    virtual void OnDataResumed(const SessionDescriptor& session) = 0;

   protected:
    ~PlayStatListener() = default;
  };

  using CallbackQueue = vutil::container::LinkQueue<std::shared_ptr<vutil::container::CallbackMessage>>;

  // service: the one to talk to; the process's service when null.
  NetDeviceClient(const SessionParam& param, bool sameThread, Callback* callback, NetDeviceService* service = nullptr);
  ~NetDeviceClient();
  NetDeviceClient(const NetDeviceClient&) = delete;
  NetDeviceClient& operator=(const NetDeviceClient&) = delete;

  void SetCallbackQueue(CallbackQueue* queue) { callbackQueue_ = queue; }
  void SetDataBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) { dataBuffer_ = std::move(buffer); }
  void SetDataCallback(std::function<void(const uint8_t*, int32_t)> callback) { dataCallback_ = std::move(callback); }
  void SetBusinessListener(std::weak_ptr<BusinessListener> listener) { businessListener_ = std::move(listener); }
  void SetPlayStatListener(PlayStatListener* listener) { playStatListener_ = listener; }

  // 0, or -1 when the request could not be posted.
  int StartSession();
  // 0 finished, -2 under way or deferred until the start result, -1 not posted.
  int StopSession(int32_t flag);
  // 0, or -1: not posted (before the start result, or the queue was full).
  int ChangeChannel(const std::vector<int32_t>& add, const std::vector<int32_t>& remove);
  int ChangePlayOption(const PlayOptions& options);
  int ChangeResolution(int32_t resolution);
  int Pause();
  int Resume();
  int SwitchConnectType();
  int UpdateLifeTime();
  int UpdatePlayTime(int64_t playTime);

  // The receiving ends of the linker.
  void OnSessionInfo(const std::shared_ptr<const SessionInfo>& info);
  void OnStreamInfo(StreamInfoType type, const StreamInfoList& list);
  void OnFinish(int32_t code);

  const SessionKey& key() const { return key_; }
  bool started() const { return started_; }
  bool finished() const { return finished_; }
  int32_t finishCode() const { return finishCode_; }
  const SessionParam& param() const { return param_; }
  int64_t linkerId() const { return linker_ ? linker_->id : -1; }

 private:
  SessionDescriptor Describe() const;
  // Where the linker's reports go: to the client at once with sameThread,
  // else as a message in the owner's queue, dropped there when the client
  // is gone by then.
  struct Route {
    bool sameThread;
    CallbackQueue* queue;
    NetDeviceClient* client;
    std::weak_ptr<void> alive;
    NetDeviceService* service;
    // gone runs on the owner's thread instead of call when the client was
    // destroyed while the report waited in its queue.
    void Deliver(std::function<void(NetDeviceClient&)> call, std::function<void()> gone = {}) const;
  };

  bool sameThread_;
  bool stopDeferred_ = false;
  bool finished_ = false;
  bool stopRequested_ = false;
  int32_t finishCode_ = 0;
  uint32_t startSeq_ = 0;
  bool started_ = false;
  SessionKey key_;
  SessionParam param_;
  std::shared_ptr<SessionLinker> linker_;
  std::weak_ptr<BusinessListener> businessListener_;
  PlayStatListener* playStatListener_ = nullptr;
  Callback* callback_;
  CallbackQueue* callbackQueue_ = nullptr;
  std::shared_ptr<vutil::container::SystemBuffer> dataBuffer_;
  std::function<void(const uint8_t*, int32_t)> dataCallback_;
  NetDeviceService* service_;
  // Held only by the client: a report queued for the owner's thread checks
  // it there, where the client is also destroyed.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace vmedia::transport
