// Restores any bytes as a saved view state: the first input byte picks the
// display mode the views were built for (any int, so modes that do not
// exist are tried too), the rest is the record. A restore either takes the
// record whole (right mode, right size, finite values) or changes nothing;
// a taken record saves back to the same bytes' values, and a second save of
// the restored views is byte-identical to the first.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/render/gl_mode_shaders.h"
#include "media/render/gl_view_state.h"

namespace {

#define FUZZ_CHECK(cond)  \
  do {                    \
    if (!(cond)) abort(); \
  } while (0)

std::vector<uint8_t> save(int mode, const std::vector<vmedia::render::GLZoom>& views) {
  std::vector<uint8_t> out(256);
  const int n = vmedia::render::saveViewState(mode, views, out.data(), static_cast<int>(out.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  const int mode = static_cast<int8_t>(data[0]) % 16;
  const uint8_t* record = data + 1;
  const int length = static_cast<int>(size - 1);
  const bool exists = vmedia::render::isDisplayMode(mode);
  std::vector<vmedia::render::GLZoom> views(static_cast<size_t>(exists ? vmedia::render::viewCountForMode(mode) : 1));
  for (auto& v : views) v.unfoldPara = 0.25f;
  const std::vector<uint8_t> before = save(mode, views);
  const bool restored = vmedia::render::restoreViewState(mode, views, record, length);
  const std::vector<uint8_t> after = save(mode, views);
  if (!restored) {
    FUZZ_CHECK(after == before);
    for (const auto& v : views) FUZZ_CHECK(v.unfoldPara == 0.25f);
    return 0;
  }
  FUZZ_CHECK(exists);
  FUZZ_CHECK(length == vmedia::render::viewStateSize(mode));
  FUZZ_CHECK(static_cast<int>(after.size()) == length);
  FUZZ_CHECK(std::memcmp(after.data(), record, 4) == 0);
  // Values come back as floats: equal to the record's after rounding.
  for (int at = 4; at + 8 <= length; at += 8) {
    double given = 0, saved = 0;
    std::memcpy(&given, record + at, 8);
    std::memcpy(&saved, after.data() + at, 8);
    FUZZ_CHECK(std::isfinite(saved));
    FUZZ_CHECK(saved == static_cast<double>(static_cast<float>(given)));
  }
  FUZZ_CHECK(save(mode, views) == after);
  if (mode == 4 || mode == 9) FUZZ_CHECK(views[0].unfoldPara == 1.0f);
  return 0;
}
