#include "tests/support/mesa_gl.h"

#include <dlfcn.h>

#include <mutex>

namespace zeltest {

void keepMesaLoaded() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const char* name : {"libEGL_mesa.so.0", "libglapi.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"}) {
      // Never closed: the point is that the mapping outlives every user.
      (void)dlopen(name, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    }
  });
}

}  // namespace zeltest
