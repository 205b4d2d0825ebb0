// The WAV header reader on hand-made headers: the plain and extensible
// forms, padded chunks, a data chunk cut short, and what it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "standins/wave/wav_file.h"

namespace vutil::platform {
namespace {

// Gives the low n bytes of v, lowest first: le(0x1234, 2) is 34 12 in hex.
std::vector<uint8_t> le(uint32_t v, int n) {
  std::vector<uint8_t> out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

// A claimed of 0xFFFFFFFF means the body's own size; other values go into the size field as they
// are, so a case can claim more than it holds. An odd body gets no pad byte here.
std::vector<uint8_t> chunk(const char* id, std::vector<uint8_t> body, uint32_t claimed = 0xFFFFFFFF) {
  std::vector<uint8_t> out(id, id + 4);
  const auto size = le(claimed == 0xFFFFFFFF ? static_cast<uint32_t>(body.size()) : claimed, 4);
  out.insert(out.end(), size.begin(), size.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The plain form has 16 bytes. The extensible one has 40: 0xFFFE takes the tag's place and the
// real tag moves to offset 24, after 16 + 2 + 2 + 4 bytes.
std::vector<uint8_t> fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, bool extensible = false) {
  std::vector<uint8_t> b;
  auto add = [&](uint32_t v, int n) {
    const auto x = le(v, n);
    b.insert(b.end(), x.begin(), x.end());
  };
  add(extensible ? 0xFFFE : tag, 2);
  add(channels, 2);
  add(rate, 4);
  add(rate * channels * bits / 8, 4);
  add(channels * bits / 8, 2);
  add(bits, 2);
  if (extensible) {
    // 22 counts the bytes that follow this field: 2 + 4 + 2 + 14.
    add(22, 2);
    add(bits, 2);
    add(3, 4);
    add(tag, 2);
    b.resize(b.size() + 14, 0);
  }
  return chunk("fmt ", b);
}

std::vector<uint8_t> riff(const std::vector<std::vector<uint8_t>>& chunks) {
  std::vector<uint8_t> body{'W', 'A', 'V', 'E'};
  for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
  return chunk("RIFF", body);
}

TEST(WavFileTest, HeaderCases) {
  const std::vector<uint8_t> pcm(8, 1);
  struct Case {
    std::string name;
    std::vector<uint8_t> file;
    bool ok;
    uint16_t tag;
    size_t dataBytes;
  };
  // The padded case passes its pad byte {0} as an item of its own, since chunk adds none. In the
  // short fmt case 20 bytes follow the chunk's header, so its length of 4 is what gets it refused,
  // not the end of the file.
  const std::vector<Case> cases = {
      {"plain PCM", riff({fmt(1, 1, 16000, 16), chunk("data", pcm)}), true, 1, 8},
      {"extensible float", riff({fmt(3, 2, 48000, 32, true), chunk("data", pcm)}), true, 3, 8},
      {"odd chunk padded", riff({fmt(1, 1, 8000, 16), chunk("LIST", {1, 2, 3}), {0}, chunk("data", pcm)}), true, 1, 8},
      {"data cut short", riff({fmt(1, 1, 8000, 16), chunk("data", pcm, 1000)}), true, 1, 8},
      {"data before fmt", riff({chunk("data", pcm), fmt(1, 1, 8000, 16)}), false, 0, 0},
      {"no data", riff({fmt(1, 1, 8000, 16)}), false, 0, 0},
      {"short fmt", riff({chunk("fmt ", {1, 0, 1, 0}), chunk("data", pcm)}), false, 0, 0},
      {"chunk past the end", riff({fmt(1, 1, 8000, 16), chunk("LIST", {1, 2}, 5000), chunk("data", pcm)}), false, 0, 0},
      {"not RIFF", std::vector<uint8_t>(44, 0), false, 0, 0},
      {"too short", {'R', 'I', 'F', 'F'}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WavInfo info;
    ASSERT_EQ(parseWavHeader(c.file.data(), c.file.size(), &info), c.ok);
    // A refused header can have filled some fields already, as when only the data chunk is absent,
    // so info is not checked.
    if (!c.ok) continue;
    EXPECT_EQ(info.formatTag, c.tag);
    EXPECT_EQ(info.dataBytes, c.dataBytes);
    EXPECT_LE(info.dataOffset + info.dataBytes, c.file.size());
    // The checks above would also accept the right size at a wrong offset; this one needs
    // dataOffset to point at the samples.
    EXPECT_EQ(std::memcmp(c.file.data() + info.dataOffset, pcm.data(), info.dataBytes), 0);
  }
}

}  // namespace
}  // namespace vutil::platform
