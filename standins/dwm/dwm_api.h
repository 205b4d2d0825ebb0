// Our stand-in for the desktop window manager's presentation functions.
//
// Displays find these by name in the "dwmapi.dll" library of the symbol
// table (platform/symbol_table.h), after loadDwmLibrary() has put them
// there, so that a machine without one of them only loses queued
// presentation. Linux has no compositor the library could queue frames
// with: composition reports off unless a test switches it on, and the
// present parameters a display sets are recorded for tests to read.
//
// The records have the platform's byte layouts (packed), since callers
// fill their size fields with 40 and 292.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace vutil::platform {

inline constexpr std::string_view kDwmApiLibrary = "dwmapi.dll";
inline constexpr std::string_view kDwmIsCompositionEnabledName = "DwmIsCompositionEnabled";
inline constexpr std::string_view kDwmGetCompositionTimingInfoName = "DwmGetCompositionTimingInfo";
inline constexpr std::string_view kDwmSetPresentParametersName = "DwmSetPresentParameters";

// HRESULT-style results: 0 success, negative failure.
inline constexpr int32_t kDwmOk = 0;
inline constexpr int32_t kDwmInvalidArg = -2147024809;  // the platform's E_INVALIDARG

#pragma pack(push, 1)
struct DwmRatio {
  uint32_t numerator;
  uint32_t denominator;
};

struct DwmTimingInfo {
  uint32_t size;  // must be sizeof(DwmTimingInfo)
  DwmRatio refreshRate;
  uint64_t refreshPeriod;
  DwmRatio composeRate;
  uint64_t vblankTime;
  uint64_t refreshCount;  // refreshes since the compositor started
  uint8_t rest[248];      // counters nothing here reads
};

struct DwmPresentParameters {
  uint32_t size;  // must be sizeof(DwmPresentParameters)
  int32_t queue;  // queued presentation on (non-zero) or off
  uint64_t refreshStart;
  uint32_t bufferCount;
  int32_t useSourceRate;
  DwmRatio sourceRate;
  uint32_t refreshesPerFrame;
  int32_t sampling;  // 0 point sampling
};
#pragma pack(pop)

static_assert(sizeof(DwmTimingInfo) == 292);
static_assert(sizeof(DwmPresentParameters) == 40);

using DwmIsCompositionEnabledFunction = int32_t(int32_t* enabled);
// window null: the whole desktop.
using DwmGetCompositionTimingInfoFunction = int32_t(void* window, DwmTimingInfo* info);
using DwmSetPresentParametersFunction = int32_t(void* window, DwmPresentParameters* params);

// Puts the three functions into the symbol table, once; later calls only
// answer. Entries a test removed stay removed.
void loadDwmLibrary();

// ---- tests only ----

struct DwmPresentCall {
  void* window;
  DwmPresentParameters params;
};

void setDwmCompositionForTesting(bool enabled);
// The refresh count DwmGetCompositionTimingInfo reports.
void setDwmRefreshCountForTesting(uint64_t count);
// Every DwmSetPresentParameters call so far, oldest first, and a reset.
std::vector<DwmPresentCall> dwmPresentCallsForTesting();
void clearDwmPresentCallsForTesting();

}  // namespace vutil::platform
