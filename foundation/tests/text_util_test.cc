#include <string>

#include <gtest/gtest.h>

#include "foundation/text_util.h"

namespace vutil {
namespace {

using namespace std::string_literals;

TEST(TextUtil, EqualsIgnoreCase) {
  const struct {
    std::string a;
    std::string b;
    bool equal;
  } cases[] = {
      {"Content-Length", "content-length", true},
      {"CONNECTION", "connection", true},
      {"", "", true},
      {"Content-Length", "Content-Length ", false},  // lengths differ
      {"abc", "abd", false},
      {"a\0B"s, "A\0b"s, true},  // every byte counts, NUL included
      {"a\0b"s, "a\0c"s, false},
      {"\xC3\xA9", "\xC3\x89", false},  // only ASCII letters fold
      {"[", "{", false},                // 0x5B and 0x7B differ by the case bit but are no letters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equalsIgnoreCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
}

TEST(TextUtil, TrimTrailingZeros) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"1.500000", "1.5"},
      {"2.000000", "2"},
      {"0.000000", "0"},
      {"10.0", "10"},
      {"0.250", "0.25"},
      {"100.100", "100.1"},
      {"-0.500", "-0.5"},
      {"5.", "5"},
      {"abc", "abc"},
      {"", ""},
      // The statistics writer's zero-filled buffers: the zeros are not at
      // the end, so they stay, and only the NUL bytes go.
      {"0.5000"s + std::string(250, '\0'), "0.5000"},
      {"1\0.50"s, "1.5"},
      // Texts without a fraction keep their value.
      {"100", "100"},
      {"0", "0"},
      {"1.5e100", "1.5e100"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimTrailingZeros(c.in), c.out) << c.in;
  }
}

TEST(TextUtil, UrlEncode) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"AZaz09-._~", "AZaz09-._~"}, {"a b", "a%20b"},   {"/?&=+%", "%2f%3f%26%3d%2b%25"},
      {"\xC3\xA9", "%c3%a9"},       {"a\0b"s, "a%00b"},  // the full length, past a NUL
      {"\xFF\x7F", "%ff%7f"},       {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(urlEncode(c.in), c.out) << c.in;
  }
}

TEST(TextUtil, UrlDecode) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"%41%6a+", "Aj "},
      {"a%2Fb+c", "a/b c"},
      {"a%2fb+c", "a/b c"},
      {"%c3%A9", "\xC3\xA9"},
      {"%zz", "\0"s},  // not hex digits count as 0
      {"%4z", "\x40"},
      {"%z4", "\x04"},
      {"100%25", "100%"},
      {"ab\0cd"s, "ab"},  // stops at the first NUL
      {"a%4\0"
       "1b"s,
       "a"},          // an escape cut by a NUL does not read past it
      {"ab%", "ab"},  // incomplete escapes at the end append nothing
      {"ab%4", "ab"},
      {"%", ""},
      {"%%41",
       "\x04"
       "1"},  // "%%4" is one escape, then "1"
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(urlDecode(c.in), c.out) << c.in;
  }
}

TEST(TextUtil, EncodedTextDecodesBack) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (const std::string& text : {all, "a b+c%d"s, ""s}) {
    EXPECT_EQ(urlDecode(urlEncode(text)), text);
  }
}

TEST(TextUtil, MultiByteToWideByCodePage) {
  const struct {
    unsigned codePage;
    std::string in;
    std::wstring out;
  } cases[] = {
      {kCodePageUtf8, "abc", L"abc"},
      {kCodePageUtf8, "\xC3\xA9", L"\u00E9"},
      {kCodePageUtf8, "\xE2\x82\xAC", L"\u20AC"},
      {kCodePageUtf8, "\xF0\x9F\x98\x80", L"\U0001F600"},  // one element, no surrogate pair
      {kCodePageUtf8, "\xEF\xBB\xBF", L"\uFEFF"},
      // Malformed: one U+FFFD per broken piece, and the rest goes on.
      {kCodePageUtf8, "a\xE9z", L"a\uFFFDz"},
      {kCodePageUtf8, "\x80\xBF", L"\uFFFD\uFFFD"},
      {kCodePageUtf8, "\xC0\x80", L"\uFFFD\uFFFD"},                      // overlong NUL
      {kCodePageUtf8, "\xE0\x80\x80", L"\uFFFD\uFFFD\uFFFD"},            // overlong
      {kCodePageUtf8, "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {kCodePageUtf8, "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {kCodePageUtf8, "\xE2\x82z", L"\uFFFDz"},                          // cut short
      {kCodePageUtf8, "x\xE2\x82", L"x\uFFFD"},                          // cut by the end
      {kCodePageUtf8, "\xFE\xFF", L"\uFFFD\uFFFD"},
      {kCodePageUtf8, "\xC3\xA9\0\xC3\xA9"s, L"\u00E9"},  // up to the terminator
      // No ANSI code page on Linux: ANSI and the rest read Latin-1.
      {kCodePageAnsi, "\xE9t\xE9", L"\u00E9t\u00E9"},
      {kCodePageAnsi, "\xC3\xA9", L"\u00C3\u00A9"},
      {1252, "\x80\xFF", L"\u0080\u00FF"},
      {kCodePageAnsi, "", L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(multiByteToWide(c.codePage, c.in.c_str()), c.out) << "code page " << c.codePage << " " << c.in;
  }
  EXPECT_EQ(multiByteToWide(kCodePageUtf8, nullptr), L"");
}

TEST(TextUtil, Utf8OrAnsiToWideChoosesByStructure) {
  const struct {
    std::string in;
    std::wstring out;
  } cases[] = {
      {"\xC3\xA9", L"\u00E9"},  // UTF-8
      {"\xE9", L"\u00E9"},      // not UTF-8: ANSI
      {"caf\xC3\xA9", L"caf\u00E9"},
      {"caf\xE9 ok", L"caf\u00E9 ok"},
      {"\xC3\xA9\xE9z", L"\u00C3\u00A9\u00E9z"},  // one bad byte sends the whole text to ANSI
      {"\x80", L"\u0080"},                        // a stray continuation byte
      {"\xFF", L"\u00FF"},
      // Structurally UTF-8 but not valid values: decoded as UTF-8.
      {"\xC0\xAF", L"\uFFFD\uFFFD"},
      {"\xF8\x88\x80\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      // A sequence cut short by the end is not UTF-8 either, so no byte is
      // lost to a replacement character.
      {"ab\xE2\x82", L"ab\u00E2\u0082"},
      {"\xC3\xA9\xE9", L"\u00C3\u00A9\u00E9"},
      {"\xC3\xA9\0\xE9"s, L"\u00E9"},  // only up to the first NUL is judged and converted
      {"", L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8OrAnsiToWide(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace vutil
