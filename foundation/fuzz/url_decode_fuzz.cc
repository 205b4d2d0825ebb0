// Percent-decoding of untrusted text (URL parameters, device answers) must
// never read past its input, and encoding must be undone by decoding. The
// narrow-to-wide converters see the same bytes, since they also walk
// NUL-terminated text byte by byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/text_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  const std::string decoded = vutil::urlDecode(input);
  if (decoded.size() > input.size()) std::abort();

  // Every text without a NUL comes back unchanged.
  const std::string text = input.substr(0, input.find('\0'));
  if (vutil::urlDecode(vutil::urlEncode(text)) != text) std::abort();

  // Code points only, and UTF-8 never yields more characters than bytes.
  const std::wstring wide = vutil::multiByteToWide(vutil::kCodePageUtf8, text.c_str());
  if (wide.size() > text.size()) std::abort();
  for (const wchar_t c : wide) {
    if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) std::abort();
  }
  if (vutil::utf8OrAnsiToWide(input).size() > text.size()) std::abort();
  return 0;
}
