// The neutral answers of the render operations, for managers without renders
// (see render_manager.h).
#include "media/render/display.h"
#include "media/render/render_manager.h"

namespace vmedia::render {

// Supplies the fallback body that runs when a subclass leaves a render operation out;
// RenderManagerWindows overrides nearly all of them. No body reads its arguments, keeps state,
// takes a lock or calls another, so they may run in any order and on any thread. A program given
// to addProgram is not remembered, and a later getDisplay for its handle still gives null.
// Operations with a result return a constant, but the constant differs between them, so callers
// cannot test for one common value.
void RenderManager::addProgram(const RenderProgram&) {}
void RenderManager::updateProgram(const RenderProgram&) {}
void RenderManager::stopProgram(int64_t) {}
// Gives 0 for every mode, unlike flush, whose fallback is negative.
int RenderManager::setRenderMode(int64_t, unsigned) { return 0; }
void RenderManager::setSyncMode(int64_t, int, int64_t) {}
void RenderManager::setFirstPlayPTS(int64_t, int64_t) {}
void RenderManager::setSyncSpeed(int64_t, float) {}
void RenderManager::reserved8(int64_t) {}
void RenderManager::reserved9(int64_t) {}
void RenderManager::reserved10(int64_t) {}
void RenderManager::reserved11(int64_t) {}
void RenderManager::setCruise(int64_t, int) {}
int RenderManager::zoom(int64_t, const ZoomRect&) { return 1; }
void RenderManager::cancelZoom(int64_t) {}
// RenderManagerWindows does not override this one, so it answers -1 there as well.
int RenderManager::reserved15(void*, void*) { return -1; }
int RenderManager::mouseEvent(int64_t, const MouseEvent&) { return 1; }
void RenderManager::setScaleMode(int64_t, int, double) {}
void RenderManager::setTransformType(int64_t, int) {}
void RenderManager::setDisplayType(int64_t, int) {}
void RenderManager::prepareDisplay(void*) {}
void RenderManager::onPaint(int64_t) {}
void RenderManager::onSize(int64_t) {}
// Callers must check for null before using the display.
std::shared_ptr<Display> RenderManager::getDisplay(int64_t) { return nullptr; }
void RenderManager::setPlayRateRule(int64_t, const PlayRateRule&) {}
void RenderManager::setStatisticsEnabled(int64_t, bool) {}
void RenderManager::reportAndResetStatistics(int64_t) {}
// The shared_ptr arrives by value, so the reference passed in is released on return and nothing
// here prolongs the object's life.
void RenderManager::setDisplayInfo(int64_t, std::shared_ptr<DisplayInfo>) {}
void RenderManager::setDisplayParam(int64_t, std::shared_ptr<DisplayParam>) {}
void RenderManager::setSmartData(int64_t, std::shared_ptr<SmartData>) {}
void RenderManager::setSmartDataQueue(int64_t, std::shared_ptr<SmartDataQueue>) {}
void RenderManager::configROI(int64_t, std::shared_ptr<RoiConfig>) {}
void RenderManager::reserved31(int64_t) {}
void RenderManager::setVolume(int64_t, float) {}
// No flush is started, so no completion follows from here; -2 also differs from the -1 of the
// getters below.
int RenderManager::flush(int64_t) { return -2; }
void RenderManager::snapshot(int64_t, const std::string&, int) {}
void RenderManager::resetSync(int64_t) {}
void RenderManager::setPendingPts(int64_t, int, int64_t) {}
void RenderManager::markStreamEnd(int64_t, int) {}
void RenderManager::setBufferStatus(int64_t, int, int) {}
// On false, *out is left as the caller had it.
bool RenderManager::getDisplayParam(int64_t, DisplayParam*) { return false; }
int RenderManager::getAudioLatency(int64_t) { return -1; }
int64_t RenderManager::getAudioStartTime(int64_t) { return -1; }
float RenderManager::getDisplayFrameRate(int64_t) { return -1.0f; }
// Nothing is written and nothing is returned, so the caller must initialise the status beforehand.
void RenderManager::getRenderStatus(int64_t, RenderStatus*) {}
// The result is a value-initialised Point, not the input point passed through.
Point RenderManager::windowToFramePoint(int64_t, const Point&) { return {}; }
bool RenderManager::setDrawRectsInfo(int64_t, const std::vector<DrawRectInfo>&) { return false; }
bool RenderManager::setDrawRectsInfo(int64_t, int, int) { return false; }
// The callback is destroyed without ever being called.
bool RenderManager::setDrawRectsInfo(int64_t, std::function<void(Frame*)>) { return false; }

}  // namespace vmedia::render
