// The player half of the bridge from the library's callbacks to the main
// window: the eight C callbacks that every player of the window reports
// through, and the texts the player panels build from what they report.
//
// Threads: the callbacks run on the library's player threads, except the
// stop report that ZELSDKPlayerStopPlay makes on its caller's thread. They
// only emit the window's player signals with copied values (the library's
// strings are gone when a callback returns), so the automatic connections
// queue them to the GUI thread, or run the slot at once for a stop made on
// the GUI thread. The one window member they read is the player handle,
// which the window keeps atomic for that reason.
//
// Ownership: the context handed to the library with the callbacks is the
// window, which outlives every handle it creates (it destroys them all
// before it goes).
#pragma once

#include <QDateTime>
#include <QFontMetrics>
#include <QString>

#include "ZELCloudSDK.h"

// The callbacks to hand to ZELSDKPlayerSetCallbackContext with the window
// as context.
ZELSDKPlayerCallbacks playerBridgeCallbacks();

namespace playerText {

// The snapshot file the window asks for at local time now.
QString snapshotPath(const QDateTime& now);

// A label's link to a reported result file: the target is the file's
// absolute path as a fully encoded file URL, the text the reported path
// with its markup escaped, so a path can neither leave the anchor nor
// point the link elsewhere. A path wider than room pixels at metrics is
// shown shortened from its start, so the file's own name stays in view.
QString fileLink(const QString& reportedPath, const QFontMetrics& metrics, int room);

// A length in milliseconds as "hh:mm:ss" (it wraps after a day).
QString clockText(long long milliseconds);

}  // namespace playerText
