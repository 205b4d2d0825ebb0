/*
 * Posts the microphone, speaker and talk operations for one camera channel and turns their answers
 * into plain records. A get operation pairs a reader with a converter: the answer's texts first go
 * into a wire record, and the converter then derives the delivered booleans, texts and lists. The
 * row tables of the header drive both steps for the flat records, so the key names live there and
 * not here. A set operation builds its body from the channel's identity plus the settings the
 * caller supplied, and its completion gets only a code.
 */
#include "business/cloud/audio_settings.h"

#include <utility>

#include "business/cloud/cloud_request.h"
#include "business/cloud/video_device.h"

namespace vbusiness::bizZELDevePlat::device {
namespace {

constexpr char kMicrophoneCapabilityPath[] = "/vms/open/deviceConfig/v1/getMicrophoneCapability";
constexpr char kMicrophoneConfigPath[] = "/vms/open/deviceConfig/v1/getMicrophoneConfig";
constexpr char kSetMicrophoneConfigPath[] = "/vms/open/deviceConfig/v1/setMicrophoneConfig";
constexpr char kSpeakerCapabilityPath[] = "/vms/open/deviceConfig/v1/getSpeakerCapability";
constexpr char kSpeakerConfigPath[] = "/vms/open/deviceConfig/v1/getSpeakerConfig";
constexpr char kSetSpeakerConfigPath[] = "/vms/open/deviceConfig/v1/setSpeakerConfig";
constexpr char kTalkCapabilityPath[] = "/vms/open/deviceConfig/v1/getTalkCapability";

// A non-empty text goes out as given, with no check against "on" or "off": a "1" taken over from a
// capability flag would be sent as "1".
void setText(Json& body, const char* key, const std::string& text) {
  if (!text.empty()) body[key] = text;
}

// Zero is a real volume and goes out as "0"; only a negative value such as -1 means no volume. No
// upper limit is applied, so 250 goes out as "250".
void setVolume(Json& body, int32_t volume) {
  if (volume >= 0) body["volume"] = std::to_string(volume);
}

// Common part of the Answer readers below. The error_code stored here is not what the completion
// receives: that code comes from checkCloudResponse, and postAudioRead passes on only wire.result.
template <typename Wire>
void readAudioAnswer(const Json& body, AudioAnswerWire<Wire>& wire, void (*read)(const Json&, Wire&)) {
  readNested(body, "result", [&wire, read](const Json& value) { read(value, wire.result); });
  readNum(body, kErrorCodeKey, wire.error_code);
}

// Posts a reading operation whose completion takes convert(wire.result).
template <typename Wire, typename Record>
int32_t postAudioRead(const char* path, const Json& body, void (*read)(const Json&, AudioAnswerWire<Wire>&),
                      Record (*convert)(const Wire&), std::function<void(int32_t, const Record&)> completion) {
  // The function pointer convert is captured by value because the closure may run after this call
  // has returned. After a failure it runs on a default envelope, whose empty texts and lists turn
  // into false flags and empty lists.
  return postReading(
      kDeviceTag, path, body, read, [convert](const AudioAnswerWire<Wire>& wire) { return convert(wire.result); },
      std::move(completion));
}

}  // namespace

void readMicrophoneCapabilityWire(const Json& value, MicrophoneCapabilityWire& wire) {
  // The first row expands to readWireField(value, "mute", wire.mute). The macro uses the names
  // value and wire literally, so these parameters cannot be renamed on their own.
  ZEL_MICROPHONE_CAPABILITY_ROWS(ZEL_TEXT_WIRE_READ)
}

void readMicrophoneConfigWire(const Json& value, MicrophoneConfigWire& wire) {
  // Switches are still kept as texts at this stage; "on" becomes true only in toMicrophoneConfig.
  ZEL_MICROPHONE_CONFIG_ROWS(ZEL_TEXT_WIRE_READ)
}

void readSpeakerCapabilityWire(const Json& value, SpeakerCapabilityWire& wire) {
  // Flag rows and list rows share one macro: the type of the wire field picks the text or the list
  // overload of readWireField.
  ZEL_SPEAKER_CAPABILITY_ROWS(ZEL_TEXT_WIRE_READ)
}

void readSpeakerConfigWire(const Json& value, SpeakerConfigWire& wire) { ZEL_SPEAKER_CONFIG_ROWS(ZEL_TEXT_WIRE_READ) }

void readTalkCapabilityWire(const Json& value, TalkCapabilityWire& wire) {
  // Written by hand because the row tables describe only flat texts and lists, while this answer
  // nests two records. Reusing their readers keeps the nested keys the same as those of the
  // separate capability answers.
  readText(value, "talkSupport", wire.talkSupport);
  readNested(value, "microphoneCapability",
             [&wire](const Json& part) { readMicrophoneCapabilityWire(part, wire.microphoneCapability); });
  readNested(value, "speakerCapability",
             [&wire](const Json& part) { readSpeakerCapabilityWire(part, wire.speakerCapability); });
}

// This function and its siblings below give postAudioRead a plain function whose parameter type
// names the wire record, from which the template argument Wire is deduced.
void readMicrophoneCapabilityAnswer(const Json& body, AudioAnswerWire<MicrophoneCapabilityWire>& wire) {
  readAudioAnswer(body, wire, readMicrophoneCapabilityWire);
}
void readMicrophoneConfigAnswer(const Json& body, AudioAnswerWire<MicrophoneConfigWire>& wire) {
  readAudioAnswer(body, wire, readMicrophoneConfigWire);
}
void readSpeakerCapabilityAnswer(const Json& body, AudioAnswerWire<SpeakerCapabilityWire>& wire) {
  readAudioAnswer(body, wire, readSpeakerCapabilityWire);
}
void readSpeakerConfigAnswer(const Json& body, AudioAnswerWire<SpeakerConfigWire>& wire) {
  readAudioAnswer(body, wire, readSpeakerConfigWire);
}
void readTalkCapabilityAnswer(const Json& body, AudioAnswerWire<TalkCapabilityWire>& wire) {
  readAudioAnswer(body, wire, readTalkCapabilityWire);
}

MicrophoneCapability toMicrophoneCapability(const MicrophoneCapabilityWire& wire) {
  MicrophoneCapability record;
  // The first row expands to record.mute = Flag::convert(wire.mute), so the local must be called
  // record. The text "1" gives true; "on", "0" and an empty text give false.
  ZEL_MICROPHONE_CAPABILITY_ROWS(ZEL_TEXT_WIRE_CONVERT)
  return record;
}

MicrophoneConfig toMicrophoneConfig(const MicrophoneConfigWire& wire) {
  MicrophoneConfig record;
  // The Switch rule differs from the capability flags: "on" gives true and "1" gives false. The
  // volume stays a text, so "60" is delivered as "60".
  ZEL_MICROPHONE_CONFIG_ROWS(ZEL_TEXT_WIRE_CONVERT)
  return record;
}

SpeakerCapability toSpeakerCapability(const SpeakerCapabilityWire& wire) {
  SpeakerCapability record;
  // The TextList rows copy their lists unchanged, keeping order and duplicates.
  ZEL_SPEAKER_CAPABILITY_ROWS(ZEL_TEXT_WIRE_CONVERT)
  return record;
}

SpeakerConfig toSpeakerConfig(const SpeakerConfigWire& wire) {
  SpeakerConfig record;
  ZEL_SPEAKER_CONFIG_ROWS(ZEL_TEXT_WIRE_CONVERT)
  return record;
}

TalkCapability toTalkCapability(const TalkCapabilityWire& wire) {
  TalkCapability record;
  // Both nested parts are converted whatever this flag says, so a record with talkSupport false
  // can still carry filled capabilities.
  record.talkSupport = equalsOne(wire.talkSupport);
  record.microphoneCapability = toMicrophoneCapability(wire.microphoneCapability);
  record.speakerCapability = toSpeakerCapability(wire.speakerCapability);
  return record;
}

int32_t getMicrophoneCapability(const std::string& qrCode, const std::string& mac, int32_t channelId,
                                MicrophoneCapabilityCompletion completion) {
  // Reader, converter and completion must agree on the wire and record types; a mismatched set
  // does not compile.
  return postAudioRead(kMicrophoneCapabilityPath, channelBody(qrCode, mac, channelId), readMicrophoneCapabilityAnswer,
                       toMicrophoneCapability, std::move(completion));
}

int32_t getMicrophoneConfig(const std::string& qrCode, const std::string& mac, int32_t channelId,
                            MicrophoneConfigCompletion completion) {
  return postAudioRead(kMicrophoneConfigPath, channelBody(qrCode, mac, channelId), readMicrophoneConfigAnswer,
                       toMicrophoneConfig, std::move(completion));
}

int32_t setMicrophoneConfig(const std::string& qrCode, const std::string& mac, int32_t channelId,
                            const std::string& mute, int32_t volume, const std::string& noiseCancelling,
                            const std::string& echoCancelling, AudioCodeCompletion completion) {
  // With mute "on", volume -1 and the other texts empty, the body holds the channel's identity and
  // "mute" alone. With nothing to set, the request is still posted.
  Json body = channelBody(qrCode, mac, channelId);
  setText(body, "mute", mute);
  setVolume(body, volume);
  setText(body, "noiseCancelling", noiseCancelling);
  setText(body, "echoCancelling", echoCancelling);
  return postCodeOnly(kDeviceTag, kSetMicrophoneConfigPath, body, std::move(completion));
}

int32_t getSpeakerCapability(const std::string& qrCode, const std::string& mac, int32_t channelId,
                             SpeakerCapabilityCompletion completion) {
  return postAudioRead(kSpeakerCapabilityPath, channelBody(qrCode, mac, channelId), readSpeakerCapabilityAnswer,
                       toSpeakerCapability, std::move(completion));
}

int32_t getSpeakerConfig(const std::string& qrCode, const std::string& mac, int32_t channelId,
                         SpeakerConfigCompletion completion) {
  return postAudioRead(kSpeakerConfigPath, channelBody(qrCode, mac, channelId), readSpeakerConfigAnswer,
                       toSpeakerConfig, std::move(completion));
}

int32_t setSpeakerConfig(const std::string& qrCode, const std::string& mac, int32_t channelId, const std::string& mute,
                         int32_t volume, const std::string& outputDeviceType, AudioCodeCompletion completion) {
  // Volume 0 with both texts empty adds just "volume":"0" to the channel's identity.
  Json body = channelBody(qrCode, mac, channelId);
  setText(body, "mute", mute);
  setVolume(body, volume);
  setText(body, "outputDeviceType", outputDeviceType);
  return postCodeOnly(kDeviceTag, kSetSpeakerConfigPath, body, std::move(completion));
}

int32_t getTalkCapability(const std::string& qrCode, const std::string& mac, int32_t channelId,
                          TalkCapabilityCompletion completion) {
  // One request brings the talk flag and both capabilities, read from a single answer.
  return postAudioRead(kTalkCapabilityPath, channelBody(qrCode, mac, channelId), readTalkCapabilityAnswer,
                       toTalkCapability, std::move(completion));
}

}  // namespace vbusiness::bizZELDevePlat::device
