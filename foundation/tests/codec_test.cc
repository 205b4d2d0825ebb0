/*
 * Checks the base64, hex and MD5 helpers against fixed vectors and, for base64 and MD5, against
 * OpenSSL's results on generated bytes. The encoders write into a string the caller passes in, so
 * many tests fill it with "stale" first to prove that old content is replaced or cleared. The MD5
 * tests also drive the init, update and final steps by hand, to show that neither the way input is
 * split nor a null argument alters the digest.
 */
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/base64.h"
#include "foundation/hex.h"
#include "foundation/md5.h"
#include "gtest/gtest.h"

namespace vutil {
namespace {

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
int32_t length(const std::string& s) { return static_cast<int32_t>(s.size()); }

// A linear congruential generator in wrapping 32-bit arithmetic, so a seed gives the same bytes on
// each run and a failure can be repeated. The byte is taken from bits 16 to 23 because the low
// bits of such a generator repeat after very few steps.
std::vector<uint8_t> patternBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    v[i] = static_cast<uint8_t>(seed >> 16);
  }
  return v;
}

// ---- base64 ----

TEST(Base64, Rfc4648VectorsWithAndWithoutPadding) {
  struct Row {
    const char* in;
    const char* padded;
    const char* unpadded;
  };
  const Row rows[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
  };
  for (const Row& row : rows) {
    const std::string in = row.in;
    std::string out = "stale";
    base64Encode(bytes(in), length(in), out);
    EXPECT_EQ(out, row.padded) << in;
    out = "stale";
    base64EncodeWithAlphabet(bytes(in), length(in), false, kBase64StandardAlphabet, out);
    EXPECT_EQ(out, row.unpadded) << in;
  }
}

// OpenSSL's own encoder is the oracle over every index of the alphabet and
// every length of a final partial group.
TEST(Base64, MatchesOpenSslOnBinaryInputs) {
  for (size_t n = 1; n <= 100; ++n) {
    const std::vector<uint8_t> in = patternBytes(n, static_cast<uint32_t>(n));
    // Each started group of three bytes becomes four characters: n = 4 gives 4 * (6 / 3) = 8.
    // EVP_EncodeBlock also writes a terminating NUL, which lands on the string's own terminator.
    std::string expected(4 * ((n + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()), in.data(), static_cast<int>(n));
    std::string out;
    base64Encode(in.data(), static_cast<int32_t>(n), out);
    EXPECT_EQ(out, expected) << "length " << n;
  }
}

TEST(Base64, NullDataOrNonPositiveLengthClearsOut) {
  const uint8_t data[3] = {1, 2, 3};
  struct Row {
    const uint8_t* data;
    int32_t len;
  };
  for (const Row& row : {Row{nullptr, 3}, Row{data, 0}, Row{data, -1}}) {
    std::string out = "stale";
    base64Encode(row.data, row.len, out);
    EXPECT_EQ(out, "");
    out = "stale";
    // With nothing to encode, no index is looked up, so even a two-character alphabet must not
    // cause a throw here.
    base64EncodeWithAlphabet(row.data, row.len, true, "ab", out);
    EXPECT_EQ(out, "");
  }
}

TEST(Base64, CallerAlphabetAppliesToEveryCharacter) {
  const std::string urlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // The first three bytes split into the indices 62, 63, 62, 63, the two characters where this
  // alphabet differs from the standard one. The last two bytes give 62, 63 and 60, hence "-_8" and
  // one pad.
  const uint8_t data[] = {0xfb, 0xff, 0xbf, 0xfb, 0xff};
  std::string out;
  base64EncodeWithAlphabet(data, 5, true, urlSafe, out);
  EXPECT_EQ(out, "-_-_-_8=");

  // A reversed alphabet must turn every standard character into its mirror,
  // the first character of a final partial group included.
  std::string reversed(kBase64StandardAlphabet);
  std::reverse(reversed.begin(), reversed.end());
  for (size_t n = 1; n <= 8; ++n) {
    const std::vector<uint8_t> in = patternBytes(n, 7u + static_cast<uint32_t>(n));
    std::string standard, mirrored;
    base64Encode(in.data(), static_cast<int32_t>(n), standard);
    base64EncodeWithAlphabet(in.data(), static_cast<int32_t>(n), true, reversed, mirrored);
    for (char& c : standard) {
      // Index i becomes 63 - i, so 'A' turns into '/'. Padding is skipped because '=' is not in
      // the alphabet and find would return npos.
      if (c != '=') c = reversed[kBase64StandardAlphabet.find(c)];
    }
    EXPECT_EQ(mirrored, standard) << "length " << n;
  }
}

TEST(Base64, ShortAlphabetThrowsOnlyWhenAnIndexReachesItsEnd) {
  // Dropping the last two characters leaves indices 0 to 61 valid, which puts the limit between
  // the inputs 0xf4 (0xf4 >> 2 = 61) and 0xf8 (62).
  const std::string alphabet62(kBase64StandardAlphabet.substr(0, 62));
  struct Row {
    std::string alphabet;
    std::vector<uint8_t> data;
    const char* expected;  // nullptr: throws
  };
  const Row rows[] = {
      {"ABCD", {0x00, 0x00, 0x00}, "AAAA"},
      {"ABCD", {0x00, 0x10, 0x83}, "ABCD"},   // indices 0, 1, 2, 3
      {"ABCD", {0x01}, nullptr},              // second index (1 << 4) = 16
      {"ABCD", {0x00, 0x00, 0x04}, nullptr},  // last index of a full group is 4
      {"", {0x00}, nullptr},
      {alphabet62, {0xf4}, "9A=="},         // index 61 is the last there is
      {alphabet62, {0xf8}, nullptr},        // index 62
      {alphabet62, {0x00, 0x0f}, "AA8="},   // the third index of two bytes tops out at 60
      {alphabet62, {0x03, 0xf0}, nullptr},  // the second index of two bytes is 63
  };
  for (const Row& row : rows) {
    std::string out = "stale";
    if (row.expected == nullptr) {
      EXPECT_THROW(
          base64EncodeWithAlphabet(row.data.data(), static_cast<int32_t>(row.data.size()), true, row.alphabet, out),
          std::out_of_range)
          << row.alphabet.size();
      EXPECT_EQ(out, "") << "a half-written text must not be left behind";
    } else {
      EXPECT_NO_THROW(
          base64EncodeWithAlphabet(row.data.data(), static_cast<int32_t>(row.data.size()), true, row.alphabet, out));
      EXPECT_EQ(out, row.expected);
    }
  }
}

// ---- hex ----

TEST(Hex, EncodeIsLowerCaseHighNibbleFirst) {
  const uint8_t data[] = {0x00, 0xab, 0xff, 0x5a};
  std::string out = "stale";
  // The fourth byte lies beyond the given length, so "5a" must not appear in the output.
  hexEncode(data, 3, out);
  EXPECT_EQ(out, "00abff");
  for (int32_t len : {0, -4}) {
    out = "stale";
    hexEncode(data, len, out);
    EXPECT_EQ(out, "");
  }
  out = "stale";
  hexEncode(nullptr, 4, out);
  EXPECT_EQ(out, "");
}

TEST(Hex, DecodeTable) {
  struct Row {
    const char* hex;
    int32_t outSize;
    int32_t result;
    std::vector<uint8_t> written;
  };
  const Row rows[] = {
      {"", 0, 0, {}},
      {"00abFF", 3, 3, {0x00, 0xab, 0xff}},
      {"AbCdEf", 8, 3, {0xab, 0xcd, 0xef}},
      {"abc", 1, 1, {0xab}},  // a last odd digit is ignored
      {"g1", 1, 1, {0x01}},   // a non-digit counts as 0
      {"1g", 1, 1, {0x10}},
      {"zz:-", 2, 2, {0x00, 0x00}},
      {"abcd", 1, -1, {}},  // buffer too small: nothing written
      {"abcde", 1, -1, {}},
      {"", -1, -1, {}},
  };
  for (const Row& row : rows) {
    uint8_t out[8];
    // The filler shows which bytes hexDecode touched: those past the decoded ones must still be
    // 0xee, and after a result of -1 all eight must be.
    std::memset(out, 0xee, sizeof out);
    EXPECT_EQ(hexDecode(row.hex, row.outSize, out), row.result) << row.hex;
    for (size_t i = 0; i < sizeof out; ++i) {
      const uint8_t expected = i < row.written.size() ? row.written[i] : 0xee;
      EXPECT_EQ(out[i], expected) << row.hex << " byte " << i;
    }
  }
  // Two bytes would be enough for "abcd", so the null buffer alone causes the failure.
  EXPECT_EQ(hexDecode("abcd", 2, nullptr), -1);
}

TEST(Hex, EncodeThenDecodeGivesEveryByteBack) {
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  std::string text;
  hexEncode(all.data(), 256, text);
  std::vector<uint8_t> back(256);
  ASSERT_EQ(hexDecode(text, 256, back.data()), 256);
  EXPECT_EQ(back, all);
}

// ---- MD5 ----

std::string md5HexOf(const std::string& in) {
  // EXPECT_TRUE records a failure without leaving the function, which a helper that returns a
  // value needs; ASSERT_TRUE would not compile here.
  std::string out;
  EXPECT_TRUE(md5HexString(in, out));
  return out;
}

TEST(Md5, Rfc1321TestSuite) {
  const std::pair<std::string, const char*> rows[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [in, expected] : rows) {
    EXPECT_EQ(md5HexOf(in), expected) << in;
  }
}

// Lengths around both padding lengths (the switch lies at a fill index of 56)
// and the block boundary; digests from `openssl dgst -md5`.
TEST(Md5, PaddingAndBlockBoundaries) {
  // Padding takes one marker byte and eight length bytes. 55 + 9 = 64 still fits into one block,
  // while 56 bytes need a second one.
  const std::pair<size_t, const char*> rows[] = {
      {55, "ef1772b6dff9a122358552954ad0df65"}, {56, "3b0c8ac703f828b04c6c197006d17218"},
      {63, "b06521f39153d618550606be297466d5"}, {64, "014842d480b571495a4a0363793f7367"},
      {65, "c743a45e0d2e6a95cb859adae0248435"},
  };
  for (const auto& [n, expected] : rows) {
    EXPECT_EQ(md5HexOf(std::string(n, 'a')), expected) << n;
  }
}

TEST(Md5, MatchesOpenSslForEveryLengthUpTo300) {
  const std::vector<uint8_t> data = patternBytes(300, 99);
  for (size_t n = 0; n <= data.size(); ++n) {
    uint8_t expected[16];
    unsigned int size = 0;
    ASSERT_EQ(EVP_Digest(data.data(), n, expected, &size, EVP_md5(), nullptr), 1);
    uint8_t out[16];
    md5Digest(std::string(reinterpret_cast<const char*>(data.data()), n), out);
    EXPECT_EQ(0, std::memcmp(out, expected, 16)) << "length " << n;
  }
}

TEST(Md5, SplitUpdatesGiveTheOneShotDigest) {
  const std::vector<uint8_t> data = patternBytes(200, 5);
  uint8_t whole[16];
  md5Digest(std::string(data.begin(), data.end()), whole);
  // Covers each pair i <= j, 20301 splits into three pieces, among them empty pieces at the start,
  // middle and end.
  for (uint32_t i = 0; i <= 200; ++i) {
    for (uint32_t j = i; j <= 200; ++j) {
      Md5Context context;
      std::memset(&context, 0x5c, sizeof context);  // init must not need a zeroed record
      md5Init(context);
      md5Update(context, data.data(), i);
      md5Update(context, data.data() + i, j - i);
      md5Update(context, data.data() + j, 200 - j);
      // The count is kept in bits: 200 bytes make 1600, and 1600 / 8 % 64 = 8 is the number of
      // bytes left over after three full blocks.
      ASSERT_EQ((context.count[0] / 8) % 64, 200u % 64);
      uint8_t out[16];
      md5Final(context, out);
      ASSERT_EQ(0, std::memcmp(out, whole, 16)) << "split at " << i << ", " << j;
      ASSERT_EQ(0, std::memcmp(context.digest, whole, 16));
    }
  }
}

TEST(Md5, NullInputsChangeNothing) {
  Md5Context context{};
  md5Init(context);
  md5Update(context, reinterpret_cast<const uint8_t*>("abc"), 3);
  Md5Context before;
  // memcpy carries over any padding bytes too, which plain assignment need not do, so the memcmp
  // of whole records below compares like with like.
  std::memcpy(&before, &context, sizeof context);

  md5Update(context, nullptr, 10);
  md5Update(context, reinterpret_cast<const uint8_t*>("x"), 0);
  // Finishing into a null output must leave the context unfinished, since the later md5Final still
  // has to produce the digest of "abc".
  md5Final(context, nullptr);
  EXPECT_EQ(0, std::memcmp(&before, &context, sizeof context));

  uint8_t out[16];
  md5Final(context, out);
  std::string hex;
  hexEncode(out, 16, hex);
  EXPECT_EQ(hex, "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, DigestOfTextWithNulBytesCoversThemAll) {
  // The explicit length keeps the NUL and the 'b'; built from the literal alone, the string would
  // end after "a" and the comparison below would prove nothing.
  const std::string withNul("a\0b", 3);
  EXPECT_NE(md5HexOf(withNul), md5HexOf("a"));
  EXPECT_EQ(md5HexOf(withNul).size(), 32u);
}

}  // namespace
}  // namespace vutil
