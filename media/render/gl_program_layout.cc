// The crop of the picture and the layout of the views: where each view
// sits on the screen and how the picture is fitted into it.
#include <algorithm>
#include <cmath>

#include "foundation/log.h"
#include "media/render/gl_program.h"
#include "media/render/gl_shader_utils.h"

namespace vmedia::render {

namespace {
constexpr std::string_view kTag = "GLProgram";
}  // namespace

// A screen flatter than 0.75 gets its own ratio back, so the type 1 fit in mode 4 keeps the full
// size. Any other gets 0.5625: at a ratio of 1.0 the quad becomes 2 * 0.5625 = 1.125 high.
float GLProgram::longitudeUnfoldRatio() const {
  return heightOverWidthOfScreen_ < 0.75f ? heightOverWidthOfScreen_ : 0.5625f;
}

// The upright counterpart for mode 9: above 1.33 the screen is filled, otherwise a 1.78 picture
// stands between side bars.
float GLProgram::latitudeUnfoldRatio() const {
  return heightOverWidthOfScreen_ > 1.33f ? heightOverWidthOfScreen_ : 1.78f;
}

// Finds the crop in whole pixels, then the shape of what is left, then the texture window. The
// layout is redone only when that shape changes, because a refit also resets the touch state.
void GLProgram::updateTailor() {
  const int w = frameWidth_;
  const int h = frameHeight_;
  const int s = frameStride_;
  if (w == 0 || h == 0 || s == 0) return;
  float ratio = static_cast<float>(h) / static_cast<float>(w);
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
  if (displayInfo_ && displayInfo_->type == 1) {
    const auto* info = dynamic_cast<const FishEyeDisplayInfo*>(displayInfo_.get());
    if (info == nullptr) {
      vutil::logPrint(vutil::kLogError, kTag, "[%p] Wrong display info\n", static_cast<void*>(this));
      // The crop stays as it was, but the views are still laid out by the
      // picture's own shape: a build has just forgotten them, and without a
      // layout nothing would be drawn at all.
      if (heightOverWidthOfVideo_ <= 0) {
        heightOverWidthOfVideo_ = ratio;
        if (heightOverWidthOfScreen_ > 0) updateLayout();
        for (auto& slot : slots_) slot.videoRatioDirty = true;
      }
      return;
    }
    vutil::logPrint(vutil::kLogDebug, kTag,
                    "[%p] DisplayInfoFishEye: bCenterCalibration = %d, bCircle = %d, fCenterX = %f, fCenterY = %f, "
                    "fRadius = %f, fInvalidPixelRatio = %f\n",
                    static_cast<void*>(this), info->bCenterCalibration, info->bCircle,
                    static_cast<double>(info->fCenterX), static_cast<double>(info->fCenterY),
                    static_cast<double>(info->fRadius), static_cast<double>(info->fInvalidPixelRatio));
    // Centre and radius are fractions, the radius of the width. With w = 1600, fCenterX = 0.5 and
    // fRadius = 0.25, cx is 800, r is 400 and both side crops are 400.
    if (!info->bCenterCalibration) {
      const int cx = static_cast<int>(static_cast<float>(w) * info->fCenterX);
      const int cy = static_cast<int>(static_cast<float>(h) * info->fCenterY);
      const int r = static_cast<int>(static_cast<float>(w) * info->fRadius);
      left = cx - r;
      right = w - r - cx;
      if (info->bCircle) {
        top = cy - r;
        bottom = h - r - cy;
      } else if (h - cy < cy) {
        // The taller side is trimmed, so the centre row is the middle row.
        top = 2 * cy - h;
        bottom = 0;
      } else {
        top = 0;
        bottom = h - 2 * cy;
      }
    } else {
      // Rounding up drops a partly invalid column as well. The margin is measured on the width
      // even where it is also cut from top and bottom.
      const int m = static_cast<int>(std::ceil(static_cast<float>(w) * info->fInvalidPixelRatio));
      left = right = m;
      top = bottom = info->bCircle ? m : 0;
    }
    if (info->bCircle) {
      ratio = 1.0f;
    } else {
      // The whole frame counts as 0.5625 whatever its pixel counts, then is scaled by the kept
      // shares: all rows and 800 of 1000 columns give 0.5625 / 0.8 = 0.703.
      ratio = (static_cast<float>(h - bottom - top) * 0.5625f * static_cast<float>(w)) /
              (static_cast<float>(w - right - left) * static_cast<float>(h));
    }
  }
  if (ratio != heightOverWidthOfVideo_) {
    heightOverWidthOfVideo_ = ratio;
    if (heightOverWidthOfScreen_ > 0) updateLayout();
    for (auto& slot : slots_) slot.videoRatioDirty = true;
  }
  // Linear filtering at the last picture column would blend in the padding
  // beyond it; one more column off the right edge keeps it out.
  if (s != w) right += 1;
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] Tailor: left = %d, right = %d, top = %d, bottom = %d\n",
                  static_cast<void*>(this), left, right, top, bottom);
  // Columns are divided by the stride because a texture row includes the padding. With w = 1900, s
  // = 1920 and no other crop, right is 1 and the width is 1899 / 1920.
  texLeft_ = static_cast<float>(left) / static_cast<float>(s);
  texWidth_ = static_cast<float>(w - right - left) / static_cast<float>(s);
  texTop_ = static_cast<float>(top) / static_cast<float>(h);
  texHeight_ = static_cast<float>(h - bottom - top) / static_cast<float>(h);
  for (auto& slot : slots_) slot.cropDirty = true;
}

void GLProgram::setViewport(int x, int y, int width, int height) {
  glViewport(x, y, width, height);
  gl::checkGlError("glViewport");
  viewportWidth_ = width;
  viewportHeight_ = height;
  if (width <= 0) return;
  const float ratio = static_cast<float>(height) / static_cast<float>(width);
  if (ratio != heightOverWidthOfScreen_) {
    heightOverWidthOfScreen_ = ratio;
    if (heightOverWidthOfVideo_ > 0) updateLayout();
  }
}

void GLProgram::setScaleMode(int mode, float aspect, float yOffset) {
  if (mode == 0) yOffset = 0;
  if (mode == scaleMode_ && aspect == scaleAspect_ && yOffset * 2 == yOffset_) return;
  scaleMode_ = mode;
  scaleAspect_ = aspect;
  // Clip space is 2 high, so an offset given as a share of the screen height is stored doubled;
  // the comparison above doubles it too.
  yOffset_ = yOffset * 2;
  if (heightOverWidthOfScreen_ > 0 && heightOverWidthOfVideo_ > 0) updateLayout();
}

void GLProgram::quadrantRect(int view, float* x, float* y, float* width, float* height) const {
  // Scaling by the screen ratio makes this gap as many pixels wide as the vertical gap of 0.01 is
  // high. At a ratio of 0.5, g is 0.005 and a quadrant is 0.9975 wide.
  const float g = heightOverWidthOfScreen_ * 0.01f;
  *width = (2 - g) * 0.5f;
  *height = 0.995f;
  *x = view % 2 == 0 ? -1.0f : g / 2;
  *y = view < 2 ? 0.005f : -1.0f;
}

void GLProgram::updateLayout() {
  if (views_.empty()) return;
  const float S = heightOverWidthOfScreen_;
  float A = scaleAspect_;
  if (scaleMode_ == 4 || ((scaleMode_ == 1 || scaleMode_ == 3) && scaleAspect_ <= 0)) {
    A = heightOverWidthOfVideo_;
    scaleAspect_ = A;
  }
  // A picture turned a quarter is fitted by its turned shape; the stored
  // aspect stays as it was, so every layout of one state agrees.
  if ((option_.rotation == 1 || option_.rotation == 3) && A > 0) A = 1.0f / A;
  const float yOffset = yOffset_;
  auto setScreen = [this](int view, float value) {
    views_[static_cast<size_t>(view)].heightOverWidthOfScreen = value;
    slots_[static_cast<size_t>(view)].screenRatioDirty = true;
  };
  switch (option_.displayMode) {
    case 1:
      fitViewRect(0, -1, -1, 2, 2, S, 0.21220659f, yOffset, 1);
      break;
    case 2:
      fitViewRect(0, -1, 0.005f, 2, 0.995f, S * 0.5f, A, yOffset, 0);
      fitViewRect(1, -1, -1, 2, 0.995f, S * 0.5f, A, yOffset, 0);
      break;
    case 3:
      fitViewRect(0, -1, -0.75f, 2, 1.5f, S, A, yOffset, scaleMode_);
      setScreen(0, S * 1.5f * 0.5f);
      break;
    case 4:
      fitViewRect(0, -1, -1, 2, 2, S, longitudeUnfoldRatio(), yOffset, 1);
      break;
    case 6:
      for (int view = 0; view < 4 && view < static_cast<int>(views_.size()); ++view) {
        float x, y, w, h;
        quadrantRect(view, &x, &y, &w, &h);
        fitViewRect(view, x, y, w, h, S, A, yOffset, scaleMode_);
        setScreen(view, S);
      }
      // Runs after the loop so that the full-screen rectangle replaces the quadrant this view was
      // just given.
      if (viewAlone_ >= 0 && viewAlone_ < static_cast<int>(views_.size())) {
        fitViewRect(viewAlone_, -1, -1, 2, 2, S, A, yOffset, scaleMode_);
      }
      break;
    case 7:
    case 8:
      fitViewRect(0, -1, -1, 2, 2, S, A, yOffset, 0);
      setScreen(0, S);
      break;
    case 9:
      fitViewRect(0, -1, -1, 2, 2, S, latitudeUnfoldRatio(), yOffset, 1);
      break;
    case 10:
      fitViewRect(0, -1, -1, 2, 2, S, 1.125f, yOffset, 1);
      break;
    default:
      fitViewRect(0, -1, -1, 2, 2, S, A, yOffset, scaleMode_);
      break;
  }
  touchStatus_ = 0;
  iProgramInTouch_ = -2;
}

// Fits a picture into a clip-space rectangle; screen and aspect are both height over width. Type 0
// fills the rectangle, 1 fits inside it, 2 does the same and then calls zoomIn, 3 covers it, and 4
// maps frame pixels to viewport pixels.
void GLProgram::fitViewRect(int view, float x, float y, float width, float height, float screen, float aspect,
                            float yOffset, int type) {
  GLZoom& v = views_[static_cast<size_t>(view)];
  // A zoomed view keeps its zoom and centre through a new fit, unless it
  // was filling the screen in a filling fit, which starts afresh.
  bool keep = false;
  float m = 1;
  float cx = 0;
  float cy = 0;
  if (v.width > 0 && v.height > 0 && programCount() == 1 && v.baseWidth > 0) {
    // Read before the base size is overwritten below, since the zoom is the ratio of the two.
    m = v.width / v.baseWidth;
    cx = v.x + v.width / 2;
    cy = v.y + v.height / 2;
    keep = true;
    if ((type == 2 || type == 3 || scaleMode_ == 4) && ((screen < aspect && std::fabs(v.width - 2) < 0.01f) ||
                                                        (aspect <= screen && std::fabs(v.height - 2) < 0.01f))) {
      keep = false;
    }
  }
  const bool previous = v.hasQuad;
  const float x0 = v.x;
  const float x1 = v.x + v.width;
  const float y0 = v.y;
  const float y1 = v.y + v.height;
  if (type == 1 || type == 2) {
    if (aspect <= screen) {
      // With height 2, aspect 0.5 and screen 1, the fitted height is 1 and y moves from -1 to
      // -0.5.
      const float fitted = height * aspect / screen;
      y += (height - fitted) / 2;
      height = fitted;
    } else {
      const float fitted = width * screen / aspect;
      x += (width - fitted) / 2;
      width = fitted;
    }
    y += yOffset;
  } else if (type == 3) {
    if (aspect <= screen) {
      const float fitted = width * screen / aspect;
      // This reduces to x1 - fitted, so the old right edge stays put: a view from -1 to 1 refitted
      // to width 4 starts at -3.
      if (previous && !keep) x = x0 - (fitted - (x1 - x0));
      width = fitted;
    } else {
      const float fitted = height * aspect / screen;
      y += (height - fitted) / 2;
      if (previous && !keep) y = y0 - (fitted - (y1 - y0));
      height = fitted;
    }
  } else if (type == 4 && viewportWidth_ > 0 && viewportHeight_ > 0) {
    // A frame 960 pixels wide in a viewport of 1920 is 1 unit wide, and an x of -1 becomes -0.5,
    // which centres it.
    const float fw = 2.0f * static_cast<float>(frameWidth_) / static_cast<float>(viewportWidth_);
    const float fh = 2.0f * static_cast<float>(frameHeight_) / static_cast<float>(viewportHeight_);
    x = static_cast<float>(frameWidth_) * x / static_cast<float>(viewportWidth_);
    y = static_cast<float>(frameHeight_) * y / static_cast<float>(viewportHeight_);
    if (previous && !keep) {
      x = (fw - (x1 - x0)) + x0;
      y = (fh - (y1 - y0)) + y0;
    }
    width = fw;
    height = fh;
  }
  v.x = x;
  v.y = y;
  v.width = width;
  v.height = height;
  v.baseWidth = width;
  v.baseHeight = height;
  if (keep) {
    m = std::min(m, 5.0f);
    v.width *= m;
    v.height *= m;
    // Scales about the origin, then moves to the old centre; the offset comes out first because cy
    // already holds it. Width 2 at x = -1 with m = 2 and cx = 0.5 becomes width 4 at x = -1.5.
    v.y = (v.y - yOffset) * m + cy;
    v.x = v.x * m + cx;
  } else if (type == 2) {
    zoomIn(view, 0, 0, 0);
  }
  // Clamping pulls edges to -1 and 1, which would move split-screen views out of their places, so
  // it is for a single view. Both paths rebuild the quad.
  if (programCount() == 1) {
    clampViewRect(view);
  } else {
    updateViewGeometry(view);
  }
}

// Returns 0 when the view had shrunk below its fitted size and was reset to it, otherwise 1.
int GLProgram::clampViewRect(int view) {
  GLZoom& v = views_[static_cast<size_t>(view)];
  int result = 1;
  if (v.width < v.baseWidth) {
    v.width = v.baseWidth;
    v.height = v.baseHeight;
    v.x = -v.baseWidth / 2;
    v.y = yOffset_ - v.baseHeight / 2;
    result = 0;
  } else if (v.baseWidth < v.baseHeight && scaleMode_ != 4) {
    // An upright picture: no gap may open at top or bottom, while a width that still fits the
    // screen stays centred.
    if (v.y > -1) {
      v.y = -1;
    } else if (v.y + v.height < 1) {
      v.y = 1 - v.height;
    }
    if (v.width <= 2) {
      v.x = -v.width / 2;
    } else if (v.x > -1) {
      v.x = -1;
    } else if (v.x + v.width < 1) {
      v.x = 1 - v.width;
    }
  } else {
    if (v.x > -1) {
      v.x = -1;
    } else if (v.x + v.width < 1) {
      v.x = 1 - v.width;
    }
    if (v.height < 2) {
      // The centre slides from yOffset_ at the base height to 0 at height 2: base 1, offset 0.4
      // and height 1.5 put it at 0.2, so y is -0.55. Testing for 2 avoids a division by zero.
      v.y = v.baseHeight == 2 ? -v.height / 2 : (2 - v.height) * yOffset_ / (2 - v.baseHeight) - v.height / 2;
    } else if (v.y > -1) {
      v.y = -1;
    } else if (v.y + v.height < 1) {
      v.y = 1 - v.height;
    }
  }
  updateViewGeometry(view);
  return result;
}

void GLProgram::updateViewGeometry(int view) {
  GLZoom& v = views_[static_cast<size_t>(view)];
  // The corners run bottom left, bottom right, top left, top right, the order a triangle strip
  // needs.
  const float quad[8] = {v.x, v.y, v.x + v.width, v.y, v.x, v.y + v.height, v.x + v.width, v.y + v.height};
  std::copy(quad, quad + 8, v.vertices);
  v.hasQuad = true;
  slots_[static_cast<size_t>(view)].buffersDirty = true;
  updateBoxes(view);
}

}  // namespace vmedia::render
