/*
 * Turns bytes into text by cutting each group of three into four 6-bit indices into the alphabet;
 * the standard encoder only forwards to the general one, which does the bit work.
 */
#include "foundation/base64.h"

namespace vutil {

void base64Encode(const uint8_t* data, int32_t len, std::string& out) {
  base64EncodeWithAlphabet(data, len, true, kBase64StandardAlphabet, out);
}

void base64EncodeWithAlphabet(const uint8_t* data, int32_t len, bool pad, std::string_view alphabet, std::string& out) {
  out.clear();
  if (data == nullptr || len <= 0) return;
  const size_t n = static_cast<size_t>(len);
  // Rounds up to whole groups, so 4 bytes reserve 8 characters; an upper bound when pad is false.
  out.reserve((n + 2) / 3 * 4);
  try {
    size_t i = 0;
    // i never passes n, so this unsigned difference cannot wrap.
    for (; n - i >= 3; i += 3) {
      const uint8_t b0 = data[i], b1 = data[i + 1], b2 = data[i + 2];
      out.push_back(alphabet.at(b0 >> 2));
      out.push_back(alphabet.at(((b0 & 3) << 4) | (b1 >> 4)));
      out.push_back(alphabet.at(((b1 & 15) << 2) | (b2 >> 6)));
      out.push_back(alphabet.at(b2 & 63));
    }
    // Missing low bits become zeros: the single byte 0x4D gives indices 19 and 16, "TQ==" in the
    // standard alphabet with padding.
    if (n - i == 1) {
      const uint8_t b0 = data[i];
      out.push_back(alphabet.at(b0 >> 2));
      out.push_back(alphabet.at((b0 & 3) << 4));
      if (pad) out.append("==");
    } else if (n - i == 2) {
      const uint8_t b0 = data[i], b1 = data[i + 1];
      out.push_back(alphabet.at(b0 >> 2));
      out.push_back(alphabet.at(((b0 & 3) << 4) | (b1 >> 4)));
      out.push_back(alphabet.at((b1 & 15) << 2));
      if (pad) out.push_back('=');
    }
  } catch (...) {
    // A half-written text would look like a valid encoding of fewer bytes.
    out.clear();
    throw;
  }
}

}  // namespace vutil
