/*
 * Checks how a session record is built for preview, playback and talk, and how single fill steps
 * write into it. openSdkSession turns one input record into a session that holds the shared args
 * and devParam records; the fill helpers are also run alone on hand-made records, to test one step
 * without the rest. Results are read back partly through the fields accessors and partly from the
 * raw members, so a value that moves to another slot fails a test. A separate test covers the
 * frame-rate veto, which edits a switch configuration in place.
 */
#include "business/media/session_fill.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <utility>

#include "media/transport/stream_request_fields.h"
#include "media/transport/switch_config.h"

namespace vbusiness::media {
namespace {

namespace fields = vmedia::transport::fields;
using vmedia::transport::R2PSwitchConfig;

// The records as a session starts them: the pipe manager refuses try type
// 0, so every session must set it; no quality, time or talk mode yet.
TEST(SessionFillTest, RecordDefaults) {
  vnet::npm::NPMDevParam dev;
  EXPECT_EQ(fields::tryType(dev), 0);
  EXPECT_EQ(fields::requestKind(dev), 2);
  EXPECT_EQ(fields::previewOnly(dev), 0);
  EXPECT_EQ(dev.reusable, 1);
  vnet::npm::NetworkStartDetectArgs args;
  EXPECT_EQ(args.streamBoundary, "--client-stream-boundary--");
  // -1 stands for "not set" in these request values. 0 cannot play that part, since a preview may
  // ask for quality 0.
  EXPECT_EQ(fields::resolution(args), -1);
  EXPECT_EQ(fields::startTime(args), -1);
  EXPECT_EQ(fields::endTime(args), -1);
  EXPECT_EQ(fields::talkMode(args), -1);
  EXPECT_EQ(fields::serviceLevel(args), -1);
  EXPECT_EQ(args.callbacks.recvTimeoutMs, 10000);
}

// The quality is optional: a missing one is sent as 2, while a given 0 is sent as 0. The fill
// therefore has to test for presence, not for a non-zero value.
TEST(SessionFillTest, PreviewAsksForTheMediaQualityOrHd) {
  struct Case {
    std::optional<int32_t> quality;
    int32_t sent;
  };
  for (const Case& c : {Case{std::nullopt, 2}, Case{0, 0}, Case{1, 1}, Case{3, 3}}) {
    SdkSessionInputs in;
    in.playType = kPlayTypePreview;
    in.dataId = 7;
    in.channels = {0};
    in.quality = c.quality;
    in.streamUrl = "https://cloud/stream";
    // Both addresses are given, so the check on the stream address also proves that a preview does
    // not pick the talk address.
    in.talkUrl = "https://cloud/talk";
    auto session = openSdkSession(in);
    // ASSERT instead of EXPECT, because the next lines dereference both records and a null would
    // crash the test program instead of failing one case.
    ASSERT_TRUE(session && session->args && session->devParam);
    EXPECT_EQ(session->sessionType, vmedia::transport::kSessionPreview);
    EXPECT_EQ(fields::resolution(*session->args), c.sent);
    EXPECT_EQ(fields::channels(*session->args), std::vector<int32_t>{0});
    EXPECT_EQ(fields::streamUrl(*session->args), "https://cloud/stream");
    EXPECT_FALSE(session->eventTypesAsList);
  }
}

TEST(SessionFillTest, PlaybackFillingByVersion) {
  // Both versions carry the same filter, range and speed. They differ in the protocol text and in
  // the stamp: version 2 gives "1.1" with 99, version 1 gives "1.0" and drops the 99 to 0.
  for (int32_t version : {1, 2}) {
    SdkSessionInputs in;
    in.playType = kPlayTypePlayback;
    in.channels = {2, 3};
    PlaybackFill fill;
    fill.version = version;
    fill.clientId = "4711";
    fill.eventTypes = {1, 2};
    fill.exclude = true;
    // Both times need more than 32 bits, so a slot or parameter narrowed to int32_t would fail the
    // number3 and number4 checks below.
    fill.startTime = 1704067200000;
    fill.endTime = 1704070800000;
    fill.timestamp = 99;
    in.playback = fill;
    auto session = openSdkSession(in);
    ASSERT_TRUE(session);
    const auto& args = *session->args;
    EXPECT_EQ(session->sessionType, vmedia::transport::kSessionPlayback);
    EXPECT_EQ(session->protocolVersion, version == 2 ? "1.1" : "1.0");
    EXPECT_EQ(session->timestamp, version == 2 ? 99u : 0u) << "the stamp belongs to the 1.1 protocol only";
    EXPECT_TRUE(session->eventTypesAsList);
    // The fill leaves numerator and denominator at their defaults, which must produce "1/1" and
    // not an empty text.
    EXPECT_EQ(fields::scale(*session->args), "1/1") << "normal speed";
    EXPECT_EQ(fields::clientId(*session->args), "4711");
    // From here the raw slots are read: the event types sit in flagList, the exclude switch in
    // flag2, and the time range in number3 and number4.
    EXPECT_EQ(args.flagList, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(args.flag2, 1);
    EXPECT_EQ(args.number3, 1704067200000);
    EXPECT_EQ(args.number4, 1704070800000);
    EXPECT_EQ(args.channels, (std::vector<int32_t>{2, 3}));
  }
}

// With in.playback left empty the play type alone still makes a playback session, but no playback
// fill runs. Protocol version and scale then stay empty, whereas a default PlaybackFill would have
// written "1/1".
TEST(SessionFillTest, PlaybackWithoutParametersAddsNoFilter) {
  SdkSessionInputs in;
  in.playType = kPlayTypePlayback;
  auto session = openSdkSession(in);
  EXPECT_EQ(session->sessionType, vmedia::transport::kSessionPlayback);
  EXPECT_FALSE(session->eventTypesAsList);
  EXPECT_TRUE(session->protocolVersion.empty());
  EXPECT_TRUE(fields::scale(*session->args).empty());
}

// The fraction travels as numerator, slash, denominator. A denominator of 1 is kept, so double
// speed is "2/1" and not "2".
TEST(SessionFillTest, SpeedTravelsAsScaleText) {
  vmedia::transport::SessionParam session;
  session.args = std::make_shared<vnet::npm::NetworkStartDetectArgs>();
  PlaybackFill fill;
  fill.speedNumerator = 2;
  fill.speedDenominator = 1;
  fillPlaybackSession(fill, session);
  EXPECT_EQ(fields::scale(*session.args), "2/1");
}

// A talk session puts its address into the same slot that a preview uses for the stream address,
// so the play type decides which of the two inputs ends up there.
TEST(SessionFillTest, TalkTakesItsOptionAndTheTalkAddress) {
  SdkSessionInputs in;
  in.playType = kPlayTypeTalk;
  in.dataId = kTalkDataId;
  in.talkOption = 1;
  in.streamUrl = "https://cloud/stream";
  in.talkUrl = "https://cloud/talk";
  auto session = openSdkSession(in);
  EXPECT_TRUE(session->talkSetting);
  EXPECT_EQ(fields::streamUrl(*session->args), "https://cloud/talk");
  EXPECT_EQ(session->sessionType, 0) << "the base adjustment makes it a talk session";
}

// The step has to change both selectors from their defaults: the try type from 0 to 1 and the
// request kind from 2 to 1. The two version texts are passed in relay, stream order.
TEST(SessionFillTest, EverySdkSessionAsksForTheCloudRelayOnly) {
  vnet::npm::NPMDevParam dev;
  askRelayOnly("1.3", "2.0", dev);
  EXPECT_EQ(fields::tryType(dev), 1);
  EXPECT_EQ(fields::requestKind(dev), 1);
  EXPECT_EQ(fields::relayVersion(std::as_const(dev)), "1.3");
  EXPECT_EQ(fields::streamVersion(std::as_const(dev)), "2.0");
}

// The veto needs a ratio strictly above the threshold, and an interval and a base that are both at
// least 1. With threshold 0.1 a ratio of 0.5 vetoes and 0.1 does not; an interval of 0 or a base
// of 0 prevents it even at 0.9.
TEST(SessionFillTest, LowFrameRateVetoOfTheMoveBackToP2P) {
  struct Case {
    int32_t interval;
    int32_t base;
    double threshold;
    double ratio;
    bool vetoed;
  };
  const Case cases[] = {
      {30, 2, 0.1, 0.5, true},    // slow P2P: switched off
      {30, 2, 0.1, 0.1, false},   // at the threshold: kept
      {30, 2, 0.1, 0.05, false},  // fast enough
      {0, 2, 0.1, 0.9, false},    // attempts already off
      {30, 0, 0.1, 0.9, false},  {-1, -1, 0.1, 0.9, false}, {1, 1, 0.0, 0.01, true},
  };
  for (const Case& c : cases) {
    R2PSwitchConfig config;
    config.Set({c.interval, c.base, c.threshold});
    EXPECT_EQ(vetoRelayToP2PSwitch(&config, c.ratio, this), c.vetoed) << c.interval << "/" << c.ratio;
    const auto after = config.Get();
    if (c.vetoed) {
      EXPECT_EQ(after.interval, -1);
      EXPECT_EQ(after.base, -1);
      // The threshold is written too, not kept: the last case starts with 0.0 and must still end
      // at 0.1.
      EXPECT_DOUBLE_EQ(after.lowFpsThreshold, 0.1);
      EXPECT_EQ(vmedia::transport::switchTryWait(after, 0), -1) << "no attempt is allowed afterwards";
    } else {
      EXPECT_EQ(after.interval, c.interval);
    }
  }
  // Without a configuration there is nothing to switch off, so the answer is false even for a
  // ratio that would otherwise veto.
  EXPECT_FALSE(vetoRelayToP2PSwitch(nullptr, 0.9, this));
}

// The embedder's record lands in the slots that carry each meaning; the
// conditional fields only under their condition.
TEST(SessionFillTest, DeviceInfoFillsTheRecordsByMeaning) {
  DeviceInfoRecord info;
  info.deviceId = "dev9";
  info.parentId = "nvr1";
  // The third option flag goes to flag4, so the positions in the input do not match the numbers in
  // the slot names.
  info.optionFlags = {1, 0, 1};
  info.deviceKind = 1;
  info.talkOption = 1;
  info.deviceFlags = {1, 2, 3, 4};
  info.previewOnly = 1;
  info.deviceTexts = {"t1", "t2", "t3"};
  info.moreDeviceFlags = {5, 6, 7, 8};
  info.deviceValue = 42;
  info.powerValue = 3;
  info.batteryDoorbell = true;
  info.deviceModel = "model";
  info.deviceText4 = "t4";
  info.softwareVersion = "v9";
  info.deviceText5 = "t5";
  info.deviceText6 = "t6";
  info.p2pVersion = "1.1";
  info.relayVersion = "1.3";
  info.streamVersion = "2.0";
  info.sslVersion = "ssl";
  vmedia::transport::SessionParam session;
  session.args = std::make_shared<vnet::npm::NetworkStartDetectArgs>();
  session.devParam = std::make_shared<vnet::npm::NPMDevParam>();
  fillFromDeviceInfo(info, session);
  EXPECT_TRUE(session.flag1);
  EXPECT_FALSE(session.flag2);
  EXPECT_TRUE(session.flag4);
  EXPECT_FALSE(session.eventTypesAsList);
  EXPECT_TRUE(session.talkSetting);
  EXPECT_EQ(session.reuseSelector, 1);
  EXPECT_EQ(fields::key(*session.args), "dev9");
  vnet::npm::NPMDevParam& dev = *session.devParam;
  // The four flag bytes go in the order 0, 1, 3, 2.
  EXPECT_EQ((std::array<int, 4>{dev.shareFlag, dev.skipStun, dev.flag3, dev.localFlag}),
            (std::array<int, 4>{1, 2, 4, 3}));
  EXPECT_EQ(dev.flag5, 1);
  // Joining the slots checks content and order in one comparison: two swapped texts would give,
  // for example, "t2t1t3".
  EXPECT_EQ(dev.credential1 + dev.credential2 + dev.credential3, "t1t2t3");
  EXPECT_EQ(dev.device.flags, (std::array<uint8_t, 4>{5, 6, 7, 8}));
  EXPECT_EQ(dev.device.number, 42);
  EXPECT_EQ(dev.device.flag, 1);
  EXPECT_EQ(dev.device.devID, "dev9");
  EXPECT_EQ(dev.device.parentID, "nvr1");
  EXPECT_EQ(dev.device.deviceText3, "VIDEO.BATTERYDOORBELLRE");
  EXPECT_EQ(dev.device.deviceModel, "model");
  EXPECT_EQ(dev.device.deviceText5, "t4");
  EXPECT_EQ(dev.device.firmwareVersion, "v9");
  EXPECT_EQ(dev.device.statisticsDeviceId + dev.device.deviceText8, "t5t6");
  EXPECT_EQ(fields::p2pVersion(dev), "1.1");
  EXPECT_EQ(fields::relayVersion(dev), "1.3");
  EXPECT_EQ(fields::streamVersion(dev), "2.0");
  EXPECT_EQ(fields::sslVersion(dev), "ssl");
  // Untouched by the record: what the open itself decides.
  EXPECT_EQ(fields::tryType(dev), 0);
  EXPECT_EQ(fields::requestKind(dev), 2);

  // The low-power flag needs device kind 1 together with a power value above 0: kind 1 with 0 or
  // -5 gives 0, and so does kind 2 with 9. The type text depends on the doorbell switch alone, as
  // the -5 case shows.
  struct Case {
    int32_t kind;
    int32_t power;
    bool doorbell;
    int lowPower;
    const char* type;
  };
  for (const Case& c : {Case{1, 1, false, 1, ""}, Case{1, 0, false, 0, ""},
                        Case{1, -5, true, 0, "VIDEO.BATTERYDOORBELLRE"}, Case{2, 9, false, 0, ""}}) {
    DeviceInfoRecord each;
    each.deviceKind = c.kind;
    each.powerValue = c.power;
    each.batteryDoorbell = c.doorbell;
    vmedia::transport::SessionParam filled;
    filled.devParam = std::make_shared<vnet::npm::NPMDevParam>();
    filled.args = nullptr;  // a session without a stream record keeps going
    fillFromDeviceInfo(each, filled);
    EXPECT_EQ(filled.devParam->device.flag, c.lowPower) << c.kind << " " << c.power;
    EXPECT_EQ(filled.devParam->device.deviceText3, c.type) << c.kind << " " << c.power;
  }
}

// The two texts are numbered in opposite directions in the two records: "first" goes to shareText1
// but to text6, "second" to shareText2 but to text5. When permission is denied the texts stay
// empty although the input carries them.
TEST(SessionFillTest, AudioPermissionTextsOnlyWhenAllowed) {
  for (bool allowed : {true, false}) {
    vmedia::transport::SessionParam session;
    session.args = std::make_shared<vnet::npm::NetworkStartDetectArgs>();
    session.devParam = std::make_shared<vnet::npm::NPMDevParam>();
    fillAudioPermission({allowed, "first", "second"}, session);
    EXPECT_EQ(session.devParam->shareKind, allowed ? 1 : 0);
    EXPECT_EQ(session.args->accessFlag1, allowed ? 1 : 0);
    EXPECT_EQ(session.devParam->shareText1, allowed ? "first" : "");
    EXPECT_EQ(session.devParam->shareText2, allowed ? "second" : "");
    EXPECT_EQ(session.args->text6, allowed ? "first" : "");
    EXPECT_EQ(session.args->text5, allowed ? "second" : "");
  }
}

}  // namespace
}  // namespace vbusiness::media
