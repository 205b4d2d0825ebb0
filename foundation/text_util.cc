#include "foundation/text_util.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace vutil {
namespace {

// Locale-free on purpose: the host program may have set a locale in which
// tolower or isalnum also move bytes above 0x7F.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool isUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

unsigned hexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return 0;
}

constexpr wchar_t kReplacement = 0xFFFD;

// UTF-8 to code points, one U+FFFD for each maximal ill-formed subpart (the
// practice Unicode recommends, and what the platform converter does without
// its strict flag). Stops at the terminator: a NUL can never be a
// continuation byte, so a cut sequence ends there without reading past it.
std::wstring decodeUtf8(const unsigned char* s) {
  std::wstring out;
  size_t i = 0;
  while (s[i] != 0) {
    const unsigned char lead = s[i++];
    if (lead < 0x80) {
      out.push_back(static_cast<wchar_t>(lead));
      continue;
    }
    int more = 0;
    uint32_t cp = 0;
    // Bounds of the first continuation byte exclude overlong forms,
    // surrogates (ED A0..BF) and values above U+10FFFF (F4 90..).
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
      cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      cp = lead & 0x0Fu;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      cp = lead & 0x07u;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      out.push_back(kReplacement);
      continue;
    }
    bool complete = true;
    for (int k = 0; k < more; ++k) {
      const unsigned char c = s[i];
      if (c < low || c > high) {
        complete = false;  // c starts the next unit; it is not consumed here
        break;
      }
      cp = (cp << 6) | (c & 0x3Fu);
      ++i;
      low = 0x80;
      high = 0xBF;
    }
    out.push_back(complete ? static_cast<wchar_t>(cp) : kReplacement);
  }
  return out;
}

std::wstring decodeLatin1(const unsigned char* s) {
  std::wstring out;
  for (size_t i = 0; s[i] != 0; ++i) out.push_back(static_cast<wchar_t>(s[i]));
  return out;
}

// Structure only (lead byte, then its number of continuation bytes), as the
// choice between UTF-8 and ANSI is made; the decoder judges the values. A
// sequence cut short by the end fails too: read as UTF-8 it would become a
// replacement character, read as ANSI every byte survives (a lone E9 is é).
bool looksLikeUtf8(const unsigned char* s, size_t n) {
  int pending = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char b = s[i];
    if (pending > 0) {
      if ((b & 0xC0) != 0x80) return false;
      --pending;
      continue;
    }
    if (b < 0x80) continue;
    if ((b & 0xE0) == 0xC0) {
      pending = 1;
    } else if ((b & 0xF0) == 0xE0) {
      pending = 2;
    } else if ((b & 0xF8) == 0xF0) {
      pending = 3;
    } else if ((b & 0xFC) == 0xF8) {
      pending = 4;
    } else if ((b & 0xFE) == 0xFC) {
      pending = 5;
    } else {
      return false;  // a stray continuation byte, 0xFE or 0xFF
    }
  }
  return pending == 0;
}

}  // namespace

bool equalsIgnoreCase(std::string a, std::string b) {
  if (a.size() != b.size()) return false;
  for (char& c : a) c = asciiLower(c);
  for (char& c : b) c = asciiLower(c);
  return a == b;
}

std::string trimTrailingZeros(const std::string& text) {
  std::string out = text;
  // Trimming zeros of an integer ("100") or an exponent ("1e100") would
  // change the value, so only the digits after the last point are touched.
  const size_t point = out.rfind('.');
  if (point != std::string::npos) {
    bool fraction = true;
    for (size_t i = point + 1; i < out.size() && fraction; ++i) fraction = isAsciiDigit(out[i]);
    if (fraction) {
      size_t end = out.size();
      while (end > point + 1 && out[end - 1] == '0') --end;
      if (end == point + 1) end = point;
      out.resize(end);
    }
  }
  std::erase(out, '\0');
  return out;
}

std::string urlEncode(const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string urlDecode(const std::string& text) {
  const size_t nul = text.find('\0');
  const size_t n = nul == std::string::npos ? text.size() : nul;
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= n) break;  // incomplete escape at the end
      out.push_back(static_cast<char>((hexValue(text[i + 1]) << 4) | hexValue(text[i + 2])));
      i += 2;
    } else if (c == '+') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::wstring multiByteToWide(unsigned codePage, const char* text) {
  if (text == nullptr) return {};
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  try {
    return codePage == kCodePageUtf8 ? decodeUtf8(bytes) : decodeLatin1(bytes);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

std::wstring utf8OrAnsiToWide(const std::string& text) {
  const size_t n = std::strlen(text.c_str());
  const bool utf8 = looksLikeUtf8(reinterpret_cast<const unsigned char*>(text.c_str()), n);
  return multiByteToWide(utf8 ? kCodePageUtf8 : kCodePageAnsi, text.c_str());
}

}  // namespace vutil
