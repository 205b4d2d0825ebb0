// The PTZ operations of the cloud API that move one camera channel and
// manage its presets (stored positions). Whether a movement or preset action
// is possible is for the device and the platform to decide: nothing here
// checks an argument, and the platform's answer gives the code.
//
// Every builder posts one request on the road of cloud_request.h and returns
// the gateway's request id; its completion runs later on the gateway thread
// with the code first (see cloud_request.h for the codes and when the
// defaults come instead of the values read). Every body carries "channelId",
// 0 included, and "qrCode" and "mac" only when not empty.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "business/cloud/cloud_json.h"

namespace vbusiness::bizZELDevePlat::device {

struct PresetInfo {
  std::string presetId;  // a text throughout: sent back exactly as received
  std::string name;
  int32_t readOnly = 0;

  friend bool operator==(const PresetInfo&, const PresetInfo&) = default;
};

using PresetListCompletion = std::function<void(int32_t code, const std::vector<PresetInfo>& presets)>;
using PtzCodeCompletion = std::function<void(int32_t code)>;

// direction is the caller's code (0 stops); speed 0 sends no "speed".
int32_t motionCtrl(const std::string& qrCode, const std::string& mac, int32_t channelId, int32_t direction,
                   int32_t speed, PtzCodeCompletion completion);
int32_t resetPtzDevicePosition(const std::string& qrCode, const std::string& mac, int32_t channelId,
                               PtzCodeCompletion completion);
int32_t getAllPresets(const std::string& qrCode, const std::string& mac, int32_t channelId,
                      PresetListCompletion completion);
// These two send "presetId" always, an empty one included.
int32_t deletePreset(const std::string& qrCode, const std::string& mac, int32_t channelId, const std::string& presetId,
                     PtzCodeCompletion completion);
int32_t executePreset(const std::string& qrCode, const std::string& mac, int32_t channelId, const std::string& presetId,
                      PtzCodeCompletion completion);
// Adds (empty presetId, override false) or overwrites a preset. "override"
// goes out as the text "1" or "0"; an empty id or name is left out.
int32_t operatePreset(const std::string& qrCode, const std::string& mac, int32_t channelId, const std::string& presetId,
                      bool override, const std::string& presetName, PtzCodeCompletion completion);

// The envelope of a preset answer: "result" is the array of presets.
struct PresetListWire {
  std::vector<PresetInfo> result;
};

void readPresetInfo(const Json& value, PresetInfo& preset);
void readPresetListAnswer(const Json& body, PresetListWire& wire);

}  // namespace vbusiness::bizZELDevePlat::device
