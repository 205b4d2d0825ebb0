#include "foundation/fixed_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vutil {
namespace {

TEST(FixedText, CutsAtTheWidthAndNeverInsideACharacter) {
  const std::string e_acute = "\xC3\xA9";        // 2 bytes
  const std::string euro = "\xE2\x82\xAC";       // 3 bytes
  const std::string emoji = "\xF0\x9F\x98\x80";  // 4 bytes
  const struct {
    std::string source;
    size_t width;
    std::string expected;
  } cases[] = {
      {"abc", 8, "abc"},
      {"abcdefgh", 8, "abcdefg"},   // width less one
      {"abcdefg", 8, "abcdefg"},    // exact fit
      {"abc" + e_acute, 5, "abc"},  // cut after the lead of a 2-byte character
      {"ab" + e_acute + e_acute, 5, "ab" + e_acute},
      {"abcdef" + euro, 8, "abcdef"},           // 3-byte: cut after its lead byte
      {"abcde" + euro, 8, "abcde"},             // 3-byte: cut after one continuation
      {"abcd" + euro + "x", 8, "abcd" + euro},  // 3-byte: fits exactly
      {"ab" + emoji + "cd", 4, "ab"},           // 4-byte: cut after its lead byte
      {"ab" + emoji + "cd", 5, "ab"},           // 4-byte: after one continuation
      {"ab" + emoji + "cd", 6, "ab"},           // 4-byte: after two continuations
      {"ab" + emoji + "cd", 7, "ab" + emoji},   // 4-byte: fits exactly
      {"", 8, ""},
      {"", 1, ""},
      {"x", 1, ""},
      // Not UTF-8: copied as it is, cut where the width ends.
      {std::string(5, '\x80'), 4, std::string(3, '\x80')},  // continuation bytes only
      {"ab\x80\x80\x80", 4, "ab\x80"},                      // stray continuations after ASCII
      {e_acute + "\x80\x80", 4, e_acute + "\x80"},          // one continuation too many
      {"\xFF\xFE\xFD", 3, "\xFF\xFE"},
  };
  for (const auto& c : cases) {
    std::vector<char> buffer(c.width + 1, '\x7F');
    const size_t copied = copyText(buffer.data(), c.width, c.source);
    EXPECT_EQ(std::string(buffer.data()), c.expected) << c.source << " in " << c.width;
    EXPECT_EQ(copied, c.expected.size()) << c.source << " in " << c.width;
    EXPECT_EQ(buffer[c.width], '\x7F') << "wrote past the width: " << c.source;
  }
}

TEST(FixedText, ArrayFormTakesTheArrayWidthAndNothingIsWrittenWithoutRoom) {
  char field[4];
  EXPECT_EQ(copyText(field, "\xC3\xA9\xC3\xA9"), 2u);
  EXPECT_STREQ(field, "\xC3\xA9");

  char untouched = '\x7F';
  EXPECT_EQ(copyText(&untouched, 0, "abc"), 0u);
  EXPECT_EQ(untouched, '\x7F');
  EXPECT_EQ(copyText(nullptr, 8, "abc"), 0u);
}

}  // namespace
}  // namespace vutil
