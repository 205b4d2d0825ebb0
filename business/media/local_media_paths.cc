#include "business/media/local_media_paths.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "business/media/player_status.h"
#include "foundation/async_file.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/open_output_file.h"

namespace vbusiness::media {

namespace {

constexpr const char* kTag = "LocalMediaPaths";
// Enough suffixes for every recording a channel can start in one
// millisecond.
constexpr int kMaxNameSuffix = 99;

struct RootState {
  std::mutex mutex;
  std::string root;
  std::string second;
};

RootState& rootState() {
  static RootState state;
  return state;
}

bool isNameByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
}

// root + "/" + part, without doubling a trailing '/' and without turning an
// empty root into the filesystem root.
std::string joinPath(const std::string& root, const std::string& part) {
  if (root.empty()) return part;
  if (root.back() == '/') return root + part;
  return root + "/" + part;
}

}  // namespace

void setRootFolder(const std::string& root, const std::string& second) {
  RootState& state = rootState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.root = root;
  state.second = second;
}

std::string rootFolder() {
  RootState& state = rootState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.root;
}

std::string mediaFileStem(const std::string& deviceID) {
  std::string stem = deviceID;
  for (char& c : stem) {
    if (!isNameByte(static_cast<unsigned char>(c))) c = '_';
  }
  return stem;
}

std::string buildMediaPath(const std::string& deviceID, int32_t channel, const std::string& root,
                           const std::string& subfolder, const std::string& extension, bool withTime, bool isVideo) {
  const std::string folder = joinPath(joinPath(root, isVideo ? "video" : "picture"), subfolder);
  if (vutil::createDirectories(folder) != 0) {
    vutil::logPrint(vutil::kLogError, kTag, "cannot create the media folder (%zu bytes)", folder.size());
    return {};
  }
  std::string path = joinPath(folder, mediaFileStem(deviceID) + "_" + std::to_string(channel));
  if (withTime) path += "_" + std::to_string(vutil::clock().SystemMs());
  if (!extension.empty()) path += "." + extension;
  if (path.size() >= kMaxMediaPathBytes) return {};
  return path;
}

std::string lastFramePath(const std::string& deviceID, int32_t channel, int32_t playType) {
  const char* sub = playType == static_cast<int32_t>(kPlayTypePreview)    ? "lastFrame/preview"
                    : playType == static_cast<int32_t>(kPlayTypePlayback) ? "lastFrame/playback"
                                                                          : nullptr;
  if (sub == nullptr) return {};
  return buildMediaPath(deviceID, channel, rootFolder(), sub, "jpg", false, false);
}

std::string videoPath(const std::string& deviceID, int32_t channel, int32_t format) {
  if (format == 0) return buildMediaPath(deviceID, channel, rootFolder(), "ts", "ts", true, true);
  if (format == 1) return buildMediaPath(deviceID, channel, rootFolder(), "mp4", "mp4", true, true);
  return {};
}

std::string picturePath(const std::string& deviceID, int32_t channel, int32_t kind) {
  const char* sub = nullptr;
  switch (kind) {
    case 0:
      sub = "default";
      break;
    case 4:
    case 8:
      sub = "preset";
      break;
    case 5:
      sub = "cover";
      break;
    case 6:
      sub = "heatMap";
      break;
    case 7:
      sub = "setting";
      break;
    default:
      return {};
  }
  return buildMediaPath(deviceID, channel, rootFolder(), sub, "jpg", kind != 5, false);
}

std::string reserveVideoPath(const std::string& deviceID, int32_t channel, int32_t format,
                             vutil::OutputFile* reserved) {
  const std::string first = videoPath(deviceID, channel, format);
  if (first.empty()) return {};
  const size_t dot = first.rfind('.');
  const std::string base = first.substr(0, dot);
  const std::string extension = first.substr(dot);
  for (int n = 0; n <= kMaxNameSuffix; ++n) {
    std::string path = n == 0 ? first : base;
    if (n != 0) {
      path += '_';
      path += std::to_string(n);
      path += extension;
    }
    if (path.size() >= kMaxMediaPathBytes) return {};
    vutil::OutputFile file = vutil::openOutputFile(path, true);
    if (file.fd >= 0) {
      ::close(file.fd);
      file.fd = -1;
      if (reserved != nullptr) *reserved = file;
      return path;
    }
    // Anything in the way (a file, a link, a FIFO) only takes the name.
    if (file.error != EEXIST) {
      vutil::logPrint(vutil::kLogError, kTag, "cannot reserve a recording file: errno %d", file.error);
      return {};
    }
  }
  return {};
}

std::string withJpegExtension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  return path.substr(0, dot) + ".jpg";
}

}  // namespace vbusiness::media
