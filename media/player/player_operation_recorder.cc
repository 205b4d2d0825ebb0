/*
 * Renders operation arguments as the text a recorder receives. The struct overloads hand selected
 * fields to operationArgs, which calls back into these overloads for each field and joins the
 * results with commas; the braces are added here.
 */
#include "media/player/player_operation_recorder.h"

#include <cstdio>
#include <vector>

namespace vmedia::player {

std::string operationArgText(int64_t value) { return std::to_string(value); }

std::string operationArgText(double value) {
  char text[32];
  // %g keeps six significant digits, so 0.5 gives 0.5 but 1234567.0 gives 1.23457e+06; larger
  // values can therefore share one text.
  std::snprintf(text, sizeof(text), "%g", value);
  return text;
}

std::string operationArgText(const std::string& value) { return "\"" + value + "\""; }

std::string operationArgText(const MediaID& id) {
  return "{" + operationArgs(id.dataId, id.programId, id.renderHandle) + "}";
}

std::string operationArgText(const std::unordered_map<int32_t, int64_t>& map) {
  // Hash map order is unspecified; sorting by key makes equal maps give equal text, so {2:5, 1:7}
  // becomes {1:7,2:5}.
  const std::map<int32_t, int64_t> sorted(map.begin(), map.end());
  std::string text = "{";
  for (const auto& [key, value] : sorted) {
    if (text.size() > 1) text += ",";
    text += std::to_string(key) + ":" + std::to_string(value);
  }
  return text + "}";
}

std::string operationArgText(const StartParams& params) {
  return "{" + operationArgs(params.first, params.speedNum, params.speedDen, params.startTime, params.endTime) + "}";
}

std::string operationArgText(const PlayOptions& options) {
  return "{" +
         operationArgs(options.speedNum, options.speedDen, options.startTime, options.endTime, options.eventTypesSet) +
         "}";
}

// The shared_ptr overload answers null itself and dereferences only a set rule to get here.
std::string operationArgText(const PlayRateRule& rule) {
  return "{" + operationArgs(rule.value0, rule.value1, rule.value2, rule.value3, rule.value4) + "}";
}

std::string operationArgText(const AudioProcessorConfig& config) {
  return "{" + operationArgs(config.processorType, config.value, config.selector) + "}";
}

std::string operationArgText(const SnapshotRequest& request) {
  return "{" + operationArgs(request.snapshotType, request.imageFormat, request.quality, request.path) + "}";
}

}  // namespace vmedia::player
