#include "sdk/sdk_instance.h"

#include "foundation/error_text_table.h"
#include "foundation/log.h"
#include "media/render/gl_warm_up.h"
#include "net/aio/manager.h"
#include "net/npm/network_pipe_manager.h"
#include "net/p2p/p2p_context.h"
#include "net/p2p/stun/nat_detector.h"
#include "sdk/gateway_access.h"
#include "sdk/live_handles.h"
#include "sdk/sdk_hooks.h"

namespace vsdk {

namespace {

constexpr const char* kTag = "ZELCloudSDK";

vutil::Mutex gLifecycleMutex;
int gLiveInstances ZEL_GUARDED_BY(gLifecycleMutex) = 0;

// The first live instance starts the network layer (again, after a last
// destroy stopped it); creating it once more is harmless, so every creation
// does it, under the lock that keeps it apart from a last destroy.
void acquireSharedParts() {
  vutil::MutexLock lock(gLifecycleMutex);
  vnet::aio::createAioManagers();
  ++gLiveInstances;
}

void releaseSharedParts() {
  vutil::MutexLock lock(gLifecycleMutex);
  if (--gLiveInstances > 0) return;
  gLiveInstances = 0;
  mediaMasterThreadControl()->Destroy();
  vnet::aio::destroyAioManagers();
}

}  // namespace

VideoSearchMap::VideoSearchMap() {
  vutil::MutexLock lock(mutex_);
  map_.rehash(8);
  map_.max_load_factor(1.0f);
}

void VideoSearchMap::Set(const Key& key, int32_t userId) {
  vutil::MutexLock lock(mutex_);
  map_[key] = userId;
}

std::optional<int32_t> VideoSearchMap::Find(const Key& key) const {
  vutil::MutexLock lock(mutex_);
  auto found = map_.find(key);
  if (found == map_.end()) return std::nullopt;
  return found->second;
}

size_t VideoSearchMap::Size() const {
  vutil::MutexLock lock(mutex_);
  return map_.size();
}

ZELSDKInstance* createInstance() {
  auto instance = std::make_unique<ZELSDKInstance>();
  acquireSharedParts();
  try {
    vutil::registerCloudErrorTables();
    instance->clientInfo = std::make_unique<SDKClientInfo>(buildClientInfo());
    const SDKClientInfo& info = *instance->clientInfo;

    // The process-wide manager is built on first use; it then embeds the
    // P2P layer's context instead of the inert one.
    vnet::npm::setDefaultP2PContextFactory([] { return std::make_unique<vnet::p2p::P2PContext>(); });
    vnet::npm::setDefaultNatDetectorFactory([] { return std::make_unique<vnet::p2p::NatDetector>(); });
    auto& pipeManager = vnet::npm::NetworkPipeManager::GetInstance();
    pipeManager.SetClientInfo(toP2PClientInfo(info));
    // A second instance finds the thread running; only a manager left idle
    // means the thread could not be made.
    if (pipeManager.Start() != 0 && pipeManager.state() == vnet::npm::NetworkPipeManager::kIdle) {
      vutil::logPrint(vutil::kLogError, kTag, "the pipe manager thread could not be started\n");
    }
    pipeManager.SetUserParams(makeUserParams(sdkGateway()), false);
    netDeviceClientInfoSink()->SetClientInfo(info.osType, info.terminalId);
    instance->videoSearchMap = std::make_shared<VideoSearchMap>();
  } catch (...) {
    releaseSharedParts();
    throw;
  }
  addLiveInstance(instance.get());
  // Mesa's one-time set-up (driver, LLVM, first shaders) runs now, beside
  // the integrator's own steps before a first play, instead of inside the
  // first start's road to its picture.
  vmedia::render::startGlWarmUp();
  return instance.release();
}

void destroyInstance(ZELSDKInstance* instance) {
  if (!removeLiveInstance(instance)) return;
  // The warm-up is short; no thread of the library may outlive an
  // integrator who destroys every instance and unloads it.
  vmedia::render::joinGlWarmUp();
  // Its plays end while the media thread that runs their stops still
  // steps them: the last instance's release below ends that thread, and a
  // play left to it would keep its renders and their threads for good.
  endPlaysOf(takePlayersOf(instance));
  releaseSharedParts();
  delete instance;
}

int32_t setInstanceKeys(ZELSDKInstance* instance, const char* accessKey, const char* secretKey) {
  if (!isLiveInstance(instance) || instance->clientInfo == nullptr) return -1;
  const std::string ak = accessKey != nullptr ? accessKey : "";
  const std::string sk = secretKey != nullptr ? secretKey : "";
  if (ak.empty() || sk.empty()) return -1;
  vnet::gateway::ZELAPICloudCredentials credentials;
  credentials.AK = ak;
  credentials.SK = sk;
  credentials.terminalId = instance->clientInfo->terminalId;
  credentials.authMode = vnet::gateway::ZELAPICloudAdaptor::kAuthSignature;
  postCredentials(credentials);
  return 0;
}

int liveInstanceCount() {
  vutil::MutexLock lock(gLifecycleMutex);
  return gLiveInstances;
}

}  // namespace vsdk
