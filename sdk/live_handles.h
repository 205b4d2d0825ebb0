// The instances and player handles the library gave out and has not freed
// yet. The exports receive raw pointers from callers, who may pass one
// that was freed already or that the library never made; every export
// looks its pointer up here first and answers any other as it answers
// NULL, without reading through it.
//
// Each handle names the instance it was made on while that instance
// lives; destroying the instance takes the business players out of its
// handles (under the registry's lock, so an export running on another
// thread holds either the player or nothing), and the handles stay live,
// without a player, until ZELSDKDestroyPlayer frees them.
//
// Thread safety: every function may be called from any thread; the lock
// is held only to read or change the sets, never while calling out.
#pragma once

#include <memory>
#include <vector>

#include "business/media/sdk_player.h"
#include "sdk/include/ZELCloudSDK.h"

namespace vsdk {

void addLiveInstance(ZELSDKInstance* instance);
// Whether the instance was live; it is not any more.
bool removeLiveInstance(ZELSDKInstance* instance);
bool isLiveInstance(const ZELSDKInstance* instance);

// Adds the handle as made on instance; false (nothing added) when the
// instance is not live.
bool addLivePlayer(ZELSDKPlayerHandle* handle, ZELSDKInstance* instance);
// Whether the handle was live; it is not any more.
bool removeLivePlayer(ZELSDKPlayerHandle* handle);

// A live handle's business player at the moment of the look-up.
struct PlayerLookUp {
  bool live = false;
  std::shared_ptr<vbusiness::media::ZELSDKPlayer> player;  // empty without a player
};
PlayerLookUp lookUpPlayer(const ZELSDKPlayerHandle* handle);

// The handles made on instance, each with the player taken out of it.
struct OrphanedPlayer {
  ZELSDKPlayerHandle* handle = nullptr;
  std::shared_ptr<vbusiness::media::ZELSDKPlayer> player;
};
std::vector<OrphanedPlayer> takePlayersOf(const ZELSDKInstance* instance);

// Ends the plays of players taken from their handles (player_exports.cc):
// a handle with a play running reports ZELSDK_PLAY_STATE_STOPPED as ZELSDKPlayerStopPlay
// would; returns once every player's media has finished (within bounds)
// and its listeners are cleared.
void endPlaysOf(const std::vector<OrphanedPlayer>& players);

}  // namespace vsdk
