// What instance creation and destruction hand to the device media
// transport and to the player engine, as two small interfaces. By default
// they reach the process's network-device service and media master
// thread; tests install recording ones.
//
// Thread safety: every function may be called from any thread; a hook is
// called without any lock of this module held.
#pragma once

#include <memory>
#include <string>

namespace vsdk {

// The network-device service's share of the client description.
class NetDeviceClientInfoSink {
 public:
  virtual ~NetDeviceClientInfoSink() = default;
  virtual void SetClientInfo(const std::string& osType, const std::string& terminalId) = 0;
};

// The media master thread, stopped when the last instance goes.
class MediaMasterThreadControl {
 public:
  virtual ~MediaMasterThreadControl() = default;
  virtual void Destroy() = 0;
};

// A null hook puts the process's one back.
void setNetDeviceClientInfoSink(std::shared_ptr<NetDeviceClientInfoSink> sink);
std::shared_ptr<NetDeviceClientInfoSink> netDeviceClientInfoSink();
void setMediaMasterThreadControl(std::shared_ptr<MediaMasterThreadControl> control);
std::shared_ptr<MediaMasterThreadControl> mediaMasterThreadControl();

}  // namespace vsdk
