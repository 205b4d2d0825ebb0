// Mouse, touch, wheel and double-click input of the GL program, the
// automatic turn (cruise) and the inertia after a tracked drag.
#include <algorithm>
#include <cmath>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "media/render/gl_program.h"

namespace vmedia::render {

namespace {
constexpr std::string_view kTag = "GLProgram";
constexpr float kPi = 3.1415926f;
// Cruise turns pi/30 radians per second.
constexpr float kCruiseSpeed = 0.10471976f;
// Upper bound on a rectangle view's width as a multiple of its baseWidth. With a baseWidth of 2,
// no zoom here takes the width past 10.
constexpr float kMaxZoom = 5.0f;
}  // namespace

// A view of -1 visits every view and an index visits only that one. The idle value -2 of
// iProgramInTouch_ matches nothing, so f is then not called.
template <typename F>
void GLProgram::forTouched(int view, F&& f) {
  for (int i = 0; i < static_cast<int>(views_.size()); ++i) {
    if (view == -1 || view == i) f(i, views_[static_cast<size_t>(i)]);
  }
}

// The viewAlone_ test must come first, so that a mode 6 view shown alone gets input from the whole
// screen. Otherwise mode 2 answers -1, meaning both views move together, and mode 6 picks the
// quadrant: y points up, so (0.3, -0.2) gives 2 + 1 = 3, the lower right.
int GLProgram::addressedView(float x, float y) const {
  if (viewAlone_ != -1) return viewAlone_;
  switch (option_.displayMode) {
    case 2:
      return -1;
    case 6:
      return (y < 0 ? 2 : 0) + (x >= 0 ? 1 : 0);
    default:
      return 0;
  }
}

bool GLProgram::hasTransition(int view) const {
  for (int i = 0; i < static_cast<int>(views_.size()); ++i) {
    if ((view == -1 || view == i) && views_[static_cast<size_t>(i)].transition) return true;
  }
  return false;
}

// A negative view, as for mode 2 or when no touch is active, reports on view 0.
int GLProgram::zoomState(int view) const {
  if (view < 0) view = 0;
  if (view >= static_cast<int>(views_.size())) return 0;
  const GLZoom& v = views_[static_cast<size_t>(view)];
  switch (option_.displayMode) {
    case 0:
    case 1:
    case 3:
    case 4:
    case 5:
    case 9:
      if (v.width <= v.baseWidth) return 0;
      // The left edge is tested first, so it wins when both edges are inside. With a baseWidth of
      // 2 and a width of 4, x = -1 gives 2, x = -3 gives 3 and x = -2 gives 1.
      if (v.x >= -1) return 2;
      if (v.x + v.width <= 1) return 3;
      return 1;
    case 7:
    case 8:
      // Alpha 0 and viewPointZ 1 is the rest state resetView returns to. Beta is left out, so a
      // view that was only turned sideways counts as not zoomed.
      return std::fabs(v.alpha) < 1e-6f && std::fabs(v.viewPointZ - 1) < 1e-6f ? 0 : 1;
    case 6:
      return 1;
    default:
      return 0;
  }
}

int GLProgram::mouseEvent(int type, float x, float y, int kind) {
  if (views_.empty()) return 0;
  const int view = addressedView(x, y);
  switch (type) {
    case 0:
    case 1:
    case 2:
      // The mouse does not track inertia, so the time passed here is not used and a release stops
      // the view at once.
      return SingleTouch(type, x, y, 0, false);
    case 3:
      // The zoom holds the point under the pointer. The two factors are not inverses: one step in
      // and one out leave 1.1 * 0.9 = 0.99 of the size.
      if (option_.displayMode != 2 && view >= 0) zoomBy(view, kind == 1 ? 1.1f : kind == 2 ? 0.9f : 1.0f, x, y);
      break;
    case 4:
      onDoubleClick(x, y, kind);
      break;
    default:
      break;
  }
  return zoomState(view);
}

int GLProgram::onWheel(float x, float y, int steps) {
  if (views_.empty()) return 0;
  const int view = addressedView(x, y);
  if (option_.displayMode == 2 || view < 0) return zoomState(0);
  // Steps compound, so 3 gives 1.331, and a negative count undoes the same positive count unless a
  // limit was reached. x and y only choose the view.
  zoomBy(view, static_cast<float>(std::pow(1.1, steps)), 0, 0);
  return zoomState(view);
}

// Scales the rectangle so that the picture point at p lands on q. With p equal to q this zooms
// about a fixed point; with factor 1 it is a plain pan by q - p. The position is not limited here,
// so callers follow with clampViewRect.
void GLProgram::scaleViewRect(int view, float factor, float px, float py, float qx, float qy) {
  GLZoom& v = views_[static_cast<size_t>(view)];
  // The factor is cut before anything uses it, so height and position stay in step with the width.
  // At baseWidth 2 and width 8, a factor of 2 becomes 10 / 8 = 1.25.
  if (v.width * factor > kMaxZoom * v.baseWidth && v.width > 0) factor = kMaxZoom * v.baseWidth / v.width;
  v.width *= factor;
  v.height *= factor;
  v.x = (v.x - px) * factor + qx;
  v.y = (v.y - py) * factor + qy;
}

void GLProgram::zoomBy(int view, float factor, float px, float py) {
  GLZoom& v = views_[static_cast<size_t>(view)];
  const int mode = option_.displayMode;
  // Mode 3 zooms as a rectangle only once it is fully unfolded; before that the wheel has no
  // effect.
  if (mode == 0 || mode == 1 || mode == 4 || mode == 9 || (mode == 3 && v.unfoldPara >= 1)) {
    scaleViewRect(view, factor, px, py, px, py);
    clampViewRect(view);
  } else if (mode >= 6 && mode <= 8) {
    const float limit = mode == 6 ? 0.61f : 1.0f;
    // Zooming in lowers viewPointZ, down to 0.35. From 1 in mode 7, a factor of 1.1 gives about
    // 0.909 and a sizeOverPointZ of 1.818. The size is kept at twice viewPointZ, the same ratio
    // the presets in zoomIn and resetView use.
    v.viewPointZ = std::clamp(v.viewPointZ / factor, 0.35f, limit);
    v.sizeOverPointZ = 2 * v.viewPointZ;
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p] fMultiple = %f, viewPointZ = %f, sizeOverPointZ = %f\n",
                    static_cast<void*>(this), static_cast<double>(factor), static_cast<double>(v.viewPointZ),
                    static_cast<double>(v.sizeOverPointZ));
    flagWinPlane(view);
  }
}

void GLProgram::zoomIn(int view, float x, float y, int kind) {
  if (view < 0 || view >= static_cast<int>(views_.size())) return;
  GLZoom& v = views_[static_cast<size_t>(view)];
  const int mode = option_.displayMode;
  if (mode == 0 || mode == 1 || mode == 3 || mode == 4 || mode == 9) {
    const float max = kMaxZoom * v.baseWidth;
    const float S = heightOverWidthOfScreen_;
    // The default target is the largest allowed zoom. Kind 2 makes the height 2, the full screen
    // height, and kind 3 does the same for the width; kind 0 may choose again below.
    float factor = v.width > 0 ? max / v.width : 1;
    if (kind == 2 && v.height > 0) factor = 2 / v.height;
    if (kind == 3 && v.width > 0) factor = 2 / v.width;
    if (kind == 0) {
      if (mode == 1 && v.height > 0) factor = 1 / v.height;
      if ((scaleMode_ == 2 || scaleMode_ == 3) && scaleAspect_ > 0 && S > 0) {
        // Fill the screen, keeping the aspect.
        if (S < scaleAspect_) {
          v.width = 2;
          v.height = 2 * scaleAspect_ / S;
        } else {
          v.width = 2 * S / scaleAspect_;
          v.height = 2;
        }
        v.x = -1;
        v.y = 1 - v.height;
        factor = 1;
      }
    }
    // Applies the limit to each choice above, including the fill sizes, which are set with a
    // factor of 1.
    if (v.width > 0) factor = std::min(factor, max / v.width);
    // Scaling the corner along with the size zooms about the screen centre; the clicked point
    // matters only in mode 7.
    v.x *= factor;
    v.y *= factor;
    v.width *= factor;
    v.height *= factor;
    updateViewGeometry(view);
  } else if (mode == 7) {
    // The clicked point becomes the new view direction.
    const float c = heightOverWidthOfVideo_;
    const float s = v.sizeOverPointZ;
    const float z = v.viewPointZ;
    const float h = v.heightOverWidthOfScreen;
    const float b = -y * c * s / 2;
    const float a = h != 0 ? x * s / (2 * h) : 0;
    const float e = b * b + a * a + 1;
    float f = 1 - (1 - 1 / (z * z)) * e;
    float alpha = v.alpha;
    float beta = v.beta;
    // While viewPointZ is between 0 and 1, f is at least 1 here and the branch is taken. Above 1
    // it can turn negative, and then the current angles stay the target and only viewPointZ
    // changes.
    if (f >= 0) {
      f = (std::sqrt(f) + 1) / e;
      // The clamp keeps rounding from pushing the argument outside the domain of acos, which would
      // give NaN. A click at the centre has a = b = 0, so f becomes 1 + 1/z and the result is the
      // current alpha again, for alpha between -pi and 0.
      alpha = -std::acos(std::clamp(-(z * (f * b * std::sin(v.alpha) + (1 - f) * std::cos(v.alpha))), -1.0f, 1.0f));
      const float b2 = f * b * std::cos(v.alpha) - (1 - f) * std::sin(v.alpha);
      // For a centre click with alpha between -pi/2 and 0, b2 is negative and atan2 comes out half
      // a turn away from beta; adding pi brings it back to the same direction.
      beta = std::atan2(-(f * a * std::cos(v.beta) - std::sin(v.beta) * b2),
                        f * a * std::sin(v.beta) + b2 * std::cos(v.beta)) +
             kPi;
    }
    vutil::logPrint(vutil::kLogDebug, kTag,
                    "[%p] Alpha = %f, Beta = %f, ViewPointZ = %f, TargetAlpha = %f, TargetBeta = %f, "
                    "TargetViewPointZ = %f\n",
                    static_cast<void*>(this), static_cast<double>(v.alpha), static_cast<double>(v.beta),
                    static_cast<double>(v.viewPointZ), static_cast<double>(alpha), static_cast<double>(beta), 0.5);
    // The view itself is not changed here: the transition gets this object as its callback and
    // hands over values through setWinPlaneView. Until it ends, touches and double clicks on the
    // view are refused.
    startTransition(view, std::make_unique<TransitionAnimationWinPlaneTop>(v.alpha, v.beta, v.viewPointZ, alpha, beta,
                                                                           0.5f, this, view));
  } else if (mode == 8) {
    v.viewPointZ = 0.56f;
    v.sizeOverPointZ = 1.12f;
    flagWinPlane(view);
  }
}

int GLProgram::onDoubleClick(float x, float y, int kind) {
  if (views_.empty()) return -1;
  const int mode = option_.displayMode;
  const int view = addressedView(x, y);
  // A view in transition is left alone, since a second change would compete with the running
  // animation for the same values.
  if (mode == 2 || view < 0 || hasTransition(view)) return -1;
  GLZoom& v = views_[static_cast<size_t>(view)];
  // Stops a running inertia, which would otherwise go on turning the view after the click.
  v.startTimeOfInertia = -1;
  switch (mode) {
    case 3:
      if (v.unfoldPara < 1) return 1;
      [[fallthrough]];
    case 0:
    case 1:
    case 4:
    case 7:
    case 8:
    case 9:
      // Double click is a toggle: a zoomed view goes back to its base state, any other zooms in.
      if (zoomState(view) != 0) {
        resetView(view);
        return 0;
      }
      zoomIn(view, x, y, kind);
      return 1;
    case 6: {
      float aspect = scaleAspect_;
      if (scaleMode_ == 1 && scaleAspect_ <= 0) aspect = heightOverWidthOfVideo_;
      // Rotation by 90 or 270 degrees swaps the picture's sides, so 0.5625 becomes 1.778.
      if ((option_.rotation == 1 || option_.rotation == 3) && aspect > 0) aspect = 1 / aspect;
      if (viewAlone_ == -1) {
        fitViewRect(view, -1, -1, 2, 2, heightOverWidthOfScreen_, aspect, yOffset_, scaleMode_);
        // From here on addressedView sends all input to this view, so the next double click
        // anywhere returns it to its quadrant.
        viewAlone_ = view;
      } else {
        float qx, qy, qw, qh;
        quadrantRect(view, &qx, &qy, &qw, &qh);
        fitViewRect(view, qx, qy, qw, qh, heightOverWidthOfScreen_, aspect, yOffset_, scaleMode_);
        viewAlone_ = -1;
      }
      return 1;
    }
    default:
      return 1;
  }
}

void GLProgram::resetView(int view) {
  if (view < 0 || view >= static_cast<int>(views_.size())) return;
  GLZoom& v = views_[static_cast<size_t>(view)];
  switch (option_.displayMode) {
    case 2:
    case 10:
      return;
    case 6:
      v.alpha = defaultWinPlaneAlpha();
      v.sizeOverPointZ = 0.8f;
      v.viewPointZ = 0.4f;
      flagWinPlane(view);
      return;
    case 7:
      // Keeps beta, so the view returns to rest without turning. zoomState may still report it as
      // zoomed until the animation has brought the values back.
      startTransition(view, std::make_unique<TransitionAnimationWinPlaneTop>(v.alpha, v.beta, v.viewPointZ, 0.0f,
                                                                             v.beta, 1.0f, this, view));
      return;
    case 8:
      v.alpha = 0;
      v.sizeOverPointZ = 2.0f;
      v.viewPointZ = 1.0f;
      flagWinPlane(view);
      return;
    default:
      v.width = v.baseWidth;
      v.height = v.baseHeight;
      v.x = -v.baseWidth / 2;
      v.y = yOffset_ - v.baseHeight / 2;
      updateViewGeometry(view);
      return;
  }
}

// A press picks the view and sets touchStatus_ to 3, the first move makes it 4, and a release
// returns it to 0. Moves without a press do nothing. Returns -1 while the addressed view is in
// transition.
int GLProgram::SingleTouch(int action, float x, float y, int64_t touchTime, bool trackInertia) {
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] SingleTouch: iTouchAction = %d, fX = %f, fY = %f, touchTime = %lld\n",
                  static_cast<void*>(this), action, static_cast<double>(x), static_cast<double>(y),
                  static_cast<long long>(touchTime));
  if (views_.empty()) return 0;
  if (trackInertia && touchTime < 0) touchTime = vutil::steadyClockMs();
  // Moves and the release stay with the view that was pressed, even when the finger crosses into
  // another quadrant.
  const int view = action == 0 ? addressedView(x, y) : iProgramInTouch_;
  if (view != -2 && hasTransition(view)) return -1;
  if (action == 0) {
    iProgramInTouch_ = view;
    touchStatus_ = 3;
    lastTouchX_ = x;
    lastTouchY_ = y;
    if (trackInertia) lastTouchTime_ = touchTime;
    forTouched(view, [&](int, GLZoom& v) {
      v.startTimeOfInertia = -1;
      // A fresh ring keeps the samples of an earlier drag out of this one's speed.
      if (trackInertia) v.inertiaRing = std::make_unique<GLZoom::InertiaRing>();
    });
  } else if (action == 1) {
    if (touchStatus_ == 3 || touchStatus_ == 4) {
      // Must run before the sampling below, because in the turning modes it sets
      // fAngleIncrementForInertia, which the ring stores next to the elapsed time.
      drag(view, lastTouchX_, lastTouchY_, x, y);
      touchStatus_ = 4;
      lastTouchX_ = x;
      lastTouchY_ = y;
      if (trackInertia) {
        forTouched(view, [&](int, GLZoom& v) {
          v.llTimeIncrementForInertia = touchTime - lastTouchTime_;
          if (!v.inertiaRing) v.inertiaRing = std::make_unique<GLZoom::InertiaRing>();
          GLZoom::InertiaRing& ring = *v.inertiaRing;
          ring.samples[static_cast<size_t>(ring.write)] = {v.llTimeIncrementForInertia, v.fAngleIncrementForInertia};
          // When the ring is full the oldest sample is overwritten, so only the last part of the
          // drag decides the speed.
          ring.write = (ring.write + 1) % static_cast<int>(ring.samples.size());
          ring.count = std::min(ring.count + 1, static_cast<int>(ring.samples.size()));
        });
        lastTouchTime_ = touchTime;
      }
    } else {
      touchStatus_ = 0;
    }
  } else if (action == 2) {
    // Only a drag starts inertia; a press and release without a move does not.
    if (touchStatus_ == 4 && trackInertia) {
      forTouched(view, [&](int index, GLZoom& v) {
        v.llTimeIncrementForInertia = 0;
        v.fAngleIncrementForInertia = 0;
        if (v.inertiaRing) {
          for (int i = 0; i < v.inertiaRing->count; ++i) {
            v.llTimeIncrementForInertia += v.inertiaRing->samples[static_cast<size_t>(i)].time;
            v.fAngleIncrementForInertia += v.inertiaRing->samples[static_cast<size_t>(i)].angle;
          }
        }
        // The total time is a divisor in stepInertia. Samples of 10 ms with 0.02 and 20 ms with
        // 0.05 add up to 30 ms and 0.07, a start speed of about 2.33 radians per second.
        if (v.llTimeIncrementForInertia != 0) {
          // The start is read from the clock and not from touchTime, which the caller may have
          // taken from another one; draws measure against this clock.
          v.startTimeOfInertia = vutil::steadyClockMs();
        } else {
          vutil::logPrint(vutil::kLogError, kTag, "[%p] llTimeIncrementForInertia is zero\n", static_cast<void*>(this));
        }
        vutil::logPrint(vutil::kLogDebug, kTag,
                        "[%p] ProgramIndex = %d, StartTimeOfInertia = %lld, llTimeIncrementForInertia = %lld, "
                        "fAngleIncrementForInertia = %f\n",
                        static_cast<void*>(this), index, static_cast<long long>(v.startTimeOfInertia),
                        static_cast<long long>(v.llTimeIncrementForInertia),
                        static_cast<double>(v.fAngleIncrementForInertia));
      });
    }
    touchStatus_ = 0;
    // Releases the view, which also lets cruise turn it again.
    iProgramInTouch_ = -2;
  }
  return zoomState(view);
}

void GLProgram::turnView(int view, float x0, float x1) {
  // The angle that the full width of the rectangle stands for. At width 2 in mode 1, a drag of 0.5
  // turns by pi/2; at width 4 it turns by half that, so the turn shrinks as the zoom grows.
  const float k = option_.displayMode == 2 ? kPi : 2 * kPi;
  forTouched(view, [&](int index, GLZoom& v) {
    if (v.width == 0) return;
    const float h = k / v.width * (x0 - x1);
    v.fAngle = wrapAngle(v.fAngle, h);
    v.fAngleIncrementForInertia = h;
    slots_[static_cast<size_t>(index)].angleDirty = true;
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p] ProgramIndex = %d, fAngleIncrementForInertia = %f\n",
                    static_cast<void*>(this), index, static_cast<double>(h));
  });
}

void GLProgram::drag(int view, float x0, float y0, float x1, float y1) {
  const int mode = option_.displayMode;
  switch (mode) {
    case 0:
    case 4:
    case 9:
      if (view < 0) return;
      scaleViewRect(view, 1, x0, y0, x1, y1);
      clampViewRect(view);
      return;
    case 3:
      if (view < 0) return;
      if (zoomState(view) != 0) {
        // Passing x0 twice moves the rectangle only vertically; the horizontal part of the drag
        // becomes a turn below.
        scaleViewRect(view, 1, x0, y0, x0, y1);
        clampViewRect(view);
      } else {
        // Before any zoom, vertical movement changes the unfolding instead: dragging up by 0.3
        // adds 0.3.
        setUnfoldPara(view, views_[static_cast<size_t>(view)].unfoldPara - (y0 - y1));
      }
      turnView(view, x0, x1);
      return;
    case 1:
    case 2:
      turnView(view, x0, x1);
      return;
    case 6:
    case 7:
    case 8:
      if (view >= 0) dragWinPlane(view, x0, y0, x1, y1);
      return;
    default:
      return;
  }
}

void GLProgram::dragWinPlane(int view, float x0, float y0, float x1, float y1) {
  GLZoom& v = views_[static_cast<size_t>(view)];
  const int mode = option_.displayMode;
  const float z = v.viewPointZ;
  // Radians per device unit, proportional to viewPointZ so that a closer view moves more slowly:
  // pi/2 at 1, about 0.55 at 0.35.
  const float k = z * kPi / 2;
  v.alpha += k * (y1 - y0);
  if (mode == 8) {
    // The tilt limit widens as the view comes closer: 0.44 either way at viewPointZ 1, 0.88 at
    // 0.5.
    if (z != 0) v.alpha = std::clamp(v.alpha, -0.44f / z, 0.44f / z);
    v.beta = std::clamp(v.beta - k * (x1 - x0), -kPi / 2, kPi / 2);
  } else {
    // Stops 0.05 short of -pi/2, so the cosine below stays positive and the divisor of w cannot be
    // zero for a positive z.
    v.alpha = std::clamp(v.alpha, -1.5207964f, 0.0f);
    // The screen point the view turns about, where the lens axis shows.
    const float w = z / (z + std::cos(v.alpha));
    const float cy0 = v.sizeOverPointZ != 0 ? 0.5f - std::sin(v.alpha) * w / v.sizeOverPointZ : 0.5f;
    const float cx0 = 0.5f;
    float cx;
    float cy;
    if (mode == 7 || viewAlone_ != -1) {
      // Converts from 0 to 1 downwards into device coordinates. Alpha 0 puts the pivot at the
      // centre; alpha -1 with z 0.5 and size 1 gives cy0 of about 0.904 and cy of about -0.81.
      cy = (1 - cy0) * 2 - 1;
      cx = cx0 * 2 - 1;
    } else {
      // In the four-view layout the pivot lies inside the view's own quadrant, so it is placed by
      // the view's rectangle.
      cy = (1 - cy0) * v.baseHeight + v.y;
      cx = cx0 * v.baseWidth + v.x;
    }
    float d = std::fabs(x1 - x0) * k;
    // The cross product tells which way the drag goes round the pivot; clockwise is negative.
    // Moving right above the pivot turns one way, moving right below it the other. The amount
    // comes from the horizontal distance alone, so a purely vertical drag does not turn the view.
    if ((x0 - cx) * (y1 - y0) - (y0 - cy) * (x1 - x0) <= 0) d = -d;
    v.beta = wrapAngle(v.beta, d);
    v.fAngleIncrementForInertia = d;
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p] ProgramIndex = %d, fAngleIncrementForInertia = %f\n",
                    static_cast<void*>(this), view, static_cast<double>(d));
  }
  flagWinPlane(view);
}

// Returns true while the view still turns. The speed is worked out from the start time on each
// call and not accumulated, so uneven draw intervals do not change when it stops.
bool GLProgram::stepInertia(int view, int64_t now, float dt) {
  GLZoom& v = views_[static_cast<size_t>(view)];
  if (v.llTimeIncrementForInertia == 0) {
    v.startTimeOfInertia = -1;
    return false;
  }
  const float w0 = v.fAngleIncrementForInertia * 1000.0f / static_cast<float>(v.llTimeIncrementForInertia);
  // Slows by 8 radians per second squared, against the direction of the turn: a start at 4 stops
  // after 0.5 s. A start at 20 would take 2.5 s, so it slows by 10 instead and takes 2 s.
  float deceleration = w0 <= 0 ? 8.0f : -8.0f;
  // A fast flick slows harder, so that no inertia lasts beyond 2 s.
  if (std::fabs(w0) / 8.0f > 2.0f) deceleration = -w0 / 2;
  const float w = static_cast<float>(now - v.startTimeOfInertia) * deceleration / 1000.0f + w0;
  // A product of zero or less means the speed has reached zero or changed sign, or that the drag
  // ended without any turn; the inertia ends before the view could run backwards.
  if (w * w0 <= 0) {
    v.startTimeOfInertia = -1;
    return false;
  }
  const int mode = option_.displayMode;
  if (mode >= 1 && mode <= 3) {
    v.fAngle = wrapAngle(v.fAngle, w * dt);
    slots_[static_cast<size_t>(view)].angleDirty = true;
  } else if (mode == 6 || mode == 7) {
    v.beta = wrapAngle(v.beta, w * dt);
    flagWinPlane(view);
  }
  return true;
}

void GLProgram::HandleCruise(int view, float dt) {
  vutil::logPrint(vutil::kLogDebug, kTag,
                  "[%p] HandleCruise, programIndex = %d, iProgramInTouch = %d, touchStatus_ = %d\n",
                  static_cast<void*>(this), view, iProgramInTouch_, touchStatus_);
  // A view held by a touch does not cruise; -1 means that both views of mode 2 are held. In mode 6
  // the other views go on turning.
  if (iProgramInTouch_ == view || iProgramInTouch_ == -1) return;
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] handleCruise, programIndex = %d, do cruise\n", static_cast<void*>(this),
                  view);
  GLZoom& v = views_[static_cast<size_t>(view)];
  const float direction = static_cast<float>(cruiseDirection_);
  switch (option_.displayMode) {
    case 1:
    case 2:
    case 3:
      // At this speed a full turn takes 60 seconds.
      v.fAngle = wrapAngle(v.fAngle, -kCruiseSpeed * dt * direction);
      slots_[static_cast<size_t>(view)].angleDirty = true;
      break;
    case 6:
    case 7:
      v.beta = wrapAngle(v.beta, -kCruiseSpeed * dt * direction);
      flagWinPlane(view);
      break;
    case 8: {
      // A swing between the two walls, reversing at each end.
      float s = kCruiseSpeed * dt;
      // After a long gap between draws, each half turn of travel amounts to mirroring beta and
      // reversing. What is left is at most pi, so with beta within a quarter turn one reflection
      // below is enough.
      while (s > kPi) {
        cruiseDirection_ = -cruiseDirection_;
        v.beta = -v.beta;
        s -= kPi;
      }
      v.beta += static_cast<float>(cruiseDirection_) * s;
      if (v.beta > kPi / 2) {
        // The overshoot is folded back: 1.5 plus a step of 0.2 gives 1.7, which becomes about 1.44
        // with the direction reversed.
        v.beta = kPi - v.beta;
        cruiseDirection_ = -cruiseDirection_;
      } else if (v.beta < -kPi / 2) {
        v.beta = -kPi - v.beta;
        cruiseDirection_ = -cruiseDirection_;
      }
      flagWinPlane(view);
      break;
    }
    default:
      break;
  }
}

}  // namespace vmedia::render
