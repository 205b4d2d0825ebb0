/*
 * Linked into a sanitized build of a C program that draws through Mesa:
 * Mesa's libraries stay mapped until exit, so that the allocations they keep
 * are reported under their names, which the leak suppressions match;
 * unloaded, they would be unknown frames.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>

__attribute__((constructor)) static void keepMesaLoaded(void) {
  static const char* const names[] = {"libEGL_mesa.so.0", "libglapi.so.0",
                                      "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"};
  size_t i;
  for (i = 0; i < sizeof names / sizeof names[0]; ++i) (void)dlopen(names[i], RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
}
