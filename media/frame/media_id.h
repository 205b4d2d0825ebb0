// MediaID: the address of one stream inside a player: the media instance
// (dataId, one per data source; -2 means every instance where an operation
// accepts it), the program inside it (programId, -1 not known or any) and
// the render window of that program (renderHandle, 0 none or any).
// A plain value; passed by const reference.
#pragma once

#include <cstdint>

namespace vmedia::player {

struct MediaID {
  int32_t dataId = -1;
  int32_t programId = -1;
  int64_t renderHandle = 0;

  friend bool operator==(const MediaID&, const MediaID&) = default;
};

}  // namespace vmedia::player
