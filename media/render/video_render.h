// VideoRender: the video output of one render handle.
//
// It takes decoded frames from the handle's frame queue, asks the handle's
// AVSync when each is due, shows it through a Display in the caller's
// window and reports what it showed through the VideoRenderCB. A video
// render thread (render_thread.h) calls renderStep repeatedly and sleeps as
// canSleep and nextWakeDelay say.
//
// Every setting and input is a command: queued from any thread (32 at
// most; a full queue loses the command, logs "<name> enqueue failed" and
// answers false) and run on the render thread, one per step, so the
// display, the frame cache and the overlay state have a single writer.
// queryDisplayParam, windowToFramePoint, currentDisplay, setSmartData,
// isFlushing and isFinished may be called from other threads; the display
// pointer, the display-mode record and the smart data are exchanged under
// a lock for them.
//
// Render modes: 1 play, 2 pause, 3 play without showing, 4 stop, 5 play out
// the queued frames and stop; others do nothing.
//
// Ownership: the render shares the AVSync and the queues; the callback
// record belongs to the render manager and outlives the render.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/link_queue.h"
#include "foundation/message.h"
#include "foundation/mutex.h"
#include "foundation/semaphore.h"
#include "media/frame/frame_queue.h"
#include "media/frame/smart_data.h"
#include "media/render/av_sync.h"
#include "media/render/display.h"
#include "media/render/display_types.h"
#include "media/render/render_callbacks.h"
#include "standins/window/native_window.h"

namespace vmedia::render {

using SmartDataQueue = vutil::container::LinkQueue<std::shared_ptr<SmartData>>;

enum RenderMode : int32_t {
  kRenderPlay = 1,
  kRenderPause = 2,
  kRenderPlayHidden = 3,
  kRenderStop = 4,
  kRenderDrain = 5,
};

constexpr int kMaxFrameCache = 10;

class VideoRender {
 public:
  VideoRender(int64_t renderHandle, vutil::platform::NativeWindow window, std::shared_ptr<AVSync> sync);
  ~VideoRender();
  VideoRender(const VideoRender&) = delete;
  VideoRender& operator=(const VideoRender&) = delete;

  // ---- direct calls (any thread) ----
  void setCallbacks(VideoRenderCB* callbacks) { callbacks_.store(callbacks); }
  void setWakeSignal(std::shared_ptr<vutil::threads::Semaphore> signal);
  void setSmartData(std::shared_ptr<SmartData> data);
  // Set by the render manager before the first display is made.
  void setDisplayType(int type) { displayType_.store(type); }
  std::shared_ptr<DisplayParam> queryDisplayParam();
  Point windowToFramePoint(const Point& point);
  std::shared_ptr<Display> currentDisplay();
  bool isFlushing() const { return flushPending_.load(); }
  bool isFinished() const { return finished_.load(); }
  int64_t renderHandle() const { return renderHandle_; }

  // ---- queued commands (any thread): true when queued ----
  bool setInputQueue(std::shared_ptr<FrameQueue> queue);
  bool setRenderMode(int mode);
  bool setScaleMode(int mode, double ratio);
  bool setTransformType(int type);
  bool setDisplayInfo(std::shared_ptr<DisplayInfo> info);
  bool setDisplayParam(std::shared_ptr<DisplayParam> param);
  bool setFirstPlayPTS(int64_t pts);
  bool setCruise(int cruise);
  bool zoom(const ZoomRect& rect);
  bool cancelZoom();
  bool mouseEvent(const MouseEvent& event);
  bool onPaint();
  bool onSize();
  bool configROI(std::shared_ptr<RoiConfig> config);
  bool flush();
  bool setSmartDataQueue(std::shared_ptr<SmartDataQueue> queue);
  bool setDrawRectsInfo(const std::vector<DrawRectInfo>& rects);
  bool setDrawRectsInfo(std::function<void(Frame*)> callback);
  bool setDrawRectsInfo(int cacheSize, int displayDelay);
  // Operations this platform does not have; they only wake the thread.
  void reserved() {}

  // ---- render thread ----
  void renderStep();
  bool canSleep();
  int64_t nextWakeDelay();

  // Tests: the frame-cache settings in force.
  int cacheSizeForTesting() const { return cacheSize_; }
  int displayDelayForTesting() const { return displayDelay_; }

 private:
  bool enqueue(const char* failText, std::function<void()> effect);
  int initDisplay();
  void createDisplay(int type);
  void releaseDisplay();
  void replaceDisplay(std::shared_ptr<Display> display);
  void finish();
  bool stopIfDrained();
  void bookkeep(Frame* head);
  void show(Frame* frame);
  void cacheFrame(Frame* frame);
  Frame* frameToShow();
  void updateDrawRects();
  void applyRoiConfig(const RoiConfig& config);
  void applyDisplayParam(std::shared_ptr<DisplayParam> param);
  int displayMode();
  void logAngleInit();

  // Render thread only, unless noted.
  int32_t renderMode_ = 0;
  std::shared_ptr<Display> display_;
  std::atomic<VideoRenderCB*> callbacks_{nullptr};
  const int64_t renderHandle_;
  const vutil::platform::NativeWindow window_;
  std::shared_ptr<FrameQueue> input_;
  const std::shared_ptr<AVSync> sync_;
  vutil::container::LinkQueue<std::shared_ptr<vutil::container::CallbackMessage>> commands_;
  int64_t firstPlayPts_ = -1;
  int64_t lastReportedPlayMs_ = 0;
  int64_t lastReportedFrameTime_ = -1;
  std::atomic<bool> flushPending_{false};
  std::atomic<bool> finished_{false};
  int32_t lastDisplayResult_ = -1;
  std::atomic<int32_t> displayType_{0};
  int64_t nextWait_ = 2147483647;
  std::shared_ptr<SmartDataQueue> smartDataQueue_;
  std::shared_ptr<RoiConfig> roiConfig_;
  std::vector<DrawRectInfo> currentRects_;
  std::vector<DrawRectInfo> sentRects_;
  std::atomic<bool> rectsDirty_{false};
  int32_t cacheSize_ = 0;
  int32_t displayDelay_ = 0;
  std::shared_ptr<FrameQueue> frameCache_;
  std::function<void(Frame*)> cachedFrameCallback_;
  bool cacheResync_ = false;

  // Read by callers' threads; written by the render thread under the lock.
  vutil::Mutex sharedMutex_;
  std::shared_ptr<Display> sharedDisplay_ ZEL_GUARDED_BY(sharedMutex_);
  std::shared_ptr<DisplayParam> displayParam_ ZEL_GUARDED_BY(sharedMutex_);
  std::shared_ptr<SmartData> smartData_ ZEL_GUARDED_BY(sharedMutex_);
};

}  // namespace vmedia::render
