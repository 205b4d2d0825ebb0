#include "sdk/live_handles.h"

#include <unordered_map>
#include <unordered_set>

#include "foundation/mutex.h"
#include "foundation/thread_annotations.h"
#include "sdk/player_handle.h"

namespace vsdk {
namespace {

vutil::Mutex gMutex;
std::unordered_set<const ZELSDKInstance*> gInstances ZEL_GUARDED_BY(gMutex);
// Each live handle and the instance it was made on (null once that
// instance was destroyed).
std::unordered_map<const ZELSDKPlayerHandle*, const ZELSDKInstance*> gPlayers ZEL_GUARDED_BY(gMutex);

}  // namespace

void addLiveInstance(ZELSDKInstance* instance) {
  vutil::MutexLock lock(gMutex);
  gInstances.insert(instance);
}

bool removeLiveInstance(ZELSDKInstance* instance) {
  vutil::MutexLock lock(gMutex);
  return gInstances.erase(instance) != 0;
}

bool isLiveInstance(const ZELSDKInstance* instance) {
  vutil::MutexLock lock(gMutex);
  return gInstances.count(instance) != 0;
}

bool addLivePlayer(ZELSDKPlayerHandle* handle, ZELSDKInstance* instance) {
  vutil::MutexLock lock(gMutex);
  if (gInstances.count(instance) == 0) return false;
  gPlayers[handle] = instance;
  return true;
}

bool removeLivePlayer(ZELSDKPlayerHandle* handle) {
  vutil::MutexLock lock(gMutex);
  return gPlayers.erase(handle) != 0;
}

PlayerLookUp lookUpPlayer(const ZELSDKPlayerHandle* handle) {
  vutil::MutexLock lock(gMutex);
  PlayerLookUp found;
  if (gPlayers.count(handle) == 0) return found;
  found.live = true;
  found.player = handle->player;
  return found;
}

std::vector<OrphanedPlayer> takePlayersOf(const ZELSDKInstance* instance) {
  vutil::MutexLock lock(gMutex);
  std::vector<OrphanedPlayer> taken;
  for (auto& [handle, owner] : gPlayers) {
    if (owner != instance || instance == nullptr) continue;
    owner = nullptr;
    auto* writable = const_cast<ZELSDKPlayerHandle*>(handle);
    taken.push_back({writable, std::move(writable->player)});
    writable->player.reset();
  }
  return taken;
}

}  // namespace vsdk
