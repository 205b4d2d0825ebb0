// BoxWriter: big-endian appends onto a byte vector, with ISO base media
// boxes whose 32-bit size is patched when they end. Used to build headers,
// index and table boxes of the container writers.
//
// Any thread; the vector is the caller's.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace vmedia::player {

class BoxWriter {
 public:
  explicit BoxWriter(std::vector<uint8_t>* out) : out_(out) {}

  // Starts a box of a four-character type; End(position) writes its size.
  size_t Begin(const char* type) {
    const size_t at = out_->size();
    U32(0);
    Tag(type);
    return at;
  }
  void End(size_t at) { Patch32(at, static_cast<uint32_t>(out_->size() - at)); }

  void U8(uint8_t v) { out_->push_back(v); }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v >> 8));
    U8(static_cast<uint8_t>(v));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v >> 16));
    U16(static_cast<uint16_t>(v));
  }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v >> 32));
    U32(static_cast<uint32_t>(v));
  }
  void F64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof(bits));
    U64(bits);
  }
  // Little-endian forms, for RIFF.
  void L16(uint16_t v) {
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
  }
  void L32(uint32_t v) {
    L16(static_cast<uint16_t>(v));
    L16(static_cast<uint16_t>(v >> 16));
  }
  void Tag(const char* fourcc) { out_->insert(out_->end(), fourcc, fourcc + 4); }
  void Zeros(size_t n) { out_->insert(out_->end(), n, 0); }
  void Bytes(const uint8_t* data, size_t n) {
    if (n > 0) out_->insert(out_->end(), data, data + n);
  }
  void Bytes(const std::vector<uint8_t>& bytes) { Bytes(bytes.data(), bytes.size()); }
  void Patch32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*out_)[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
  }
  void PatchL32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*out_)[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  }

 private:
  std::vector<uint8_t>* out_;
};

}  // namespace vmedia::player
