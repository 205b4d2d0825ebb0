// Small text helpers: case-insensitive comparison, trimming decimal texts,
// percent-encoding and decoding, and narrow-to-wide conversion.
//
// All functions are stateless and may be called from any thread. None of them
// depends on the process locale: "letter", "digit" and case always mean ASCII.
//
// Code pages on Linux: text is UTF-8 throughout, and there is no system "ANSI"
// code page as on Windows. kCodePageAnsi, and every code page other than
// kCodePageUtf8, is therefore read as Latin-1 (ISO 8859-1): each byte is the
// character of the same number. Wide texts hold one code point per wchar_t
// (UTF-32), so a character above U+FFFF is one element, not a surrogate pair.
#pragma once

#include <string>

namespace vutil {

// The code page numbers callers pass to multiByteToWide.
inline constexpr unsigned kCodePageAnsi = 0;
inline constexpr unsigned kCodePageUtf8 = 65001;

// True when a and b have the same length and the same bytes once ASCII
// letters are lower-cased ("Content-Length" equals "content-length").
bool equalsIgnoreCase(std::string a, std::string b);

// Drops the trailing zeros of a decimal fraction, and its point when nothing
// is left after it: "1.500000" -> "1.5", "2.000000" -> "2", "0.250" -> "0.25".
// Only the digits after the last "." are trimmed, so a text without a
// fraction ("100", "1.5e100", "abc") keeps its value. NUL bytes anywhere are
// removed; zeros followed by NUL bytes are not at the end and stay
// ("0.5000" + NULs -> "0.5000").
std::string trimTrailingZeros(const std::string& text);

// Percent-encodes every byte of text (its full length, NUL bytes included)
// except ASCII letters, digits and "-._~", as "%" and two lower-case hex
// digits: "a b/é" -> "a%20b%2f%c3%a9".
std::string urlEncode(const std::string& text);

// Decodes text up to its first NUL byte: "%XY" becomes the byte 0xXY (a
// character that is not a hex digit counts as 0, so "%zz" gives byte 0), "+"
// becomes a blank, anything else is kept. A "%" among the last two
// characters is an incomplete escape and appends nothing. The result may hold
// NUL and control bytes; callers that cannot take them must check.
std::string urlDecode(const std::string& text);

// Converts the NUL-terminated text from the code page to a wide text.
// kCodePageUtf8 decodes UTF-8; each malformed sequence (including overlong
// forms, surrogates and values above U+10FFFF) becomes one U+FFFD. Any other
// code page decodes as Latin-1 (see above). A null text, or a failed
// allocation, gives an empty text.
std::wstring multiByteToWide(unsigned codePage, const char* text);

// Converts text (up to its first NUL) from UTF-8 when it is structurally
// UTF-8 (every lead byte followed by its number of continuation bytes, the
// old five- and six-byte forms included), else from the ANSI code page:
// C3 A9 and the single byte E9 both give U+00E9.
std::wstring utf8OrAnsiToWide(const std::string& text);

}  // namespace vutil
