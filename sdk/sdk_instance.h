// The record behind the opaque ZELSDKInstance handle, and the lifecycle of
// instances.
//
// An instance owns its client description and shares its video-search map
// with the completions of its searches (and, later, with player handles):
// a search completing after its instance was destroyed still finds the
// map, never the freed instance.
//
// Process-wide parts are shared by every live instance: the transport
// managers with the runner pool and the media master thread are started by
// the first creation and stopped only by the last destroy; the pipe
// manager, the gateway context and the network-device service live until
// the library is unloaded, and the newest instance's description is the
// one they use.
//
// Thread safety: createInstance and destroyInstance may be called from any
// thread but a network runner's; a handle is used by one caller at a time.
// VideoSearchMap serialises itself.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include "business/cloud/video_device.h"
#include "foundation/mutex.h"
#include "foundation/thread_annotations.h"
#include "sdk/client_info.h"
#include "sdk/include/ZELCloudSDK.h"

namespace vsdk {

// The user identifier the latest successful video search returned, per
// channel; written by search completions on the gateway thread, read by
// playback starts on callers' threads.
class VideoSearchMap {
 public:
  using Key = vbusiness::bizZELDevePlat::device::VideoDeviceID;

  VideoSearchMap();
  void Set(const Key& key, int32_t userId) ZEL_EXCLUDES(mutex_);
  std::optional<int32_t> Find(const Key& key) const ZEL_EXCLUDES(mutex_);
  size_t Size() const ZEL_EXCLUDES(mutex_);

 private:
  mutable vutil::Mutex mutex_;
  std::unordered_map<Key, int32_t, vbusiness::bizZELDevePlat::device::CustomHashFunc> map_ ZEL_GUARDED_BY(mutex_);
};

ZELSDKInstance* createInstance();
void destroyInstance(ZELSDKInstance* instance);
// 0 when the keys were posted; -1 for a null instance or an empty key.
int32_t setInstanceKeys(ZELSDKInstance* instance, const char* accessKey, const char* secretKey);

// Instances created and not yet destroyed.
int liveInstanceCount();

}  // namespace vsdk

struct ZELSDKInstance {
  std::unique_ptr<vsdk::SDKClientInfo> clientInfo;
  std::shared_ptr<vsdk::VideoSearchMap> videoSearchMap;
};
