/*
 * Turns the number at the start of a text into an int32_t or a float, clamping values out of
 * range. A text without a number gives 0, so "abc" and "0" look alike to the caller.
 */
#include "business/cloud/capability_text.h"

#include <locale.h>

#include <cstdlib>
#include <limits>

namespace vbusiness::bizZELDevePlat {
namespace {

// The "C" locale, made once: strtod would otherwise take the host program's
// decimal separator, and "12.5" would read as 12 under a comma locale.
locale_t cLocale() {
  // The static is initialised once even when several threads arrive together, and the locale is
  // kept for later calls.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

int32_t leadingInteger(const std::string& text) {
  // strtoll itself stops at the long long limits, so even a 30-digit text reaches the clamps below
  // and gives 2147483647.
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

float leadingNumber(const std::string& text) {
  const locale_t locale = cLocale();
  const double value =
      locale != static_cast<locale_t>(0) ? strtod_l(text.c_str(), nullptr, locale) : std::strtod(text.c_str(), nullptr);
  constexpr double kMax = std::numeric_limits<float>::max();
  // Clamped before the cast: "1e40" fits a double but not a float.
  if (value > kMax) return std::numeric_limits<float>::max();
  if (value < -kMax) return std::numeric_limits<float>::lowest();
  return static_cast<float>(value);
}

// An unreadable element becomes 0 instead of being dropped, so indexes still match the input.
std::vector<int32_t> leadingIntegers(const std::vector<std::string>& texts) {
  std::vector<int32_t> values;
  values.reserve(texts.size());
  for (const std::string& text : texts) values.push_back(leadingInteger(text));
  return values;
}

std::vector<float> leadingNumbers(const std::vector<std::string>& texts) {
  std::vector<float> values;
  values.reserve(texts.size());
  for (const std::string& text : texts) values.push_back(leadingNumber(text));
  return values;
}

}  // namespace vbusiness::bizZELDevePlat
