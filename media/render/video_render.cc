/*
 * Shows frames from an input queue on a display, at the times AVSync gives. Public setters mostly
 * queue closures; renderStep, called over and over by one thread, runs at most one of them and
 * then waits for, drops or shows the head frame, or finishes. Between steps canSleep and
 * nextWakeDelay tell that thread how long it may rest. Members such as display_ and input_ are
 * used from the stepping thread without a lock, while what other threads read is atomic or guarded
 * by sharedMutex_, like sharedDisplay_, the copy of display_ that replaceDisplay keeps in step.
 */
#include "media/render/video_render.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "foundation/log.h"
#include "media/render/display_factory.h"

namespace vmedia::render {

namespace {
constexpr const char* kTag = "Video";
constexpr int kCommandCapacity = 32;
// cacheFrame trims before it writes, so at most kMaxFrameCache frames are held and one slot stays
// spare.
constexpr int kFrameCacheCapacity = kMaxFrameCache + 1;

// Compares corners and labels only. A change of style or colour goes unnoticed here, so
// applyRoiConfig has to mark the rectangles dirty for it.
bool sameRects(const std::vector<DrawRectInfo>& a, const std::vector<DrawRectInfo>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const DrawRectInfo& x = a[i];
    const DrawRectInfo& y = b[i];
    if (x.x0 != y.x0 || x.y0 != y.y0 || x.x1 != y.x1 || x.y1 != y.y1 || x.x2 != y.x2 || x.y2 != y.y2 || x.x3 != y.x3 ||
        x.y3 != y.y3 || x.label != y.label) {
      return false;
    }
  }
  return true;
}
}  // namespace

VideoRender::VideoRender(int64_t renderHandle, vutil::platform::NativeWindow window, std::shared_ptr<AVSync> sync)
    : renderHandle_(renderHandle), window_(window), sync_(std::move(sync)), commands_(kCommandCapacity, true) {}

// Touches display_ without a lock, so no step may be running any more.
VideoRender::~VideoRender() { releaseDisplay(); }

void VideoRender::setWakeSignal(std::shared_ptr<vutil::threads::Semaphore> signal) {
  commands_.SetDataSignal(std::move(signal));
}

void VideoRender::setSmartData(std::shared_ptr<SmartData> data) {
  {
    vutil::MutexLock lock(sharedMutex_);
    smartData_ = std::move(data);
  }
  // Set directly and not through a command, so it works even when the command queue is full.
  rectsDirty_.store(true);
}

// The pointers are copied under the lock but the display is asked outside it, so a slow answer
// does not hold up the stepping thread. The local copy keeps the display alive if it is replaced
// meanwhile. Returns null without a display.
std::shared_ptr<DisplayParam> VideoRender::queryDisplayParam() {
  std::shared_ptr<Display> display;
  std::shared_ptr<DisplayParam> param;
  {
    vutil::MutexLock lock(sharedMutex_);
    display = sharedDisplay_;
    param = displayParam_;
  }
  if (!display) return nullptr;
  display->queryDisplayParam(param);
  return param;
}

// Without a display the result is a default Point.
Point VideoRender::windowToFramePoint(const Point& point) {
  std::shared_ptr<Display> display = currentDisplay();
  Point out;
  if (display) display->windowToFramePoint(out, point);
  return out;
}

std::shared_ptr<Display> VideoRender::currentDisplay() {
  vutil::MutexLock lock(sharedMutex_);
  return sharedDisplay_;
}

// True means queued, not done: the effect runs in a later renderStep. When the queue refuses the
// command, the effect is lost and failText is logged.
bool VideoRender::enqueue(const char* failText, std::function<void()> effect) {
  auto message = vutil::container::makeCallbackMessage();
  message->callback = [effect = std::move(effect)](std::shared_ptr<vutil::container::Message>) { effect(); };
  if (commands_.Push(std::move(message))) return true;
  vutil::logPrint(vutil::kLogDebug, kTag, "%s", failText);
  return false;
}

// The queue decides whether there is a display: attaching one builds it, and a null queue releases
// it.
bool VideoRender::setInputQueue(std::shared_ptr<FrameQueue> queue) {
  return enqueue("setInputQueue enqueue failed", [this, queue] {
    input_ = queue;
    if (input_) {
      initDisplay();
    } else {
      releaseDisplay();
    }
  });
}

bool VideoRender::setRenderMode(int mode) {
  return enqueue("setRenderMode enqueue failed", [this, mode] { renderMode_ = mode; });
}

bool VideoRender::setScaleMode(int mode, double ratio) {
  return enqueue("setScaleMode enqueue failed", [this, mode, ratio] {
    // A mode that arrives while there is no display is dropped, not remembered, and the same goes
    // for the similar setters below. The command that attaches the input queue therefore has to
    // come first.
    if (display_) display_->setScaleMode(mode, ratio);
  });
}

bool VideoRender::setTransformType(int type) {
  return enqueue("setTransformType enqueue failed", [this, type] {
    if (display_) display_->setTransformType(type);
  });
}

bool VideoRender::setDisplayInfo(std::shared_ptr<DisplayInfo> info) {
  return enqueue("setDisplayInfo enqueue failed", [this, info] {
    if (display_) display_->setDisplayInfo(info);
  });
}

bool VideoRender::setDisplayParam(std::shared_ptr<DisplayParam> param) {
  if (!param) return false;
  return enqueue("setDisplayParam enqueue failed", [this, param] { applyDisplayParam(param); });
}

// -1 stands for not set, in which case bookkeep takes the timestamp of the first frame it sees.
bool VideoRender::setFirstPlayPTS(int64_t pts) {
  return enqueue("setFirstPlayPTS enqueue failed", [this, pts] { firstPlayPts_ = pts; });
}

bool VideoRender::setCruise(int cruise) {
  return enqueue("setCruise enqueue failed", [this, cruise] {
    if (display_) display_->setCruise(cruise);
  });
}

bool VideoRender::zoom(const ZoomRect& rect) {
  return enqueue("zoom enqueue failed", [this, rect] {
    if (display_) display_->zoomToRect(rect);
  });
}

bool VideoRender::cancelZoom() {
  return enqueue("cancelZoom enqueue failed", [this] {
    if (display_) display_->resetZoom();
  });
}

bool VideoRender::mouseEvent(const MouseEvent& event) {
  return enqueue("mouseEvent enqueue failed", [this, event] {
    if (display_) display_->mouseEvent(event);
  });
}

bool VideoRender::onPaint() {
  return enqueue("onPaint enqueue failed", [this] {
    if (display_) display_->redraw();
  });
}

bool VideoRender::onSize() {
  return enqueue("onSize enqueue failed", [this] {
    if (display_) display_->updateLayout();
  });
}

bool VideoRender::configROI(std::shared_ptr<RoiConfig> config) {
  return enqueue("configROI enqueue failed\n", [this, config] {
    if (config) applyRoiConfig(*config);
  });
}

bool VideoRender::flush() {
  // Raised before the command is queued. The other way round, the stepping thread could run the
  // command first and the flag would then stay up.
  flushPending_.store(true);
  return enqueue("flush enqueue failed", [this] {
    if (input_) input_->Clear();
    sync_->ResetStatistics(false);
    lastReportedPlayMs_ = 0;
    // Makes the next frame an anchor that is reported at once. firstPlayPts_ is left alone, so the
    // play time goes on counting from the first frame.
    lastReportedFrameTime_ = -1;
    // Lowered before the callback, so that a caller who checks from there sees the flush as done.
    flushPending_.store(false);
    if (VideoRenderCB* cb = callbacks_.load(); cb != nullptr && cb->flushed) cb->flushed(renderHandle_);
  });
}

bool VideoRender::setSmartDataQueue(std::shared_ptr<SmartDataQueue> queue) {
  return enqueue("setSmartDataQueue enqueue failed\n", [this, queue] { smartDataQueue_ = queue; });
}

bool VideoRender::setDrawRectsInfo(const std::vector<DrawRectInfo>& rects) {
  return enqueue("setDrawRectsInfo enqueue failed", [this, rects] {
    if (display_) display_->setDrawRects(rects);
  });
}

bool VideoRender::setDrawRectsInfo(std::function<void(Frame*)> callback) {
  return enqueue("setDrawRectsInfo enqueue failed\n",
                 [this, callback = std::move(callback)] { cachedFrameCallback_ = callback; });
}

bool VideoRender::setDrawRectsInfo(int cacheSize, int displayDelay) {
  return enqueue("setDrawRectsInfo enqueue failed\n", [this, cacheSize, displayDelay] {
    cacheSize_ = std::min(cacheSize, kMaxFrameCache);
    displayDelay_ = std::min(displayDelay, kMaxFrameCache);
    if (cacheSize_ > 0 && !frameCache_) frameCache_ = std::make_shared<FrameQueue>(kFrameCacheCapacity);
    // The next step in a playing mode trims the cache to the new size and, if no input frame is
    // there, shows a cached one.
    cacheResync_ = true;
  });
}

int VideoRender::displayMode() {
  vutil::MutexLock lock(sharedMutex_);
  return displayParam_ ? displayParam_->displayMode : 0;
}

void VideoRender::logAngleInit() {
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] initDisplay AngleDisplay init success.",
                  reinterpret_cast<void*>(static_cast<intptr_t>(renderHandle_)));
}

void VideoRender::applyDisplayParam(std::shared_ptr<DisplayParam> param) {
  {
    vutil::MutexLock lock(sharedMutex_);
    // Stored before the display is rebuilt, because initDisplay reads the mode from here.
    displayParam_ = param;
  }
  const int mode = param->displayMode;
  if (display_ && mode != 0 && display_->getType() != kDisplayEgl) {
    // Display modes are drawn by the GL display only.
    display_->uninit();
    replaceDisplay(nullptr);
    initDisplay();
  }
  if (display_) display_->setDisplayMode(mode);
  const int current = renderMode_;
  enqueue("setRenderMode enqueue failed", [this, current] { renderMode_ = current; });
}

void VideoRender::replaceDisplay(std::shared_ptr<Display> display) {
  display_ = std::move(display);
  vutil::MutexLock lock(sharedMutex_);
  sharedDisplay_ = display_;
}

// The display is published only after init succeeds. On failure display_ stays as it was, so
// callers check display_ to see whether it worked.
void VideoRender::createDisplay(int type) {
  std::shared_ptr<Display> display = constructDisplay(type);
  if (!display) return;
  if (display->init(window_) != 0) {
    display->uninit();
    return;
  }
  replaceDisplay(std::move(display));
}

// An existing display only gets the new frame source. Otherwise the explicitly set type is tried
// first, then the GL display if a display mode is set, and then the platform's list in order until
// one works. Returns -1 without a window or when none can be initialised.
int VideoRender::initDisplay() {
  if (display_) {
    display_->setFrameSource(input_);
    return 0;
  }
  if (window_ == nullptr) return -1;
  const int mode = displayMode();
  bool hasParam = false;
  {
    vutil::MutexLock lock(sharedMutex_);
    hasParam = displayParam_ != nullptr;
  }
  createDisplay(displayType_.load());
  if (display_ && hasParam) display_->setDisplayMode(mode);
  if (!display_ && mode != 0) {
    createDisplay(kDisplayEgl);
    if (display_) {
      display_->setDisplayMode(mode);
      logAngleInit();
    }
  }
  if (!display_) {
    for (int type : defaultDisplayTypes()) {
      createDisplay(type);
      if (display_) break;
    }
  }
  if (!display_) return -1;
  display_->setFrameSource(input_);
  return 0;
}

// Does nothing the second time, so the several paths that end a render can all call it.
void VideoRender::releaseDisplay() {
  if (!display_) return;
  display_->uninit();
  replaceDisplay(nullptr);
}

// finished_ is set before the callback, so a listener already sees the render as finished. The
// stepping thread must stop after this: with the mode at kRenderStop another step would come back
// here and report again.
void VideoRender::finish() {
  finished_.store(true);
  sync_->ReportAbnormalRatio();
  sync_->Reset(true);
  if (VideoRenderCB* cb = callbacks_.load(); cb != nullptr && cb->finished) cb->finished(renderHandle_);
  renderMode_ = kRenderStop;
}

// Answers whether the render is done, and in drain mode also releases the display once the queue
// is empty. A missing queue counts as done. The caller still has to call finish.
bool VideoRender::stopIfDrained() {
  if (!input_) return true;
  if (renderMode_ != kRenderDrain || input_->Size() != 0) return false;
  releaseDisplay();
  return true;
}

void VideoRender::bookkeep(Frame* head) {
  const int64_t pts = head->Pts();
  sync_->OnVideoRendered(pts, true);
  // The head is still in the queue, so it is taken off the number of frames waiting behind it.
  sync_->OnVideoPts(pts, input_->Size() - 1);
  VideoRenderCB* cb = callbacks_.load();
  if (cb != nullptr && cb->playPts) cb->playPts(renderHandle_, pts);
  if (firstPlayPts_ == -1) firstPlayPts_ = pts;
  // The frame that anchors the play time (the first one, or the first after
  // a flush) is reported at once: a caller sees the play time from the
  // first picture, not half a second of played media later, which a
  // playback that buffers after its first picture stretched to seconds.
  const bool anchoring = lastReportedFrameTime_ == -1;
  if (anchoring) lastReportedFrameTime_ = head->captureTime;
  // For a first timestamp of 0, 54000 ticks at 90000 per second give 600 ms. renderStep has
  // already skipped clock rates below 1, so the division is valid.
  const int64_t playMs = (pts - firstPlayPts_) * 1000 / head->clockRate;
  // A jump backwards counts as much as one forwards. After an anchor at 0, a frame at 300 ms is
  // not reported and one at 600 ms is.
  if (anchoring || std::llabs(head->captureTime - lastReportedFrameTime_) >= 500 ||
      std::llabs(playMs - lastReportedPlayMs_) >= 500) {
    lastReportedFrameTime_ = head->captureTime;
    lastReportedPlayMs_ = playMs;
    if (cb != nullptr && cb->playTime) cb->playTime(renderHandle_, head->captureTime, playMs);
  }
  // Happens before the frame is shown, so that frameToShow can already count it.
  if (cacheSize_ > 0) cacheFrame(head);
}

void VideoRender::renderStep() {
  // One command per step, ahead of the frame work, so a new mode applies to the frame handled in
  // this same step. Several queued commands need as many steps.
  if (commands_.Size() > 0) {
    std::shared_ptr<vutil::container::CallbackMessage> command;
    if (commands_.TryPopFront(&command) && command->callback) command->callback(command);
  }
  if (renderMode_ == kRenderStop) {
    releaseDisplay();
    finish();
    return;
  }
  // In other modes a step does nothing beyond running its command, and the frames stay queued.
  if (renderMode_ != kRenderPlay && renderMode_ != kRenderPlayHidden && renderMode_ != kRenderDrain) return;
  if (!input_) {
    finish();
    return;
  }
  Frame* head = input_->Peek();
  Frame* cached = nullptr;
  if (cacheResync_) {
    cacheFrame(nullptr);
    // An input frame has priority; a cached one is picked only when the queue is empty, so that a
    // new delay is seen without fresh input.
    if (head == nullptr) cached = frameToShow();
    cacheResync_ = false;
  }

  Frame* shown = nullptr;
  if (head != nullptr) {
    // Such a frame can be neither paced nor converted to milliseconds, so it is skipped without
    // being shown.
    if (head->clockRate < 1) {
      input_->Next();
      if (stopIfDrained()) finish();
      return;
    }
    sync_->SetVideoClockRate(head->clockRate);
    // A positive value is the wait in milliseconds, zero means due now, and an empty result means
    // the frame is too late.
    std::optional<int64_t> due = sync_->SyncVideo(head->Pts());
    if (due && *due > 0) {
      sync_->ReportPlayStatus();
      return;
    }
    if (!due) {
      // Needs at least two frames, so the last one in the queue is shown even if it is late.
      while (input_->Size() >= 2) {
        Frame* after = input_->PeekAfter(head);
        if (after != nullptr) {
          std::optional<int64_t> next = sync_->SyncVideo(after->Pts());
          // The next frame is not due yet, so the late one is shown now instead of leaving a gap.
          if (next && *next > 0) break;
        }
        vutil::logPrint(vutil::kLogDebug, kTag, "[%lld] video refresh delay too much, just advance one frame.",
                        static_cast<long long>(renderHandle_));
        // Dropped frames still enter the cache and are passed to the statistics as not shown.
        if (cacheSize_ > 0) cacheFrame(head);
        sync_->OnVideoRendered(head->Pts(), false);
        input_->Next();
        head = input_->Peek();
        if (head == nullptr) break;
        if (sync_->SyncVideo(head->Pts())) break;
      }
    }
    if (head == nullptr) {
      sync_->ReportPlayStatus();
      return;
    }
    bookkeep(head);
    shown = head;
  } else {
    // After a result of 1 the display is called again without a frame, on each step with no input,
    // until it answers something else.
    if (lastDisplayResult_ == 1 && display_) lastDisplayResult_ = display_->displayFrame(nullptr);
    if (stopIfDrained()) {
      finish();
      return;
    }
    if (cached == nullptr) {
      sync_->ReportPlayStatus();
      return;
    }
    shown = cached;
  }

  // In hidden mode frames are paced, reported and consumed as usual, but not drawn.
  if (renderMode_ != kRenderPlayHidden && display_) {
    Frame* frame = shown;
    // The head has just been cached, so a delay of 1 would pick the head itself; only larger
    // delays need the lookup.
    if (cached == nullptr && displayDelay_ > 1) {
      if (Frame* delayed = frameToShow()) frame = delayed;
    }
    updateDrawRects();
    lastDisplayResult_ = display_->displayFrame(frame);
    if (lastDisplayResult_ == -2) {
      vutil::logPrint(vutil::kLogDebug, kTag, "[%p] video display ret is NotSupport.",
                      reinterpret_cast<void*>(static_cast<intptr_t>(renderHandle_)));
      display_->uninit();
      replaceDisplay(nullptr);
      createDisplay(kDisplayEgl);
      if (display_) {
        logAngleInit();
        bool hasParam = false;
        {
          vutil::MutexLock lock(sharedMutex_);
          hasParam = displayParam_ != nullptr;
        }
        if (hasParam) display_->setDisplayMode(displayMode());
        display_->setFrameSource(input_);
      }
      // The frame stays queued; the new display shows it next step.
      return;
    }
  }
  // A frame taken from the cache does not come from the input queue, so nothing is removed for it.
  if (shown == head) {
    input_->Next();
    if (stopIfDrained()) {
      finish();
      return;
    }
  }
  sync_->ReportPlayStatus();
}

// Asks AVSync the same question as renderStep, so the thread does not rest while the head frame is
// due or late. The wait is kept for nextWakeDelay, which should be read after this.
bool VideoRender::canSleep() {
  if ((renderMode_ == kRenderPlay || renderMode_ == kRenderPlayHidden || renderMode_ == kRenderDrain) && input_) {
    if (Frame* head = input_->Peek()) {
      std::optional<int64_t> due = sync_->SyncVideo(head->Pts());
      if (due && *due > 0) {
        nextWait_ = *due;
        return true;
      }
      return false;
    }
    // The display still wants to be called without a frame.
    if (lastDisplayResult_ == 1) return false;
  }
  return commands_.Size() == 0;
}

int64_t VideoRender::nextWakeDelay() { return std::min(nextWait_, sync_->NextWakeDelay()); }

void VideoRender::cacheFrame(Frame* frame) {
  if (!frameCache_) return;
  // Leaves room for the new frame: with a size of 10 the cache is cut to 9 and then filled to 10.
  // A null frame only trims.
  const int keep = frame != nullptr ? cacheSize_ - 1 : cacheSize_;
  bool removed = false;
  int64_t removedPts = -1;
  while (frameCache_->Size() > std::max(keep, 0)) {
    removedPts = frameCache_->Peek()->Pts();
    frameCache_->Next();
    removed = true;
  }
  if (removed && smartDataQueue_) {
    int purged = 0;
    {
      std::unique_lock<std::mutex> lock(smartDataQueue_->ListMutex(), std::defer_lock);
      if (smartDataQueue_->LockEnabled()) lock.lock();
      while (auto* node = smartDataQueue_->HeadNoLock()) {
        // Entries are taken from the head until one is newer than the last frame removed, which
        // relies on ascending timestamps. Entries without a value go as well.
        if (node->value && node->value->pts > removedPts) break;
        smartDataQueue_->TakeNoLock(node);
        ++purged;
      }
    }
    // Posted after the list lock is released, so a woken producer does not run straight into it,
    // and once for every entry taken.
    for (int i = 0; i < purged; ++i) smartDataQueue_->PostSpaceSignal();
  }
  if (frame == nullptr || cacheSize_ <= 0) return;
  Frame* slot = frameCache_->PeekWritable();
  if (slot == nullptr) return;
  Frame::CopyProperties(*slot, *frame);
  slot->RefFrom(*frame);
  frameCache_->Push();
  if (cachedFrameCallback_ && renderMode_ != kRenderPlayHidden) cachedFrameCallback_(frame);
}

// Counts from the oldest cached frame. Ten frames and a delay of 3 give seven moves, which ends at
// the eighth, the third newest. While there are no more frames than the delay, the oldest is
// returned. The frame remains in the cache.
Frame* VideoRender::frameToShow() {
  if (!frameCache_ || frameCache_->Size() == 0) return nullptr;
  const int n = frameCache_->Size() - displayDelay_;
  int index = frameCache_->ReadIndex();
  for (int i = 0; i < n; ++i) index = frameCache_->NextIndex(index);
  return frameCache_->At(index);
}

void VideoRender::applyRoiConfig(const RoiConfig& config) {
  rectsDirty_.store(true);
  switch (config.kind) {
    case 0:
      // Works on a copy, so later changes to style or regions do not alter the caller's object.
      // Until a kind 0 has come, the other kinds have nothing to change.
      roiConfig_ = std::make_shared<RoiConfig>(config);
      break;
    case 1:
      if (roiConfig_) {
        roiConfig_->style1 = config.style1;
        roiConfig_->style2 = config.style2;
        roiConfig_->colour = config.colour;
      }
      break;
    case 2:
      // Regions with a negative id cannot be replaced one by one, only with the whole
      // configuration.
      if (config.region && config.region->id >= 0 && roiConfig_) {
        for (auto& region : roiConfig_->regions) {
          if (region && region->id == config.region->id) region = config.region;
        }
      }
      break;
    case 3:
      if (roiConfig_) roiConfig_->enabled = config.enabled;
      break;
    default:
      rectsDirty_.store(false);
      break;
  }
}

void VideoRender::updateDrawRects() {
  currentRects_.clear();
  if (roiConfig_ && roiConfig_->enabled) {
    for (const auto& region : roiConfig_->regions) {
      if (!region) continue;
      DrawRectInfo r;
      // Corners run from top left over top right and bottom right to bottom left: x 10, y 10,
      // width 20 and height 20 give (10,10), (30,10), (30,30), (10,30).
      r.x0 = region->x;
      r.y0 = region->y;
      r.x1 = region->x + region->width;
      r.y1 = region->y;
      r.x2 = region->x + region->width;
      r.y2 = region->y + region->height;
      r.x3 = region->x;
      r.y3 = region->y + region->height;
      r.kind = 0;
      r.style1 = roiConfig_->style1;
      r.style2 = roiConfig_->style2;
      r.colour = roiConfig_->colour;
      r.colour2 = roiConfig_->colour;
      r.fill = 0;
      // A region without area is still sent, but has no label.
      if (region->width != 0 && region->height != 0) r.label = std::to_wstring(region->id);
      currentRects_.push_back(std::move(r));
    }
  }
  if (!rectsDirty_.load() && sameRects(currentRects_, sentRects_)) return;
  if (display_->setDrawRects(currentRects_)) {
    rectsDirty_.store(false);
    sentRects_ = std::move(currentRects_);
    currentRects_.clear();
  } else {
    // Forgetting the last list makes a non-empty one differ on the next frame, so it is sent
    // again.
    sentRects_.clear();
  }
}

}  // namespace vmedia::render
