// The fish-eye display modes on pixels: a luma ramp across the picture (and
// one down it) tells which picture point each window pixel sampled; that
// point must be the one the projection formulas give, computed here in
// double precision from the formulas themselves.
#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>

#include "media/render/angle_display.h"
#include "media/render/tests/gl_test_util.h"
#include "standins/window/native_window.h"
#include "tests/support/mesa_gl.h"

namespace vmedia::render {
namespace {

using testing::I420Picture;
namespace wp = vutil::platform;

constexpr double kPi = 3.1415926;
constexpr int kPicture = 200;  // picture side; the ramps step one level per column

struct Vec2 {
  double x, y;
};
using Mapping = std::optional<Vec2>;

// ---- The projections, from their formulas. ----

Vec2 fishEye(Vec2 tc, int mode, int view) {
  const double r = (1 - 0.8 * tc.y) / 2;
  double a = tc.x * 2 * kPi;
  if (mode == 2) a = view == 0 ? tc.x * kPi : (tc.x / 2 + 0.5) * 2 * kPi;
  return {0.5 + r * std::cos(a), 0.5 + r * std::sin(a)};
}

Vec2 fixedLens(Vec2 tc) {
  const double fx = 0.331095, fy = 0.331699, cx = 0.538893, cy = 0.476102;
  const double k1 = -0.00712683, k2 = -0.00954012, k3 = 0.00416203, k4 = -0.00246566;
  const double u = (tc.x - cx) / fx;
  const double v = (tc.y - cy) / fy;
  const double rr = u * u + v * v;
  if (rr < 0.0001) return {1.2 * (tc.x - cx) + cx, 1.2 * (tc.y - cy) + cy};
  const double len = std::sqrt(rr);
  const double t = std::atan(len);
  const double td = t + k1 * std::pow(t, 3) + k2 * std::pow(t, 5) + k3 * std::pow(t, 7) + k4 * std::pow(t, 9);
  return {td * u / len * fx * 1.2 + cx, td * v / len * fy * 1.2 + cy};
}

Mapping cylinder(Vec2 tc, double u, double h) {
  const double i = 0.18 * (2 - u);
  const double k = h * u * (0.6 * u + 0.4);
  const double x1 = (tc.x - (1 - k) / 2) / k;
  const double y1 = 1 - tc.y;
  if (x1 < 0 || x1 > 1) return std::nullopt;
  const double b = std::sqrt(x1 - x1 * x1) * 2 * i;
  const double edge = 1 / u - 0.5;
  std::optional<double> x3, y3;
  if (y1 >= i + b && y1 <= 1 - i + b && ((x1 >= 0 && x1 <= edge) || (x1 >= 1.5 - 1 / u && x1 <= 1))) {
    y3 = (y1 - b - i) / (1 - 2 * i);
    x3 = x1 < edge ? -(std::asin((x1 - edge) / edge) * 2 / kPi) * (1 - 0.5 * u) / 2
                   : 1 - (std::asin((x1 - (1.5 - 1 / u)) / edge) * 2 / kPi) * (1 - 0.5 * u) / 2;
  }
  if (y1 >= i - b && y1 <= 1 - i - b) {
    y3 = (y1 + b - i) / (1 - 2 * i);
    x3 = (std::asin((x1 - 0.5) / 0.5) * 2 / kPi * 0.25 * u + 0.5) * (2 - u) + x1 * (u - 1);
  }
  if (!x3) return std::nullopt;
  const double r = 0.8 * *y3 + 0.2;
  return Vec2{(1 + r * std::cos(2 * kPi * *x3)) / 2, (1 + r * std::sin(2 * kPi * *x3)) / 2};
}

struct Plane {
  double alpha = 0, beta = 0, size = 2, z = 1;
  int projMode = 0;
  double coefficient = 1;
};

Mapping winplane(Vec2 tc, const Plane& p, bool wall, double hs, double hv) {
  double x1, y1;
  if (hs > hv) {
    x1 = (tc.x - 0.5) * p.size;
    y1 = (tc.y - 0.5) * p.size * hs;
  } else {
    x1 = (tc.x - 0.5) * p.size * hv / hs;
    y1 = (tc.y - 0.5) * p.size * hv;
  }
  // The ray from the view point (0, 0, 1) through (x1, y1, 0) meets the
  // sphere of radius 1 / z.
  const double a = x1 * x1 + y1 * y1 + 1;
  const double d = 1 - a * (1 - 1 / (p.z * p.z));
  if (d < 0) return std::nullopt;
  const double t = (1 + std::sqrt(d)) / a;
  const double x2 = t * x1, y2 = t * y1, z2 = 1 - t;
  const double x3 = x2, y3 = y2 * std::cos(p.alpha) - z2 * std::sin(p.alpha),
               z3 = y2 * std::sin(p.alpha) + z2 * std::cos(p.alpha);
  double x4, y4, z4;
  if (wall) {
    x4 = x3 * std::cos(p.beta) - z3 * std::sin(p.beta);
    y4 = y3;
    z4 = x3 * std::sin(p.beta) + z3 * std::cos(p.beta);
  } else {
    x4 = x3 * std::cos(p.beta) - y3 * std::sin(p.beta);
    y4 = x3 * std::sin(p.beta) + y3 * std::cos(p.beta);
    z4 = z3;
  }
  if (z4 >= 0) return std::nullopt;
  const double rho = std::sqrt(x4 * x4 + y4 * y4);
  const double theta = std::asin(std::min(rho * p.z, 1.0));
  double r;
  switch (p.projMode) {
    case 1:
      r = std::sin(theta);
      break;
    case 2:
      r = std::sqrt(2.0) * std::sin(theta / 2);
      break;
    case 3:
      r = std::tan(theta / 2);
      break;
    case 4:
      r = 0.63662 * theta * p.coefficient + std::tan(theta / 2) * (1 - p.coefficient);
      break;
    case 5:
      r = 0.63662 * theta * p.coefficient + std::sin(theta) * (1 - p.coefficient);
      break;
    default:
      r = 0.63662 * theta;
      break;
  }
  const double x5 = rho > 1e-9 ? x4 / rho * r : 0;
  const double y5 = rho > 1e-9 ? y4 / rho * r : 0;
  const double rx = (x5 + 1) / 2;
  const double ry = (y5 + 1) / 2;
  if (ry < 0.5 - 0.5 * hv || ry > 0.5 + 0.5 * hv) return std::nullopt;
  return Vec2{rx, (ry - 0.5 + 0.5 * hv) / hv};
}

Mapping panorama(Vec2 tc, bool longitude, double hv, double u, const Plane& p) {
  Vec2 q;
  const double w = u - 1;
  if (longitude) {
    double cut = hv > 0.75 ? 0.5 - 0.5 * 9.0 / 16.0 / hv : 0.05 / hv;
    cut *= u;
    double y = (1 - 2 * cut) * tc.y + cut;
    y = y * hv + 0.5 - 0.5 * hv;
    const double x =
        0.5 + (tc.x - 0.5) * std::sqrt(std::max(0.25 - (y - 0.5) * (y - 0.5) * (1 + w * w * w), 0.0)) / 0.5;
    q = {x, (y - 0.5 + 0.5 * hv) / hv};
  } else {
    double cut = hv < 1.33 ? 0.5 - 0.5 * 9.0 / 16.0 * hv : 0.05 * hv;
    cut *= u;
    double x = (1 - 2 * cut) * tc.x + cut;
    x = x / hv + 0.5 - 0.5 / hv;
    const double y =
        0.5 + (tc.y - 0.5) * std::sqrt(std::max(0.25 - (x - 0.5) * (x - 0.5) * (1 + w * w * w), 0.0)) / 0.5;
    q = {(x - 0.5 + 0.5 / hv) * hv, y};
  }
  Plane flat;
  flat.projMode = p.projMode;
  flat.coefficient = p.coefficient;
  return winplane(q, flat, true, hv, hv);
}

Vec2 splitVertical(Vec2 tc) {
  if (tc.y <= 0.5) return {tc.x / 2, 2 * tc.y};
  return {0.5 + tc.x / 2, (tc.y - 0.5) * 2};
}

// What view `view` of `mode` shows at view coordinate tc (tc.y 1 at the
// bottom of the view, as the quad's texture coordinates run).
Mapping reference(int mode, int view, Vec2 tc, double hs, double hv, const Plane& plane) {
  switch (mode) {
    case 1:
    case 2:
      return fishEye(tc, mode, view);
    case 3:
      return cylinder(tc, 1.0, hs * 0.75);
    case 4:
      return panorama(tc, true, hv, 1.0, plane);
    case 5:
      return fixedLens(tc);
    case 6:
    case 7:
      return winplane(tc, plane, false, hs, hv);
    case 8:
      return winplane(tc, plane, true, hs, hv);
    case 9:
      return panorama(tc, false, hv, 1.0, plane);
    case 10:
      return splitVertical(tc);
    default:
      return tc;
  }
}

Plane planeOf(int mode, int view) {
  Plane p;
  if (mode == 6) {
    p.alpha = -0.9;
    p.beta = view * kPi / 2;
    p.size = 0.8;
    p.z = 0.4;
  }
  return p;
}

class GLFishEyeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zeltest::keepMesaLoaded();
    window_ = wp::createVirtualWindow(kWindowW, kWindowH);
    display_ = std::make_shared<AngleDisplay>();
    ASSERT_EQ(display_->init(window_), 0);
    display_->setScaleMode(kScaleFrameAspect, 0);
  }
  void TearDown() override {
    display_.reset();
    wp::destroyVirtualWindow(window_);
  }

  // Draws a ramp (along x or along y; chroma neutral) and returns the
  // window's luma.
  std::vector<int> drawRamp(bool alongX, const std::function<void()>& beforeDraw = {}) {
    I420Picture picture(kPicture, kPicture, kPicture, [alongX](double s, double t, uint8_t* y, uint8_t* u, uint8_t* v) {
      *y = static_cast<uint8_t>(20 + std::floor((alongX ? s : t) * kPicture));
      *u = 128;
      *v = 128;
    });
    Frame frame;
    picture.fill(frame);
    display_->displayFrame(&frame);
    if (beforeDraw) {
      beforeDraw();
      display_->displayFrame(&frame);
    }
    I420Picture::release(frame);
    std::vector<uint8_t> pixels = wp::readVirtualWindowPixels(window_);
    std::vector<int> luma(static_cast<size_t>(kWindowW) * kWindowH);
    for (size_t i = 0; i < luma.size(); ++i) {
      // Background is black; the ramps start at 20, which shows as red 5.
      luma[i] = pixels[i * 4] < 3 ? -1 : pixels[i * 4];
    }
    return luma;
  }

  struct Result {
    int compared = 0, background = 0, worst = 0;
    double worstPx = 0;
  };

  // At a grid of window pixels: the sampled picture point against the
  // reference (in picture pixels), and background where it has none.
  Result compare(int mode, const std::function<Mapping(int view, Vec2 tc)>& ref,
                 const std::function<void()>& beforeDraw = {}) {
    std::vector<int> xs = drawRamp(true, beforeDraw);
    std::vector<int> ys = drawRamp(false, beforeDraw);
    const GLProgram* program = display_->program();
    Result result;
    const float hs = program->heightOverWidthOfScreen();
    EXPECT_GT(hs, 0);
    for (int py = 2; py < kWindowH; py += 7) {
      for (int px = 2; px < kWindowW; px += 7) {
        const double X = (px + 0.5) / kWindowW * 2 - 1;
        const double Y = 1 - (py + 0.5) / kWindowH * 2;
        for (int view = 0; view < program->programCount(); ++view) {
          const GLZoom* z = program->zoom(view);
          if (X < z->x || X > z->x + z->width || Y < z->y || Y > z->y + z->height) continue;
          const double u = (X - z->x) / z->width;
          const double v = (Y - z->y) / z->height;
          // Too close to a view's edge, one pixel covers two views.
          if (u < 0.02 || u > 0.98 || v < 0.02 || v > 0.98) continue;
          const Mapping m = ref(view, Vec2{u, 1 - v});
          const size_t at = static_cast<size_t>(py) * kWindowW + px;
          const bool inside = m && m->x >= 0 && m->x <= 1 && m->y >= 0 && m->y <= 1;
          if (!inside) {
            // Only where the reference is clearly outside the picture.
            if (m && (std::fabs(m->x - 0.5) < 0.5 + 2.0 / kPicture) && (std::fabs(m->y - 0.5) < 0.5 + 2.0 / kPicture))
              continue;
            EXPECT_EQ(xs[at], -1) << "mode " << mode << " view " << view << " at " << px << "," << py;
            ++result.background;
            continue;
          }
          const double cx = (m->x * program->texWidth() + program->texLeft()) * kPicture;
          const double cy = (m->y * program->texHeight() + program->texTop()) * kPicture;
          // Within a pixel of the picture's edge the clamp flattens the ramp.
          if (cx < 1.5 || cx > kPicture - 1.5 || cy < 1.5 || cy > kPicture - 1.5) continue;
          // Red is the studio-range luma stretched (neutral chroma adds
          // nothing); texel c holds 20 + c at its centre c + 0.5.
          const double gotX = testing::lumaOfGrey(xs[at]) - 20 + 0.5;
          const double gotY = testing::lumaOfGrey(ys[at]) - 20 + 0.5;
          const double d = std::max(std::fabs(gotX - cx), std::fabs(gotY - cy));
          if (d > result.worstPx) result.worstPx = d;
          EXPECT_LE(d, 1.5) << "mode " << mode << " view " << view << " at " << px << "," << py << ": sampled (" << gotX
                            << ", " << gotY << ") expected (" << cx << ", " << cy << ")";
          ++result.compared;
        }
      }
    }
    return result;
  }

  static constexpr int kWindowW = 240;
  static constexpr int kWindowH = 160;
  wp::NativeWindow window_ = nullptr;
  std::shared_ptr<AngleDisplay> display_;
};

// Every display mode, each view, samples the picture where its formulas
// say, and shows the background where they give no picture point.
TEST_F(GLFishEyeTest, EveryModeSamplesWhereItsProjectionSays) {
  // Between modes 4 or 9 and 8 the panorama would unfold or fold first.
  for (int mode : {0, 1, 2, 3, 4, 5, 6, 8, 7, 9, 10}) {
    SCOPED_TRACE(::testing::Message() << "mode " << mode);
    display_->setDisplayMode(mode);
    const double hv = 1.0;  // a square picture without a lens description
    Result r = compare(mode, [&](int view, Vec2 tc) {
      const double hs = static_cast<double>(kWindowH) / kWindowW;
      return reference(mode, view, tc, hs, hv, planeOf(mode, view));
    });
    ASSERT_NE(display_->program(), nullptr);
    EXPECT_EQ(display_->program()->programCount(), mode == 2 ? 2 : mode == 6 ? 4 : 1);
    EXPECT_GT(r.compared, 60) << "mode " << mode;
    std::printf("mode %d: %d points within %.2f px, %d background\n", mode, r.compared, r.worstPx, r.background);
  }
}

// A lens model outside the known ones is drawn as the equidistant one.
TEST_F(GLFishEyeTest, UnknownLensModelIsEquidistant) {
  display_->setDisplayMode(7);
  const double hs = static_cast<double>(kWindowH) / kWindowW;
  auto forceProjMode = [this](int projMode) {
    return [this, projMode] {
      const GLProgram::ProgramSlot* slot = display_->program()->slot(0);
      glUseProgram(slot->handle);
      glUniform1i(slot->projMode, projMode);
    };
  };
  for (int projMode : {7, 3}) {
    SCOPED_TRACE(::testing::Message() << "projMode " << projMode);
    Plane plane;
    plane.projMode = projMode == 7 ? 0 : projMode;
    Result r = compare(
        7, [&](int, Vec2 tc) { return winplane(tc, plane, false, hs, 1.0); }, forceProjMode(projMode));
    EXPECT_GT(r.compared, 60);
  }
}

// Mode 7 through the crop of a lens circle: the sampled point is the
// projection's, mapped into the circle's square.
TEST_F(GLFishEyeTest, LensCircleCropIsSampled) {
  display_->setDisplayInfo(testing::centredCircle(0.4f));
  display_->setDisplayMode(7);
  const double hs = static_cast<double>(kWindowH) / kWindowW;
  Result r = compare(7, [&](int, Vec2 tc) { return winplane(tc, Plane{}, false, hs, 1.0); });
  EXPECT_NEAR(display_->program()->texLeft(), 20.0 / kPicture, 1e-6);
  EXPECT_NEAR(display_->program()->texWidth(), 160.0 / kPicture, 1e-6);
  EXPECT_GT(r.compared, 60);
}

}  // namespace
}  // namespace vmedia::render
