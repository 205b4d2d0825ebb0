#include "sdk/sdk_hooks.h"

#include "foundation/mutex.h"
#include "foundation/thread_annotations.h"

namespace vsdk {

namespace {

class InertNetDeviceClientInfoSink : public NetDeviceClientInfoSink {
 public:
  void SetClientInfo(const std::string& /*osType*/, const std::string& /*terminalId*/) override {}
};

class InertMediaMasterThreadControl : public MediaMasterThreadControl {
 public:
  void Destroy() override {}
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
  if (!gSink) gSink = std::make_shared<InertNetDeviceClientInfoSink>();
  return gSink;
}

void setMediaMasterThreadControl(std::shared_ptr<MediaMasterThreadControl> control) {
  vutil::MutexLock lock(gHooksMutex);
  gControl = std::move(control);
}

std::shared_ptr<MediaMasterThreadControl> mediaMasterThreadControl() {
  vutil::MutexLock lock(gHooksMutex);
  if (!gControl) gControl = std::make_shared<InertMediaMasterThreadControl>();
  return gControl;
}

}  // namespace vsdk
