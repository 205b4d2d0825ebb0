/*
 * Checks that text is well-formed UTF-8, either one string or every string and key of a JSON tree,
 * walked recursively up to the first bad one.
 */
#include "media/transport/json_text.h"

#include <cstdint>

namespace vmedia::transport {

bool isValidUtf8(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t length = 0;
    uint32_t lowest = 0;
    uint32_t cp = 0;
    // The lead byte gives the length, the first payload bits and the smallest code point that
    // needs this length. C0 80 decodes to 0, below 0x80, and is refused as overlong.
    if ((c & 0xE0) == 0xC0) {
      length = 2, lowest = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, lowest = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, lowest = 0x10000, cp = c & 0x07;
    } else {
      return false;
    }
    // Refuses a sequence cut off by the end before the loop could read past it.
    if (n - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto cc = static_cast<uint8_t>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

bool allTextsUtf8(const Json& value) {
  if (value.is_string()) return isValidUtf8(value.get_ref<const std::string&>());
  if (value.is_array()) {
    for (const auto& item : value) {
      if (!allTextsUtf8(item)) return false;
    }
  } else if (value.is_object()) {
    for (const auto& [name, item] : value.items()) {
      if (!isValidUtf8(name) || !allTextsUtf8(item)) return false;
    }
  }
  return true;
}

}  // namespace vmedia::transport
