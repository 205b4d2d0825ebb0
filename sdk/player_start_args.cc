#include "sdk/player_start_args.h"

#include <algorithm>

namespace vsdk {

std::vector<int32_t> playbackEventTypes(const int* types, int count, int typeMode) {
  if (types == nullptr || count <= 0) return {};
  std::vector<int32_t> out(types, types + count);
  if (typeMode != 1) return out;
  for (int32_t& type : out) type = type == 1 ? 1 : 2;
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string playbackUserId(const VideoSearchMap* map, const VideoSearchMap::Key& key) {
  if (map == nullptr) return {};
  const auto found = map->Find(key);
  return found ? std::to_string(*found) : std::string();
}

}  // namespace vsdk
