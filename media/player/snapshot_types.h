// What a caller asks of a snapshot, and what a snapshot reports back.
//
// snapshotType carries a render::SnapshotType value: it says how the image
// is taken and comes back unchanged with the result, so the owner can tell
// its requests apart. Plain values.
#pragma once

#include <cstdint>
#include <string>

#include "media/render/render_types.h"

namespace vmedia::player {

using render::SnapshotType;

struct SnapshotRequest {
  int32_t snapshotType = render::kSnapshotNow;
  // 0 JPEG, 1 raw picture data, 2 BMP, 3 PNG, 4 TIFF.
  int32_t imageFormat = 0;
  // Handed to the JPEG and PNG writers.
  int32_t quality = 0;
  std::string path;
};

struct SnapshotStatus {
  // True only in the immediate answer to a request whose result follows in
  // a second report; every final report has it false.
  bool accepted = false;
  // 0 for success, a negative result code otherwise.
  int32_t code = 0;
  int32_t snapshotType = 0;
  std::string path;
};

}  // namespace vmedia::player
