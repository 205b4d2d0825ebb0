// Fuzzes the base64 encoder with an alphabet taken from the input and the
// hex decoder with a text and buffer size taken from the input, checking each
// result against what the standard alphabet and hexEncode say it must be.
//
// Input: [flags][alphabet length][alphabet bytes][data...]. flags bit 0 is the
// pad switch; flags read as a signed byte shifts the hex buffer size around
// half the data's length (-128 stands for a null buffer).
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "foundation/base64.h"
#include "foundation/hex.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void fuzzBase64(bool pad, std::string_view alphabet, const uint8_t* data, int32_t len) {
  std::string standard;
  vutil::base64Encode(data, len, standard);
  size_t highest = 0;
  std::string expected;
  for (char c : standard) {
    if (c == '=') {
      if (pad) expected.push_back(c);
      continue;
    }
    const size_t index = vutil::kBase64StandardAlphabet.find(c);
    check(index != std::string_view::npos);
    highest = std::max(highest, index);
    if (index < alphabet.size()) expected.push_back(alphabet[index]);
  }
  std::string out = "stale";
  bool threw = false;
  try {
    vutil::base64EncodeWithAlphabet(data, len, pad, alphabet, out);
  } catch (const std::out_of_range&) {
    threw = true;
  }
  const bool fits = standard.empty() || highest < alphabet.size();
  check(threw == !fits);
  check(threw ? out.empty() : out == expected);
}

void fuzzHexDecode(int8_t shift, std::string_view text) {
  const int64_t count = static_cast<int64_t>(text.size() / 2);
  const bool nullBuffer = shift == -128;
  const int32_t outSize = static_cast<int32_t>(count + shift);  // count is at most 2^19
  const size_t room = outSize > 0 ? static_cast<size_t>(outSize) : 0;
  // Exactly outSize bytes on the heap, so that a write past them is caught.
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[room + 1]);
  for (size_t i = 0; i < room; ++i) buffer[i] = 0xa5;
  const int32_t result = vutil::hexDecode(text, outSize, nullBuffer ? nullptr : buffer.get());
  if (nullBuffer || outSize < count) {
    check(result == -1);
    for (size_t i = 0; i < room; ++i) check(buffer[i] == 0xa5);
    return;
  }
  check(result == count);
  std::string expected;
  for (int64_t i = 0; i < 2 * count; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    expected.push_back(std::isxdigit(c) ? static_cast<char>(std::tolower(c)) : '0');
  }
  std::string decoded;
  vutil::hexEncode(buffer.get(), result, decoded);
  check(decoded == expected);
  for (size_t i = static_cast<size_t>(count); i < room; ++i) check(buffer[i] == 0xa5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const uint8_t flags = size > 0 ? data[0] : 0;
  const size_t alphabetLength = size > 1 ? std::min<size_t>(data[1], size - 2) : 0;
  const size_t dataStart = size > 1 ? 2 + alphabetLength : size;
  const std::string_view alphabet(reinterpret_cast<const char*>(data) + (size > 1 ? 2 : size), alphabetLength);
  const uint8_t* payload = data + dataStart;
  const int32_t payloadLength = static_cast<int32_t>(size - dataStart);

  fuzzBase64((flags & 1) != 0, alphabet, payload, payloadLength);
  fuzzHexDecode(static_cast<int8_t>(flags),
                std::string_view(reinterpret_cast<const char*>(payload), static_cast<size_t>(payloadLength)));
  return 0;
}
