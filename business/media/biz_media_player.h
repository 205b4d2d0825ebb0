// BizMediaPlayer: the business layer between the player exports and the
// player engine. Callers speak of device channels (DeviceMediaID); the
// player turns them into engine programs addressed by data id, keeps the
// list of media it started, drives the engine through the Player operations,
// wires each media to its statistics collectors and to the render manager's
// statistics registry, and turns engine status into status bits for one
// status listener and file reports for one file-info listener.
//
// It is a base class: the device player supplies the session and the data
// source (openSession, createDataSource, startPreview, ...), the SDK player
// is the concrete class the exports create. Tests derive their own.
//
// Data ids: media get ids 0, 1, 2, ... from the player's generator; the talk
// media has the fixed id kTalkDataId and never enters the media list. A
// stopped media stays in the list (without the render entries stop erased)
// until the player goes; an id is reused by a new start only once its engine
// program has finished.
//
// Threads: every public operation may be called from any thread. The status
// function, the render-manager callbacks and the listener calls arrive on
// the media master thread (or the player's own thread), on render threads,
// or on whatever thread the engine reports from.
// Locks, in the order they may nest: the status mutex (status merges and the
// two status queries), then the media-list mutex, then a media's reader-writer
// lock. The listener mutexes are held while their listener runs, so clearing
// a listener waits for a call in progress and no call comes after it; a
// listener may call GetPlayerAllStatus and GetTalkStatus but must not set or
// clear the listener of the same player.
//
// Ownership: always held by shared_ptr (the render-manager callbacks hold it
// weakly). The destructor unregisters the statistics callbacks of every
// render handle of its media.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "business/media/device_info.h"
#include "business/media/device_media.h"
#include "business/media/player_status.h"
#include "foundation/sequence_generator.h"
#include "media/frame/frame_queue.h"
#include "media/player/player.h"
#include "media/render/display_types.h"
#include "media/render/render_types.h"
#include "media/transport/session_param.h"

namespace vbusiness::media {

class BizMediaPlayer : public vmedia::player::Player {
 public:
  using vmedia::player::Player::SetVolume;
  using StatusListener =
      std::function<void(int32_t statusBits, bool isTalk, const DeviceMediaID& id, void* player, void* context)>;
  using FileInfoListener = std::function<void(DevMediaFileInfo& info)>;
  using MediaID = vmedia::player::MediaID;

  explicit BizMediaPlayer(bool ownThread);
  ~BizMediaPlayer() override;

  // ---- engine reports (the stepping thread) ----
  void OnProgramFinished(const vmedia::player::StatusRecord& status, const MediaID& id) override;
  void OnProgramFinishedHook(int32_t dataId, int32_t reason) override;

  // ---- the operations the exports call ----
  virtual void onMediaStopped(int32_t dataId, int32_t reason);
  // 0, kErrMediaOperationFailed for an empty list or a media that cannot be
  // found, kErrMediaStillPlaying when the device's media is still playing.
  virtual int startMedia(const std::vector<DeviceMediaID>& ids, const std::shared_ptr<BizStartArgs>& args);
  virtual void stop(const std::vector<DeviceMediaID>& ids, int32_t reason);
  virtual bool Snapshot(const DeviceMediaID& id, SnapshotParams params);
  virtual bool pause(const DeviceMediaID& id);
  virtual bool resume(const DeviceMediaID& id);
  virtual int queryPlayingMedia();
  virtual bool setSpeed(const std::string& deviceID, int32_t numerator, int32_t denominator);
  virtual void setPlaybackTime(int64_t start, int64_t end);
  virtual bool updateEventTypes();
  // The SDK player answers false; the device player starts the preview.
  virtual bool startPreview(const DeviceMediaID& id, int32_t quality);
  // Talk is the device player's: this base starts none and answers false.
  virtual bool startTalk(const DeviceMediaID& id, int32_t talkMode, int32_t voiceMode);
  virtual void stopTalk(int32_t reason);
  virtual bool unmuteTalk(const DeviceMediaID& id);
  virtual bool muteTalk(const DeviceMediaID& id);
  virtual void startTalkPreview(const DeviceMediaID& id,
                                const std::shared_ptr<vmedia::transport::SessionParam>& session);
  virtual bool checkPlaybackParams(const std::string& deviceID);
  virtual std::shared_ptr<vmedia::transport::SessionParam> openSession(const std::vector<DeviceMediaID>& ids,
                                                                       int32_t dataId, int32_t playType);
  virtual void adjustSessionParam(int32_t playType, int32_t dataId, vmedia::transport::SessionParam& session);
  // Attaches the data source of a started media; nothing in this base.
  virtual void createDataSource(const std::vector<DeviceMediaID>& ids, int32_t dataId, int32_t playType);
  virtual int32_t chooseTalkSampleRate(const std::string& deviceID, int32_t channel, int32_t preferred);
  virtual int32_t getTryType(const vmedia::transport::SessionParam& session, int32_t playType);
  virtual void applyDisplayDefaults(int32_t dataId, const std::vector<DeviceMediaID>& ids);
  virtual int32_t getPlayOption(vmedia::player::StartParams& params, const std::string& deviceID);
  virtual void updateLowFpsRate(int64_t renderHandle, double rate);
  virtual void onSessionStatusHook(int32_t dataId);
  virtual void setCollectorPlayType(int32_t dataId, int32_t playType);
  // The finish-reason index of a finish code; the device player supplies the
  // table. -1 in this base.
  virtual int32_t finishReasonIndex(int32_t code, bool flag);

  // Installs the embedder's device facts for the sessions opened from now
  // on; call it before the first start.
  void SetDeviceInfoProvider(std::shared_ptr<DeviceInfoProvider> provider) {
    deviceInfoProvider_ = std::move(provider);
  }

  // ---- look-ups (any thread) ----
  int32_t GetDataID(const DeviceMediaID& id);
  // kTalkDataId gives the talk media, made once on first use.
  std::shared_ptr<DeviceMediaInfo> findMedia(int32_t dataId);
  std::shared_ptr<DeviceMediaInfo> findMediaByRenderHandle(int64_t renderHandle);
  // The media's collector, made on first request; empty when collectors are
  // off, the media is absent or it skips statistics.
  std::shared_ptr<vnet::statistics::KernelDataCollector> getKernelCollector(int32_t dataId);
  std::shared_ptr<vnet::statistics::LogDataCollect> getLogCollector(int32_t dataId);
  std::shared_ptr<vnet::statistics::LogDataCollect> getLogCollectorByRenderHandle(int64_t renderHandle);
  // {deviceID, skipStatistics} of the media, and the handle's channel and
  // window when its render map holds the handle.
  DeviceMediaID makeDeviceMediaID(int32_t dataId, int64_t renderHandle);

  // ---- render and audio settings ----
  void SetDisplayMode(const DeviceMediaID& id, const vmedia::render::DisplayParam& param);
  // volume -1 on mute keeps the render's current volume for the unmute.
  void SetMute(const DeviceMediaID& id, bool mute, float volume);
  void SetVolume(const DeviceMediaID& id, float volume, bool silent);
  void WindowRefreshPaint(const DeviceMediaID& id);
  void WindowSizeChanged(const DeviceMediaID& id);

  // ---- playback parameters ----
  // Keeps the first parameters a device gets.
  void SetPlaybackParams(const std::string& deviceID, std::shared_ptr<PlaybackParams> params);
  std::shared_ptr<PlaybackParams> getPlaybackParams(const std::string& deviceID);

  // ---- recording and snapshots ----
  // recordParam 0 records TS, 1 MP4 (the export passes 1).
  bool startRecord(const DeviceMediaID& id, int32_t recordParam);
  bool stopRecord(const DeviceMediaID& id);
  // Stops every running recording of the media; false when it is unknown.
  bool stopRecordings(int32_t dataId);
  // Starts the media again from its render entries and the playback times.
  int restartPlayback(int32_t dataId);

  // ---- status ----
  void raiseStatus(int32_t dataId, int64_t renderHandle, uint32_t bit);
  PlayerAllStatus GetPlayerAllStatus(const DeviceMediaID& id, bool take);
  TalkStatus GetTalkStatus(bool take);
  void SetStatusListener(StatusListener listener, void* context);
  void ClearStatusListener();
  void SetFileInfoListener(FileInfoListener listener);
  void ClearFileInfoListener();
  void OnRenderAbnormal(int64_t renderHandle, vmedia::render::RenderAbnormalType type);

  // ---- flags ----
  // Replaces the play type (the low five bits), keeping the other flags.
  void setPlayType(uint32_t playType);
  uint32_t flags() const;
  void setFlag(uint32_t bit, bool on);
  int32_t clientKind() const { return clientKind_.load(); }
  void setClientKind(int32_t kind) { clientKind_.store(kind); }
  int64_t playbackStartTime() const;
  int64_t playbackEndTime() const;

  std::shared_ptr<BizMediaPlayer> sharedFromThis();

 protected:
  // The Player's status function; context is the business player.
  static void PlayerStatusCallback(StatusType kind, const MediaID& id, void* context);
  void HandleStatus(int32_t kind, const MediaID& id);

  // Start steps, in the order start runs them.
  bool prepareMedia(const std::vector<DeviceMediaID>& ids, int32_t playType, int32_t& dataId);
  void applyStartArgs(int32_t playType, int32_t dataId, const std::shared_ptr<BizStartArgs>& args);
  vmedia::player::StartParams getPlayParams(const DeviceMediaID& id, int32_t playType);
  void startFrameCapture(int32_t playType, int32_t dataId, const std::vector<DeviceMediaID>& ids);
  void installRenderCallbacks(int32_t dataId);
  static int32_t programIdOf(int32_t playType, int32_t channel);

  // GetDataID, logging the operation's error line for an unknown media.
  int32_t knownDataId(const DeviceMediaID& id, const char* operation);
  void OnRecordFinished(const vmedia::player::RecordEvent& event, const MediaID& id);
  void OnSnapshotFinished(const vmedia::player::SnapshotStatus& result, const MediaID& id);
  // Under the file-info-listener mutex; uri is what the engine gave, for
  // the log.
  void sendFileReport(int32_t kind, int32_t code, int32_t engineCode, const std::string& path, const std::string& uri,
                      const MediaID& id);
  // Gives a finished last-frame picture its ".jpg" name.
  void renameLastFrame(const std::string& path);

  // Installs (true) or removes the played-audio taps that feed the talk
  // echo canceller; the device player's.
  virtual void setTalkAudioTaps(bool installed);

  // Set by the derived players' constructors.
  bool kernelCollectorsEnabled_ = true;
  bool logCollectorsEnabled_ = true;
  bool renderCallbacksEnabled_ = false;

  // The members the device player reads; nothing here sets them.
  int64_t playbackTimestamp_ = 0;
  bool recordAfterQualityChange_ = false;
  int32_t recordFormat_ = 1;                                // MP4
  std::shared_ptr<DeviceInfoProvider> deviceInfoProvider_;  // null unless an embedder installs one

  // Talk (the device player's): the queue of played audio for echo
  // cancellation, and the talk mode (0 one-way, 2 two-way, -1 none).
  std::shared_ptr<vmedia::FrameQueue> talkReferenceQueue_;
  std::atomic<int32_t> talkMode_{-1};

 private:
  vutil::container::SequenceGenerator dataIds_{0};
  std::mutex mediaListMutex_;
  std::mutex statusMutex_;
  std::mutex statusListenerMutex_;
  std::mutex fileInfoListenerMutex_;
  StatusListener statusListener_;
  void* statusListenerContext_ = nullptr;
  FileInfoListener fileInfoListener_;
  std::atomic<uint32_t> flags_{0};
  std::atomic<int32_t> clientKind_{0};

  std::once_flag playRateRuleOnce_;
  std::shared_ptr<vmedia::player::PlayRateRule> playRateRule_;
  std::unordered_map<int32_t, std::shared_ptr<DeviceMediaInfo>> mediaList_;

  mutable std::mutex playbackMutex_;
  int64_t playbackStart_ = -1;
  int64_t playbackEnd_ = -1;
  std::unordered_map<std::string, std::shared_ptr<PlaybackParams>> playbackParams_;

  std::once_flag talkMediaOnce_;
  std::shared_ptr<DeviceMediaInfo> talkMedia_;
};

}  // namespace vbusiness::media
