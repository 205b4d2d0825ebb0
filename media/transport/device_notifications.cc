// Reading a device notification's params into a NotificationInfo.
//
// Where the params carry one value per channel, devices send arrays; a
// single value of the element's type is taken as a one-element array (as a
// single "channels" number is), any other type refuses the notification.
#include <cerrno>
#include <cstdlib>
#include <string>

#include "media/transport/device_messages.h"
#include "media/transport/message_readers.h"
#include "media/transport/net_device_cmd_handler.h"

namespace vmedia::transport {

namespace {

using namespace readers;

bool readDecimalInt64(const std::string& value, int64_t& out) {
  const char* begin = value.c_str();
  char* end = nullptr;
  errno = 0;
  const long long number = std::strtoll(begin, &end, 10);
  // No range test as in readDecimalInt32: out holds the full 64-bit range, so ERANGE alone covers
  // overflow.
  if (end == begin || errno == ERANGE) return false;
  out = number;
  return true;
}

// The elements of an array member, or the member itself when it is a single
// value of the element type. Null when the member is neither.
struct Elements {
  // At most one of the two is set. Both point into the parsed params and own nothing, so an
  // Elements must not outlive them.
  const Json* array = nullptr;
  const Json* single = nullptr;
  size_t size() const { return array != nullptr ? array->size() : (single != nullptr ? 1 : 0); }
  const Json& operator[](size_t i) const { return array != nullptr ? (*array)[i] : *single; }
  // Not the same as a size above 0: an empty array is valid with size 0, a member of the wrong
  // type has size 0 and is not.
  bool valid() const { return array != nullptr || single != nullptr; }
};

Elements elementsOf(const Json& value, bool (Json::*isElement)() const noexcept) {
  Elements out;
  // Only the outer form is decided here. An array passes whatever it holds, so callers test an
  // element's type before reading it.
  if (value.is_array()) {
    out.array = &value;
  } else if ((value.*isElement)()) {
    out.single = &value;
  }
  return out;
}

// A required per-channel member of texts: one per channel entry, each read
// by apply(text, entry); false from apply refuses.
template <typename Apply>
int perChannelTexts(const Json& params, const char* key, NotificationInfo& info, int check, Apply&& apply) {
  const Json* value = member(params, key);
  if (value == nullptr) return missing(key, check, params);
  const Elements elements = elementsOf(*value, &Json::is_string);
  if (!elements.valid()) return notArray(key, check, params);
  // Values pair with channels by position, so the counts must agree: channels [1,2] with the
  // single text "normal" is 1 against 2 and refused. info.channels must therefore be filled before
  // this call.
  if (elements.size() != info.channels.size()) return -1;
  for (size_t i = 0; i < elements.size(); ++i) {
    if (!elements[i].is_string()) return -1;
    if (!apply(text(elements[i]), info.channels[i])) return -1;
  }
  return 0;
}

// An unknown text gets the code 4 instead of refusing the notification. motorStatus and
// motorDirection do the same with 2 and 4, resolutionCode with 0.
int32_t channelStatus(const std::string& s) {
  if (s == "normal") return 0;
  if (s == "no_data") return 1;
  if (s == "lack_bandwidth") return 2;
  if (s == "offline") return 3;
  return 4;
}

int32_t resolutionCode(const std::string& s) {
  if (s == "HD") return 2;
  if (s == "THIRD") return 3;
  if (s == "QVGA") return 1;
  return 0;
}

int32_t motorStatus(const std::string& s) {
  if (s == "moving") return 0;
  if (s == "idle") return 1;
  return 2;
}

int32_t motorDirection(const std::string& s) {
  if (s == "up") return 0;
  if (s == "down") return 1;
  if (s == "left") return 2;
  if (s == "right") return 3;
  return 4;
}

int readPreviewParams(const Json& params, NotificationInfo& info) {
  const int result = perChannelTexts(params, "resolutions", info, __LINE__, [](const std::string& s, auto& entry) {
    entry.resolution = resolutionCode(s);
    return true;
  });
  if (result != 0) return result;
  const Json* audio = member(params, "audio");
  if (audio == nullptr) return 0;
  const Elements elements = elementsOf(*audio, &Json::is_string);
  // Looser than the resolutions: the loop stops at the shorter of the two lists, and a null leaves
  // its channel alone. For three channels, ["enable", null] turns the first on and leaves the
  // other two as they were.
  for (size_t i = 0; i < elements.size() && i < info.channels.size(); ++i) {
    if (elements[i].is_null()) continue;
    if (!elements[i].is_string()) return -1;
    info.channels[i].audioEnabled = text(elements[i]) == "enable";
  }
  return 0;
}

int readPassengerFlow(const Json& params, NotificationInfo& info) {
  struct Field {
    const char* key;
    int64_t ChannelEventInfo::*value;
  };
  // The member pointer lets one loop fill three fields. All are required, so a missing "out" fails
  // after inCount was stored.
  for (const Field& field : {Field{"in", &ChannelEventInfo::inCount}, Field{"out", &ChannelEventInfo::outCount},
                             Field{"timestamp", &ChannelEventInfo::timestamp}}) {
    const int result = perChannelTexts(params, field.key, info, __LINE__, [&](const std::string& s, auto& entry) {
      return readDecimalInt64(s, entry.*field.value);
    });
    if (result != 0) return result;
  }
  return 0;
}

int readMotor(const Json& params, NotificationInfo& info) {
  // Without "status", one overall text is spread over all channels. If that is absent too, the
  // entries keep their motor status and the result is still 0.
  if (member(params, "status") == nullptr) {
    const Json* overall = member(params, "channel_motor_status");
    if (overall != nullptr && overall->is_string()) {
      for (auto& entry : info.channels) entry.motorStatus = motorStatus(text(*overall));
    }
    return 0;
  }
  int result = perChannelTexts(params, "status", info, __LINE__, [](const std::string& s, auto& entry) {
    entry.motorStatus = motorStatus(s);
    return true;
  });
  // Direction is optional, but once present it must match the channel count as the status does.
  if (result != 0 || member(params, "direction") == nullptr) return result;
  return perChannelTexts(params, "direction", info, __LINE__, [](const std::string& s, auto& entry) {
    entry.direction = motorDirection(s);
    return true;
  });
}

int readDetectionRegions(const Json& params, NotificationInfo& info) {
  const Json* channel = member(params, "channel");
  if (channel == nullptr) return missing("channel", __LINE__, params);
  if (!channel->is_number_integer()) return notInteger("channel", __LINE__, params);
  info.detectionChannel = channel->get<int32_t>();
  const Json* total = member(params, "total_num");
  if (total == nullptr) return missing("total_num", __LINE__, params);
  if (!total->is_number_integer()) return notInteger("total_num", __LINE__, params);
  const int64_t count = total->get<int64_t>();
  // With total_num 0 or less the column members are not looked at and may be absent.
  // detectionChannel is already stored.
  if (count < 1) return 0;

  // Regions arrive as parallel columns: region i is built from element i of each. The order here
  // must match numbers[] below, and index 1, the timestamp, is the only text column.
  const char* keys[] = {"type", "timestamp", "x", "y", "width", "height"};
  Elements columns[6];
  for (size_t k = 0; k < 6; ++k) {
    const Json* value = member(params, keys[k]);
    if (value == nullptr) return missing(keys[k], __LINE__, params);
    columns[k] = elementsOf(*value, k == 1 ? &Json::is_string : &Json::is_number_integer);
    if (!columns[k].valid()) return notArray(keys[k], __LINE__, params);
  }
  for (int64_t n = 0; n < count; ++n) {
    const size_t i = static_cast<size_t>(n);
    for (const auto& column : columns) {
      // Checked before any indexing, and it also bounds the loop: total_num 1000000 with
      // two-element columns adds two regions, then returns -1. Elements beyond total_num are
      // ignored.
      if (i >= column.size()) return -1;
    }
    DetectionRegionInfo region;
    // The null slot keeps the indexes in step with keys. It is not dereferenced, since k == 1
    // takes the text branch.
    int32_t* numbers[] = {&region.type, nullptr, &region.x, &region.y, &region.width, &region.height};
    for (size_t k = 0; k < 6; ++k) {
      const Json& element = columns[k][i];
      if (k == 1) {
        if (!element.is_string() || !readDecimalInt64(text(element), region.timestamp)) return -1;
      } else {
        if (!element.is_number_integer()) return -1;
        *numbers[k] = element.get<int32_t>();
      }
    }
    info.regions.push_back(region);
  }
  return 0;
}

// A required text member; its value, or -1 (logged).
int requiredText(const Json& params, const char* key, std::string& out) {
  const Json* value = member(params, key);
  if (value == nullptr) return missing(key, __LINE__, params);
  if (!value->is_string()) return notString(key, __LINE__, params);
  out = text(*value);
  return 0;
}

}  // namespace

// Reads the event type and the channel list first, then the members that type needs. Channels and
// regions are appended, so info has to come in with both lists empty, or perChannelTexts would
// count old entries too.
int ParseNotification(const Json& params, NotificationInfo& info) {
  if (!params.is_object()) return missing("event_type", __LINE__, params);
  std::string eventName;
  if (requiredText(params, "event_type", eventName) != 0) return -1;
  info.eventType = streamEventTypeFromName(eventName);

  if (const Json* channels = member(params, "channels")) {
    const Elements elements = elementsOf(*channels, &Json::is_number_integer);
    for (size_t i = 0; i < elements.size(); ++i) {
      if (!elements[i].is_number_integer()) return -1;
      ChannelEventInfo entry;
      entry.channel = elements[i].get<int32_t>();
      info.channels.push_back(entry);
    }
  }

  switch (info.eventType) {
    case 0: {
      std::string status;
      if (requiredText(params, "status", status) != 0) return -1;
      info.streamActive = status == "finished" ? 0 : 1;
      return 0;
    }
    case 1:
      return perChannelTexts(params, "status", info, __LINE__, [](const std::string& s, auto& entry) {
        entry.status = channelStatus(s);
        return true;
      });
    case 3:
      return readPreviewParams(params, info);
    case 4: {
      const Json* code = member(params, "error_code");
      if (code == nullptr) return missing("error_code", __LINE__, params);
      if (!code->is_number_integer()) return notInteger("error_code", __LINE__, params);
      // The code is content here: a non-zero value still returns 0, unlike in ParseErrorCode.
      info.errorCode = code->get<int32_t>();
      return 0;
    }
    case 5: {
      std::string reason;
      if (requiredText(params, "reason", reason) != 0) return -1;
      info.finishReason = streamFinishReasonFromName(reason);
      return 0;
    }
    case 6:
    case 7:
      return perChannelTexts(params, "enabled", info, __LINE__, [](const std::string& s, auto& entry) {
        // Only the exact text "on" enables. "ON" or another text disables, and no text is refused
        // for its value.
        entry.enabled = s == "on";
        return true;
      });
    case 8:
      return readPassengerFlow(params, info);
    case 9:
      return readMotor(params, info);
    case 10:
      return readDetectionRegions(params, info);
    // Types without members of their own succeed with just the event type and the channels read
    // above.
    default:
      return 0;
  }
}

}  // namespace vmedia::transport
