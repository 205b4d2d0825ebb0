// RenderManagerWindows: the render manager of this process (the name is the
// system's own on every platform).
//
// Behind each render handle: one AVSync, an audio render on the
// AudioRenderManager's thread and a video render on a VideoRenderManager
// thread. Display settings that arrive before the handle's video render
// exists wait in its PrepareInfo and are applied when the render is made.
//
// Lifetime: instance() makes the process's manager on first use; it is
// never destroyed, but the render threads still running are stopped and
// joined when the library is unloaded. The two render managers and the
// three callback records are made once, on first need, under one mutex,
// so players adding their first programs at once still make one of each.
//
// Threads: operations come from the engine's and the business players'
// threads. The sync map and the prepare map have a mutex each; AVSync
// operations run under the sync-map mutex (the audio speed of
// setBufferStatus too: that mutex comes before the render managers' locks).
// Forwarded operations take no lock here.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "foundation/mutex.h"
#include "media/render/audio_render_manager.h"
#include "media/render/av_sync.h"
#include "media/render/render_callbacks.h"
#include "media/render/render_manager.h"
#include "media/render/video_render_manager.h"

namespace vmedia::render {

class RenderManagerWindows : public RenderManager {
 public:
  static RenderManagerWindows* instance();

  // Tests make managers of their own; the destructor stops their threads.
  RenderManagerWindows();
  ~RenderManagerWindows() override;

  void addProgram(const RenderProgram& program) override;
  void updateProgram(const RenderProgram& program) override;
  void stopProgram(int64_t handle) override;
  int setRenderMode(int64_t handle, unsigned mode) override;
  void setSyncMode(int64_t handle, int mode, int64_t masterHandle) override;
  void setFirstPlayPTS(int64_t handle, int64_t pts) override;
  void setSyncSpeed(int64_t handle, float speed) override;
  void reserved8(int64_t handle) override;
  void reserved9(int64_t handle) override;
  void reserved10(int64_t handle) override;
  void reserved11(int64_t handle) override;
  void setCruise(int64_t handle, int cruise) override;
  int zoom(int64_t handle, const ZoomRect& rect) override;
  void cancelZoom(int64_t handle) override;
  int mouseEvent(int64_t handle, const MouseEvent& event) override;
  void setScaleMode(int64_t handle, int mode, double ratio) override;
  void setTransformType(int64_t handle, int type) override;
  void setDisplayType(int64_t handle, int type) override;
  void prepareDisplay(void* window) override;
  void onPaint(int64_t handle) override;
  void onSize(int64_t handle) override;
  std::shared_ptr<Display> getDisplay(int64_t handle) override;
  void setPlayRateRule(int64_t handle, const PlayRateRule& rule) override;
  void setStatisticsEnabled(int64_t handle, bool enabled) override;
  void reportAndResetStatistics(int64_t handle) override;
  void setDisplayInfo(int64_t handle, std::shared_ptr<DisplayInfo> info) override;
  void setDisplayParam(int64_t handle, std::shared_ptr<DisplayParam> param) override;
  void setSmartData(int64_t handle, std::shared_ptr<SmartData> data) override;
  void setSmartDataQueue(int64_t handle, std::shared_ptr<SmartDataQueue> queue) override;
  void configROI(int64_t handle, std::shared_ptr<RoiConfig> config) override;
  void reserved31(int64_t handle) override;
  void setVolume(int64_t handle, float volume) override;
  int flush(int64_t handle) override;
  void snapshot(int64_t handle, const std::string& path, int type) override;
  void resetSync(int64_t handle) override;
  void setPendingPts(int64_t handle, int isAudio, int64_t pts) override;
  void markStreamEnd(int64_t handle, int isAudio) override;
  void setBufferStatus(int64_t handle, int videoStatus, int audioStatus) override;
  bool getDisplayParam(int64_t handle, DisplayParam* out) override;
  int getAudioLatency(int64_t handle) override;
  int64_t getAudioStartTime(int64_t handle) override;
  float getDisplayFrameRate(int64_t handle) override;
  void getRenderStatus(int64_t handle, RenderStatus* out) override;
  Point windowToFramePoint(int64_t handle, const Point& point) override;
  bool setDrawRectsInfo(int64_t handle, const std::vector<DrawRectInfo>& rects) override;
  bool setDrawRectsInfo(int64_t handle, int cacheSize, int displayDelay) override;
  bool setDrawRectsInfo(int64_t handle, std::function<void(Frame*)> callback) override;

  // Reached through the callback records when a render's flush or finish
  // is done; the player hears of it once both renders of the handle are.
  void onRenderFlushed(int64_t handle);
  void onRenderFinished(int64_t handle);

  // Stops and joins every render thread and the display set-up (library
  // unload, tests).
  void stopRenderThreads();
  // Waits until the display set-up started last has ended (stop, tests).
  void joinDisplayPreparation();

  // Tests.
  std::shared_ptr<AudioRenderManager> audioManagerForTesting();
  std::shared_ptr<VideoRenderManager> videoManagerForTesting();
  std::shared_ptr<AVSync> syncForTesting(int64_t handle);
  int managersCreatedForTesting() const { return managersCreated_.load(); }

 private:
  std::shared_ptr<AudioRenderManager> audioManager(bool create);
  std::shared_ptr<VideoRenderManager> videoManager(bool create);
  VideoRenderCB* makeVideoRenderCB();
  AudioRenderCB* makeAudioRenderCB();
  StatisticsCB* makeStatisticsCB();
  std::shared_ptr<AVSync> findSync(int64_t handle);
  std::shared_ptr<PrepareInfo> takePrepareInfo(int64_t handle);
  // Stores into the handle's PrepareInfo (made when absent).
  template <typename Fn>
  void prepare(int64_t handle, Fn&& fn);
  template <typename Fn>
  int toVideo(int64_t handle, Fn&& fn);
  template <typename Fn>
  int toAudio(int64_t handle, Fn&& fn);
  template <typename Fn>
  void onSync(int64_t handle, Fn&& fn);

  vutil::Mutex syncMutex_;
  std::unordered_map<int64_t, std::shared_ptr<AVSync>> syncs_ ZEL_GUARDED_BY(syncMutex_);
  // Handles whose flush the player has not heard of yet.
  std::unordered_set<int64_t> flushesPending_ ZEL_GUARDED_BY(syncMutex_);

  vutil::Mutex managersMutex_;
  std::shared_ptr<AudioRenderManager> audioManager_ ZEL_GUARDED_BY(managersMutex_);
  std::shared_ptr<VideoRenderManager> videoManager_ ZEL_GUARDED_BY(managersMutex_);
  std::unique_ptr<VideoRenderCB> videoCallbacks_ ZEL_GUARDED_BY(managersMutex_);
  std::unique_ptr<AudioRenderCB> audioCallbacks_ ZEL_GUARDED_BY(managersMutex_);
  std::unique_ptr<StatisticsCB> statisticsCallbacks_ ZEL_GUARDED_BY(managersMutex_);
  std::atomic<int> managersCreated_{0};

  // The one display set-up in flight at a time; a start that finds one
  // running leaves the set-up to it.
  vutil::Mutex preparerMutex_;
  std::thread preparer_ ZEL_GUARDED_BY(preparerMutex_);
  std::shared_ptr<std::atomic<bool>> preparerDone_ ZEL_GUARDED_BY(preparerMutex_);

  vutil::Mutex prepareMutex_;
  std::unordered_map<int64_t, std::shared_ptr<PrepareInfo>> prepares_ ZEL_GUARDED_BY(prepareMutex_);
};

}  // namespace vmedia::render
