/*
 * Checks AES-128 encryption and decryption in ECB, CBC, CFB128 and OFB against two references, the
 * openssl command-line tool and fresh EVP contexts. Each case builds an AesParam from fixed hex,
 * derives repeatable input bytes from a seed and passes both through small wrappers that turn a
 * negative result into nullopt. Cases about refusals also capture stderr and require one
 * diagnostic line, or none, so the wording and reporting function of each message are part of the
 * contract. The streaming decryptor is held to the results of the one-shot helpers, with its input
 * cut in many ways and one object reused across streams.
 */
#include "foundation/aes.h"

#include <openssl/evp.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "foundation/hex.h"
#include "gtest/gtest.h"
#include "tests/support/test_support.h"

namespace vutil {
namespace {

using Bytes = std::vector<uint8_t>;

// The first key byte is 0 on purpose: such a key is a key like any other.
constexpr char kKeyHex[] = "00112233445566778899aabbccddeeff";
constexpr char kIvHex[] = "f0e1d2c3b4a5968778695a4b3c2d1e0f";

// The IV is the same in every result, so a test that needs another one overwrites bytes in the
// returned struct. The length checks don't stop the function: after a bad hex string the test is
// marked failed but still gets a param.
AesParam makeParam(int32_t mode, int32_t padding, const char* keyHex = kKeyHex) {
  AesParam param;
  EXPECT_EQ(hexDecode(keyHex, 16, param.key), 16);
  EXPECT_EQ(hexDecode(kIvHex, 16, param.iv), 16);
  param.mode = mode;
  param.padding = padding;
  return param;
}

// Fills the vector from a linear congruential generator that wraps modulo 2^32, keeping bits 16 to
// 23 of each state. Equal seeds give equal bytes on every run, and a shorter result is a prefix of
// a longer one. Seed 1 steps to 1103527590, which shifted right by 16 is 16838, so the first byte
// is 198.
Bytes patternBytes(size_t n, uint32_t seed) {
  Bytes v(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    v[i] = static_cast<uint8_t>(seed >> 16);
  }
  return v;
}

// The names complete "aes-128-" in the tool's command line and also label test traces. Anything
// but the three listed modes comes out as "ofb", so a new mode needs a case of its own here.
const char* cliName(int32_t mode) {
  switch (mode) {
    case kAesModeEcb:
      return "ecb";
    case kAesModeCbc:
      return "cbc";
    case kAesModeCfb128:
      return "cfb";
    default:
      return "ofb";
  }
}

// Runs the openssl command-line tool over `in`; nullopt when it fails.
std::optional<Bytes> opensslEnc(int32_t mode, bool pad, const Bytes& in, const char* keyHex = kKeyHex) {
  zeltest::ScopedTempDir dir;
  const std::string inPath = (dir.path() / "in").string();
  const std::string outPath = (dir.path() / "out").string();
  {
    // The inner block closes the stream, which flushes the bytes to disk before the tool opens the
    // file.
    std::ofstream f(inPath, std::ios::binary);
    f.write(reinterpret_cast<const char*>(in.data()), static_cast<std::streamsize>(in.size()));
  }
  std::string command = std::string("openssl enc -aes-128-") + cliName(mode) + " -K " + keyHex;
  // ECB has no IV; the other three modes need one.
  if (mode != kAesModeEcb) command += std::string(" -iv ") + kIvHex;
  // The tool pads by default in ECB and CBC. In CFB and OFB the flag changes nothing, as those
  // modes keep the input length.
  if (!pad) command += " -nopad";
  // The tool's complaints are dropped because some callers expect it to fail, for instance on 17
  // unpadded bytes in CBC.
  command += " -in '" + inPath + "' -out '" + outPath + "' 2>/dev/null";
  // The result travels through the output file, not the pipe. pclose waits for the command to end,
  // so the file is complete when it is read below.
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  const int status = pclose(p);
  // A command killed by a signal has no exit code, hence the WIFEXITED test before WEXITSTATUS.
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  std::ifstream f(outPath, std::ios::binary);
  // An empty output file gives an engaged optional holding no bytes, which callers must keep apart
  // from nullopt.
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Encrypts with ours into a buffer of the documented room; nullopt on -1.
std::optional<Bytes> encrypt(const AesParam& param, const Bytes& in) {
  // PKCS#7 adds 1 to 16 bytes: 16 bytes grow to 32 and 100 to 112, within the 33 and 117 bytes of
  // room given here.
  Bytes out(in.size() + 17);
  const int32_t n = aesEncrypt(param, in.data(), static_cast<int32_t>(in.size()), out.data());
  if (n < 0) return std::nullopt;
  out.resize(static_cast<size_t>(n));
  return out;
}

// Plaintext is never longer than its ciphertext, so the input size plus one byte is enough. A
// result of 0 is a success and gives an empty vector, as when a lone block of padding is
// decrypted.
std::optional<Bytes> decrypt(const AesParam& param, const Bytes& in) {
  Bytes out(in.size() + 1);
  const int32_t n = aesDecrypt(param, in.data(), static_cast<int32_t>(in.size()), out.data());
  if (n < 0) return std::nullopt;
  out.resize(static_cast<size_t>(n));
  return out;
}

// One diagnostic line "[function:line] message\n" and nothing else.
testing::AssertionResult isOneLine(const std::string& output, const std::string& function, const std::string& message) {
  const std::string head = "[" + function + ":";
  const std::string tail = "] " + message + "\n";
  // The strict size comparison leaves at least one character for the line number and keeps head
  // and tail from overlapping in a short output.
  bool ok = output.size() > head.size() + tail.size() && output.compare(0, head.size(), head) == 0 &&
            output.compare(output.size() - tail.size(), tail.size(), tail) == 0;
  if (ok) {
    // What remains between head and tail must be digits: "[aesEncrypt:57] text\n" leaves "57". A
    // second diagnostic line would leave letters or brackets here and fail the check.
    const std::string line = output.substr(head.size(), output.size() - head.size() - tail.size());
    ok = line.find_first_not_of("0123456789") == std::string::npos;
  }
  if (ok) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "output was \"" << output << "\", expected " << head << "N" << tail;
}

const int32_t kModes[] = {kAesModeEcb, kAesModeCbc, kAesModeCfb128, kAesModeOfb128};

// Runs 4 modes, 2 paddings and 6 lengths, 48 cases in all. The lengths sit on both sides of the
// 16-byte block boundary, where padding and partial blocks behave differently.
TEST(Aes, EveryModeMatchesTheOpensslToolBothWays) {
  for (int32_t mode : kModes) {
    for (bool pad : {true, false}) {
      for (size_t len : {0, 1, 15, 16, 17, 100}) {
        SCOPED_TRACE(testing::Message() << cliName(mode) << (pad ? " pad" : " nopad") << " len " << len);
        const AesParam param = makeParam(mode, pad ? kAesPkcs7 : kAesNoPadding);
        const Bytes plain = patternBytes(len, static_cast<uint32_t>(len) + 1);
        // With padding on, the tool turns empty input into a 16-byte block in ECB and CBC, so a
        // reference can exist even where our encryption refuses.
        const std::optional<Bytes> reference = opensslEnc(mode, pad, plain);
        // Padding and the whole-block rule concern ECB and CBC; CFB and OFB take any length and
        // return as many bytes.
        const bool blockMode = mode == kAesModeEcb || mode == kAesModeCbc;

        std::optional<Bytes> ours;
        const std::string printed = zeltest::captureStderr([&] { ours = encrypt(param, plain); });
        // This case comes first because the length check applies to every mode and padding, ahead
        // of the partial-block rule below.
        if (len == 0) {
          EXPECT_FALSE(ours.has_value());
          EXPECT_TRUE(isOneLine(printed, "aesEncrypt", "AES encrypt invalid parameter"));
        } else if (!pad && blockMode && len % 16 != 0) {
          EXPECT_FALSE(reference.has_value());
          EXPECT_FALSE(ours.has_value());
          // The message names the final step: the partial block of 1, 15, 17 or 100 bytes is
          // noticed when the stream is finished.
          EXPECT_TRUE(isOneLine(printed, "aesEncrypt", "EVP_EncryptFinal_ex AES failed"));
        } else {
          ASSERT_TRUE(reference.has_value());
          ASSERT_TRUE(ours.has_value());
          EXPECT_EQ(*ours, *reference);
          EXPECT_EQ(printed, "");
        }

        // openssl's ciphertext (of the empty input too) decrypts with ours.
        if (reference.has_value() && !reference->empty()) {
          // An empty reference is left out because aesDecrypt refuses length 0. For empty
          // plaintext under PKCS#7 the 16-byte reference must decrypt to an engaged, empty result.
          std::optional<Bytes> back;
          const std::string decryptPrinted = zeltest::captureStderr([&] { back = decrypt(param, *reference); });
          ASSERT_TRUE(back.has_value());
          EXPECT_EQ(*back, plain);
          EXPECT_EQ(decryptPrinted, "");
        }
      }
    }
  }
}

TEST(Aes, AllZeroKeyIsAKeyToo) {
  const char kZero[] = "00000000000000000000000000000000";
  const AesParam param = makeParam(kAesModeCbc, kAesPkcs7, kZero);
  const Bytes plain = patternBytes(16, 3);
  const std::optional<Bytes> ours = encrypt(param, plain);
  ASSERT_TRUE(ours.has_value());
  // Input that already fills its last block gets a whole block of padding, so 16 bytes become 32.
  EXPECT_EQ(ours->size(), 32u);
  // Both sides are optionals, so a failing tool shows as a mismatch instead of being passed over.
  EXPECT_EQ(ours, opensslEnc(kAesModeCbc, true, plain, kZero));
  EXPECT_EQ(decrypt(param, *ours), plain);
}

// Pins down what each padding value does on both sides. Values 1 to 4 leave whole blocks unpadded
// and work in the stream modes, while 7 and -2 are unknown: encryption still accepts 32 bytes with
// them, but decryption refuses the result.
TEST(Aes, PaddingRules) {
  struct Row {
    int32_t mode;
    int32_t padding;
    size_t len;
    int32_t encrypted;           // aesEncrypt's result
    const char* encryptMessage;  // its one line, or "" for none
    int32_t decrypted;           // aesDecrypt's result on a ciphertext of len bytes
    // "" next to a decrypted value of -1 means a refusal without any output, which differs from a
    // refusal with a message.
    const char* decryptMessage;
  };
  // The pair of CBC rows with padding 7 shows that length matters: 32 bytes encrypt to 32, but 20
  // bytes leave a partial block and are refused. The CFB128 row refuses 20 bytes as well, though
  // the same length passes there with paddings 0, 2 and 4.
  const Row rows[] = {
      {kAesModeCbc, 0, 16, 32, "", 16, ""},
      {kAesModeCbc, 1, 16, 16, "", 16, ""},
      {kAesModeCbc, 1, 20, -1, "EVP_EncryptFinal_ex AES failed", -1, ""},
      {kAesModeEcb, 4, 20, -1, "EVP_EncryptFinal_ex AES failed", -1, ""},
      {kAesModeCfb128, 0, 20, 20, "", 20, ""},
      {kAesModeCfb128, 2, 20, 20, "", 20, ""},
      {kAesModeCfb128, 4, 20, 20, "", 20, ""},
      {kAesModeOfb128, 1, 20, 20, "", 20, ""},
      {kAesModeOfb128, 3, 20, 20, "", 20, ""},
      {kAesModeCbc, 7, 32, 32, "", -1, "AES decrypt unknown padding"},
      {kAesModeEcb, -2, 32, 32, "", -1, "AES decrypt unknown padding"},
      {kAesModeCbc, 7, 20, -1, "AES encrypt unknown padding", -1, ""},
      {kAesModeCfb128, 7, 20, -1, "AES encrypt unknown padding", -1, "AES decrypt unknown padding"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << cliName(row.mode) << " padding " << row.padding << " len " << row.len);
    const Bytes plain = patternBytes(row.len, 11);
    const AesParam param = makeParam(row.mode, row.padding);

    std::optional<Bytes> ours;
    const std::string printed = zeltest::captureStderr([&] { ours = encrypt(param, plain); });
    // Folding nullopt into -1 lets one table column hold both lengths and refusals.
    EXPECT_EQ(ours.has_value() ? static_cast<int32_t>(ours->size()) : -1, row.encrypted);
    if (*row.encryptMessage == '\0') {
      EXPECT_EQ(printed, "");
    } else {
      EXPECT_TRUE(isOneLine(printed, "aesEncrypt", row.encryptMessage));
    }
    // Padding values other than 0 encrypt exactly as "no padding" does.
    if (ours.has_value() && row.padding != kAesPkcs7) {
      EXPECT_EQ(ours, encrypt(makeParam(row.mode, kAesNoPadding), plain));
    }

    // A ciphertext of len bytes for the decryption: ours, or, where we refuse
    // to make one, arbitrary bytes of that length.
    const Bytes cipherText = ours.has_value() ? *ours : patternBytes(row.len, 12);
    std::optional<Bytes> back;
    const std::string decryptPrinted = zeltest::captureStderr([&] { back = decrypt(param, cipherText); });
    EXPECT_EQ(back.has_value() ? static_cast<int32_t>(back->size()) : -1, row.decrypted);
    // Recovered bytes are compared when there are any; a refusal is already covered by the -1 in
    // the check above.
    if (back.has_value()) {
      EXPECT_EQ(*back, plain);
    }
    if (*row.decryptMessage == '\0') {
      EXPECT_EQ(decryptPrinted, "");
    } else {
      // Decryption complaints about padding come from the decryptor's final step, not from
      // aesDecrypt itself, so that function name is expected.
      EXPECT_TRUE(isOneLine(decryptPrinted, "AesDecryptor::Final", row.decryptMessage));
    }
  }
}

// Each row spoils one argument and leaves the rest valid, so the message can be traced to that
// argument. Both directions run on the same row because they may report the same mistake from
// different functions.
TEST(Aes, RefusalsAndTheirMessages) {
  const Bytes plain = patternBytes(32, 1);
  uint8_t out[64];
  struct Row {
    AesParam param;
    const uint8_t* data;
    int32_t len;
    uint8_t* out;
    const char* encryptFunction;
    const char* encryptMessage;
    const char* decryptFunction;
    const char* decryptMessage;
  };
  AesParam noKey;  // as built: mode -1 means no key has been set
  // With a key filled in, the mode of -1 is what gets this param refused.
  ASSERT_EQ(hexDecode(kKeyHex, 16, noKey.key), 16);
  const char* kInvalidEncrypt = "AES encrypt invalid parameter";
  const char* kInvalidDecrypt = "AES decrypt Invalid data parameter";
  // Modes -1 and 4 are told apart by encryption, which calls the first an invalid parameter and
  // the second an invalid mode; decryption reports both as an invalid mode from Init. The length
  // -16 is a multiple of the block size, so a test for whole blocks alone would not catch it.
  const Row rows[] = {
      {noKey, plain.data(), 32, out, "aesEncrypt", kInvalidEncrypt, "AesDecryptor::Init", "AES invalid mode"},
      {makeParam(4, 0), plain.data(), 32, out, "aesEncrypt", "AES invalid mode", "AesDecryptor::Init",
       "AES invalid mode"},
      {makeParam(kAesModeCbc, 0), nullptr, 32, out, "aesEncrypt", kInvalidEncrypt, "aesDecrypt", kInvalidDecrypt},
      {makeParam(kAesModeCbc, 0), plain.data(), 0, out, "aesEncrypt", kInvalidEncrypt, "aesDecrypt", kInvalidDecrypt},
      {makeParam(kAesModeCbc, 0), plain.data(), -16, out, "aesEncrypt", kInvalidEncrypt, "aesDecrypt", kInvalidDecrypt},
      {makeParam(kAesModeCbc, 0), plain.data(), 32, nullptr, "aesEncrypt", kInvalidEncrypt, "aesDecrypt",
       kInvalidDecrypt},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i);
    const Row& row = rows[i];
    int32_t result = 0;
    std::string printed = zeltest::captureStderr([&] { result = aesEncrypt(row.param, row.data, row.len, row.out); });
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(isOneLine(printed, row.encryptFunction, row.encryptMessage));
    printed = zeltest::captureStderr([&] { result = aesDecrypt(row.param, row.data, row.len, row.out); });
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(isOneLine(printed, row.decryptFunction, row.decryptMessage));
  }
}

// Input and output share one buffer here. The 37 bytes become 48 in ECB and CBC and stay 37 in
// CFB128 and OFB128, so both growing and length-keeping results are covered.
TEST(Aes, InPlaceRoundTripInEveryMode) {
  for (int32_t mode : kModes) {
    SCOPED_TRACE(cliName(mode));
    const AesParam param = makeParam(mode, kAesPkcs7);
    const Bytes plain = patternBytes(37, 21);
    const std::optional<Bytes> expected = encrypt(param, plain);
    ASSERT_TRUE(expected.has_value());

    // The buffer is sized for the ciphertext, not the plaintext, since the padded result
    // overwrites the input and runs past its end.
    Bytes buffer(plain.size() + 17);
    std::copy(plain.begin(), plain.end(), buffer.begin());
    const int32_t n = aesEncrypt(param, buffer.data(), 37, buffer.data());
    // This must stop the test on failure, because n is the input length of the decryption that
    // follows.
    ASSERT_EQ(n, static_cast<int32_t>(expected->size()));
    EXPECT_TRUE(std::equal(expected->begin(), expected->end(), buffer.begin()));
    EXPECT_EQ(aesDecrypt(param, buffer.data(), n, buffer.data()), 37);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), buffer.begin()));
  }
}

// OpenSSL's result on a context made for this one call: what each call of
// ours must give, whatever the calling thread's kept contexts hold.
std::optional<Bytes> evpOneShot(const AesParam& p, bool encrypt, const Bytes& in) {
  // The mode is used as an index, so this order must match the mode constants. There is no range
  // check: callers must pass one of the four valid modes.
  const EVP_CIPHER* ciphers[] = {EVP_aes_128_ecb(), EVP_aes_128_cbc(), EVP_aes_128_cfb128(), EVP_aes_128_ofb()};
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  Bytes out(in.size() + 32);
  int n = 0;
  int m = 0;
  // The chain stops at the first failing call. Padding is set after the cipher is chosen and
  // before any data goes in, and the final step writes where the update stopped, at offset n.
  const bool ok = EVP_CipherInit_ex(context, ciphers[p.mode], nullptr, p.key, p.iv, encrypt ? 1 : 0) == 1 &&
                  EVP_CIPHER_CTX_set_padding(context, p.padding == kAesPkcs7 ? 1 : 0) == 1 &&
                  EVP_CipherUpdate(context, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
                  EVP_CipherFinal_ex(context, out.data() + n, &m) == 1;
  // Freed before the result is examined, so the failing path releases the context too.
  EVP_CIPHER_CTX_free(context);
  if (!ok) return std::nullopt;
  out.resize(static_cast<size_t>(n + m));
  return out;
}

// More key and mode pairs than a thread keeps contexts for, two IVs each,
// visited in a different order each round, so that every call meets a
// context that other keys, IVs and lengths used last, or none at all.
TEST(Aes, KeptContextsGiveTheOneOffResultWhateverRanBefore) {
  std::vector<AesParam> params;
  // Two keys, four modes, two paddings and two IV bytes give 32 params, from 8 different key and
  // mode pairs.
  for (const char* key : {kKeyHex, "ffeeddccbbaa99887766554433221100"}) {
    for (int32_t mode : kModes) {
      for (int32_t padding : {kAesPkcs7, kAesNoPadding}) {
        for (uint8_t ivByte : {0x00, 0x5A}) {
          AesParam p = makeParam(mode, padding, key);
          // Changing one byte is enough to make a different IV. If a kept context held on to the
          // previous one, the CBC, CFB128 and OFB128 results would differ from the reference.
          p.iv[7] = ivByte;
          params.push_back(p);
        }
      }
    }
  }
  const size_t lengths[] = {1, 15, 16, 17, 48, 64, 65, 100, 160};
  int compared = 0;
  for (size_t round = 0; round < 3; ++round) {
    for (size_t i = 0; i < params.size(); ++i) {
      // The steps 1, 3 and 5 share no factor with 32, so each round visits every param once. Round
      // 1 goes 1, 4, 7 and so on; round 2 goes 2, 7, 12. An even number of params matters here:
      // with a count divisible by 3 or 5, some would be skipped.
      const AesParam& p = params[(i * (2 * round + 1) + round) % params.size()];
      for (size_t length : lengths) {
        const bool blockMode = p.mode == kAesModeEcb || p.mode == kAesModeCbc;
        if (blockMode && p.padding != kAesPkcs7 && length % 16 != 0) continue;  // refused, tested above
        SCOPED_TRACE(std::string(cliName(p.mode)) + " padding " + std::to_string(p.padding) + " length " +
                     std::to_string(length) + " round " + std::to_string(round));
        const Bytes plain = patternBytes(length, static_cast<uint32_t>(length + round));
        const std::optional<Bytes> expected = evpOneShot(p, true, plain);
        ASSERT_TRUE(expected.has_value());
        // In all three rounds i + round has the same parity as the index into params. Entries with
        // IV byte 0x00 therefore take this branch, and those with 0x5A run in place.
        if ((i + round) % 2 == 0) {
          EXPECT_EQ(encrypt(p, plain), expected);
          EXPECT_EQ(decrypt(p, *expected), plain);
        } else {  // in place
          Bytes buffer(plain.size() + 17);
          std::copy(plain.begin(), plain.end(), buffer.begin());
          const int32_t n = aesEncrypt(p, buffer.data(), static_cast<int32_t>(length), buffer.data());
          ASSERT_EQ(n, static_cast<int32_t>(expected->size()));
          EXPECT_TRUE(std::equal(expected->begin(), expected->end(), buffer.begin()));
          EXPECT_EQ(aesDecrypt(p, buffer.data(), n, buffer.data()), static_cast<int32_t>(length));
          EXPECT_TRUE(std::equal(plain.begin(), plain.end(), buffer.begin()));
        }
        ++compared;
      }
    }
  }
  // Guards against a loop that skips nearly everything and still passes. A round compares 72
  // padded block cases, 32 unpadded ones and 144 stream cases, 248 in all, so three rounds make
  // 744.
  EXPECT_GT(compared, 500);
}

TEST(Aes, BrokenPkcs7PaddingIsRefused) {
  // Encrypting without padding lets the test choose the last plaintext bytes freely. Decrypting
  // with the same key and IV under PKCS#7 then reads those bytes as padding.
  const AesParam raw = makeParam(kAesModeCbc, kAesNoPadding);
  const AesParam padded = makeParam(kAesModeCbc, kAesPkcs7);
  // Last bytes that no PKCS#7 padding ends with: a pad length of 0, one of
  // 17, and a length of 2 over bytes that do not repeat it.
  for (const Bytes& tail : {Bytes{0x00}, Bytes{0x11}, Bytes{0x03, 0x02}}) {
    Bytes plain = patternBytes(32, 4);
    // Overwrites the end of the second block, so the length stays at 32 and the padding bytes are
    // the sole reason to refuse.
    std::copy(tail.begin(), tail.end(), plain.end() - static_cast<std::ptrdiff_t>(tail.size()));
    const std::optional<Bytes> cipherText = encrypt(raw, plain);
    ASSERT_TRUE(cipherText.has_value());
    std::optional<Bytes> back;
    const std::string printed = zeltest::captureStderr([&] { back = decrypt(padded, *cipherText); });
    EXPECT_FALSE(back.has_value()) << static_cast<int>(tail.back());
    // Bad padding is refused silently, unlike an unknown padding value, which prints a line.
    EXPECT_EQ(printed, "");
  }
  // A partial last block cannot be PKCS#7 padded either.
  EXPECT_FALSE(decrypt(padded, patternBytes(20, 5)).has_value());
}

// Decrypts `cipherText` fed as the given pieces; every call gets exactly the
// output room the header promises, so an overrun shows under ASan.
std::optional<Bytes> decryptInPieces(AesDecryptor& decryptor, const AesParam& param, const Bytes& cipherText,
                                     const std::vector<size_t>& cuts) {
  // Starting with Init lets callers pass a decryptor in any state, including one left in the
  // middle of a stream.
  if (!decryptor.Init(param)) return std::nullopt;
  const bool blockMode = param.mode == kAesModeEcb || param.mode == kAesModeCbc;
  Bytes plain;
  size_t at = 0;
  // Cuts are offsets in ascending order, none beyond the ciphertext's end. With {17} and 48 bytes
  // the pieces are 17 and 31 long; a repeated offset gives an empty piece.
  std::vector<size_t> ends = cuts;
  ends.push_back(cipherText.size());
  for (size_t end : ends) {
    const int32_t len = static_cast<int32_t>(end - at);
    // In block modes an update may also release bytes kept from earlier pieces, up to one block
    // more than it was fed. The extra byte keeps the pointer non-null for an empty piece: a 5-byte
    // CBC piece gets 22 bytes, of which at most 21 may be used.
    Bytes room(static_cast<size_t>(len) + (blockMode ? 16 : 0) + 1);
    const int32_t n = decryptor.Update(cipherText.data() + at, len, room.data());
    if (n < 0) return std::nullopt;
    EXPECT_LE(n, len + (blockMode ? 16 : 0));
    plain.insert(plain.end(), room.begin(), room.begin() + n);
    at = end;
  }
  // The last step can return at most one block.
  Bytes room(16);
  const int32_t n = decryptor.Final(room.data());
  if (n < 0) return std::nullopt;
  plain.insert(plain.end(), room.begin(), room.begin() + n);
  return plain;
}

TEST(AesDecryptor, PiecesOfEverySplitGiveTheOneShotResult) {
  for (int32_t mode : kModes) {
    for (int32_t padding : {kAesPkcs7, kAesNoPadding}) {
      SCOPED_TRACE(testing::Message() << cliName(mode) << " padding " << padding);
      const bool blockMode = mode == kAesModeEcb || mode == kAesModeCbc;
      const AesParam param = makeParam(mode, padding);
      // Without padding ECB and CBC need whole blocks, hence 96 bytes; 100 elsewhere ends in a
      // partial block.
      const Bytes plain = patternBytes(blockMode && padding != kAesPkcs7 ? 96 : 100, 8);
      const std::optional<Bytes> cipherText = encrypt(param, plain);
      ASSERT_TRUE(cipherText.has_value());
      const std::optional<Bytes> oneShot = decrypt(param, *cipherText);
      // Tying the one-shot result to the plaintext first means the comparisons below can't agree
      // on a wrong answer.
      ASSERT_EQ(oneShot, plain);

      AesDecryptor decryptor;  // reused: each Init starts a fresh stream
      for (size_t i = 0; i <= cipherText->size(); ++i) {
        // Starting j at i includes an empty middle piece, and i = 0 an empty first one. The step
        // of 7 cuts the number of pairs while still moving the second cut through all positions
        // within a block.
        for (size_t j = i; j <= cipherText->size(); j += 7) {
          ASSERT_EQ(decryptInPieces(decryptor, param, *cipherText, {i, j}), oneShot) << i << ", " << j;
        }
      }
      // Cuts at 1, 2, 3 and on up to the size minus one make every piece a single byte.
      std::vector<size_t> everyByte;
      for (size_t i = 1; i < cipherText->size(); ++i) everyByte.push_back(i);
      EXPECT_EQ(decryptInPieces(decryptor, param, *cipherText, everyByte), oneShot);
    }
  }
}

TEST(AesDecryptor, ResetAndInitLifecycle) {
  const AesParam param = makeParam(kAesModeCbc, kAesPkcs7);
  const Bytes plain = patternBytes(40, 9);
  const Bytes cipherText = *encrypt(param, plain);

  AesDecryptor decryptor;
  // Reset returns true when there is a stream to drop, so it gives false before the first Init and
  // on a second call in a row.
  EXPECT_FALSE(decryptor.Reset());
  ASSERT_TRUE(decryptor.Init(param));
  EXPECT_TRUE(decryptor.Reset());
  EXPECT_FALSE(decryptor.Reset());

  // A new Init in the middle of a stream drops what the old one held back.
  ASSERT_TRUE(decryptor.Init(makeParam(kAesModeOfb128, kAesPkcs7)));
  uint8_t scratch[64];
  // OFB returns each byte at once, so 5 go in and 5 come out, leaving the stream partway through a
  // block. The CBC run that follows must not be affected by that.
  EXPECT_EQ(decryptor.Update(cipherText.data(), 5, scratch), 5);
  EXPECT_EQ(decryptInPieces(decryptor, param, cipherText, {17}), plain);

  // A failed Init keeps nothing; the decryptor refuses work until the next one.
  std::string printed = zeltest::captureStderr([&] { EXPECT_FALSE(decryptor.Init(makeParam(-1, 0))); });
  EXPECT_TRUE(isOneLine(printed, "AesDecryptor::Init", "AES invalid mode"));
  EXPECT_FALSE(decryptor.Reset());
  // Both calls fail, yet the check below accepts exactly one line, from Update: Final refuses
  // silently when there is no stream.
  printed = zeltest::captureStderr([&] {
    EXPECT_EQ(decryptor.Update(cipherText.data(), 16, scratch), -1);
    EXPECT_EQ(decryptor.Final(scratch), -1);
  });
  EXPECT_TRUE(isOneLine(printed, "AesDecryptor::Update", "EVP_DecryptUpdate AES failed"));
  EXPECT_EQ(decryptInPieces(decryptor, param, cipherText, {3}), plain);

  // Bad arguments to a ready decryptor are refused, not passed to the cipher.
  ASSERT_TRUE(decryptor.Init(param));
  printed = zeltest::captureStderr([&] {
    EXPECT_EQ(decryptor.Update(nullptr, 16, scratch), -1);
    EXPECT_EQ(decryptor.Update(cipherText.data(), 16, nullptr), -1);
    EXPECT_EQ(decryptor.Update(cipherText.data(), -1, scratch), -1);
    EXPECT_EQ(decryptor.Final(nullptr), -1);
  });
  // Four refused calls leave three lines, so one of them is silent. Counting newlines leaves the
  // wording open.
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 3);
}

}  // namespace
}  // namespace vutil
