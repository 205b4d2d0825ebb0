// The transition animations of the GL program: they move one view's
// parameters from their current to a target value over several frames.
// The program steps each running animation once per draw with the elapsed
// seconds and deletes it when the step reports the end.
//
// TransitionAnimationUnfold unfolds (or folds back) the panoramas of
// display modes 4 and 9, refitting the view as the aspect changes;
// TransitionAnimationWinPlaneTop turns and zooms a ceiling-mount view
// (mode 7), turning beta the shorter way round.
//
// Threads: the program's (the GL thread). The callback is not owned and
// outlives the animation (the program owns both).
#pragma once

#include <cstdint>

namespace vmedia::render {

class TransitionAnimation {
 public:
  class Callback {
   public:
    virtual void setUnfoldPara(int view, float value) = 0;
    virtual void setWinPlaneView(int view, float alpha, float beta, float viewPointZ) = 0;
    virtual void setViewRect(int view, float x, float y, float width, float height, float aspect, float yOffset,
                             int fitType) = 0;

   protected:
    ~Callback() = default;
  };

  TransitionAnimation(Callback* callback, int view) : view_(view), callback_(callback) {}
  virtual ~TransitionAnimation() = default;
  // dt in seconds; true once the target is reached.
  virtual bool step(float dt) = 0;

  // The display mode to build when the animation ends (-1: none).
  void setTargetMode(int mode) { targetMode_ = mode; }
  int targetMode() const { return targetMode_; }
  int view() const { return view_; }

 protected:
  int32_t view_;
  int32_t targetMode_ = -1;
  Callback* callback_;
};

class TransitionAnimationUnfold : public TransitionAnimation {
 public:
  TransitionAnimationUnfold(float start, float end, float startAspect, float endAspect, Callback* callback, int view);
  // unfoldPara moves by 2 per second: a full unfold takes 0.5 s.
  bool step(float dt) override;
  float current() const { return current_; }

 private:
  float current_, start_, end_;
  int32_t direction_;
  float startAspect_, endAspect_;
};

class TransitionAnimationWinPlaneTop : public TransitionAnimation {
 public:
  TransitionAnimationWinPlaneTop(float alpha, float beta, float viewPointZ, float targetAlpha, float targetBeta,
                                 float targetViewPointZ, Callback* callback, int view);
  bool step(float dt) override;
  float alpha() const { return alpha_; }
  float beta() const { return beta_; }
  float viewPointZ() const { return viewPointZ_; }
  int betaDirection() const { return betaDirection_; }

 private:
  float alpha_, beta_, viewPointZ_;
  float targetAlpha_, targetBeta_, targetViewPointZ_;
  int32_t alphaDirection_, betaDirection_, viewPointZDirection_;
};

// value + delta wrapped into [low, high) (low and high exchanged when low is
// the larger).
float wrapAngle(float value, float delta, float low, float high);
constexpr float kTwoPi = 6.2831855f;
inline float wrapAngle(float value, float delta) { return wrapAngle(value, delta, 0.0f, kTwoPi); }

}  // namespace vmedia::render
