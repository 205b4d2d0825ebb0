// Readers of what a device sends on a command connection: the per-channel
// audio/video descriptions and interleaved frame ids of a start response,
// its error code and ids, and the contents of a notification.
//
// Every reader checks a member's JSON type before it takes the value and
// never throws; bad input gives -1 (or -4 for a device error code) and a log
// line under "NetDeviceCmd". Values stored before a failure stay stored.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "media/transport/json_text.h"
#include "media/transport/notification_info.h"

namespace vmedia::transport {

enum AvCodecCode : int32_t {
  kCodecH264 = 100,
  kCodecH265 = 101,
  kCodecJpeg = 102,
  kCodecAac = 200,
  kCodecG711Alaw = 210,
  kCodecG711Ulaw = 211,
  kCodecG726 = 231,
};

// One channel's stream description; absent members keep these values.
struct AvConfig {
  int32_t channel = 0;
  int32_t videoCodec = -1;
  int32_t audioCodec = -1;
  int32_t samplingRateIndex = 0;  // MPEG-4 audio table index, -1 outside it
  int32_t audioBitWidth = 0;
  int32_t audioChannels = 1;
  int32_t aacSizeLength = 13;
  int32_t aacIndexLength = 3;
  int32_t aacIndexDeltaLength = 3;
  int32_t aacProfile = 1;
};

// The two interleaved frame ids of a channel on a MULTITRANS stream.
struct InterleavedInfo {
  int32_t channel = 0;
  int32_t firstId = 0;
  int32_t secondId = 0;
};

// A decimal signed 32-bit number after optional blanks and sign; trailing
// text is ignored. False without a leading number or out of range.
bool readDecimalInt32(const std::string& text, int32_t& out);

// 0 for error code 0; -4 (code stored) for a device error; -1 when absent
// or not an integer.
int ParseErrorCode(const Json& params, int32_t& code);
// ParseErrorCode's failure unchanged; -1 for a "session_id" text that is no
// number; else 0. An absent or non-text id leaves sessionId unchanged: the
// caller decides whether a response without one is acceptable.
int ParseSessionId(const Json& params, int32_t& code, int32_t& sessionId);
int ParseId(const Json& params, int32_t& id);
int ParsePicId(const Json& params, int32_t& id);
int ParseAvConfig(const Json& params, std::vector<AvConfig>& out);
int ParseInterleaved(const Json& params, std::vector<InterleavedInfo>& out);
// -1 for a name outside the video or audio group the flag selects.
int32_t CodecCodeFromName(std::string_view name, bool video);
// "name=value;" items; the text after the last ";" is not read.
int ParseAudioFmtp(const std::string& text, AvConfig& config);

// 0 read, -1 when the params lack the form their event type needs.
int ParseNotification(const Json& params, NotificationInfo& info);

}  // namespace vmedia::transport
