/*
 * Builds pieces of GLSL text that turn a texture coordinate on screen into the place to read in
 * the video picture. For a display mode, modeUniformDeclarations, modeFunctions and modeCallLine
 * give the uniforms, the functions and the statement that rewrites tc0. Their switches must agree,
 * since the statement names what the other two declare. A mode without a case gets empty text,
 * which leaves tc0 as it was. dewarpFunction stands apart and writes its parameters into the text
 * as constants.
 */
#include "media/render/gl_mode_shaders.h"

#include <cmath>
#include <cstdio>

namespace vmedia::render {

namespace {

// The panoramas of a circular picture: mode 1 unrolls the full turn, the
// two views of mode 2 a half turn each. The bottom of a view is the rim of
// the circle, the top the radius 0.1.
std::string fishEyePanorama(int mode, int view) {
  std::string angle;
  if (mode == 2) {
    // View 0 covers the angles 0 to pi. For view 1 the formula comes to pi * tc.x + pi, so it
    // starts at pi, where view 0 ends, and closes the turn at 2 pi.
    angle = view == 0 ? "tc.x * 3.1415926 + fAngle" : "(tc.x / 2.0 + 0.5) * 2.0 * 3.1415926 + fAngle";
  } else {
    angle = "tc.x * 2.0 * 3.1415926 + fAngle";
  }
  return "vec2 fishEye(in vec2 tc, in float fAngle){\n"
         "float r = (1.0 - 0.8 * tc.y) / 2.0;\n"
         "float a = " +
         angle +
         ";\n"
         "return vec2(0.5 + r * cos(a), 0.5 + r * sin(a));\n}\n";
}

// A fixed lens model (mode 5); fAngle is part of the shared head only.
constexpr const char* kFishEyeLens =
    "vec2 fishEye(in vec2 tc, in float fAngle){\n"
    "float fx = 0.331095;\nfloat fy = 0.331699;\nfloat cx = 0.538893;\nfloat cy = 0.476102;\n"
    "float k1 = -0.00712683;\nfloat k2 = -0.00954012;\nfloat k3 = 0.00416203;\nfloat k4 = -0.00246566;\n"
    "float u = (tc.x - cx) / fx;\nfloat v = (tc.y - cy) / fy;\nfloat r2 = u * u + v * v;\n"
    "if (r2 < 0.0001) {\nreturn vec2(1.2 * (tc.x - cx) + cx, 1.2 * (tc.y - cy) + cy);\n}\n"
    "float rr = sqrt(r2);\nfloat t = atan(rr);\nfloat t2 = t * t;\n"
    "float td = t * (1.0 + t2 * (k1 + t2 * (k2 + t2 * (k3 + t2 * k4))));\n"
    "return vec2(td * u / rr * fx * 1.2 + cx, td * v / rr * fy * 1.2 + cy);\n}\n";

// The picture wrapped round a cylinder seen from outside; unfoldPara runs
// from 1 (a closed cylinder) to 2 (opened). The front band is tested last
// so that it hides the back band where both would show.
constexpr const char* kCylinder =
    "vec2 cylinder(in vec2 tc, in float fAngle, in float unfoldPara, in float heightOverWidthOfScreen){\n"
    "float pi = 3.1415926;\nfloat u = unfoldPara;\nfloat h = heightOverWidthOfScreen;\n"
    "float i = 0.18 * (2.0 - u);\nfloat k = h * u * (0.6 * u + 0.4);\n"
    "float x1 = (tc.x - (1.0 - k) / 2.0) / k;\nfloat y1 = 1.0 - tc.y;\n"
    "float b = sqrt(max(x1 - x1 * x1, 0.0)) * 2.0 * i;\n"
    "float edge = 1.0 / u - 0.5;\nfloat x3 = 0.0;\nfloat y3 = 0.0;\nbool hit = false;\n"
    "if (y1 >= i + b && y1 <= (1.0 - i) + b && ((x1 >= 0.0 && x1 <= edge) || (x1 >= 1.5 - 1.0 / u && x1 <= 1.0))) {\n"
    "y3 = (y1 - b - i) / (1.0 - 2.0 * i);\n"
    "if (x1 < edge) {\nx3 = -(asin((x1 - edge) / edge) * 2.0 / pi) * (1.0 - 0.5 * u) / 2.0;\n}\n"
    "else {\nx3 = 1.0 - (asin((x1 - (1.5 - 1.0 / u)) / edge) * 2.0 / pi) * (1.0 - 0.5 * u) / 2.0;\n}\n"
    "hit = true;\n}\n"
    "if (y1 >= i - b && y1 <= (1.0 - i) - b && x1 >= 0.0 && x1 <= 1.0) {\n"
    "y3 = (y1 + b - i) / (1.0 - 2.0 * i);\n"
    "x3 = (asin((x1 - 0.5) / 0.5) * 2.0 / pi * 0.25 * u + 0.5) * (2.0 - u) + x1 * (u - 1.0);\n"
    "hit = true;\n}\n"
    "if (!hit) {\nreturn vec2(-1.0, -1.0);\n}\n"
    "float rr = 0.8 * y3 + 0.2;\nfloat a = 2.0 * pi * x3 + fAngle;\n"
    "return vec2((1.0 + rr * cos(a)) / 2.0, (1.0 + rr * sin(a)) / 2.0);\n}\n";

// Rounding can push a turned point just off the sphere; it is put back at
// the length it had before the turn.
constexpr const char* kPrecisionCorrection =
    "void fishEyePrecisionCorrection(in float x1, in float y1, in float z1, inout float x2, inout float y2, inout "
    "float z2){\n"
    "float l2 = sqrt(x2 * x2 + y2 * y2 + z2 * z2);\n"
    "if (l2 > 0.9999) {\nfloat s = sqrt(x1 * x1 + y1 * y1 + z1 * z1) / l2;\nx2 = x2 * s;\ny2 = y2 * s;\nz2 = z2 * "
    "s;\n}\n"
    "}\n";

// A flat view of the half sphere: the screen point is cast from the view
// point onto a sphere of radius 1 / viewPointZ, tilted by alpha, turned by
// beta (about z for a ceiling mount, about y for a wall mount) and projected
// into the lens circle by the lens model.
std::string winplane(bool wallMount) {
  // The eye sits at (0, 0, 1) looking down, and t is the far crossing of the ray with the sphere,
  // the larger root of a * t * t - 2 * t + c = 0. When d is below 0 the ray misses, and (-1, -1)
  // marks no picture. With z = 1 the screen centre gives a = 1, c = 0, d = 1, t = 2 and the point
  // (0, 0, -1). Both scalings of x1 and y1 keep their ratio at hs, so shapes are not stretched.
  std::string text =
      "vec2 winplane(in vec2 tc, in float alpha, in float beta, in float sizeOverPointZ,in float viewPointZ,in float "
      "heightOverWidthOfScreen, in float heightOverWidthOfVideo, in int projMode, in float coefficient) {\n"
      "float s = sizeOverPointZ;\nfloat z = viewPointZ;\nfloat hs = heightOverWidthOfScreen;\n"
      "float hv = heightOverWidthOfVideo;\nfloat x1;\nfloat y1;\n"
      "if (hs > hv) {\nx1 = (tc.x - 0.5) * s;\ny1 = (tc.y - 0.5) * s * hs;\n}\n"
      "else {\nx1 = (tc.x - 0.5) * s * hv / hs;\ny1 = (tc.y - 0.5) * s * hv;\n}\n"
      "float a = x1 * x1 + y1 * y1 + 1.0;\nfloat c = 1.0 - 1.0 / (z * z);\nfloat d = 1.0 - a * c;\n"
      "if (d < 0.0) {\nreturn vec2(-1.0, -1.0);\n}\n"
      "float t = (1.0 + sqrt(d)) / a;\nfloat x2 = t * x1;\nfloat y2 = t * y1;\nfloat z2 = 1.0 - t;\n"
      "float x3 = x2;\nfloat y3 = y2 * cos(alpha) - z2 * sin(alpha);\nfloat z3 = y2 * sin(alpha) + z2 * cos(alpha);\n"
      "fishEyePrecisionCorrection(x2, y2, z2, x3, y3, z3);\n";
  // Either branch must declare x4, y4 and z4, because the common tail reads them.
  if (wallMount) {
    text +=
        "float x4 = x3 * cos(beta) - z3 * sin(beta);\nfloat y4 = y3;\nfloat z4 = x3 * sin(beta) + z3 * cos(beta);\n";
  } else {
    text +=
        "float x4 = x3 * cos(beta) - y3 * sin(beta);\nfloat y4 = x3 * sin(beta) + y3 * cos(beta);\nfloat z4 = z3;\n";
  }
  // A point with z4 of 0 or more lies outside the lens's half sphere. rho * z is the sine of the
  // angle to the axis, held to 1 because rounding could push it past what asin accepts. Each
  // projection brings theta = pi/2 to r = 1, the rim: 0.63662 * 1.5708 is 1, as are sin(pi/2) and
  // tan(pi/4). At theta = pi/4 the default gives 0.5 and projMode 3 gives 0.414.
  text +=
      "fishEyePrecisionCorrection(x3, y3, z3, x4, y4, z4);\n"
      "if (z4 >= 0.0) {\nreturn vec2(-1.0, -1.0);\n}\n"
      "float rho = sqrt(x4 * x4 + y4 * y4);\nfloat theta = asin(min(rho * z, 1.0));\nfloat r;\n"
      "if (projMode == 1) {\nr = sin(theta);\n}\n"
      "else if (projMode == 2) {\nr = sqrt(2.0) * sin(theta / 2.0);\n}\n"
      "else if (projMode == 3) {\nr = tan(theta / 2.0);\n}\n"
      "else if (projMode == 4) {\nr = 0.63662 * theta * coefficient + tan(theta / 2.0) * (1.0 - coefficient);\n}\n"
      "else if (projMode == 5) {\nr = 0.63662 * theta * coefficient + sin(theta) * (1.0 - coefficient);\n}\n"
      "else {\nr = 0.63662 * theta;\n}\n"
      // Straight down the axis the direction is undefined; the point is the
      // circle's centre whatever it is.
      "float x5 = 0.0;\nfloat y5 = 0.0;\n"
      "if (rho > 0.000001) {\nx5 = x4 / rho * r;\ny5 = y4 / rho * r;\n}\n"
      "vec2 result = vec2((x5 + 1.0) / 2.0, (y5 + 1.0) / 2.0);\n"
      "if (result.y < 0.5 - 0.5 * hv || result.y > 0.5 + 0.5 * hv) {\nreturn vec2(-1.0, -1.0);\n}\n"
      "result.y = (result.y - 0.5 + 0.5 * hv) / hv;\nreturn result;\n}\n";
  // The closing lines of the text cut the circle's square down to the video's rows: with hv =
  // 0.5625 only y from 0.21875 to 0.78125 has picture, and that band is stretched to 0..1.
  return text;
}

// The panoramas of modes 4 and 9 squeeze rows (or columns) into the circle
// as unfoldPara goes from 0 (passed straight through) to 1.
constexpr const char* kLongitude =
    "vec2 longitude(in vec2 tc, in float heightOverWidthOfVideo, in float unfoldPara, in int projMode, in float "
    "coefficient){\n"
    "float hv = heightOverWidthOfVideo;\nfloat u = unfoldPara;\n"
    "float cut = 0.05 / hv;\nif (hv > 0.75) {\ncut = 0.5 - 0.5 * 9.0 / 16.0 / hv;\n}\n"
    "cut = u * cut;\nfloat y = (1.0 - 2.0 * cut) * tc.y + cut;\ny = y * hv + 0.5 - 0.5 * hv;\n"
    "float w = u - 1.0;\n"
    "float x = 0.5 + (tc.x - 0.5) * sqrt(max(0.25 - (y - 0.5) * (y - 0.5) * (1.0 + w * w * w), 0.0)) / 0.5;\n"
    "y = (y - 0.5 + 0.5 * hv) / hv;\n"
    "return winplane(vec2(x, y), 0.0, 0.0, 2.0, 1.0, hv, hv, projMode, coefficient);\n}\n";

// The squeeze of kLongitude with rows and columns exchanged. With hv = 1 and unfoldPara = 1, cut
// is 0.21875, so tc.x = 0 lands on x = 0.21875, where the column shrinks to 0.827 of its height.
// With unfoldPara = 0, both cut and 1 + w * w * w are 0 and the point reaches winplane unchanged.
constexpr const char* kLatitude =
    "vec2 latitude(in vec2 tc, in float heightOverWidthOfVideo, in float unfoldPara, in int projMode, in float "
    "coefficient){\n"
    "float hv = heightOverWidthOfVideo;\nfloat u = unfoldPara;\n"
    "float cut = 0.05 * hv;\nif (hv < 1.33) {\ncut = 0.5 - 0.5 * 9.0 / 16.0 * hv;\n}\n"
    "cut = u * cut;\nfloat x = (1.0 - 2.0 * cut) * tc.x + cut;\nx = x / hv + 0.5 - 0.5 / hv;\n"
    "float w = u - 1.0;\n"
    "float y = 0.5 + (tc.y - 0.5) * sqrt(max(0.25 - (x - 0.5) * (x - 0.5) * (1.0 + w * w * w), 0.0)) / 0.5;\n"
    "x = (x - 0.5 + 0.5 / hv) * hv;\n"
    "return winplane(vec2(x, y), 0.0, 0.0, 2.0, 1.0, hv, hv, projMode, coefficient);\n}\n";

// The lower range of tc.y shows the left half of the picture, the upper range the right half:
// (0.5, 0.25) reads (0.25, 0.5) and (0.5, 0.75) reads (0.75, 0.5).
constexpr const char* kSplitVertical =
    "vec2 splitVertical(in vec2 tc){\n"
    "if (tc.y <= 0.5) {\nreturn vec2(tc.x / 2.0, 2.0 * tc.y);\n}\n"
    "return vec2(0.5 + tc.x / 2.0, (tc.y - 0.5) * 2.0);\n}\n";

constexpr const char* kWinPlaneUniforms =
    "uniform float alpha;\nuniform float beta;\nuniform float sizeOverPointZ;\nuniform float viewPointZ;\n"
    "uniform float heightOverWidthOfScreen;\nuniform float heightOverWidthOfVideo;\nuniform int projMode;\n"
    "uniform float coefficient;\n";
// No angles or view point here: longitude and latitude pass winplane fixed values for them.
constexpr const char* kPanoramaUniforms =
    "uniform float heightOverWidthOfVideo;\nuniform float unfoldPara;\nuniform int projMode;\nuniform float "
    "coefficient;\n";
// The arguments follow the order of winplane's parameters. Most are floats, so two swapped by
// mistake would still compile.
constexpr const char* kWinPlaneCall =
    "tc0 = winplane(tc0, alpha, beta, sizeOverPointZ, viewPointZ, heightOverWidthOfScreen, heightOverWidthOfVideo, "
    "projMode, coefficient);\n";

}  // namespace

std::string modeUniformDeclarations(int mode) {
  switch (mode) {
    case 1:
    case 2:
    case 5:
      return "uniform float fAngle;\n";
    case 3:
      return "uniform float fAngle;\nuniform float unfoldPara;\nuniform float heightOverWidthOfScreen;\n";
    case 4:
    case 9:
      return kPanoramaUniforms;
    case 6:
    case 7:
    case 8:
      return kWinPlaneUniforms;
    default:
      return "";
  }
}

std::string modeFunctions(int mode, int view) {
  switch (mode) {
    case 1:
    case 2:
      return fishEyePanorama(mode, view);
    case 3:
      return kCylinder;
    case 4:
      // GLSL needs a function declared before its use, so the correction comes before winplane and
      // winplane before longitude. The mount makes no difference here, since beta is 0 and both
      // turns then change nothing.
      return std::string(kPrecisionCorrection) + winplane(true) + kLongitude;
    case 5:
      // Near the lens centre td / rr tends to 1, so the early return scales by 1.2 directly
      // instead of dividing by almost 0.
      return kFishEyeLens;
    case 6:
    case 7:
      return std::string(kPrecisionCorrection) + winplane(false);
    case 8:
      return std::string(kPrecisionCorrection) + winplane(true);
    case 9:
      return std::string(kPrecisionCorrection) + winplane(true) + kLatitude;
    case 10:
      return kSplitVertical;
    default:
      return "";
  }
}

std::string modeCallLine(int mode) {
  switch (mode) {
    case 1:
    case 2:
    case 5:
      return "tc0 = fishEye(tc0, fAngle);\n";
    case 3:
      // The uniform runs from 0 to 1 while cylinder expects 1 to 2, hence the added 1.0.
      return "tc0 = cylinder(tc0, fAngle, unfoldPara + 1.0, heightOverWidthOfScreen);\n";
    case 4:
      return "tc0 = longitude(tc0, heightOverWidthOfVideo, unfoldPara, projMode, coefficient);\n";
    case 6:
    case 7:
    case 8:
      return kWinPlaneCall;
    case 9:
      return "tc0 = latitude(tc0, heightOverWidthOfVideo, unfoldPara, projMode, coefficient);\n";
    case 10:
      return "tc0 = splitVertical(tc0);\n";
    default:
      return "";
  }
}

std::string dewarpFunction(const DewarpParams& p) {
  const float* values[] = {p.k, p.center1, p.focal1, p.center2, p.focal2};
  const int counts[] = {4, 2, 2, 2, 2};
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < counts[i]; ++j) {
      // A NaN or infinity would be printed as a word that is no GLSL number. The empty text tells
      // the caller that there is no dewarp function to call.
      if (!std::isfinite(values[i][j])) return "";
    }
  }
  std::string text = "mediump vec2 dewarp(in vec2 tc){\n";
  // The longest line fits: the largest float prints as 47 characters with its sign, so four of
  // them, three commas and the 25 characters around them make 216.
  char line[256];
  // %f prints a decimal point even for whole values, so 1 becomes 1.000000, a valid float
  // constant; digits past the sixth decimal are rounded away.
  std::snprintf(line, sizeof line, "mediump vec4 k = vec4(%f,%f,%f,%f);\n", p.k[0], p.k[1], p.k[2], p.k[3]);
  text += line;
  std::snprintf(line, sizeof line, "mediump vec2 center1 = vec2(%f,%f);\n", p.center1[0], p.center1[1]);
  text += line;
  std::snprintf(line, sizeof line, "mediump vec2 focal1 = vec2(%f,%f);\n", p.focal1[0], p.focal1[1]);
  text += line;
  std::snprintf(line, sizeof line, "mediump vec2 center2 = vec2(%f,%f);\n", p.center2[0], p.center2[1]);
  text += line;
  std::snprintf(line, sizeof line, "mediump vec2 focal2 = vec2(%f,%f);\n", p.focal2[0], p.focal2[1]);
  text += line;
  // The point goes into lens units by center2 and focal2, is bent, and comes back by center1 and
  // focal1. With k all 0, tc1 = (1, 0) has theta 0.7854 and scale 0.7854, so a focal1 and center1
  // of 0.5 give x = 0.893. At the centre scale stays 1, which avoids 0 / 0.
  text +=
      "mediump vec2 tc1 = (tc - center2) / focal2;\n"
      "mediump float r = sqrt(dot(tc1, tc1));\n"
      "mediump float theta = atan(r);\n"
      "mediump float theta2 = theta * theta;\n"
      "mediump float theta_d = theta * (1.0 + theta2 * (k.x + theta2 * (k.y + theta2 * (k.z + theta2 * k.w))));\n"
      "mediump float scale = 1.0;\n"
      "if (r > 0.0001) {\nscale = theta_d / r;\n}\n"
      "mediump vec2 tc2 = scale * focal1 * tc1 + center1;\n"
      "return tc2;\n}\n";
  return text;
}

}  // namespace vmedia::render
