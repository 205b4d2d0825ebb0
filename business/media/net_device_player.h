// NetDevicePlayer: the business player of network-device streams. It adds
// the device side to BizMediaPlayer: the session of a device stream, the
// network data source, the playback operations that change a running
// device session (seek, playback time, event types), and the transport's
// reports about a session, turned into status bits, render-statistics
// actions and the relay-to-P2P veto.
//
// Threads: the operations run on the callers' threads; the transport's
// listener calls arrive on the media master thread. Both take the base's
// media-list mutex only to find data ids and render handles, and a media's
// lock only while they read or write its fields; status bits are raised
// after those are released. The switch configuration has its own lock.
//
// Ownership: held by shared_ptr like every business player; the sessions'
// clients hold it weakly as their business listener and by plain pointer as
// their play-statistics listener, which they drop when their data source
// goes (before the player can).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "business/media/biz_media_player.h"
#include "business/media/session_fill.h"
#include "media/player/data_source_net_device.h"
#include "media/transport/net_device_client.h"
#include "media/transport/switch_config.h"

namespace vbusiness::media {

// A device's playback settings as the device player reads them.
struct NormalPlaybackParams : PlaybackParams {
  int32_t version = 1;  // 2: the "1.1" playback protocol
  std::string clientId;
  std::vector<int32_t> eventTypes;
  bool exclude = false;  // the event types are an exclusion list
};

class NetDevicePlayer : public BizMediaPlayer,
                        public vmedia::transport::NetDeviceClient::BusinessListener,
                        public vmedia::transport::NetDeviceClient::PlayStatListener {
 public:
  using SessionDescriptor = vmedia::transport::SessionDescriptor;

  explicit NetDevicePlayer(bool ownThread);
  ~NetDevicePlayer() override;

  // ---- operations ----
  // Moves every media to t (ms). A time off the playback start's day
  // (UTC+8) is held at that day's last second; a stopped media on that day
  // restarts from t. Always true.
  virtual bool seek(int64_t t);
  void setPlaybackTime(int64_t start, int64_t end) override;
  // False without stored parameters for the device or without its media.
  using BizMediaPlayer::updateEventTypes;
  bool updateEventTypes(const std::string& deviceID, const std::vector<int32_t>& types, bool exclude);
  int queryPlayingMedia() override;
  bool checkPlaybackParams(const std::string& deviceID) override;
  void adjustSessionParam(int32_t playType, int32_t dataId, vmedia::transport::SessionParam& session) override;
  void createDataSource(const std::vector<DeviceMediaID>& ids, int32_t dataId, int32_t playType) override;
  void updateLowFpsRate(int64_t renderHandle, double ratio) override;
  int32_t finishReasonIndex(int32_t code, bool flag) override;

  // ---- talk (the talk program, data id kTalkDataId) ----
  // Mode 0 one-way (starts muted), 2 two-way; voiceMode goes to the voice
  // changer and the gain control.
  bool startTalk(const DeviceMediaID& id, int32_t talkMode, int32_t voiceMode) override;
  void stopTalk(int32_t reason) override;
  // One-way talk: the device hears the microphone while the local render
  // is muted, and the other way round.
  bool unmuteTalk(const DeviceMediaID& id) override;
  bool muteTalk(const DeviceMediaID& id) override;
  void startTalkPreview(const DeviceMediaID& id,
                        const std::shared_ptr<vmedia::transport::SessionParam>& session) override;

  // ---- the transport's reports (master thread) ----
  void OnResolution(const SessionDescriptor& session, int32_t resolution) override;
  void OnP2PInfo(const SessionDescriptor& session, const vmedia::transport::SessionP2PInfo& info) override;
  void OnP2PSwitch(const SessionDescriptor& session, const vmedia::transport::P2PSwitchInfo& info) override;
  void OnConnectStatistics(const SessionDescriptor& session,
                           const vmedia::transport::ConnectStatisticsInfo& info) override;
  void OnConnectType(const SessionDescriptor& session, int32_t connectType) override;
  void OnGreeterFileId(const SessionDescriptor&, int32_t) override {}
  void OnPictureFileId(const SessionDescriptor&, int32_t) override {}
  void OnPlayType(const SessionDescriptor& session) override;
  void OnPlaybackRefused(const SessionDescriptor& session) override;
  void OnStreamInfo(const SessionDescriptor& session, vmedia::transport::StreamInfoType type,
                    const vmedia::transport::StreamInfoList& list) override;
  void OnSwitchEnded(const SessionDescriptor& session) override;
  void OnConnectionRestored(const SessionDescriptor& session) override;
  void OnDataResumed(const SessionDescriptor& session) override;

 protected:
  struct Found {
    int32_t dataId = -1;
    int64_t renderHandle = 0;
    std::shared_ptr<DeviceMediaInfo> media;
  };
  // The media of a report: same device, a render entry of its first
  // channel. dataId -1 when there is none (or the channel list is empty).
  Found findReported(const SessionDescriptor& session);
  std::vector<int32_t> knownDataIds();
  // Calls visit(dataId, renderHandle, channel, media) for every render entry
  // of the device's media, under that media's shared lock (so visit must
  // not lock it again), until visit answers false.
  using RenderVisitor = std::function<bool(int32_t, int64_t, int32_t, const std::shared_ptr<DeviceMediaInfo>&)>;
  void forEachRender(const std::string& deviceID, const RenderVisitor& visit);
  std::shared_ptr<NormalPlaybackParams> normalParams(const std::string& deviceID);
  // The playback part of a session for the device; none without its
  // playback parameters.
  std::optional<PlaybackFill> playbackFill(const std::string& deviceID);
  // The network data source's clients report to this player.
  virtual void attachDataSource(vmedia::transport::SessionParam session, int32_t dataId);
  // Render statistics of the reported channels: report and reset, then
  // enable (resume) or disable (pause) as asked.
  enum class StatsAction { kReport, kResume, kPause };
  void renderStatistics(const SessionDescriptor& session, StatsAction action);
  // The played audio of the talk's render feeds the echo canceller.
  void setTalkAudioTaps(bool installed) override;
  // Attaches the capture source and the device data out of the talk
  // program; false when they could not be made.
  virtual bool attachTalkSources(const DeviceMediaID& id, int32_t sampleRate,
                                 const std::shared_ptr<vmedia::transport::SessionParam>& session);
  // Clients of this player's sessions, with the player as their business
  // and play-statistics listener.
  vmedia::player::NetDeviceClientFactory sessionClientFactory();
  // The device service the sessions run on; null for the process's. Tests
  // set it before the first start to reach a simulated device.
  vmedia::transport::NetDeviceService* sessionService_ = nullptr;

  // Shared with every session of this player; nothing here installs one.
  std::shared_ptr<vmedia::transport::R2PSwitchConfig> switchConfig_;

 private:
  std::mutex talkMutex_;
  int64_t tappedHandle_ = 0;  // guarded by talkMutex_; 0 none

  std::mutex idsMutex_;
  std::set<int32_t> dataIds_;  // guarded by idsMutex_
};

}  // namespace vbusiness::media
