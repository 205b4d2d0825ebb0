// The render manager: the renders of every render handle, and the registries
// through which the renders report to whoever registered for a handle.
//
// This header holds the registry half that the player engine and the
// business players call. The engine registers a handle's status callbacks
// just before it adds the handle's program and unregisters them when it
// removes it; reports for a handle without an entry are dropped, and the
// manager never removes entries itself.
//
// Thread safety: registration and the notify functions may be called from
// any thread. A notify function copies the handle's bundle out under the
// registry's lock and calls it after releasing it, on the reporting thread
// (a render thread or an audio output's fill thread); so a registered
// function may unregister itself. The three registries are independent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/link_queue.h"
#include "media/render/callback_registry.h"
#include "media/render/display_types.h"
#include "media/render/render_callbacks.h"
#include "media/render/render_types.h"

namespace vmedia {
class Frame;
class FrameQueue;
struct SmartData;
}  // namespace vmedia

namespace vmedia::render {

// ---- render operations: records ----

class Display;
using SmartDataQueue = vutil::container::LinkQueue<std::shared_ptr<SmartData>>;

// One displayed program of a player, as the engine hands it over.
struct RenderProgram {
  void* window = nullptr;  // the caller's native window, for the display
  int64_t handle = 0;
  std::shared_ptr<FrameQueue> audioQueue;  // empty: no audio render
  std::shared_ptr<FrameQueue> videoQueue;  // empty: no video render
};

// Display settings that arrived before the handle's video render existed.
struct PrepareInfo {
  int32_t scaleMode = 0;
  int32_t transformType = 0;
  double scaleRatio = 0;
  std::shared_ptr<DisplayParam> displayParam;
  std::shared_ptr<DisplayInfo> displayInfo;
  int32_t displayType = 0;  // 0 no preference, 1 to 4 as the display types
};

struct RenderStatus {
  int64_t lastVideoPts = -1;
  int64_t lastAudioPts = -1;
  int32_t videoClockRate = 1;
  int32_t audioClockRate = 1;
  int64_t audioBufferedMs = 0;
};

// Reports about one render handle, registered by the player engine.
struct StatusCallbacks {
  // frameTime: the time value the shown frame carries; playMs: stream time
  // since the first frame the video render showed.
  std::function<void(int64_t handle, int64_t frameTime, int64_t playMs)> playTime;
  std::function<void(int64_t handle, int64_t pts)> playPts;
  std::function<void(int64_t handle)> flushed;
  std::function<void(int64_t handle, bool ok, const std::string& path, SnapshotType type)> snapshotFinished;
  std::function<void(int64_t handle)> finished;
};

class RenderManager {
 public:
  virtual ~RenderManager() = default;

  // Adds or replaces the status callbacks of a handle.
  virtual void registerStatusCallback(int64_t handle, const StatusCallbacks& callbacks);
  // Removes them; an unknown handle changes nothing.
  virtual void unregisterStatusCallback(int64_t handle);
  // The same for the audio-data and statistics reports of a handle.
  virtual void registerAudioDataCallback(int64_t handle, const AudioDataCallbacks& callbacks);
  virtual void unregisterAudioDataCallback(int64_t handle);
  virtual void registerStatisticsCallback(int64_t handle, const StatisticsCallbacks& callbacks);
  virtual void unregisterStatisticsCallback(int64_t handle);

  // Reports for a handle: each runs the registered function when the handle
  // has an entry and the function is set, else does nothing.
  void notifyPlayTime(int64_t handle, int64_t frameTime, int64_t playMs);
  void notifyPlayPts(int64_t handle, int64_t pts);
  void notifyFlushed(int64_t handle);
  void notifySnapshotFinished(int64_t handle, bool ok, const std::string& path, SnapshotType type);
  void notifyFinished(int64_t handle);
  void notifyAudioFrame(int64_t handle, const Frame* frame);
  void notifyAudioFrameInfo(int64_t handle, const AudioFrameInfo* info);
  void notifyAbnormal(int64_t handle, RenderAbnormalType kind);
  void notifyFrameRate(int64_t handle, int fps);
  void notifyAbnormalRatio(int64_t handle, double ratio);

  // ---- render operations ----
  //
  // Called by the player engine and the business players from their own
  // threads, every one addressed by render handle. This base answers each
  // with the neutral value of a handle that has no render (0, -1, -2 for
  // flush, false, empty, (0, 0), the status record untouched), so it can
  // stand where no renders are wanted; RenderManagerWindows does the work.
  // -2 means accepted: the flushed or finished callback reports completion.
  virtual void addProgram(const RenderProgram& program);
  virtual void updateProgram(const RenderProgram& program);
  virtual void stopProgram(int64_t handle);
  // 1 play, 2 pause, 3 play without showing, 4 stop, 5 stop once played out.
  virtual int setRenderMode(int64_t handle, unsigned mode);
  virtual void setSyncMode(int64_t handle, int mode, int64_t masterHandle);
  virtual void setFirstPlayPTS(int64_t handle, int64_t pts);
  virtual void setSyncSpeed(int64_t handle, float speed);
  // Reserved: no effect on this platform beyond waking the render thread.
  virtual void reserved8(int64_t handle);
  virtual void reserved9(int64_t handle);
  virtual void reserved10(int64_t handle);
  virtual void reserved11(int64_t handle);
  virtual void setCruise(int64_t handle, int cruise);
  virtual int zoom(int64_t handle, const ZoomRect& rect);
  virtual void cancelZoom(int64_t handle);
  virtual int reserved15(void* first, void* second);
  virtual int mouseEvent(int64_t handle, const MouseEvent& event);
  virtual void setScaleMode(int64_t handle, int mode, double ratio);
  virtual void setTransformType(int64_t handle, int type);
  // Only for a video render made later.
  virtual void setDisplayType(int64_t handle, int type);
  // A play into this window starts: what its display needs from the
  // process (the platform's display) is set up now, beside the network
  // road, instead of after the stream's first frame arrives. Returns at
  // once; a null window does nothing.
  virtual void prepareDisplay(void* window);
  virtual void onPaint(int64_t handle);
  virtual void onSize(int64_t handle);
  virtual std::shared_ptr<Display> getDisplay(int64_t handle);
  virtual void setPlayRateRule(int64_t handle, const PlayRateRule& rule);
  virtual void setStatisticsEnabled(int64_t handle, bool enabled);
  virtual void reportAndResetStatistics(int64_t handle);
  virtual void setDisplayInfo(int64_t handle, std::shared_ptr<DisplayInfo> info);
  virtual void setDisplayParam(int64_t handle, std::shared_ptr<DisplayParam> param);
  virtual void setSmartData(int64_t handle, std::shared_ptr<SmartData> data);
  virtual void setSmartDataQueue(int64_t handle, std::shared_ptr<SmartDataQueue> queue);
  virtual void configROI(int64_t handle, std::shared_ptr<RoiConfig> config);
  virtual void reserved31(int64_t handle);
  virtual void setVolume(int64_t handle, float volume);
  virtual int flush(int64_t handle);
  // No snapshot is taken on this platform and no result follows.
  virtual void snapshot(int64_t handle, const std::string& path, int type);
  virtual void resetSync(int64_t handle);
  virtual void setPendingPts(int64_t handle, int isAudio, int64_t pts);
  virtual void markStreamEnd(int64_t handle, int isAudio);
  // Each 0 shortage, 2 overflow, -1 unchanged.
  virtual void setBufferStatus(int64_t handle, int videoStatus, int audioStatus);
  virtual bool getDisplayParam(int64_t handle, DisplayParam* out);
  virtual int getAudioLatency(int64_t handle);
  virtual int64_t getAudioStartTime(int64_t handle);
  virtual float getDisplayFrameRate(int64_t handle);
  virtual void getRenderStatus(int64_t handle, RenderStatus* out);
  virtual Point windowToFramePoint(int64_t handle, const Point& point);
  virtual bool setDrawRectsInfo(int64_t handle, const std::vector<DrawRectInfo>& rects);
  virtual bool setDrawRectsInfo(int64_t handle, int cacheSize, int displayDelay);
  virtual bool setDrawRectsInfo(int64_t handle, std::function<void(Frame*)> callback);

 protected:
  CallbackRegistry<StatusCallbacks> statusRegistry_;
  CallbackRegistry<AudioDataCallbacks> audioDataRegistry_;
  CallbackRegistry<StatisticsCallbacks> statisticsRegistry_;

 private:
  void logRegistry(const char* what, int64_t handle, size_t size);
};

}  // namespace vmedia::render
