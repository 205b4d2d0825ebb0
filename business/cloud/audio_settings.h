// The audio operations of the cloud API for one camera channel: which
// microphone, speaker and talk settings it offers, its current microphone
// and speaker settings, and changing them.
//
// Two conventions of the platform meet here: a capability flag is the text
// "1", a configuration switch is "on" or "off". The set operations send the
// caller's switch texts unchanged; the readers keep the two apart.
//
// Every builder posts one request on the road of cloud_request.h and returns
// the gateway's request id; its completion runs later on the gateway thread
// with the code first (see cloud_request.h for the codes and when the
// defaults come instead of the values read). Every body carries "channelId",
// and "qrCode" and "mac" only when not empty.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "business/cloud/capability_text.h"
#include "business/cloud/cloud_json.h"

namespace vbusiness::bizZELDevePlat::device {

struct MicrophoneCapability {
  bool mute = false;
  bool noiseCancelling = false;
  bool echoCancelling = false;
  bool volume = false;
  bool aec = false;
  bool vad = false;
  bool channels = false;
  bool inputDeviceType = false;
  std::vector<std::string> encodeType;
  std::vector<std::string> samplingRate;  // kilohertz, as numeric texts

  friend bool operator==(const MicrophoneCapability&, const MicrophoneCapability&) = default;
};

struct MicrophoneConfig {
  bool mute = false;  // the switches are true only for "on"
  bool noiseCancelling = false;
  bool echoCancelling = false;
  std::string volume;  // as the platform writes it
  std::string encodeType;
  std::string samplingRate;
  std::string inputDeviceType;

  friend bool operator==(const MicrophoneConfig&, const MicrophoneConfig&) = default;
};

struct SpeakerCapability {
  bool mute = false;
  bool volume = false;
  bool outputDeviceType = false;
  std::vector<std::string> outputDeviceList;
  std::vector<std::string> decodeType;
  std::vector<std::string> samplingRate;

  friend bool operator==(const SpeakerCapability&, const SpeakerCapability&) = default;
};

struct SpeakerConfig {
  bool mute = false;
  std::string volume;
  std::string outputDeviceType;

  friend bool operator==(const SpeakerConfig&, const SpeakerConfig&) = default;
};

struct TalkCapability {
  bool talkSupport = false;
  MicrophoneCapability microphoneCapability;
  SpeakerCapability speakerCapability;

  friend bool operator==(const TalkCapability&, const TalkCapability&) = default;
};

using MicrophoneCapabilityCompletion = std::function<void(int32_t code, const MicrophoneCapability& capability)>;
using MicrophoneConfigCompletion = std::function<void(int32_t code, const MicrophoneConfig& config)>;
using SpeakerCapabilityCompletion = std::function<void(int32_t code, const SpeakerCapability& capability)>;
using SpeakerConfigCompletion = std::function<void(int32_t code, const SpeakerConfig& config)>;
using TalkCapabilityCompletion = std::function<void(int32_t code, const TalkCapability& capability)>;
using AudioCodeCompletion = std::function<void(int32_t code)>;

int32_t getMicrophoneCapability(const std::string& qrCode, const std::string& mac, int32_t channelId,
                                MicrophoneCapabilityCompletion completion);
int32_t getMicrophoneConfig(const std::string& qrCode, const std::string& mac, int32_t channelId,
                            MicrophoneConfigCompletion completion);
// An empty text, or a negative volume, leaves its member out; the volume
// goes out as a JSON string of its digits ("60").
int32_t setMicrophoneConfig(const std::string& qrCode, const std::string& mac, int32_t channelId,
                            const std::string& mute, int32_t volume, const std::string& noiseCancelling,
                            const std::string& echoCancelling, AudioCodeCompletion completion);
int32_t getSpeakerCapability(const std::string& qrCode, const std::string& mac, int32_t channelId,
                             SpeakerCapabilityCompletion completion);
int32_t getSpeakerConfig(const std::string& qrCode, const std::string& mac, int32_t channelId,
                         SpeakerConfigCompletion completion);
int32_t setSpeakerConfig(const std::string& qrCode, const std::string& mac, int32_t channelId, const std::string& mute,
                         int32_t volume, const std::string& outputDeviceType, AudioCodeCompletion completion);
int32_t getTalkCapability(const std::string& qrCode, const std::string& mac, int32_t channelId,
                          TalkCapabilityCompletion completion);

// Wire records, one text (or list of texts) per key, in read order.
// clang-format off
#define ZEL_MICROPHONE_CAPABILITY_ROWS(X)       \
  X(mute,            Flag,     mute)            \
  X(volume,          Flag,     volume)          \
  X(aec,             Flag,     aec)             \
  X(vad,             Flag,     vad)             \
  X(noiseCancelling, Flag,     noiseCancelling) \
  X(echoCancelling,  Flag,     echoCancelling)  \
  X(channels,        Flag,     channels)        \
  X(inputDeviceType, Flag,     inputDeviceType) \
  X(encodeType,      TextList, encodeType)      \
  X(samplingRate,    TextList, samplingRate)

#define ZEL_MICROPHONE_CONFIG_ROWS(X)           \
  X(mute,            Switch,   mute)            \
  X(volume,          Text,     volume)          \
  X(noiseCancelling, Switch,   noiseCancelling) \
  X(echoCancelling,  Switch,   echoCancelling)  \
  X(inputDeviceType, Text,     inputDeviceType) \
  X(encodeType,      Text,     encodeType)      \
  X(samplingRate,    Text,     samplingRate)

#define ZEL_SPEAKER_CAPABILITY_ROWS(X)            \
  X(mute,             Flag,     mute)             \
  X(volume,           Flag,     volume)           \
  X(outputDeviceType, Flag,     outputDeviceType) \
  X(outputDeviceList, TextList, outputDeviceList) \
  X(decodeType,       TextList, decodeType)       \
  X(samplingRate,     TextList, samplingRate)

#define ZEL_SPEAKER_CONFIG_ROWS(X)                \
  X(mute,             Switch,   mute)             \
  X(volume,           Text,     volume)           \
  X(outputDeviceType, Text,     outputDeviceType)
// clang-format on

struct MicrophoneCapabilityWire {
  ZEL_MICROPHONE_CAPABILITY_ROWS(ZEL_TEXT_WIRE_FIELD)
};
struct MicrophoneConfigWire {
  ZEL_MICROPHONE_CONFIG_ROWS(ZEL_TEXT_WIRE_FIELD)
};
struct SpeakerCapabilityWire {
  ZEL_SPEAKER_CAPABILITY_ROWS(ZEL_TEXT_WIRE_FIELD)
};
struct SpeakerConfigWire {
  ZEL_SPEAKER_CONFIG_ROWS(ZEL_TEXT_WIRE_FIELD)
};
struct TalkCapabilityWire {
  std::string talkSupport;
  MicrophoneCapabilityWire microphoneCapability;
  SpeakerCapabilityWire speakerCapability;
};

// Envelopes of whole answers: "result" into the wire record, then
// "error_code", which the response check has judged already.
template <typename Wire>
struct AudioAnswerWire {
  Wire result;
  int32_t error_code = 0;
};

void readMicrophoneCapabilityWire(const Json& value, MicrophoneCapabilityWire& wire);
void readMicrophoneConfigWire(const Json& value, MicrophoneConfigWire& wire);
void readSpeakerCapabilityWire(const Json& value, SpeakerCapabilityWire& wire);
void readSpeakerConfigWire(const Json& value, SpeakerConfigWire& wire);
void readTalkCapabilityWire(const Json& value, TalkCapabilityWire& wire);

void readMicrophoneCapabilityAnswer(const Json& body, AudioAnswerWire<MicrophoneCapabilityWire>& wire);
void readMicrophoneConfigAnswer(const Json& body, AudioAnswerWire<MicrophoneConfigWire>& wire);
void readSpeakerCapabilityAnswer(const Json& body, AudioAnswerWire<SpeakerCapabilityWire>& wire);
void readSpeakerConfigAnswer(const Json& body, AudioAnswerWire<SpeakerConfigWire>& wire);
void readTalkCapabilityAnswer(const Json& body, AudioAnswerWire<TalkCapabilityWire>& wire);

MicrophoneCapability toMicrophoneCapability(const MicrophoneCapabilityWire& wire);
MicrophoneConfig toMicrophoneConfig(const MicrophoneConfigWire& wire);
SpeakerCapability toSpeakerCapability(const SpeakerCapabilityWire& wire);
SpeakerConfig toSpeakerConfig(const SpeakerConfigWire& wire);
TalkCapability toTalkCapability(const TalkCapabilityWire& wire);

}  // namespace vbusiness::bizZELDevePlat::device
