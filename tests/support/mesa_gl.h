// Keeps Mesa's EGL vendor library and its software driver mapped for the
// life of a test process, so that the allocations Mesa keeps until exit are
// reported with their library names and the sanitizer suppressions for
// them (mesa_lsan.supp) can match; unloaded at exit they would show as
// unknown frames. Call before the first EGL call; any thread, idempotent.
#pragma once

namespace zeltest {

void keepMesaLoaded();

}  // namespace zeltest
