// Records the player calls the window makes and forwards each one to the
// library itself, so a test sees what the window asked for while the real
// library still does the work. Linked into a test program, the definitions
// here take the place of the library's exports for the window's calls.
//
// Threads: the calls come from the GUI thread; Calls() too.
#pragma once

#include <QString>
#include <QStringList>

#include "ZELCloudSDK.h"

namespace playerCallLog {

// One text per call, in order, e.g. "create NVRQR NVRMAC 3 1".
QStringList Calls();
void Clear();
// Handles created and not destroyed yet.
int LiveHandles();
// The callbacks and context the window gave its newest handle.
ZELSDKPlayerCallbacks LastCallbacks();
void* LastContext();

}  // namespace playerCallLog
