#include "media/transport/net_device_cmd_handler.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "foundation/clock.h"
#include "foundation/log.h"

namespace vmedia::transport {

namespace {

constexpr const char* kTag = "NetDeviceCmd";

// One generator for every codec of the process; its numbers only tag logs.
vutil::container::SequenceGenerator& requestIds() {
  static vutil::container::SequenceGenerator generator(0);
  return generator;
}

constexpr const char* kEventTypeNames[] = {
    "stream_status",          "channel_stream_status",    "stream_sequence",
    "channel_preview_params", "internal_error",           "stream_finish",
    "channel_lens_mask_info", "channel_smart_codec_info", "channel_passenger_flow_info",
    "channel_motor_status",   "detection_region",         "undefined"};

constexpr const char* kFinishReasonNames[] = {"finish",
                                              "share_finish",
                                              "permission_deny",
                                              "channel_offline",
                                              "channel_invalid",
                                              "internal_error",
                                              "interrupt",
                                              "password_changed",
                                              "media_encrypt_changed",
                                              "relay_lifetime_expired",
                                              "channel_talk_busy",
                                              "channel_busy",
                                              "unbind_device",
                                              "cancel_trustee",
                                              "time_expired",
                                              "undefined"};

template <size_t N>
int32_t indexOf(const char* const (&names)[N], std::string_view name) {
  for (size_t i = 0; i + 1 < N; ++i) {
    if (name == names[i]) return static_cast<int32_t>(i);
  }
  return static_cast<int32_t>(N - 1);
}

Json channelArray(const std::vector<int32_t>& channels) {
  Json array = Json::array();
  for (int32_t channel : channels) array.push_back(std::max(channel, 0));
  return array;
}

Json playObject(const PlayOptions& o) {
  Json play = Json::object();
  if (o.startTime > 0) play["start_time"] = std::to_string(o.startTime / 1000);
  if (o.endTime > 0) play["end_time"] = std::to_string(o.endTime / 1000);
  if (o.timestamp != 0) play["timestamp"] = std::to_string(o.timestamp);
  if (o.speedNumerator != 0 && o.speedDenominator != 0) {
    play["scale"] = std::to_string(static_cast<uint32_t>(o.speedNumerator)) + "/" +
                    std::to_string(static_cast<uint32_t>(o.speedDenominator));
  }
  if (o.eventTypesSet) {
    if (o.eventTypesAsList) {
      Json list = Json::array();
      for (int32_t type : o.eventTypes) list.push_back(std::to_string(type));
      play[o.excludeEventTypes ? "event_type_exclude" : "event_type"] = std::move(list);
    } else {
      uint32_t mask = 0;
      for (int32_t type : o.eventTypes) {
        if (type >= 1) mask |= 1u << ((static_cast<uint32_t>(type) - 1) % 32);
      }
      play[o.excludeEventTypes ? "type_exclude" : "type"] = mask;
    }
  }
  if (play.empty()) return Json();  // written as null
  return play;
}

bool isEmptyShare(const Json& share) {
  return share.is_null() || ((share.is_object() || share.is_array()) && share.empty());
}

}  // namespace

const char* streamEventTypeName(int32_t type) {
  if (type < 0 || type >= static_cast<int32_t>(std::size(kEventTypeNames))) return "undefined";
  return kEventTypeNames[type];
}

int32_t streamEventTypeFromName(std::string_view name) { return indexOf(kEventTypeNames, name); }

const char* streamFinishReasonName(int32_t reason) {
  if (reason < 0 || reason >= static_cast<int32_t>(std::size(kFinishReasonNames))) return "undefined";
  return kFinishReasonNames[reason];
}

int32_t streamFinishReasonFromName(std::string_view name) {
  if (name == "cancel_trust") return 13;
  return indexOf(kFinishReasonNames, name);
}

const char* resolutionName(int32_t code) {
  switch (code) {
    case 0:
      return "VGA";
    case 1:
      return "QVGA";
    case 3:
      return "THIRD";
    default:
      return "HD";
  }
}

NetDeviceCmdHandler::NetDeviceCmdHandler(Delegate* delegate) : delegate_(delegate) {}

void NetDeviceCmdHandler::Prepare(uint32_t kind, int32_t sessionIndex, bool drawSeq) {
  current_ = CmdRequestInfo();
  current_.kind = kind;
  current_.sessionIndex = sessionIndex;
  current_.seq = drawSeq ? static_cast<int32_t>(requestSeq_.Next()) : -1;
  current_.requestId = requestIds().Next();
  if (delegate_ != nullptr) current_.generation = delegate_->SlotGeneration(sessionIndex);
}

vutil::Result<int32_t> NetDeviceCmdHandler::Send(const std::string& text) {
  if (delegate_ == nullptr) return vutil::Result<int32_t>::Error(-3);
  auto sent = delegate_->SendRequest(current_, text);
  if (!sent.ok()) {
    vutil::logPrint(vutil::kLogError, kTag, "delegate send request fail:[%d][%d]", static_cast<int>(current_.requestId),
                    current_.seq);
    return vutil::Result<int32_t>::Error(-1);
  }
  if (current_.kind != kCmdNotification) {
    // Only the oldest request is timed; a later one gets its window when it
    // becomes the oldest.
    current_.deadline = vutil::steadyClockMs() + kCmdResponseTimeoutMs;
    vutil::logPrint(vutil::kLogDebug, kTag, "send request:[%d][%d][%lld] kind:%u, length:%zu",
                    static_cast<int>(current_.requestId), current_.seq, static_cast<long long>(current_.deadline),
                    current_.kind, text.size());
    pending_.push_back(current_);
  } else {
    vutil::logPrint(vutil::kLogDebug, kTag, "send notification:[%d] type:%u, length:%zu",
                    static_cast<int>(current_.requestId), current_.notificationType, text.size());
  }
  return sent;
}

vutil::Result<int32_t> NetDeviceCmdHandler::SendBody(uint32_t kind, int32_t sessionIndex, const char* method,
                                                     const std::string& key, Json value, const Json& share) {
  // Caller texts (client and file ids, upload names, share data) that are
  // not UTF-8 refuse the request before it draws a seq: the device must not
  // see a text altered, nor a gap in the numbers.
  if (!isValidUtf8(key) || !allTextsUtf8(value) || !allTextsUtf8(share)) return vutil::Result<int32_t>::Error(-1);
  Prepare(kind, sessionIndex, true);
  Json body = Json::object();
  body["method"] = method;
  if (!key.empty()) body[key] = std::move(value);
  if (!isEmptyShare(share)) body["extra_data"] = Json{{"share_info", share}};
  Json envelope = Json::object();
  envelope["type"] = "request";
  envelope["seq"] = current_.seq;
  envelope["params"] = std::move(body);
  return Send(vutil::SafeJson::dumpReplacing(envelope));
}

namespace {
vutil::Result<int32_t> controlResult(vutil::Result<int32_t> result) {
  if (!result.ok()) return vutil::Result<int32_t>::Error(-1);
  return result;
}
}  // namespace

vutil::Result<int32_t> NetDeviceCmdHandler::BuildStopRequest(int32_t sessionIndex) {
  return controlResult(SendBody(kCmdStop, sessionIndex, "do", "stop", Json::array({"null"})));
}

vutil::Result<int32_t> NetDeviceCmdHandler::BuildPlayRequest(int32_t sessionIndex, const PlayOptions& options) {
  return controlResult(SendBody(kCmdPlay, sessionIndex, "do", "play", playObject(options)));
}

vutil::Result<int32_t> NetDeviceCmdHandler::BuildChangeResolutionsRequest(int32_t sessionIndex,
                                                                          const std::vector<int32_t>& channels,
                                                                          const std::vector<int32_t>& resolutions) {
  if (channels.empty() || channels.size() != resolutions.size()) return vutil::Result<int32_t>::Error(-1);
  Json names = Json::array();
  for (int32_t code : resolutions) names.push_back(resolutionName(code));
  return controlResult(SendBody(kCmdChangeResolutions, sessionIndex, "do", "change_resolutions",
                                Json{{"channels", channelArray(channels)}, {"resolutions", std::move(names)}}));
}

vutil::Result<int32_t> NetDeviceCmdHandler::BuildAddChannelsRequest(int32_t sessionIndex,
                                                                    const std::vector<int32_t>& channels) {
  if (channels.empty()) return vutil::Result<int32_t>::Error(-1);
  return controlResult(SendBody(kCmdAddChannels, sessionIndex, "do", "playback_add_channels", channelArray(channels)));
}

vutil::Result<int32_t> NetDeviceCmdHandler::BuildRemoveChannelsRequest(int32_t sessionIndex,
                                                                       const std::vector<int32_t>& channels) {
  if (channels.empty()) return vutil::Result<int32_t>::Error(-1);
  return controlResult(SendBody(kCmdRemoveChannels, sessionIndex, "do", "remove_channels", channelArray(channels)));
}

vutil::Result<int32_t> NetDeviceCmdHandler::BuildConnectRequest(int32_t sessionIndex,
                                                                const std::string& deviceSessionId) {
  if (!isValidUtf8(deviceSessionId)) return vutil::Result<int32_t>::Error(-1);
  if (deviceSessionId.empty()) {
    requestSeq_.Next();  // an empty id still uses up its number, as devices expect the gap
    return vutil::Result<int32_t>::Error(-1);
  }
  return controlResult(SendBody(kCmdConnect, sessionIndex, "do", "wexa_multitrans_connect",
                                Json{{"session_id", deviceSessionId}, {"user_type", "player"}}));
}

int NetDeviceCmdHandler::SendNotification(int32_t sessionIndex, const NotificationInfo& info) {
  if (info.eventType != 2 && info.eventType != 5) return -3;
  Prepare(kCmdNotification, sessionIndex, false);
  current_.notificationType = static_cast<uint32_t>(info.eventType);
  Json params = Json::object();
  params["event_type"] = streamEventTypeName(info.eventType);
  if (info.eventType == 5) params["reason"] = streamFinishReasonName(info.finishReason);
  if (info.eventType == 2 && info.sequence > 0) params["sequence"] = info.sequence;
  Json envelope = Json::object();
  envelope["type"] = "notification";
  envelope["params"] = std::move(params);
  auto sent = Send(vutil::SafeJson::dumpReplacing(envelope));
  if (sent.ok()) return 0;
  return sent.error() == -3 ? -3 : -1;
}

bool NetDeviceCmdHandler::IsRequestExpired() const {
  return !pending_.empty() && vutil::steadyClockMs() >= pending_.front().deadline;
}

int64_t NetDeviceCmdHandler::TimeToDeadline() const {
  if (pending_.empty()) return 2147483647;
  return pending_.front().deadline - vutil::steadyClockMs();
}

int NetDeviceCmdHandler::LastPendingSeq() const { return pending_.empty() ? -1 : pending_.back().seq; }

NetDeviceCmdHandler::Match NetDeviceCmdHandler::TakeAnswered(const Json& seq, CmdRequestInfo* out) {
  if (pending_.empty()) return Match::kNoPending;
  if (!seq.is_number() || seq != Json(pending_.front().seq)) return Match::kNotOldest;
  *out = pending_.front();
  pending_.pop_front();
  if (!pending_.empty()) pending_.front().deadline = vutil::steadyClockMs() + kCmdResponseTimeoutMs;
  return Match::kOldest;
}

std::string MakeChannelConfigText(const std::vector<int32_t>& add, const std::vector<int32_t>& remove) {
  Json config;
  if (!add.empty()) config["add"] = add;
  if (!remove.empty()) config["remove"] = remove;
  return vutil::SafeJson::dumpReplacing(Json{{"config", config}});
}

std::string MakePlaybackStartTimeText(uint64_t seconds) {
  return "{\"playback\":{\"start_time\":" + std::to_string(seconds) + "}}";
}

}  // namespace vmedia::transport
