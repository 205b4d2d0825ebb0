/*
 * Turns the JSON text a device sends into plain structs and result codes. ParseMessage is the
 * entry: it parses the text, tells notifications from answers by "type", has TakeAnswered match an
 * answer's seq to a pending request, and hands the params to the delegate. The free Parse* readers
 * work on such params and keep no state of their own, sharing readDecimalInt32 for numbers carried
 * as text. They return 0 or a negative code, so a caller can pass a failure straight up.
 */
#include "media/transport/device_messages.h"
#include "media/transport/message_readers.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "media/formats/bitstream.h"
#include "media/transport/net_device_cmd_handler.h"

namespace vmedia::transport {

namespace {

using namespace readers;

// An id carried as a decimal text: absent or another type leaves id as it is.
int readIdText(const Json& params, const char* key, int32_t& id) {
  const Json* value = member(params, key);
  // Zero here does not mean that an id was read. A caller that needs one has to preset id and look
  // at its value afterwards.
  if (value == nullptr || !value->is_string()) return 0;
  int32_t number = 0;
  if (!readDecimalInt32(text(*value), number)) return -1;
  id = number;
  return 0;
}

// A received seq for a log line; floats outside int say -1 rather than
// overflow.
int loggedSeq(const Json& seq) {
  const double value = seq.get<double>();
  // Both bounds are exclusive, so INT_MAX itself logs as -1, as does 1e12. The test precedes the
  // cast because converting a double outside int's range is undefined behaviour.
  return value > INT_MIN && value < INT_MAX ? static_cast<int>(value) : -1;
}

int invalidText(const char* key, const std::string& value) {
  vutil::logPrint(vutil::kLogError, kTag, "Invalid %s : %s", key, value.c_str());
  return -1;
}

}  // namespace

bool readDecimalInt32(const std::string& value, int32_t& out) {
  const char* begin = value.c_str();
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
  // refuse a good number.
  errno = 0;
  const long long number = std::strtoll(begin, &end, 10);
  // end equals begin when no digits were read, as for "abc". The range test is needed besides
  // ERANGE: 3000000000 fits long long but not int32_t. A refused text leaves out untouched.
  if (end == begin || errno == ERANGE || number < INT32_MIN || number > INT32_MAX) return false;
  out = static_cast<int32_t>(number);
  return true;
}

int ParseErrorCode(const Json& params, int32_t& code) {
  const Json* value = member(params, "error_code");
  if (value == nullptr) return missing("error_code", __LINE__, params);
  if (!value->is_number_integer()) return notInteger("error_code", __LINE__, params);
  code = value->get<int32_t>();
  if (code == 0) return 0;
  vutil::logPrint(vutil::kLogError, kTag, "parse error_code:%d, params:[%p]", code, asPtr(params));
  return -4;
}

int ParseSessionId(const Json& params, int32_t& code, int32_t& sessionId) {
  // The error code goes first: with error_code 5 this returns -4, code holds 5 and "session_id" is
  // not looked at.
  const int result = ParseErrorCode(params, code);
  if (result < 0) return result;
  return readIdText(params, "session_id", sessionId);
}

int ParseId(const Json& params, int32_t& id) { return readIdText(params, "id", id); }

int ParsePicId(const Json& params, int32_t& id) { return readIdText(params, "pic_id", id); }

int32_t CodecCodeFromName(std::string_view name, bool video) {
  if (video) {
    if (name == "H264") return kCodecH264;
    if (name == "H265") return kCodecH265;
    if (name == "JPEG") return kCodecJpeg;
    return -1;
  }
  if (name == "AAC") return kCodecAac;
  if (name == "G711alaw") return kCodecG711Alaw;
  if (name == "G711ulaw") return kCodecG711Ulaw;
  if (name == "G726") return kCodecG726;
  return -1;
}

int ParseAudioFmtp(const std::string& fmtp, AvConfig& config) {
  size_t begin = 0;
  // The step expression moves begin before it searches again, so the continue below advances too.
  // "profile=1;size-length=13" yields the single item "profile=1".
  for (size_t end = fmtp.find(';'); end != std::string::npos; begin = end + 1, end = fmtp.find(';', begin)) {
    const std::string item = fmtp.substr(begin, end - begin);
    int32_t* field = nullptr;
    // The name may sit anywhere in the item, which lets leading blanks pass. "index-delta-length="
    // does not contain "index-length=", so those two cannot be confused.
    if (item.find("size-length=") != std::string::npos) {
      field = &config.aacSizeLength;
    } else if (item.find("index-length=") != std::string::npos) {
      field = &config.aacIndexLength;
    } else if (item.find("index-delta-length=") != std::string::npos) {
      field = &config.aacIndexDeltaLength;
    } else if (item.find("profile=") != std::string::npos) {
      field = &config.aacProfile;
    }
    if (field == nullptr) continue;
    int32_t number = 0;
    if (!readDecimalInt32(item.substr(item.find('=') + 1), number)) {
      vutil::logPrint(vutil::kLogError, kTag, "Invalid audio_fmtp: %s", fmtp.c_str());
      return -1;
    }
    *field = number;
  }
  return 0;
}

int ParseAvConfig(const Json& params, std::vector<AvConfig>& out) {
  const Json* list = member(params, "av_config");
  if (list == nullptr) return missing("av_config", __LINE__, params);
  if (!list->is_array()) return notArray("av_config", __LINE__, params);
  // Cleared only once the member proved to be an array, so a missing or mistyped list leaves the
  // caller's old entries. A bad element later on leaves the entries read before it.
  out.clear();
  for (const Json& element : *list) {
    const Json* channel = member(element, "channel");
    if (channel == nullptr) return missing("channel", __LINE__, params);
    if (!channel->is_number_integer()) return notInteger("channel", __LINE__, params);
    AvConfig config;
    config.channel = channel->get<int32_t>();
    if (const Json* v = member(element, "video_codec"); v != nullptr && v->is_string()) {
      config.videoCodec = CodecCodeFromName(text(*v), true);
    }
    if (const Json* a = member(element, "audio_codec"); a != nullptr && a->is_string()) {
      config.audioCodec = CodecCodeFromName(text(*a), false);
    }
    if (const Json* rate = member(element, "audio_sampling_rate"); rate != nullptr && rate->is_string()) {
      const std::string value = text(*rate);
      char* end = nullptr;
      const float kilohertz = std::strtof(value.c_str(), &end);
      if (end == value.c_str()) return invalidText("audio_sampling_rate", value);
      // The text is in kilohertz, the lookup takes hertz: "44.1" becomes exactly 44100 after float
      // rounding, so the cast below loses nothing.
      const float hertz = kilohertz * 1000.0f;
      // A rate no int holds is outside the table anyway.
      const bool fits = hertz > -2147483648.0f && hertz < 2147483648.0f;
      // strtof also accepts "nan" and "inf". These fail the range test and give index -1, while a
      // text with no number at all was refused above.
      config.samplingRateIndex = fits ? vmedia::codec::aacSampleRateIndex(static_cast<int>(hertz)) : -1;
    }
    if (const Json* bits = member(element, "audio_bitwidth"); bits != nullptr && bits->is_string()) {
      if (!readDecimalInt32(text(*bits), config.audioBitWidth)) return invalidText("audio_bitwidth", text(*bits));
    }
    if (const Json* count = member(element, "audio_channels"); count != nullptr && count->is_string()) {
      if (!readDecimalInt32(text(*count), config.audioChannels)) return invalidText("audio_channels", text(*count));
    }
    if (const Json* extra = member(element, "extra_data"); extra != nullptr && extra->is_object() && !extra->empty()) {
      if (const Json* fmtp = member(*extra, "audio_fmtp"); fmtp != nullptr && fmtp->is_string()) {
        if (ParseAudioFmtp(text(*fmtp), config) != 0) return -1;
      }
    }
    out.push_back(config);
  }
  return 0;
}

int ParseInterleaved(const Json& params, std::vector<InterleavedInfo>& out) {
  const Json* list = member(params, "interleaved");
  if (list == nullptr) return missing("interleaved", __LINE__, params);
  if (!list->is_array()) return notArray("interleaved", __LINE__, params);
  out.clear();
  for (const Json& element : *list) {
    const Json* channel = member(element, "channel");
    if (channel == nullptr) return missing("channel", __LINE__, params);
    if (!channel->is_number_integer()) return notInteger("channel", __LINE__, params);
    const Json* id = member(element, "interleaved_id");
    if (id == nullptr) return missing("interleaved_id", __LINE__, params);
    if (!id->is_string()) return notString("interleaved_id", __LINE__, params);
    InterleavedInfo info;
    info.channel = channel->get<int32_t>();
    const std::string value = text(*id);
    // A lone number stands for both ids: "4" gives 4 and 4, "4-5" gives 4 and 5. The '-' test
    // picks the branch, so "-4" goes to sscanf, which finds one number instead of two, and is
    // refused.
    if (value.find('-') == std::string::npos) {
      if (!readDecimalInt32(value, info.firstId)) {
        vutil::logPrint(vutil::kLogError, kTag, "Invalid interleavedId: %s", value.c_str());
        return -1;
      }
      info.secondId = info.firstId;
    } else if (std::sscanf(value.c_str(), "%d-%d", &info.firstId, &info.secondId) != 2) {
      vutil::logPrint(vutil::kLogError, kTag, "get interleaveid failed %s", value.c_str());
      return -1;
    }
    out.push_back(info);
  }
  return 0;
}

// Returns the delegate's own result for a delivered message, -3 without a delegate, -1 for a text
// that cannot be used, and 0 for an answer whose seq is not the one due, so a late or stray answer
// is no error to the caller.
int NetDeviceCmdHandler::ParseMessage(int32_t deviceSessionId, std::string_view message) {
  if (delegate_ == nullptr) return -3;
  CmdRequestInfo info;
  const Json parsed = Json::parse(message.begin(), message.end(), nullptr, false);
  // With exceptions turned off, broken JSON comes back as a discarded value. Swapping it for null
  // lets the emptiness test below refuse both.
  const Json root = parsed.is_discarded() ? Json() : parsed;
  // Message texts may carry share data and file names, so logs carry their
  // length only.
  const auto done = [&](int result) {
    vutil::logPrint(vutil::kLogDebug, kTag, "parse json:[%d][%d] length:%zu, result:%d",
                    static_cast<int>(info.requestId), deviceSessionId, message.size(), result);
    return result;
  };
  const auto refuse = [&](const char* what) {
    vutil::logPrint(vutil::kLogError, kTag, "%s, resp length:%zu", what, message.size());
    return done(-1);
  };
  if (root.is_null() || ((root.is_object() || root.is_array()) && root.empty())) {
    return refuse("parse response error");
  }
  const Json* type = member(root, "type");
  if (type == nullptr || !type->is_string()) return refuse("parse req type error");
  // A notification answers no request, so it needs no seq. Any other type text is handled as an
  // answer.
  if (type->get_ref<const std::string&>() == "notification") {
    info.kind = kCmdNotification;
  } else {
    const Json* seq = member(root, "seq");
    if (seq == nullptr || !seq->is_number()) return refuse("parse seq error");
    switch (TakeAnswered(*seq, &info)) {
      case Match::kNoPending:
        vutil::logPrint(vutil::kLogWarning, kTag, "seq:%d not found, skip, WARNNING", loggedSeq(*seq));
        return done(0);
      case Match::kNotOldest:
        vutil::logPrint(vutil::kLogWarning, kTag, "seq not match, skip, WARNNING, %d!=%d", pending_.front().seq,
                        loggedSeq(*seq));
        return done(0);
      case Match::kOldest:
        break;
    }
  }
  // Empty params are refused even for a matched answer, and the delegate is not called. A number
  // or a text passes, so the delegate has to check the type itself.
  const Json* params = member(root, "params");
  if (params == nullptr || params->is_null() || ((params->is_object() || params->is_array()) && params->empty())) {
    return refuse("parse params error");
  }
  return done(delegate_->OnMessage(info, deviceSessionId, *params));
}

}  // namespace vmedia::transport
