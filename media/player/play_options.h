// The records that set how a media instance plays: the play options of a
// running source, the parameters of a (re)start, and the play-rate rule of
// the render synchronisation.
//
// The engine reads only the speeds and the start's media-cache flag; every
// other field travels unchanged to the data source, whose meaning it is.
// Plain values; whoever holds one owns it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vmedia::player {

struct PlayOptions {
  // The play speed is speedNum / speedDen; a zero in either keeps the speed.
  int32_t speedNum = 0;
  int32_t speedDen = 0;
  int64_t startTime = 0;
  int64_t endTime = 0;
  int64_t timestamp = 0;
  bool eventTypesSet = false;
  bool excludeEventTypes = false;
  std::vector<int32_t> eventTypes;
};

struct StartParams {
  // Read as a bool: keep a media cache for every new program.
  int32_t first = 0;
  int32_t speedNum = 0;
  int32_t speedDen = 0;
  int64_t startTime = -1;
  int64_t endTime = -1;
  std::string text0;
  std::string text1;
  std::string text2;
};

// Five values handed to a render's synchronisation; the defaults are the
// ones a new media instance starts with.
struct PlayRateRule {
  int32_t value0 = 2000;
  int32_t value1 = -1;
  int32_t value2 = -1;
  int32_t value3 = 50;
  int32_t value4 = 10;
};

}  // namespace vmedia::player
