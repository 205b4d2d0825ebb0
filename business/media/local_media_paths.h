// Where recordings, snapshots and last-frame pictures go: one process-wide
// media root and one builder with three front ends that pick the folder,
// extension and time suffix by purpose.
//
// Layout: <root>/video/<sub>/<id>_<channel>[_<ms>].<ext> for recordings and
// <root>/picture/<sub>/<id>_<channel>[_<ms>].<ext> for pictures, with '/'
// as separator. A root that already ends in '/' gets no second one ("./"
// gives "./video/mp4/..."). An empty root gives paths relative to the
// working directory ("video/mp4/..."), never the filesystem root. Paths of
// 260 bytes or more are refused, as the file reports' consumers expect.
//
// Safety: the root is the caller's and trusted; the device id is not. Every
// byte of it outside [A-Za-z0-9_.-] becomes '_' in the file name, and the
// "_<channel>" that follows it keeps a name from being "." or "..", so a
// built path stays inside its folder.
//
// Every failure (unknown play type, format or kind; a folder that cannot be
// made; a path too long) gives the empty string, which callers treat as "no
// file". Any thread; the root is read and written under a lock.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/open_output_file.h"

namespace vbusiness::media {

inline constexpr size_t kMaxMediaPathBytes = 260;

// Both texts are kept; the second is stored for callers that set it and
// read by nothing here.
void setRootFolder(const std::string& root, const std::string& second);
std::string rootFolder();

// The device id as it appears in a file name.
std::string mediaFileStem(const std::string& deviceID);

// The core builder; creates every missing folder along the way. The time
// suffix is the wall clock's milliseconds since 1970 (vutil::clock()).
std::string buildMediaPath(const std::string& deviceID, int32_t channel, const std::string& root,
                           const std::string& subfolder, const std::string& extension, bool withTime, bool isVideo);

// "lastFrame/preview" (play type 1) or "lastFrame/playback" (2), ".jpg", no
// time suffix, under the picture tree.
std::string lastFramePath(const std::string& deviceID, int32_t channel, int32_t playType);
// Format 0 "ts", 1 "mp4", with time suffix, under the video tree.
std::string videoPath(const std::string& deviceID, int32_t channel, int32_t format);
// ".jpg" under the picture tree: kind 0 "default", 4 and 8 "preset", 5
// "cover" (no time suffix), 6 "heatMap", 7 "setting".
std::string picturePath(const std::string& deviceID, int32_t channel, int32_t kind);

// A recording path that is this recording's alone: videoPath's name, created
// empty with an exclusive open so that two recordings never share a file; a
// name already taken gets "_1", "_2", ... before its extension. A symlink or
// FIFO in the way is refused like any taken name. Empty when no name could
// be reserved. reserved, when given, gets the device and inode of the file
// made (its descriptor already closed), for removeOwnFile when the
// recording does not start after all.
std::string reserveVideoPath(const std::string& deviceID, int32_t channel, int32_t format,
                             vutil::OutputFile* reserved = nullptr);

// The path with its extension (from the last '.' after the last '/') made
// ".jpg"; a file name without a dot is returned unchanged.
std::string withJpegExtension(const std::string& path);

}  // namespace vbusiness::media
