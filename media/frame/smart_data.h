// SmartData: one unit of analysis data (a detection overlay) that a data
// source delivers for a render. It travels by shared_ptr through the
// program's locked, unbounded LinkQueue to the video render, which draws it
// at its time stamp and purges it by that time stamp. What the bytes mean is
// the business of the source that fills them and the render that draws them.
#pragma once

#include <cstdint>
#include <vector>

namespace vmedia {

struct SmartData {
  int64_t pts = -1;
  int32_t kind = 0;
  std::vector<uint8_t> payload;
};

}  // namespace vmedia
