// GLZoom, the state of one on-screen view of the GL program (its rectangle,
// quad, projection angles, inertia and running transition), and the saved
// view-state record: a 4-byte big-endian display mode followed by the
// mode's values as 8-byte doubles in the machine's order.
//
//   mode 0, 4, 9  view 0: baseWidth, baseHeight, x, y, width, height   52 bytes
//   mode 1        as mode 0, then fAngle                               60
//   mode 2        fAngle of views 0 and 1                              20
//   mode 3        fAngle of view 0                                     12
//   mode 6        per view (4): alpha, beta, sizeOverPointZ, viewPointZ 132
//   mode 7, 8     alpha, beta, sizeOverPointZ, viewPointZ              36
//   mode 5, 10    the mode only                                         4
//
// Threads: none of its own; the program's thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/render/gl_transition.h"

namespace vmedia::render {

struct GLZoom {
  float baseWidth = 0, baseHeight = 0;
  float x = 0, y = 0, width = 0, height = 0;
  bool hasQuad = false;
  float vertices[8] = {};
  uint32_t vertexBuffer = 0, texCoordBuffer = 0;
  float heightOverWidthOfScreen = 0;
  float fAngle = 0;
  float unfoldPara = 0;
  float alpha = 0, beta = 0;
  float sizeOverPointZ = 0, viewPointZ = 0;
  int32_t winPlaneProjMode = 0;
  float coefficient = 0;
  // Inertia after a tracked drag: start time (ms; 0 or -1 none), and the
  // drag that feeds it.
  int64_t startTimeOfInertia = 0;
  int64_t llTimeIncrementForInertia = 0;
  float fAngleIncrementForInertia = 0;
  struct InertiaSample {
    int64_t time = 0;
    float angle = 0;
  };
  struct InertiaRing {
    std::array<InertiaSample, 4> samples{};
    int count = 0, write = 0;
  };
  std::unique_ptr<InertiaRing> inertiaRing;
  std::unique_ptr<TransitionAnimation> transition;
};

// Bytes of the record for mode (0 for a mode that does not exist).
int viewStateSize(int mode);
// Writes the record of views (which must be the mode's views) into buffer;
// the bytes written, -1 when capacity is too small, 0 without views.
int saveViewState(int mode, const std::vector<GLZoom>& views, uint8_t* buffer, int capacity);
// Reads a record written for mode into views; false (nothing changed) for a
// record of another mode, of another size than the mode's, or holding a
// value that is not finite.
bool restoreViewState(int mode, std::vector<GLZoom>& views, const uint8_t* data, int length);

}  // namespace vmedia::render
