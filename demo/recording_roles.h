// What the first cell of a row of the recordings table holds besides its
// text, by item data role: the record search fills them, the playback
// button reads them.
#pragma once

#include <Qt>

namespace recordingRoles {

inline constexpr int kStartMsRole = Qt::UserRole + 1;  // qlonglong, milliseconds since 1970-01-01 UTC
inline constexpr int kEndMsRole = Qt::UserRole + 2;    // qlonglong, likewise
inline constexpr int kVideoTypeRole = Qt::UserRole + 3;
inline constexpr int kSourceTypeRole = Qt::UserRole + 4;  // storage number: 0 the camera, else the NVR

}  // namespace recordingRoles
