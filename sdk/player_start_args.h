// What the playback start export hands to the business player besides the
// times: the recording types to ask the device for and the user identifier
// the latest video search of that channel returned.
//
// Thread safety: pure functions; the map serialises itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/sdk_instance.h"

namespace vsdk {

// typeMode 1 reduces the search's types to what playback distinguishes
// (1 stays 1, every other type is 2), de-duplicated and ascending; any
// other mode sends the count types as given. A null array or a count of 0
// or less gives none.
std::vector<int32_t> playbackEventTypes(const int* types, int count, int typeMode);

// The decimal user identifier stored for the channel, "" when no search of
// the instance has seen it (or there is no map).
std::string playbackUserId(const VideoSearchMap* map, const VideoSearchMap::Key& key);

}  // namespace vsdk
