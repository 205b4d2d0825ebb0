// The records the displays and the video render exchange with the render
// manager and the business players: view rectangles, mouse input, zoom
// rectangles, region overlays and the display-mode records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vmedia::render {

// Source as fractions of the frame, destination as fractions of the window.
// A destination of four zeros keeps the current one.
struct ViewRects {
  double srcLeft = 0, srcTop = 0, srcRight = 0, srcBottom = 0;
  double dstLeft = 0, dstTop = 0, dstRight = 0, dstBottom = 0;
};

enum MouseEventType : int32_t {
  kMousePress = 0,
  kMouseDrag = 1,
  kMouseWheel = 3,
  kMouseZoomAt = 5,
};

struct MouseEvent {
  int32_t type = 0;
  int32_t wheelDirection = 0;  // 1 zoom in, 2 zoom out
  int32_t zoomSteps = 0;       // type 5
  int32_t x = 0;               // client pixels
  int32_t y = 0;
};

// A zoom rectangle drawn on a reference rectangle of the same units.
struct ZoomRect {
  double left = 0, top = 0, right = 0, bottom = 0;
  double refLeft = 0, refTop = 0, refRight = 0, refBottom = 0;
};

struct Point {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const Point&) const = default;
};

// Pixel rectangle (left and top inclusive, right and bottom exclusive).
struct PixelRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const PixelRect&) const = default;
};

struct Colour {
  int32_t red = 0, green = 0, blue = 0;
  int32_t opacity = 0;  // percent
  bool operator==(const Colour&) const = default;
};

// One overlay box, corners clockwise from the top-left, in frame pixels.
struct DrawRectInfo {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0, x3 = 0, y3 = 0;
  int32_t kind = 0;
  int32_t style1 = 0;
  Colour colour;
  int32_t fill = 0;
  Colour colour2;
  int32_t style2 = 0;
  std::wstring label;
};

// Region-of-interest overlay configuration, in frame pixels.
struct RoiRegion {
  int32_t id = 0;
  int32_t x = 0, y = 0, width = 0, height = 0;
};

struct RoiConfig {
  int32_t kind = 0;  // 0 replace, 1 restyle, 2 replace one region, 3 enable
  bool enabled = false;
  int32_t style1 = 0;
  int32_t style2 = 0;
  Colour colour;
  std::vector<std::shared_ptr<RoiRegion>> regions;
  std::shared_ptr<RoiRegion> region;  // kind 2
};

// A handle's display-mode setting; a non-zero mode asks for the GL display.
// The GL display answers a query with the size and bytes of its current view
// state (as its program saves it) in the parameter area; 264 bytes in all,
// the size the business layer hands on.
struct DisplayParam {
  int32_t displayMode = 0;  // 0 none, 1 to 10
  int32_t size = 0;         // bytes of param in use
  uint8_t param[256] = {};
};
static_assert(sizeof(DisplayParam) == 264);

// The description of the lens picture; type 1 is a fish-eye description,
// which must then be a FishEyeDisplayInfo.
struct DisplayInfo {
  virtual ~DisplayInfo() = default;
  int32_t type = 0;
};

struct FishEyeDisplayInfo : DisplayInfo {
  bool bCircle = false;             // the whole circle lies inside the picture
  bool bCenterCalibration = false;  // centred circle: only the margin is given
  float fInvalidPixelRatio = 0;     // margin per side, fraction of the width
  float fCenterX = 0;               // fraction of the width
  float fCenterY = 0;               // fraction of the height
  float fRadius = 0;                // fraction of the width
};

}  // namespace vmedia::render
