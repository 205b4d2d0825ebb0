// The start request of each session type. Every value comes from the
// session's parameters and its stream record; the device reads numbers as
// JSON integers or decimal texts exactly as written here.
#include <string>

#include "foundation/log.h"
#include "media/transport/device_messages.h"
#include "media/transport/net_device_cmd_handler.h"
#include "media/transport/stream_request_fields.h"

namespace vmedia::transport {

namespace {

constexpr const char* kTag = "NetDeviceCmd";

using vnet::npm::NetworkStartDetectArgs;

// The device takes no negative channel; 0 stands for "the device's own".
int32_t wireChannel(int32_t channel) { return channel < 0 ? 0 : channel; }

Json channelList(const std::vector<int32_t>& channels) {
  Json list = Json::array();
  for (int32_t channel : channels) list.push_back(wireChannel(channel));
  return list;
}

void putChannels(Json& params, const NetworkStartDetectArgs& args) {
  if (!args.channels.empty()) params["channels"] = channelList(args.channels);
}

uint32_t eventMask(const std::vector<int32_t>& types) {
  uint32_t mask = 0;
  for (int32_t type : types) {
    if (type >= 1) mask |= 1u << ((static_cast<uint32_t>(type) - 1) % 32);
  }
  return mask;
}

Json integerList(const std::vector<int32_t>& values) {
  Json list = Json::array();
  for (int32_t value : values) list.push_back(value);
  return list;
}

std::string seconds(int64_t ms) { return std::to_string(ms / 1000); }

// The share value the request carries: only a sharer's own valid JSON.
Json shareValue(const std::shared_ptr<NetworkStartDetectArgs>& args) {
  if (!args || fields::shareFlag(*args) == 0 || fields::shareText(*args).empty()) return Json();
  Json share = Json::parse(fields::shareText(*args), nullptr, false);
  if (share.is_discarded()) return Json();
  return share;
}

// A name the device stores a file under must not walk its folders.
bool isPlainName(const std::string& name) {
  return name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
         name.find("..") == std::string::npos;
}

bool hasControlCharacter(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

bool isPlaybackV2(const std::string& version) { return version >= "1.1" && version < "2.0"; }

const char* uploadTarget(uint32_t kind) {
  switch (kind) {
    case 1:
      return "greeter";
    case 2:
      return "usr_def_audio";
    case 3:
      return "face_photo";
    case 4:
      return "screen_saver_photo";
    case 5:
      return "audio_lib";
    case 6:
      return "music_player";
    default:
      return nullptr;
  }
}

const char* talkModeName(int32_t mode) {
  switch (mode) {
    case 0:
      return "half_duplex";
    case 1:
      return "vad";
    case 2:
      return "aec";
    default:
      return nullptr;
  }
}

// An empty params object goes out as null.
Json orNull(Json params) { return params.empty() ? Json() : std::move(params); }

}  // namespace

vutil::Result<int32_t> NetDeviceCmdHandler::RefuseAfterSeq(int32_t error) {
  requestSeq_.Next();
  return vutil::Result<int32_t>::Error(error);
}

vutil::Result<int32_t> NetDeviceCmdHandler::BuildStartRequest(int32_t sessionIndex, const SessionParam& param) {
  const int32_t type = param.sessionType;
  const bool known = type == kSessionPreview || type == kSessionPlayback || type == kSessionTalk ||
                     type == kSessionDownload || type == kSessionPanorama || type == kSessionUpload ||
                     type == kSessionPicture;
  if (!known) return vutil::Result<int32_t>::Ok(0);
  const auto& argsPtr = param.args;
  if (type != kSessionUpload && !argsPtr) return vutil::Result<int32_t>::Error(-1);
  if (type == kSessionUpload && param.uploadKind == 6 && !isPlainName(param.uploadName)) {
    vutil::logPrint(vutil::kLogError, kTag, "upload name refused: it names a path");
    return vutil::Result<int32_t>::Error(-1);
  }
  if ((type == kSessionDownload || type == kSessionPicture) && hasControlCharacter(fields::fileId(*argsPtr))) {
    vutil::logPrint(vutil::kLogError, kTag, "file id refused: it holds a control character");
    return vutil::Result<int32_t>::Error(-1);
  }
  const Json share = shareValue(argsPtr);
  Json params = Json::object();
  std::string key;

  if (type == kSessionUpload) {
    key = "upload";
    const char* target = uploadTarget(param.uploadKind);
    if (target == nullptr) return RefuseAfterSeq(-2);
    params["for"] = target;
    const uint32_t kind = param.uploadKind;
    if ((kind == 1 || kind == 2 || kind == 5) && param.uploadId > 0) params["id"] = std::to_string(param.uploadId);
    if (kind == 1 || kind == 5) {
      if (param.uploadSubType == 1) params["types"] = Json::array({"in"});
      if (param.uploadSubType == 2) params["types"] = Json::array({"out"});
    } else if (kind == 3) {
      params["types"] = Json::array({std::to_string(param.uploadSubType)});
      if (param.uploadSubType == 4) {
        params["new_id"] = param.uploadNewId;
        params["concerned_id"] = param.uploadConcernedId;
        params["alias"] = param.uploadAlias;
      }
    } else if (kind == 4) {
      params["types"] = Json::array({"screen_saver"});
    } else if (kind == 6) {
      params["name"] = param.uploadName;
      params["length"] = std::to_string(param.uploadLength);
      params["md5"] = param.uploadMd5;
    }
    return SendBody(kCmdStart, sessionIndex, "get", key, orNull(std::move(params)), share);
  }

  auto& args = *argsPtr;
  switch (type) {
    case kSessionPreview: {
      key = "preview";
      if (!args.channels.empty()) {
        params["channels"] = channelList(args.channels);
        Json names = Json::array();
        for (size_t i = 0; i < args.channels.size(); ++i) names.push_back(resolutionName(fields::resolution(args)));
        params["resolutions"] = std::move(names);
      }
      break;
    }
    case kSessionPlayback: {
      const bool v2 = isPlaybackV2(param.protocolVersion);
      key = v2 ? "playback2" : "playback";
      putChannels(params, args);
      if (v2) {
        params["client_id"] = fields::clientId(args);
      } else {
        int32_t clientId = 0;
        if (!readDecimalInt32(fields::clientId(args), clientId)) {
          vutil::logPrint(vutil::kLogError, kTag, "Invalid client_id: %s", fields::clientId(args).c_str());
          return RefuseAfterSeq(-1);
        }
        params["client_id"] = clientId;
      }
      params["scale"] = fields::scale(args);
      params["start_time"] = seconds(fields::startTime(args));
      if (v2) {
        params["end_time"] = seconds(fields::endTime(args));
        if (param.timestamp != 0) params["timestamp"] = std::to_string(param.timestamp);
      }
      const auto& events = fields::eventTypes(args);
      const bool exclude = fields::excludeEvents(args) != 0;
      if (param.eventTypesAsList) {
        params[v2 && exclude ? "event_type_exclude" : "event_type"] = integerList(events);
      } else {
        params["type"] = eventMask(events);
        if (v2 && exclude) params["type_exclude"] = eventMask(events);
      }
      break;
    }
    case kSessionTalk: {
      key = "talk";
      const char* mode = talkModeName(fields::talkMode(args));
      if (mode == nullptr) return RefuseAfterSeq(-2);
      params["mode"] = mode;
      if (param.talkChannel && !args.channels.empty()) params["channel"] = wireChannel(args.channels.front());
      break;
    }
    case kSessionDownload: {
      key = "download";
      putChannels(params, args);
      int32_t clientId = 0;
      if (!readDecimalInt32(fields::clientId(args), clientId)) {
        vutil::logPrint(vutil::kLogError, kTag, "Invalid client_id: %s", fields::clientId(args).c_str());
        return RefuseAfterSeq(-1);
      }
      params["client_id"] = clientId;
      params["media_type"] = fields::mediaType(args);
      const int64_t start = fields::startTime(args);
      if (start > 0) {
        params["start_time"] = seconds(start);
      } else if (start == -1 && fields::mediaType(args) == 3) {
        params["start_time"] = "-1";
      }
      if (fields::endTime(args) > 0) params["end_time"] = seconds(fields::endTime(args));
      if (!fields::fileId(args).empty()) params["file_id"] = fields::fileId(args);
      if (!fields::eventTypes(args).empty()) {
        Json texts = Json::array();
        for (int32_t event : fields::eventTypes(args)) texts.push_back(std::to_string(event));
        params["event_type"] = std::move(texts);
      }
      break;
    }
    case kSessionPanorama:
      key = "panorama";
      putChannels(params, args);
      break;
    case kSessionPicture:
      key = "photo";
      if (!args.channels.empty()) params["channels"] = wireChannel(args.channels.front());
      params["path"] = fields::fileId(args);
      break;
    default:
      break;
  }
  return SendBody(kCmdStart, sessionIndex, "get", key, orNull(std::move(params)), share);
}

}  // namespace vmedia::transport
