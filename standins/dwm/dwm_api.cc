/*
 * Answers the three presentation calls from one shared in-process state and enters them in the
 * symbol table, where callers look them up by name. The test functions at the end set what the
 * queries report and read back the recorded parameters. The two plain values are atomics, while
 * the call list has its own mutex.
 */
#include "standins/dwm/dwm_api.h"

#include <atomic>
#include <mutex>

#include "platform/symbol_table.h"

namespace vutil::platform {

namespace {

struct DwmState {
  std::atomic<bool> composition{false};
  std::atomic<uint64_t> refreshCount{0};
  std::mutex mutex;
  std::vector<DwmPresentCall> calls;  // guarded by mutex
};

DwmState& state() {
  static DwmState* s = new DwmState;  // outlives displays torn down at exit
  return *s;
}

int32_t dwmIsCompositionEnabled(int32_t* enabled) {
  if (enabled == nullptr) return kDwmInvalidArg;
  *enabled = state().composition.load() ? 1 : 0;
  return kDwmOk;
}

int32_t dwmGetCompositionTimingInfo(void* window, DwmTimingInfo* info) {
  // Only the desktop's timing is known, as on the platform.
  if (window != nullptr || info == nullptr || info->size != sizeof(DwmTimingInfo)) return kDwmInvalidArg;
  // The reset below clears the size too, so the caller's value is kept and put back.
  const uint32_t size = info->size;
  *info = DwmTimingInfo{};
  info->size = size;
  info->refreshRate = {60, 1};
  // The integer division gives 166666, one sixtieth of ten million ticks.
  info->refreshPeriod = 10000000 / 60;
  info->refreshCount = state().refreshCount.load();
  return kDwmOk;
}

int32_t dwmSetPresentParameters(void* window, DwmPresentParameters* params) {
  if (params == nullptr || params->size != sizeof(DwmPresentParameters)) return kDwmInvalidArg;
  DwmState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Stores a copy, so the caller may reuse its structure afterwards.
  s.calls.push_back({window, *params});
  return kDwmOk;
}

}  // namespace

void loadDwmLibrary() {
  static std::once_flag once;
  // Runs once per process, so a later load does not bring back an entry that a test removed.
  std::call_once(once, [] {
    SymbolTable& table = SymbolTable::Instance();
    table.Register(kDwmApiLibrary, kDwmIsCompositionEnabledName,
                   reinterpret_cast<SymbolAddress>(&dwmIsCompositionEnabled));
    table.Register(kDwmApiLibrary, kDwmGetCompositionTimingInfoName,
                   reinterpret_cast<SymbolAddress>(&dwmGetCompositionTimingInfo));
    table.Register(kDwmApiLibrary, kDwmSetPresentParametersName,
                   reinterpret_cast<SymbolAddress>(&dwmSetPresentParameters));
  });
}

void setDwmCompositionForTesting(bool enabled) { state().composition.store(enabled); }

void setDwmRefreshCountForTesting(uint64_t count) { state().refreshCount.store(count); }

std::vector<DwmPresentCall> dwmPresentCallsForTesting() {
  DwmState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The copy is made before the lock is released, so the caller can read it while other threads
  // add calls.
  return s.calls;
}

void clearDwmPresentCallsForTesting() {
  DwmState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.calls.clear();
}

}  // namespace vutil::platform
