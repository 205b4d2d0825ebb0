/*
 * Routes calls addressed by render handle to that handle's video render, audio render and AVSync,
 * and joins the two renders' completion reports into one for the player. addProgram or
 * updateProgram makes the AVSync that both renders share; later calls reach them through toVideo,
 * toAudio and onSync, which do nothing for an unknown handle. Display settings that find no video
 * render wait in prepares_ until a program takes them. Renders report back through callback
 * records made here, and the last finished report removes the AVSync. managersMutex_, syncMutex_
 * and prepareMutex_ guard separate state, and notifications to the player go out with none of them
 * held.
 */
#include "media/render/render_manager_windows.h"

#include <EGL/egl.h>

#include <mutex>

#include "foundation/log.h"
#include "media/render/gl_warm_up.h"
#include "standins/egl/egl_platform.h"

namespace vmedia::render {

namespace {

constexpr const char* kTag = "RenderManagerWindows";
// Audio speed while the audio buffer overflows: at 1.2, twelve seconds of buffered sound play in
// ten. resetSync sets it back to 1.0.
constexpr float kAudioCatchUpSpeed = 1.2f;

std::atomic<RenderManagerWindows*> gInstance{nullptr};
std::mutex gInstanceMutex;

// The instance is never destroyed, but its render threads must not outlive
// the library: they are joined when its static objects go.
struct RenderThreadsAtUnload {
  // The order matters: the warm-up thread and the render threads may still use the kept EGL
  // displays, so both are ended before those are released. The instance is read without creating
  // it, so a process that rendered nothing makes no manager on its way out.
  ~RenderThreadsAtUnload() {
    joinGlWarmUp();
    if (RenderManagerWindows* manager = gInstance.load()) manager->stopRenderThreads();
    // Every display has released its surface and context by now.
    vutil::platform::releaseKeptEglDisplays();
  }
} gRenderThreadsAtUnload;

}  // namespace

RenderManagerWindows* RenderManagerWindows::instance() {
  // Fast path without the mutex. The acquire pairs with the release store below, so a thread that
  // sees the pointer also sees the fully constructed manager.
  if (RenderManagerWindows* manager = gInstance.load(std::memory_order_acquire)) return manager;
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  // Checked again under the mutex: another thread may have made the instance between the first
  // check and the lock, and a second one would split the handles between two managers.
  if (RenderManagerWindows* manager = gInstance.load(std::memory_order_acquire)) return manager;
  auto* manager = new RenderManagerWindows();
  gInstance.store(manager, std::memory_order_release);
  return manager;
}

RenderManagerWindows::RenderManagerWindows() = default;

RenderManagerWindows::~RenderManagerWindows() { stopRenderThreads(); }

// Each manager is copied out before stopAll runs, so managersMutex_ is free meanwhile; render
// threads that report while they are being stopped need that mutex in onRenderFinished and
// onRenderFlushed. Managers that were not made stay unmade.
void RenderManagerWindows::stopRenderThreads() {
  joinDisplayPreparation();
  if (auto video = videoManager(false)) video->stopAll();
  if (auto audio = audioManager(false)) audio->stopAll();
}

void RenderManagerWindows::prepareDisplay(void* window) {
  auto native = static_cast<vutil::platform::NativeWindow>(window);
  // The default display draws through the platform's EGL display, the
  // part of its set-up that does not need the stream.
  if (native == nullptr || vutil::platform::keptEglDisplayReady(native)) return;
  vutil::MutexLock lock(preparerMutex_);
  // One preparation runs at a time: a call that meets a running one returns at once instead of
  // waiting, whichever window it names.
  if (preparerDone_ && !preparerDone_->load()) return;
  // The earlier thread has already set its flag, so this join waits only for its last
  // instructions. It cannot be left out: assigning to a std::thread that is still joinable ends
  // the process.
  if (preparer_.joinable()) preparer_.join();
  // Each thread gets a flag of its own, shared with the lambda, so it stays valid for the thread
  // whatever happens to the member.
  preparerDone_ = std::make_shared<std::atomic<bool>>(false);
  preparer_ = std::thread([native, done = preparerDone_] {
    vutil::platform::keptEglDisplayForWindow(native);
    // EGL keeps state for each thread that calls it until the thread says
    // it is done; this one ends here, and its state would otherwise leak.
    eglReleaseThread();
    // Set last, after the EGL work, because a true flag tells the next prepareDisplay that joining
    // will not block it.
    done->store(true);
  });
}

// Joins with preparerMutex_ held, which works because the thread's own function does not take that
// mutex; keep it so. It also keeps a new preparation from starting during the join.
void RenderManagerWindows::joinDisplayPreparation() {
  vutil::MutexLock lock(preparerMutex_);
  if (preparer_.joinable()) preparer_.join();
}

// With create false this is a plain lookup and may give null, so asking about a handle does not
// bring a manager into being. The returned shared_ptr keeps the manager alive after the mutex is
// released.
std::shared_ptr<AudioRenderManager> RenderManagerWindows::audioManager(bool create) {
  vutil::MutexLock lock(managersMutex_);
  if (!audioManager_ && create) {
    audioManager_ = std::make_shared<AudioRenderManager>();
    // Counts audio and video managers together, at most one of each.
    managersCreated_.fetch_add(1);
  }
  return audioManager_;
}

std::shared_ptr<VideoRenderManager> RenderManagerWindows::videoManager(bool create) {
  vutil::MutexLock lock(managersMutex_);
  if (!videoManager_ && create) {
    videoManager_ = std::make_shared<VideoRenderManager>();
    managersCreated_.fetch_add(1);
  }
  return videoManager_;
}

// Built on the first call and the same record from then on. All functions are set before the mutex
// is released, so no render gets a half-filled record. The raw pointer stays owned by this manager
// and the functions capture this, so the manager must outlive each render that holds it.
VideoRenderCB* RenderManagerWindows::makeVideoRenderCB() {
  vutil::MutexLock lock(managersMutex_);
  if (!videoCallbacks_) {
    videoCallbacks_ = std::make_unique<VideoRenderCB>();
    videoCallbacks_->playTime = [this](int64_t h, int64_t t, int64_t ms) { notifyPlayTime(h, t, ms); };
    videoCallbacks_->playPts = [this](int64_t h, int64_t pts) { notifyPlayPts(h, pts); };
    // Flushed and finished take a detour through onRenderFlushed and onRenderFinished, because a
    // handle may have two renders and the player expects one report. The other reports go straight
    // to the notify methods.
    videoCallbacks_->flushed = [this](int64_t h) { onRenderFlushed(h); };
    videoCallbacks_->finished = [this](int64_t h) { onRenderFinished(h); };
    videoCallbacks_->snapshotFinished = [this](int64_t h, bool ok, const std::string& path, SnapshotType type) {
      notifySnapshotFinished(h, ok, path, type);
    };
  }
  return videoCallbacks_.get();
}

AudioRenderCB* RenderManagerWindows::makeAudioRenderCB() {
  vutil::MutexLock lock(managersMutex_);
  if (!audioCallbacks_) {
    audioCallbacks_ = std::make_unique<AudioRenderCB>();
    audioCallbacks_->flushed = [this](int64_t h) { onRenderFlushed(h); };
    audioCallbacks_->finished = [this](int64_t h) { onRenderFinished(h); };
    audioCallbacks_->audioFrame = [this](int64_t h, const Frame* f) { notifyAudioFrame(h, f); };
    audioCallbacks_->audioFrameInfo = [this](int64_t h, const AudioFrameInfo* i) { notifyAudioFrameInfo(h, i); };
  }
  return audioCallbacks_.get();
}

StatisticsCB* RenderManagerWindows::makeStatisticsCB() {
  vutil::MutexLock lock(managersMutex_);
  if (!statisticsCallbacks_) {
    statisticsCallbacks_ = std::make_unique<StatisticsCB>();
    statisticsCallbacks_->abnormal = [this](int64_t h, RenderAbnormalType kind) { notifyAbnormal(h, kind); };
    statisticsCallbacks_->frameRate = [this](int64_t h, int fps) { notifyFrameRate(h, fps); };
    statisticsCallbacks_->abnormalRatio = [this](int64_t h, double ratio) { notifyAbnormalRatio(h, ratio); };
  }
  return statisticsCallbacks_.get();
}

// Returns shared ownership, so the AVSync stays usable even if onRenderFinished removes the entry
// right after the lock is released.
std::shared_ptr<AVSync> RenderManagerWindows::findSync(int64_t handle) {
  vutil::MutexLock lock(syncMutex_);
  auto it = syncs_.find(handle);
  return it == syncs_.end() ? nullptr : it->second;
}

// Removes what it returns, so saved settings reach one render only; a second call for the handle
// gives null until something is prepared again.
std::shared_ptr<PrepareInfo> RenderManagerWindows::takePrepareInfo(int64_t handle) {
  vutil::MutexLock lock(prepareMutex_);
  auto it = prepares_.find(handle);
  if (it == prepares_.end()) return nullptr;
  std::shared_ptr<PrepareInfo> info = std::move(it->second);
  prepares_.erase(it);
  return info;
}

template <typename Fn>
void RenderManagerWindows::prepare(int64_t handle, Fn&& fn) {
  vutil::MutexLock lock(prepareMutex_);
  std::shared_ptr<PrepareInfo>& info = prepares_[handle];
  // The index above inserts a null pointer for a new handle, filled here before fn sees it. Later
  // calls change the same record: setScaleMode(h, 2, 1.5) followed by setTransformType(h, 1)
  // leaves mode 2, ratio 1.5 and type 1 together.
  if (!info) info = std::make_shared<PrepareInfo>();
  std::forward<Fn>(fn)(*info);
}

template <typename Fn>
int RenderManagerWindows::toVideo(int64_t handle, Fn&& fn) {
  std::shared_ptr<VideoRenderManager> video = videoManager(false);
  // Callers read 0 as "a render took it". Without a manager the answer is -1, which the display
  // setters use as the cue to save the setting for later.
  return video ? video->apply(handle, std::forward<Fn>(fn)) : -1;
}

template <typename Fn>
int RenderManagerWindows::toAudio(int64_t handle, Fn&& fn) {
  std::shared_ptr<AudioRenderManager> audio = audioManager(false);
  return audio ? audio->apply(handle, std::forward<Fn>(fn)) : -1;
}

template <typename Fn>
void RenderManagerWindows::onSync(int64_t handle, Fn&& fn) {
  // The mutex stays held while fn runs, so the entry cannot be removed under it. An fn should
  // therefore be short and must not call back into a method that takes syncMutex_.
  vutil::MutexLock lock(syncMutex_);
  auto it = syncs_.find(handle);
  if (it != syncs_.end()) std::forward<Fn>(fn)(*it->second);
}

// ---- programs ----

void RenderManagerWindows::addProgram(const RenderProgram& program) {
  // One AVSync for both renders of the handle: it is what ties their clocks together.
  auto sync = std::make_shared<AVSync>(program.handle);
  if (program.audioQueue) {
    std::shared_ptr<AudioRenderManager> audio = audioManager(true);
    AudioRenderCB* callbacks = makeAudioRenderCB();
    audio->addRender(program, sync, callbacks);
  }
  if (program.videoQueue) {
    std::shared_ptr<VideoRenderManager> video = videoManager(true);
    // Taken only when a video render is made. For a program with audio alone, the saved display
    // settings stay in place for a later updateProgram.
    std::shared_ptr<PrepareInfo> prepared = takePrepareInfo(program.handle);
    VideoRenderCB* callbacks = makeVideoRenderCB();
    video->addRender(program, sync, prepared, callbacks);
  }
  {
    vutil::MutexLock lock(syncMutex_);
    syncs_.emplace(program.handle, sync);
  }
  // Done after syncMutex_ is released, since makeStatisticsCB takes managersMutex_.
  sync->SetStatisticsCallbacks(makeStatisticsCB());
  vutil::logPrint(vutil::kLogDebug, kTag, "add program, %p",
                  reinterpret_cast<void*>(static_cast<intptr_t>(program.handle)));
}

void RenderManagerWindows::updateProgram(const RenderProgram& program) {
  std::shared_ptr<AVSync> sync;
  bool made = false;
  {
    vutil::MutexLock lock(syncMutex_);
    std::shared_ptr<AVSync>& entry = syncs_[program.handle];
    // An existing AVSync is kept, so changing the queues of a running program does not lose its
    // sync mode, master or speed. Only a new one needs the statistics callbacks.
    if (!entry) {
      entry = std::make_shared<AVSync>(program.handle);
      made = true;
    }
    sync = entry;
  }
  if (made) sync->SetStatisticsCallbacks(makeStatisticsCB());
  std::shared_ptr<PrepareInfo> prepared = takePrepareInfo(program.handle);

  // An existing manager rebinds or makes the render (and plays it); a new
  // one only makes it, as a first addProgram would.
  std::shared_ptr<VideoRenderManager> video = videoManager(false);
  // An existing manager is told of the update even when the program has no video queue; a missing
  // one is made only if there is a queue to show. The audio part below follows the same rule.
  if (video || program.videoQueue) {
    VideoRenderCB* callbacks = makeVideoRenderCB();
    if (video) {
      video->updateRender(program, sync, prepared, callbacks);
    } else {
      videoManager(true)->addRender(program, sync, prepared, callbacks);
    }
  }
  std::shared_ptr<AudioRenderManager> audio = audioManager(false);
  if (audio || program.audioQueue) {
    AudioRenderCB* callbacks = makeAudioRenderCB();
    if (audio) {
      audio->updateRender(program, sync, callbacks);
    } else {
      audioManager(true)->addRender(program, sync, callbacks);
    }
  }
}

// Only asks the renders to stop. The AVSync stays in syncs_ until onRenderFinished takes it out,
// so the entry outlives this call.
void RenderManagerWindows::stopProgram(int64_t handle) {
  toVideo(handle, [](VideoRender& r) { r.setRenderMode(kRenderStop); });
  toAudio(handle, [](AudioRender& r) { r.setRenderMode(kRenderStop); });
}

int RenderManagerWindows::setRenderMode(int64_t handle, unsigned mode) {
  const int m = static_cast<int>(mode);
  const bool video = toVideo(handle, [m](VideoRender& r) { r.setRenderMode(m); }) == 0;
  const bool audio = toAudio(handle, [m](AudioRender& r) { r.setRenderMode(m); }) == 0;
  // -2 promises a finished report, so it needs both a stopping mode and a render that took it. A
  // stop on a handle with audio alone gives -2; the same stop on an unknown handle gives 0, as
  // does play on either.
  return (mode == kRenderStop || mode == kRenderDrain) && (video || audio) ? -2 : 0;
}

int RenderManagerWindows::flush(int64_t handle) {
  resetSync(handle);
  {
    vutil::MutexLock lock(syncMutex_);
    // Recorded before the renders are asked, because a fast render may report from its own thread
    // before this method returns, and onRenderFlushed drops a report without a pending entry. The
    // lock is released first so that this report can take it. Two flushes before the first
    // completes give one report.
    flushesPending_.insert(handle);
  }
  const bool video = toVideo(handle, [](VideoRender& r) { r.flush(); }) == 0;
  const bool audio = toAudio(handle, [](AudioRender& r) { r.flush(); }) == 0;
  if (!video && !audio) {
    // Nothing will report this flush.
    vutil::MutexLock lock(syncMutex_);
    flushesPending_.erase(handle);
  }
  return -2;
}

// ---- synchronisation ----

void RenderManagerWindows::setSyncMode(int64_t handle, int mode, int64_t masterHandle) {
  vutil::MutexLock lock(syncMutex_);
  auto it = syncs_.find(handle);
  if (it == syncs_.end()) return;
  it->second->SetSyncMode(mode);
  std::shared_ptr<AVSync> master;
  // Both handles are looked up under one lock, so the master cannot leave the map in between. In
  // another mode, or with an unknown master, a null master is set, which replaces the earlier one.
  if (mode == AVSync::kSyncMaster) {
    auto m = syncs_.find(masterHandle);
    if (m != syncs_.end()) master = m->second;
  }
  it->second->SetMaster(std::move(master));
}

void RenderManagerWindows::setSyncSpeed(int64_t handle, float speed) {
  // Zero is ignored and the speed in force stays.
  if (speed == 0.0f) return;
  onSync(handle, [speed](AVSync& s) { s.SetSpeed(speed); });
}

void RenderManagerWindows::setPlayRateRule(int64_t handle, const PlayRateRule& rule) {
  onSync(handle, [&rule](AVSync& s) { s.SetPlayRateRule(rule); });
}

void RenderManagerWindows::setStatisticsEnabled(int64_t handle, bool enabled) {
  onSync(handle, [enabled](AVSync& s) { s.SetStatisticsEnabled(enabled); });
}

void RenderManagerWindows::reportAndResetStatistics(int64_t handle) {
  onSync(handle, [](AVSync& s) {
    // Reported before the reset, so that the ratio covers the period just ended.
    s.ReportAbnormalRatio();
    s.ResetStatistics(true);
  });
}

void RenderManagerWindows::resetSync(int64_t handle) {
  onSync(handle, [](AVSync& s) { s.Reset(true); });
  toAudio(handle, [](AudioRender& r) {
    // Undoes what setBufferStatus may have done to the audio render: the catch-up speed and the
    // shortage mark.
    r.setSpeed(1.0f);
    r.setAudioShortage(false);
  });
}

void RenderManagerWindows::setPendingPts(int64_t handle, int isAudio, int64_t pts) {
  onSync(handle, [isAudio, pts](AVSync& s) { s.SetPendingPts(isAudio != 0, pts); });
}

void RenderManagerWindows::markStreamEnd(int64_t handle, int isAudio) {
  onSync(handle, [isAudio](AVSync& s) { s.MarkStreamEnd(isAudio != 0); });
}

void RenderManagerWindows::setBufferStatus(int64_t handle, int videoStatus, int audioStatus) {
  // The audio render is reached from inside onSync, so managersMutex_ is taken while syncMutex_ is
  // held; taking them the other way round elsewhere could deadlock. It also means a handle without
  // an AVSync leaves its audio render alone.
  onSync(handle, [&](AVSync& s) {
    // Only an overflow matters for video. With videoStatus 0 and audioStatus 2, the video value
    // changes nothing, while the audio is marked as overflowing and sped up.
    if (videoStatus == 2) s.SetVideoOverflow(true);
    if (audioStatus == 2) {
      s.SetAudioOverflow(true);
      toAudio(handle, [](AudioRender& r) { r.setSpeed(kAudioCatchUpSpeed); });
    } else if (audioStatus == 0) {
      toAudio(handle, [](AudioRender& r) { r.setAudioShortage(true); });
    }
  });
}

int64_t RenderManagerWindows::getAudioStartTime(int64_t handle) {
  // Stays -1 when the handle has no AVSync, because onSync then skips the function.
  // getDisplayFrameRate works the same way.
  int64_t value = -1;
  onSync(handle, [&value](AVSync& s) { value = s.GetAudioStartTime(); });
  return value;
}

float RenderManagerWindows::getDisplayFrameRate(int64_t handle) {
  float value = -1.0f;
  onSync(handle, [&value](AVSync& s) { value = s.DisplayFrameRate(); });
  return value;
}

void RenderManagerWindows::getRenderStatus(int64_t handle, RenderStatus* out) {
  if (out == nullptr) return;
  // For an unknown handle the record keeps the values the caller put in it.
  onSync(handle, [out](AVSync& s) {
    out->lastVideoPts = s.LastVideoPts();
    out->lastAudioPts = s.GetLastAudioPts();
    out->videoClockRate = s.VideoClockRate();
    out->audioClockRate = s.AudioClockRate();
    out->audioBufferedMs = s.AudioLatencyMs();
  });
}

// ---- video ----

void RenderManagerWindows::setFirstPlayPTS(int64_t handle, int64_t pts) {
  toVideo(handle, [pts](VideoRender& r) { r.setFirstPlayPTS(pts); });
}

void RenderManagerWindows::reserved8(int64_t handle) {
  toVideo(handle, [](VideoRender& r) { r.reserved(); });
}
void RenderManagerWindows::reserved9(int64_t handle) { reserved8(handle); }
void RenderManagerWindows::reserved10(int64_t handle) { reserved8(handle); }
void RenderManagerWindows::reserved11(int64_t handle) { reserved8(handle); }
void RenderManagerWindows::snapshot(int64_t handle, const std::string&, int) { reserved8(handle); }
void RenderManagerWindows::reserved31(int64_t handle) {
  toAudio(handle, [](AudioRender&) {});
}

void RenderManagerWindows::setCruise(int64_t handle, int cruise) {
  toVideo(handle, [cruise](VideoRender& r) { r.setCruise(cruise); });
}

int RenderManagerWindows::zoom(int64_t handle, const ZoomRect& rect) {
  toVideo(handle, [&rect](VideoRender& r) { r.zoom(rect); });
  // Answers 1 whether or not a render took the call, so the result does not show that the handle
  // exists; mouseEvent does the same.
  return 1;
}

void RenderManagerWindows::cancelZoom(int64_t handle) {
  toVideo(handle, [](VideoRender& r) { r.cancelZoom(); });
}

int RenderManagerWindows::mouseEvent(int64_t handle, const MouseEvent& event) {
  toVideo(handle, [&event](VideoRender& r) { r.mouseEvent(event); });
  return 1;
}

void RenderManagerWindows::setScaleMode(int64_t handle, int mode, double ratio) {
  // A live render gets the setting directly and nothing is saved, so an old value cannot turn up
  // in a later render. The transform type, display info and display parameter setters follow the
  // same pattern.
  if (toVideo(handle, [mode, ratio](VideoRender& r) { r.setScaleMode(mode, ratio); }) == 0) return;
  prepare(handle, [mode, ratio](PrepareInfo& p) {
    p.scaleMode = mode;
    p.scaleRatio = ratio;
  });
}

void RenderManagerWindows::setTransformType(int64_t handle, int type) {
  if (toVideo(handle, [type](VideoRender& r) { r.setTransformType(type); }) == 0) return;
  prepare(handle, [type](PrepareInfo& p) { p.transformType = type; });
}

void RenderManagerWindows::setDisplayType(int64_t handle, int type) {
  // Saved even while a video render exists: the type takes effect only when takePrepareInfo hands
  // it to a program.
  prepare(handle, [type](PrepareInfo& p) { p.displayType = type; });
}

void RenderManagerWindows::setDisplayInfo(int64_t handle, std::shared_ptr<DisplayInfo> info) {
  if (toVideo(handle, [&info](VideoRender& r) { r.setDisplayInfo(info); }) == 0) return;
  prepare(handle, [&info](PrepareInfo& p) { p.displayInfo = info; });
}

void RenderManagerWindows::setDisplayParam(int64_t handle, std::shared_ptr<DisplayParam> param) {
  if (toVideo(handle, [&param](VideoRender& r) { r.setDisplayParam(param); }) == 0) return;
  prepare(handle, [&param](PrepareInfo& p) { p.displayParam = param; });
}

void RenderManagerWindows::onPaint(int64_t handle) {
  toVideo(handle, [](VideoRender& r) { r.onPaint(); });
}

void RenderManagerWindows::onSize(int64_t handle) {
  toVideo(handle, [](VideoRender& r) { r.onSize(); });
}

std::shared_ptr<Display> RenderManagerWindows::getDisplay(int64_t handle) {
  std::shared_ptr<VideoRenderManager> video = videoManager(false);
  // Uses find rather than toVideo, as the result is a pointer: holding the render's shared_ptr
  // keeps it alive while its display is read.
  std::shared_ptr<VideoRender> render = video ? video->find(handle) : nullptr;
  return render ? render->currentDisplay() : nullptr;
}

void RenderManagerWindows::setSmartData(int64_t handle, std::shared_ptr<SmartData> data) {
  toVideo(handle, [&data](VideoRender& r) { r.setSmartData(data); });
}

void RenderManagerWindows::setSmartDataQueue(int64_t handle, std::shared_ptr<SmartDataQueue> queue) {
  toVideo(handle, [&queue](VideoRender& r) { r.setSmartDataQueue(queue); });
}

void RenderManagerWindows::configROI(int64_t handle, std::shared_ptr<RoiConfig> config) {
  toVideo(handle, [&config](VideoRender& r) { r.configROI(config); });
}

bool RenderManagerWindows::getDisplayParam(int64_t handle, DisplayParam* out) {
  std::shared_ptr<VideoRenderManager> video = videoManager(false);
  std::shared_ptr<VideoRender> render = video ? video->find(handle) : nullptr;
  std::shared_ptr<DisplayParam> param = render ? render->queryDisplayParam() : nullptr;
  // Without a render, a parameter or a place to write, the answer is false and the caller's record
  // is untouched.
  if (!param || out == nullptr) return false;
  *out = *param;
  return true;
}

Point RenderManagerWindows::windowToFramePoint(int64_t handle, const Point& point) {
  Point out;
  // The lambda writes to a local by reference, so apply must run it before returning. Without a
  // render the default Point goes back.
  toVideo(handle, [&](VideoRender& r) { out = r.windowToFramePoint(point); });
  return out;
}

bool RenderManagerWindows::setDrawRectsInfo(int64_t handle, const std::vector<DrawRectInfo>& rects) {
  // Stays false when the handle has no video render, so false covers both "no render" and "refused
  // by the render". The two overloads below share this.
  bool queued = false;
  toVideo(handle, [&](VideoRender& r) { queued = r.setDrawRectsInfo(rects); });
  return queued;
}

bool RenderManagerWindows::setDrawRectsInfo(int64_t handle, int cacheSize, int displayDelay) {
  bool queued = false;
  toVideo(handle, [&](VideoRender& r) { queued = r.setDrawRectsInfo(cacheSize, displayDelay); });
  return queued;
}

bool RenderManagerWindows::setDrawRectsInfo(int64_t handle, std::function<void(Frame*)> callback) {
  bool queued = false;
  toVideo(handle, [&](VideoRender& r) { queued = r.setDrawRectsInfo(std::move(callback)); });
  return queued;
}

// ---- audio ----

void RenderManagerWindows::setVolume(int64_t handle, float volume) {
  toAudio(handle, [volume](AudioRender& r) { r.setVolume(volume); });
}

int RenderManagerWindows::getAudioLatency(int64_t handle) {
  std::shared_ptr<AudioRenderManager> audio = audioManager(false);
  return audio ? audio->getLatency(handle) : -1;
}

// ---- completion ----

void RenderManagerWindows::onRenderFlushed(int64_t handle) {
  // Runs once for each render that completes its flush. If the other render is still flushing,
  // this report is dropped and that render's own report comes through here later.
  if (auto video = videoManager(false); video && video->isFlushing(handle)) return;
  if (auto audio = audioManager(false); audio && audio->isFlushing(handle)) return;
  // Both renders can finish their flush at once and each see the other
  // done; the player hears of the flush once.
  {
    vutil::MutexLock lock(syncMutex_);
    // The erase decides who reports: if the audio and video threads both get this far, one removes
    // the entry and goes on, the other finds 0 and returns.
    if (flushesPending_.erase(handle) == 0) return;
  }
  // Called with syncMutex_ released, so the player's function may flush or seek its sync state on
  // the same handle again.
  notifyFlushed(handle);
}

void RenderManagerWindows::onRenderFinished(int64_t handle) {
  // For a handle with audio alone while other handles have video, the video manager is still
  // asked, so the report passes only if isFinished answers true for a handle that manager does not
  // render.
  if (auto video = videoManager(false); video && !video->isFinished(handle)) return;
  if (auto audio = audioManager(false); audio && !audio->isFinished(handle)) return;
  // As for the flush: only the report that takes the handle's AVSync out
  // tells the player.
  {
    vutil::MutexLock lock(syncMutex_);
    // From here on the handle is unknown to onSync: setters have no effect and getAudioStartTime
    // gives -1.
    if (syncs_.erase(handle) == 0) return;
  }
  notifyFinished(handle);
}

// ---- tests ----

std::shared_ptr<AudioRenderManager> RenderManagerWindows::audioManagerForTesting() { return audioManager(false); }
std::shared_ptr<VideoRenderManager> RenderManagerWindows::videoManagerForTesting() { return videoManager(false); }
std::shared_ptr<AVSync> RenderManagerWindows::syncForTesting(int64_t handle) { return findSync(handle); }

}  // namespace vmedia::render
