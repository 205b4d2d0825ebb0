// Recording and snapshots of the business player, and the file reports that
// end them.
#include <cstdio>

#include "business/media/biz_media_player.h"
#include "business/media/local_media_paths.h"
#include "foundation/log.h"
#include "foundation/open_output_file.h"
#include "media/frame/media_constants.h"

namespace vbusiness::media {

namespace {

constexpr const char* kTag = "BizMediaPlayer";

using vmedia::player::MediaID;

std::string withoutFileScheme(const std::string& uri) {
  const std::string& scheme = vmedia::kFileUriScheme;
  return uri.compare(0, scheme.size(), scheme) == 0 ? uri.substr(scheme.size()) : uri;
}

}  // namespace

int32_t BizMediaPlayer::knownDataId(const DeviceMediaID& id, const char* operation) {
  const int32_t dataId = GetDataID(id);
  if (dataId == -1) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p], %s: unknown data id, mediaID.deviceID: %s\n",
                    static_cast<void*>(this), operation, id.deviceID.c_str());
  }
  return dataId;
}

bool BizMediaPlayer::startRecord(const DeviceMediaID& id, int32_t recordParam) {
  const int32_t dataId = knownDataId(id, "startRecord");
  if (dataId == -1) return false;
  vutil::OutputFile reserved;
  const std::string path = reserveVideoPath(id.deviceID, id.channelID, recordParam, &reserved);
  if (path.empty()) return false;
  if (StartRecord(vmedia::kFileUriScheme + path, recordParam, id.renderHandle, dataId)) return true;
  // Nothing will write the name this call reserved.
  vutil::removeOwnFile(path, reserved);
  return false;
}

bool BizMediaPlayer::stopRecord(const DeviceMediaID& id) {
  const int32_t dataId = knownDataId(id, "stopRecord");
  if (dataId == -1) return false;
  return StopRecord(id.renderHandle, dataId);
}

bool BizMediaPlayer::stopRecordings(int32_t dataId) {
  std::shared_ptr<DeviceMediaInfo> media = findMedia(dataId);
  if (!media) return false;
  std::vector<int64_t> handles;
  {
    vutil::threads::SharedLock lock(media->lock);
    for (const auto& [handle, entry] : media->renders) handles.push_back(handle);
  }
  for (int64_t handle : handles) {
    if (GetRecordEvent(dataId, handle).ok) StopRecord(handle, dataId);
  }
  return true;
}

bool BizMediaPlayer::Snapshot(const DeviceMediaID& id, SnapshotParams params) {
  const int32_t dataId = knownDataId(id, "Snapshot");
  if (dataId == -1) return false;
  if (params.path.empty()) params.path = picturePath(id.deviceID, id.channelID, params.snapshotType);
  return SnapshotNow(params, id.renderHandle, dataId);
}

void BizMediaPlayer::OnRecordFinished(const vmedia::player::RecordEvent& event, const MediaID& id) {
  sendFileReport(kFileKindRecording, recordCode(event.code), event.code, withoutFileScheme(event.path), event.path, id);
}

void BizMediaPlayer::OnSnapshotFinished(const vmedia::player::SnapshotStatus& result, const MediaID& id) {
  sendFileReport(kFileKindSnapshot, snapshotCode(result.code), result.code, result.path, result.path, id);
}

void BizMediaPlayer::sendFileReport(int32_t kind, int32_t code, int32_t engineCode, const std::string& path,
                                    const std::string& uri, const MediaID& id) {
  std::lock_guard<std::mutex> lock(fileInfoListenerMutex_);
  if (!fileInfoListener_) return;
  const DeviceMediaID device = makeDeviceMediaID(id.dataId, id.renderHandle);
  DevMediaFileInfo info;
  info.code = code;
  info.kind = kind;
  info.deviceID = device.deviceID;
  info.files.push_back(DevMediaFileEntry{device.channelID, id.renderHandle, path});
  vutil::logPrint(vutil::kLogInfo, kTag, "[%p], %s finish: ec:%d, uri:%s, dev:%s, channel:%d, handle:%lld\n",
                  static_cast<void*>(this), kind == kFileKindRecording ? "record" : "snapshot", engineCode, uri.c_str(),
                  device.deviceID.c_str(), device.channelID, static_cast<long long>(id.renderHandle));
  fileInfoListener_(info);
}

void BizMediaPlayer::renameLastFrame(const std::string& path) {
  const std::string target = withJpegExtension(path);
  if (target == path) return;
  // rename() replaces a file or a link at the target in one step. Where it
  // fails (a folder there, another file system) removing the target would
  // destroy what this player never wrote, so both are left as they are.
  if (std::rename(path.c_str(), target.c_str()) != 0) {
    vutil::logPrint(vutil::kLogWarning, kTag, "[%p] last-frame picture not renamed", static_cast<void*>(this));
  }
}

}  // namespace vbusiness::media
