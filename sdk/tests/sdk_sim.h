// The channel exports against the simulated platform: its cloud on
// loopback, the process's gateway context pointed at it with the world's
// keys, and the devices of its world the tests address.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "business/cloud/tests/cloud_api_sim.h"

namespace vsdk::test {

inline constexpr char kCamera[] = "SIMQR000000000001";    // an IPC with PTZ, microphone and speaker; channel 1
inline constexpr char kOffline[] = "SIMQR000000000002";   // an offline IPC
inline constexpr char kRecorder[] = "SIMQR000000000003";  // an NVR, channels 1 to 8
inline constexpr char kUnknown[] = "SIMQR999999999999";

class SdkSimTest : public vbusiness::bizZELDevePlat::test::CloudApiSimTest {
 protected:
  static nlohmann::json Camera() { return DeviceRecord("simdev0001"); }
  static nlohmann::json Recorder() { return DeviceRecord("simdev0003"); }
};

}  // namespace vsdk::test
