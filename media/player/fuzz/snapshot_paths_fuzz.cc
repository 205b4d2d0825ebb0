// The checks a snapshot applies to outside input: the caller's path, a
// series' base folder and name prefix, and whether a source packet carries
// an image file's signature.
//
// Input: byte 0 picks the image format for the signature check (low three
// bits), byte 1 splits the rest into a path and a prefix; the whole input
// is also the packet. Checked: an accepted path has no control character
// and no ".." component, an accepted prefix no separator; a packet said to
// be a BMP or TIFF starts with that file's signature.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "media/player/snapshot_task.h"

namespace {

bool hasDotDot(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

bool hasControl(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t format = data[0] & 7;
  const std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  const size_t split = rest.empty() ? 0 : data[1] % (rest.size() + 1);
  const std::string_view path = rest.substr(0, split);
  const std::string_view prefix = rest.substr(split);

  if (vmedia::player::snapshotPathAllowed(path) && (path.empty() || hasControl(path) || hasDotDot(path))) abort();
  if (vmedia::player::snapshotPrefixAllowed(prefix) &&
      (hasControl(prefix) || prefix.find_first_of("/\\") != std::string_view::npos)) {
    abort();
  }

  const bool signature = vmedia::player::packetHasImageSignature(format, data + 2, size - 2);
  if (signature && format == 2 && (size < 4 || std::memcmp(data + 2, "BM", 2) != 0)) abort();
  if (signature && format == 4 &&
      (size < 6 || (std::memcmp(data + 2, "II*\0", 4) != 0 && std::memcmp(data + 2, "MM\0*", 4) != 0))) {
    abort();
  }
  // A null packet is never an image.
  if (vmedia::player::packetHasImageSignature(2, nullptr, size) ||
      vmedia::player::packetHasImageSignature(4, nullptr, size)) {
    abort();
  }
  return 0;
}
