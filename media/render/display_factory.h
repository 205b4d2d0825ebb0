// The table of display back-ends by display type (1 DXVA-HD, 2 DXVA2,
// 3 DirectDraw, 4 GL), through which a video render constructs its display.
// Each back-end puts its constructor in when it is built; tests install
// their own displays in its place.
//
// Thread safety: every function may be called from any thread; a
// constructor runs on the caller's thread (a video render thread).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "media/render/display.h"

namespace vmedia::render {

using DisplayConstructor = std::function<std::shared_ptr<Display>()>;

// Installs the constructor of a type (an empty one removes it) and returns
// the one it replaced.
DisplayConstructor setDisplayConstructor(int type, DisplayConstructor constructor);
// A new display of the type, or null when the table has none.
std::shared_ptr<Display> constructDisplay(int type);

// The types a video render tries, in order, when neither an explicit type
// nor a display mode chose one. On Linux that is the GL display alone: the
// Direct3D and DirectDraw stand-ins run only when asked for by type.
const std::vector<int>& defaultDisplayTypes();

// Tests: a constructor for the object's lifetime.
class ScopedDisplayConstructor {
 public:
  ScopedDisplayConstructor(int type, DisplayConstructor constructor)
      : type_(type), previous_(setDisplayConstructor(type, std::move(constructor))) {}
  ~ScopedDisplayConstructor() { setDisplayConstructor(type_, std::move(previous_)); }
  ScopedDisplayConstructor(const ScopedDisplayConstructor&) = delete;
  ScopedDisplayConstructor& operator=(const ScopedDisplayConstructor&) = delete;

 private:
  int type_;
  DisplayConstructor previous_;
};

}  // namespace vmedia::render
