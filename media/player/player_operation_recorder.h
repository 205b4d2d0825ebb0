// An internal seam for the layers above the player: a Player given an
// operation recorder hands every engine operation (and Start) to it, by
// name and with its arguments as text, instead of posting it to the engine,
// and answers what the recorder answers. Business-player tests read the
// trace of what their player asked of the engine and script refusals;
// nothing in the shipped library installs one.
//
// The recorder runs on the caller's thread under the player's API mutex, so
// it must not call back into that player.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "media/frame/media_id.h"
#include "media/player/play_options.h"
#include "media/player/process_context.h"
#include "media/player/snapshot_types.h"

namespace vmedia::player {

class PlayerOperationRecorder {
 public:
  virtual ~PlayerOperationRecorder() = default;
  virtual bool OnOperation(const char* name, const std::string& arguments) = 0;
};

// The argument texts the trace shows: numbers in decimal, bools as 0/1,
// MediaID as {d,p,h}, maps sorted as {k:v,...}, objects as "set" or "null".
std::string operationArgText(int64_t value);
std::string operationArgText(double value);
std::string operationArgText(const std::string& value);
std::string operationArgText(const MediaID& id);
std::string operationArgText(const std::unordered_map<int32_t, int64_t>& map);
std::string operationArgText(const StartParams& params);
std::string operationArgText(const PlayOptions& options);
std::string operationArgText(const PlayRateRule& rule);
std::string operationArgText(const AudioProcessorConfig& config);
std::string operationArgText(const SnapshotRequest& request);
inline std::string operationArgText(int32_t value) { return operationArgText(static_cast<int64_t>(value)); }
inline std::string operationArgText(bool value) { return value ? "1" : "0"; }
inline std::string operationArgText(float value) { return operationArgText(static_cast<double>(value)); }
template <typename T>
std::string operationArgText(const std::shared_ptr<T>& object) {
  return object ? "set" : "null";
}
inline std::string operationArgText(const std::shared_ptr<PlayRateRule>& rule) {
  return rule ? operationArgText(*rule) : "null";
}

// "a,b,c" of the arguments' texts.
inline std::string operationArgs() { return {}; }
template <typename First, typename... Rest>
std::string operationArgs(const First& first, const Rest&... rest) {
  std::string text = operationArgText(first);
  if constexpr (sizeof...(rest) > 0) text += "," + operationArgs(rest...);
  return text;
}

}  // namespace vmedia::player
