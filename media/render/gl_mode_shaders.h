// The GLSL a display mode adds to the GL program's fragment shader: its
// uniform declarations, its support and projection functions, and the line
// that maps the view coordinate tc0 to a picture coordinate. Also the lens
// undistortion ("dewarp") function made from calibration coefficients.
//
// Every projection returns a picture coordinate in [0, 1] (row 0 at y 0) or
// a point outside it, which the shader shows as the background colour.
//
// Pure text; callable from any thread.
#pragma once

#include <string>

namespace vmedia::render {

// Calibration of a lens: k are the coefficients of theta^2, ^4, ^6 and ^8;
// center1/focal1 describe the output, center2/focal2 the input, in
// texture coordinates.
struct DewarpParams {
  float k[4] = {0, 0, 0, 0};
  float center1[2] = {0, 0};
  float focal1[2] = {0, 0};
  float center2[2] = {0, 0};
  float focal2[2] = {0, 0};
};

// Display modes 0 to 10; anything else is not a mode.
constexpr int kMaxDisplayMode = 10;
inline bool isDisplayMode(int mode) { return mode >= 0 && mode <= kMaxDisplayMode; }
// Views (and programs) a mode draws: 2 in mode 2, 4 in mode 6, else 1.
inline int viewCountForMode(int mode) { return mode == 2 ? 2 : mode == 6 ? 4 : 1; }

std::string modeUniformDeclarations(int mode);
// view matters only in mode 2, whose two views show the two halves.
std::string modeFunctions(int mode, int view);
std::string modeCallLine(int mode);

// The dewarp function, or "" when a value is not finite (it could only make
// a shader that samples nothing); the caller then leaves the call out too.
std::string dewarpFunction(const DewarpParams& params);

}  // namespace vmedia::render
