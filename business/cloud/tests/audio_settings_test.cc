#include "business/cloud/audio_settings.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "business/cloud/tests/await_completion.h"
#include "business/cloud/tests/capability_rows.h"
#include "tests/support/fake_cloud.h"

namespace vbusiness::bizZELDevePlat::device {
namespace {

using test::await;
using zeltest::BodyCase;
using zeltest::Completed;
using zeltest::FakeCloud;
using zeltest::marker;

const std::vector<test::Row<MicrophoneCapability>>& microphoneRows() {
  static const std::vector<test::Row<MicrophoneCapability>> rows = {
      {"mute", true, [](auto& m) { m.mute = true; }},
      {"volume", 1, [](auto& m) { m.volume = true; }},
      {"aec", "1", [](auto& m) { m.aec = true; }},
      {"vad", "1", [](auto& m) { m.vad = true; }},
      {"noiseCancelling", "1", [](auto& m) { m.noiseCancelling = true; }},
      {"echoCancelling", true, [](auto& m) { m.echoCancelling = true; }},
      {"channels", "1", [](auto& m) { m.channels = true; }},
      {"inputDeviceType", 1, [](auto& m) { m.inputDeviceType = true; }},
      {"encodeType",
       {"G711A", "AAC"},
       [](auto& m) {
         m.encodeType = {"G711A", "AAC"};
       }},
      {"samplingRate",
       {8, "16"},
       [](auto& m) {
         m.samplingRate = {"8", "16"};
       }},
  };
  return rows;
}

const std::vector<test::Row<SpeakerCapability>>& speakerRows() {
  static const std::vector<test::Row<SpeakerCapability>> rows = {
      {"mute", "1", [](auto& s) { s.mute = true; }},
      {"volume", true, [](auto& s) { s.volume = true; }},
      {"outputDeviceType", 1, [](auto& s) { s.outputDeviceType = true; }},
      {"outputDeviceList",
       {"speaker", "lineout"},
       [](auto& s) {
         s.outputDeviceList = {"speaker", "lineout"};
       }},
      {"decodeType", {"G711U"}, [](auto& s) { s.decodeType = {"G711U"}; }},
      {"samplingRate", {"8"}, [](auto& s) { s.samplingRate = {"8"}; }},
  };
  return rows;
}

template <typename Wire, typename Record>
auto converter(void (*read)(const Json&, Wire&), Record (*convert)(const Wire&)) {
  return [read, convert](const Json& result) {
    Wire wire;
    EXPECT_EQ(SafeJson::fromJson(result, wire, read), 0);
    return convert(wire);
  };
}

TEST(AudioRequests, SettingsAreSentOnlyWhenGiven) {
  constexpr char kMic[] = "/vms/open/deviceConfig/v1/setMicrophoneConfig";
  constexpr char kSpeaker[] = "/vms/open/deviceConfig/v1/setSpeakerConfig";
  const std::vector<BodyCase> cases = {
      {"microphone, all", [](Completed& d) { setMicrophoneConfig("Q", "M", 1, "off", 60, "on", "on", marker(d)); },
       kMic,
       R"({"channelId":1,"echoCancelling":"on","mac":"M","mute":"off","noiseCancelling":"on","qrCode":"Q","volume":"60"})"},
      {"microphone, none", [](Completed& d) { setMicrophoneConfig("Q", "M", 1, "", -1, "", "", marker(d)); }, kMic,
       R"({"channelId":1,"mac":"M","qrCode":"Q"})"},
      {"microphone, volume 0 and texts unchanged",
       [](Completed& d) { setMicrophoneConfig("", "", 0, "ON", 0, "1", "", marker(d)); }, kMic,
       R"({"channelId":0,"mute":"ON","noiseCancelling":"1","volume":"0"})"},
      {"speaker, none", [](Completed& d) { setSpeakerConfig("", "M", 2, "", -1, "", marker(d)); }, kSpeaker,
       R"({"channelId":2,"mac":"M"})"},
      {"speaker, all", [](Completed& d) { setSpeakerConfig("Q", "", 1, "on", 150, "lineout", marker(d)); }, kSpeaker,
       R"({"channelId":1,"mute":"on","outputDeviceType":"lineout","qrCode":"Q","volume":"150"})"},
      {"talk", [](Completed& d) { getTalkCapability("Q", "", -1, marker(d)); },
       "/vms/open/deviceConfig/v1/getTalkCapability", R"({"channelId":-1,"qrCode":"Q"})"},
  };
  zeltest::expectBodies(cases);
}

TEST(AudioAnswers, CapabilityRowsFillTheirOwnFields) {
  // The microphone record holds its flags in another order than the keys.
  test::expectEachRowMapsAlone(microphoneRows(), 10, converter(readMicrophoneCapabilityWire, toMicrophoneCapability));
  test::expectEachRowMapsAlone(speakerRows(), 6, converter(readSpeakerCapabilityWire, toSpeakerCapability));
  const auto microphone = converter(readMicrophoneCapabilityWire, toMicrophoneCapability);
  const MicrophoneCapability mixed =
      microphone({{"mute", true}, {"volume", 1}, {"aec", "1"}, {"vad", "true"}, {"noiseCancelling", 1.0}});
  EXPECT_TRUE(mixed.mute && mixed.volume && mixed.aec);
  EXPECT_FALSE(mixed.vad || mixed.noiseCancelling);
}

TEST(AudioAnswers, SettingsTellSwitchesFromTexts) {
  FakeCloud cloud;
  cloud.service().Script(std::string(R"({"error_code":0,"result":{"mute":"on","volume":80,"noiseCancelling":"off",
      "echoCancelling":"on","encodeType":"G711A","samplingRate":8,"inputDeviceType":"mic"}})"));
  const auto [code, microphone] =
      await<MicrophoneConfig>([](auto done) { return getMicrophoneConfig("Q", "", 1, done); });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(microphone, (MicrophoneConfig{true, false, true, "80", "G711A", "8", "mic"}));

  const struct {
    const char* answer;
    int32_t code;
    SpeakerConfig config;
  } speakerCases[] = {
      {R"({"error_code":0,"result":{"mute":"on","volume":60,"outputDeviceType":"speaker"}})",
       0,
       {true, "60", "speaker"}},
      {R"({"error_code":0,"result":{"mute":true,"volume":60.5}})", 0, {false, "60.500000", ""}},
      {R"({"error_code":0,"result":{"mute":"ON","volume":null}})", 0, {false, "", ""}},
      {R"({"error_code":0,"result":["on"]})", 0, {}},
      {R"({"error_code":0,"result":{"mute":"on","volume":{}}})", 302, {}},
      {R"({"error_code":-20571,"result":{"mute":"on"}})", -20571, {}},
  };
  for (const auto& c : speakerCases) {
    SCOPED_TRACE(c.answer);
    cloud.service().Script(std::string(c.answer));
    const auto [speakerCode, speaker] =
        await<SpeakerConfig>([](auto done) { return getSpeakerConfig("Q", "", 1, done); });
    EXPECT_EQ(speakerCode, c.code);
    EXPECT_EQ(speaker, c.config);
  }
}

TEST(AudioAnswers, TalkCapabilityReadsItsTwoPartsByTheirOwnRules) {
  const auto talk = converter(readTalkCapabilityWire, toTalkCapability);
  const Json microphone = test::allRows(microphoneRows());
  const Json speaker = test::allRows(speakerRows());
  const TalkCapability full{true, test::expectedOf(microphoneRows(), 10), test::expectedOf(speakerRows(), 6)};
  EXPECT_EQ(talk({{"talkSupport", 1}, {"microphoneCapability", microphone}, {"speakerCapability", speaker}}), full);
  // A part that is not an object keeps its defaults; the rest is read.
  EXPECT_EQ(talk({{"talkSupport", "1"}, {"microphoneCapability", "none"}, {"speakerCapability", speaker}}),
            (TalkCapability{true, {}, full.speakerCapability}));

  // A list of the wrong type: the reader stops there, the operation gives
  // its code with the defaults.
  Json badList = microphone;
  badList["encodeType"] = "G711";
  const Json result{{"talkSupport", "1"}, {"microphoneCapability", badList}, {"speakerCapability", speaker}};
  TalkCapabilityWire wire;
  EXPECT_EQ(SafeJson::fromJson(result, wire, readTalkCapabilityWire), 302);
  EXPECT_EQ(toTalkCapability(wire), (TalkCapability{true, test::expectedOf(microphoneRows(), 8), {}}));
  FakeCloud cloud;
  for (const auto& [answer, code] :
       std::vector<std::pair<Json, int32_t>>{{{{"error_code", 0}, {"result", result}}, 302},
                                             {{{"error_code", -20001}, {"result", {{"talkSupport", "1"}}}}, -20001},
                                             {{{"error_code", 0}}, 0}}) {
    cloud.service().Script(answer.dump());
    const auto got = await<TalkCapability>([](auto done) { return getTalkCapability("Q", "", 1, done); });
    EXPECT_EQ(std::get<0>(got), code);
    EXPECT_EQ(std::get<1>(got), TalkCapability{});
  }
}

TEST(AudioAnswers, EveryReadingOperationDeliversTheDefaultsWithANegativeCode) {
  FakeCloud cloud;
  cloud.service().Script(Json{{"error_code", -20571}, {"result", test::allRows(microphoneRows())}}.dump());
  EXPECT_EQ(await<MicrophoneCapability>([](auto done) { return getMicrophoneCapability("Q", "", 1, done); }),
            std::make_tuple(-20571, MicrophoneCapability{}));
  EXPECT_EQ(await<SpeakerCapability>([](auto done) { return getSpeakerCapability("Q", "", 1, done); }),
            std::make_tuple(-20571, SpeakerCapability{}));
  EXPECT_EQ(await<MicrophoneConfig>([](auto done) { return getMicrophoneConfig("Q", "", 1, done); }),
            std::make_tuple(-20571, MicrophoneConfig{}));
  EXPECT_EQ(std::get<0>(await<>([](auto done) { return setMicrophoneConfig("Q", "", 1, "on", 1, "", "", done); })),
            -20571);
  EXPECT_EQ(std::get<0>(await<>([](auto done) { return setSpeakerConfig("Q", "", 1, "on", 1, "", done); })), -20571);
  // The same answer with code 0 is read.
  cloud.service().Script(Json{{"error_code", 0}, {"result", test::allRows(microphoneRows())}}.dump());
  EXPECT_EQ(await<MicrophoneCapability>([](auto done) { return getMicrophoneCapability("Q", "", 1, done); }),
            std::make_tuple(0, test::expectedOf(microphoneRows(), 10)));
}

}  // namespace
}  // namespace vbusiness::bizZELDevePlat::device
