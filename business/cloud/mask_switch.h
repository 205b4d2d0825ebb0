// The lens mask and picture switch of one camera channel: reading and
// setting the privacy cover over the lens, and the channel's mirroring and
// rotation.
//
// Every builder posts one request on the road of cloud_request.h and returns
// the gateway's request id; its completion runs later on the gateway thread
// with the code first (see cloud_request.h for the codes and when the
// defaults come instead of the values read).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "business/cloud/cloud_json.h"

namespace vbusiness::bizZELDevePlat::deviceConfig {

// Integers on the wire ("flip", "rotate"). A value read back is delivered
// as given, even one outside this list.
enum ScreenFlipType : int32_t {
  kFlipOff = 0,
  kFlipLeftRight = 1,
  kFlipUpsideDown = 2,
  kFlipCentre = 3,     // both axes
  kFlipUnchanged = 4,  // setSwitchType sends no "flip"
};

enum ScreenRotateType : int32_t {
  kRotateOff = 0,
  kRotate180CounterClockwise = 1,
  kRotate90Clockwise = 2,
  kRotate90CounterClockwise = 3,
  kRotateUnchanged = 4,  // setSwitchType sends no "rotate"
};

using CodeCompletion = std::function<void(int32_t code)>;
using MaskCompletion = std::function<void(int32_t code, bool enabled)>;
using SwitchTypeCompletion = std::function<void(int32_t code, ScreenFlipType flip, ScreenRotateType rotate)>;

// "qrCode" and "mac" are sent only when not empty, "channelId" always.
int32_t getMaskInfo(const std::string& qrCode, const std::string& mac, int32_t channelId, MaskCompletion completion);
int32_t setMaskInfo(const std::string& qrCode, const std::string& mac, int32_t channelId, bool enabled,
                    CodeCompletion completion);
int32_t getSwitchType(const std::string& qrCode, const std::string& mac, int32_t channelId,
                      SwitchTypeCompletion completion);
// Either setting at its Unchanged value is left out, so one can be changed
// alone; with both unchanged the request names the channel only.
int32_t setSwitchType(const std::string& qrCode, const std::string& mac, int32_t channelId, ScreenFlipType flip,
                      ScreenRotateType rotate, CodeCompletion completion);

// Wire records and the readers of whole answer bodies, exposed so that the
// readers can be driven directly.
struct MaskInfoWire {
  int32_t error_code = 0;
  bool enabled = false;  // strict: only a JSON boolean is taken
};

struct SwitchTypeWire {
  int32_t error_code = 0;
  int32_t flip = 0;
  int32_t rotate = 0;
};

void readMaskInfoAnswer(const Json& body, MaskInfoWire& wire);
void readSwitchTypeAnswer(const Json& body, SwitchTypeWire& wire);

}  // namespace vbusiness::bizZELDevePlat::deviceConfig
