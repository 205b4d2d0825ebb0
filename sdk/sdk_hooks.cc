#include "sdk/sdk_hooks.h"

#include "foundation/mutex.h"
#include "foundation/thread_annotations.h"
#include "media/player/master_thread.h"
#include "media/transport/net_device_service.h"

namespace vsdk {

namespace {

// The process's network-device service names this client in its sessions.
class ServiceClientInfoSink : public NetDeviceClientInfoSink {
 public:
  void SetClientInfo(const std::string& osType, const std::string& terminalId) override {
    vmedia::transport::NetDeviceService::Instance().SetClientInfo(osType, terminalId);
  }
};

// The last instance takes the media master thread, and the players it
// steps, with it; the next creation starts a fresh one on first use.
class MasterThreadControl : public MediaMasterThreadControl {
 public:
  void Destroy() override { vmedia::player::MasterThread::Destroy(); }
};

vutil::Mutex gHooksMutex;
std::shared_ptr<NetDeviceClientInfoSink> gSink ZEL_GUARDED_BY(gHooksMutex);
std::shared_ptr<MediaMasterThreadControl> gControl ZEL_GUARDED_BY(gHooksMutex);

}  // namespace

void setNetDeviceClientInfoSink(std::shared_ptr<NetDeviceClientInfoSink> sink) {
  vutil::MutexLock lock(gHooksMutex);
  gSink = std::move(sink);
}

std::shared_ptr<NetDeviceClientInfoSink> netDeviceClientInfoSink() {
  vutil::MutexLock lock(gHooksMutex);
  if (!gSink) gSink = std::make_shared<ServiceClientInfoSink>();
  return gSink;
}

void setMediaMasterThreadControl(std::shared_ptr<MediaMasterThreadControl> control) {
  vutil::MutexLock lock(gHooksMutex);
  gControl = std::move(control);
}

std::shared_ptr<MediaMasterThreadControl> mediaMasterThreadControl() {
  vutil::MutexLock lock(gHooksMutex);
  if (!gControl) gControl = std::make_shared<MasterThreadControl>();
  return gControl;
}

}  // namespace vsdk
