// What an embedder may tell the device players of a device when they open
// its session: the device-information record and its audio permission,
// through an optional provider. Nothing in this library installs one (the
// exported interface hands its stream address and versions to each start
// instead); an embedder of the business players can.
//
// Thread safety: the provider is asked on the thread that opens a session,
// which may be any media thread; an implementation guards its own state.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vbusiness::media {

// One device (or recorder channel) as its embedder describes it. The flags
// and texts are carried into the session and pipe records unread here;
// their meaning is the transport's and the pipe manager's.
struct DeviceInfoRecord {
  std::string deviceId;
  std::string parentId;                  // the recorder a channel is reached through; "" for none
  std::array<uint8_t, 3> optionFlags{};  // the session's option flags 0, 1 and 3
  int32_t deviceKind = 0;
  uint8_t talkOption = 0;
  std::array<uint8_t, 4> deviceFlags{};  // stored in the order 0, 1, 3, 2
  uint8_t previewOnly = 0;
  std::array<std::string, 3> deviceTexts;
  std::array<uint8_t, 4> moreDeviceFlags{};
  int32_t deviceValue = 0;
  int32_t powerValue = 0;  // with deviceKind 1, a positive value marks a low-power device
  bool batteryDoorbell = false;
  std::string deviceModel;
  std::string deviceText4;
  std::string softwareVersion;
  std::string deviceText5;
  std::string deviceText6;
  std::string p2pVersion;
  std::string relayVersion;
  std::string streamVersion;
  std::string sslVersion;
};

struct AudioPermissionRecord {
  bool allowed = false;
  std::string text1;  // both texts only count when allowed
  std::string text2;
};

class DeviceInfoProvider {
 public:
  virtual ~DeviceInfoProvider() = default;
  // Fill *out for the device's channel and answer true, or answer false
  // when the device is unknown (the session then gets no device facts).
  virtual bool DeviceInfo(const std::string& deviceId, int32_t channel, DeviceInfoRecord* out) = 0;
  virtual bool AudioPermission(const std::string& deviceId, int32_t channel, AudioPermissionRecord* out) = 0;
};

}  // namespace vbusiness::media
