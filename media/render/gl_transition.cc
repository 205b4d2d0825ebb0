/*
 * Moves view parameters toward a target at a fixed speed times the elapsed seconds. The
 * constructors settle the directions; a step then advances each value, snaps it to the target once
 * passed, and only afterwards hands it to the callback, so the last frame shows the exact target.
 * wrapAngle keeps beta within one turn so that it can cross zero.
 */
#include "media/render/gl_transition.h"

#include <cmath>
#include <utility>

namespace vmedia::render {

namespace {
constexpr float kPi = 3.1415926f;
}  // namespace

float wrapAngle(float value, float delta, float low, float high) {
  if (low > high) std::swap(low, high);
  const float span = high - low;
  value += delta;
  // An empty span or an infinite value would keep the loops below running for ever, so the sum is
  // returned unwrapped.
  if (!(span > 0) || !std::isfinite(value)) return value;
  // Whole turns at once: a large delta must not loop for long.
  if (value >= high || value < low) value = low + std::fmod(value - low, span);
  while (value >= high) value -= span;
  while (value < low) value += span;
  return value;
}

TransitionAnimationUnfold::TransitionAnimationUnfold(float start, float end, float startAspect, float endAspect,
                                                     Callback* callback, int view)
    : TransitionAnimation(callback, view),
      current_(start),
      start_(start),
      end_(end),
      direction_(start <= end ? 1 : -1),
      startAspect_(startAspect),
      endAspect_(endAspect) {}

bool TransitionAnimationUnfold::step(float dt) {
  // Equal ends would make the aspect formula below divide by zero.
  if (start_ == end_) return true;
  current_ += 2 * dt * static_cast<float>(direction_);
  bool done = false;
  // Steps of float seconds add up to a hair short of the end; that hair
  // must not cost a whole further frame.
  if ((current_ - end_) * static_cast<float>(direction_) >= -1e-5f) {
    current_ = end_;
    done = true;
  }
  // The aspect follows the same share of the way: halfway from 0.5 to 1.0 it is 0.75.
  const float aspect = startAspect_ + (endAspect_ - startAspect_) * (current_ - start_) / (end_ - start_);
  callback_->setUnfoldPara(view_, current_);
  callback_->setViewRect(view_, -1, -1, 2, 2, aspect, 0, 1);
  return done;
}

namespace {
float wrapped(float value) { return wrapAngle(value, 0.0f); }
}  // namespace

// From beta 0.5 to 6.0 the way up is 5.5 and the way down about 0.78, so beta falls through zero.
// A tie also goes down.
TransitionAnimationWinPlaneTop::TransitionAnimationWinPlaneTop(float alpha, float beta, float viewPointZ,
                                                               float targetAlpha, float targetBeta,
                                                               float targetViewPointZ, Callback* callback, int view)
    : TransitionAnimation(callback, view),
      alpha_(alpha),
      beta_(beta),
      viewPointZ_(viewPointZ),
      targetAlpha_(targetAlpha),
      targetBeta_(targetBeta),
      targetViewPointZ_(targetViewPointZ),
      alphaDirection_(alpha <= targetAlpha ? 1 : -1),
      betaDirection_(wrapped(targetBeta - beta) < wrapped(beta - targetBeta) ? 1 : -1),
      viewPointZDirection_(viewPointZ <= targetViewPointZ ? 1 : -1) {}

bool TransitionAnimationWinPlaneTop::step(float dt) {
  bool alphaDone = false;
  alpha_ += dt * kPi / 2 * static_cast<float>(alphaDirection_);
  if ((alpha_ - targetAlpha_) * static_cast<float>(alphaDirection_) >= 0) {
    alpha_ = targetAlpha_;
    alphaDone = true;
  }
  bool betaDone = false;
  beta_ = wrapped(beta_ + dt * kPi * static_cast<float>(betaDirection_));
  const float e = wrapped(beta_ - targetBeta_);
  // Just short of the target on the way up, e lies near a full turn; just past it, e is small. For
  // target 1, beta 0.9 gives 6.18 and beta 1.1 gives 0.1. This holds while one step stays under
  // half a turn.
  if ((e < kPi && betaDirection_ == 1) || (e >= kPi && betaDirection_ == -1)) {
    beta_ = targetBeta_;
    betaDone = true;
  }
  bool zDone = false;
  const float speed = viewPointZDirection_ == 1 ? 0.75f : 0.5f;
  viewPointZ_ += dt * speed * static_cast<float>(viewPointZDirection_);
  if ((viewPointZ_ - targetViewPointZ_) * static_cast<float>(viewPointZDirection_) >= 0) {
    viewPointZ_ = targetViewPointZ_;
    zDone = true;
  }
  callback_->setWinPlaneView(view_, alpha_, beta_, viewPointZ_);
  // A value that arrives early passes its target again on the next step and is snapped back before
  // the callback sees it.
  return alphaDone && betaDone && zDone;
}

}  // namespace vmedia::render
