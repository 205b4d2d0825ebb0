// A small RIFF walker for the AVI tests: every idx1 entry must point at a
// chunk header with the entry's id and size inside the movi list.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vmedia::player::test {

// Checks an AVI file's index against its chunks: one pass over the top-level chunks finds the movi
// list, the idx1 chunk and the frame total, and a second pass follows each index entry to its
// target. The result keeps counting after a mismatch, so the counts and offsets cover the whole
// index.
struct RiffIndexCheck {
  std::string error;  // empty when every entry hits its chunk
  size_t entries = 0;
  size_t videoEntries = 0;
  uint32_t totalFrames = 0;  // avih dwTotalFrames
  std::vector<uint32_t> offsets;
};

// Reads past the end give 0 instead of failing.
inline uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return at + 4 <= b.size() ? static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24) : 0;
}

inline RiffIndexCheck checkAviIndex(const std::vector<uint8_t>& file) {
  RiffIndexCheck r;
  auto tagAt = [&](size_t at, const char* tag) { return at + 4 <= file.size() && std::memcmp(&file[at], tag, 4) == 0; };
  if (!tagAt(0, "RIFF") || !tagAt(8, "AVI ")) {
    r.error = "no RIFF AVI header";
    return r;
  }
  if (le32(file, 4) + 8 != file.size()) r.error = "RIFF size is not the file length less 8";
  size_t movi = 0, idx1 = 0;
  for (size_t at = 12; at + 8 <= file.size();) {
    const uint32_t size = le32(file, at + 4);
    // Index offsets count from the movi tag itself, so the list's first chunk has offset 4.
    if (tagAt(at, "LIST") && tagAt(at + 8, "movi")) movi = at + 8;
    if (tagAt(at, "LIST") && tagAt(at + 8, "hdrl") && tagAt(at + 12, "avih"))
      r.totalFrames = le32(file, at + 12 + 8 + 16);
    if (tagAt(at, "idx1")) idx1 = at;
    // Chunks are padded to even length: a size of 5 advances 8 + 5 + 1 = 14 bytes.
    at += 8 + size + (size & 1);
  }
  if (movi == 0 || idx1 == 0) {
    r.error = "no movi list or no idx1";
    return r;
  }
  const uint32_t count = le32(file, idx1 + 4) / 16;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t e = idx1 + 8 + 16 * static_cast<size_t>(i);
    const uint32_t offset = le32(file, e + 8), size = le32(file, e + 12);
    r.offsets.push_back(offset);
    const size_t chunk = movi + offset;
    if (chunk + 8 > file.size() || std::memcmp(&file[chunk], &file[e], 4) != 0 || le32(file, chunk + 4) != size) {
      // Keeps the first error only.
      if (r.error.empty()) r.error = "entry " + std::to_string(i) + " misses its chunk";
    }
    ++r.entries;
    if (std::memcmp(&file[e], "00dc", 4) == 0) ++r.videoEntries;
  }
  return r;
}

}  // namespace vmedia::player::test
