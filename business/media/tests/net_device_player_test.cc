// The device player on a trace instead of an engine: which status bit each
// transport report raises, the relay-to-P2P veto, the playback operations
// that move a running session, and the playback-parameter checks.
#include "business/media/net_device_player.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "business/media/tests/biz_test_player.h"
#include "media/transport/session_info.h"
#include "media/transport/stream_request_fields.h"

namespace vbusiness::media {
namespace {

namespace tr = vmedia::transport;
using test::Trace;

// A device player whose sessions and data sources only note themselves.
class TracedDevicePlayer : public NetDevicePlayer {
 public:
  TracedDevicePlayer() : NetDevicePlayer(false) {}

  static std::shared_ptr<TracedDevicePlayer> Make(std::shared_ptr<Trace> trace) {
    auto player = std::make_shared<TracedDevicePlayer>();
    player->trace = trace;
    player->SetOperationRecorder(trace);
    player->SetStatusListener(
        [trace](int32_t bits, bool isTalk, const DeviceMediaID& id, void*, void*) {
          trace->Note("bit " + test::hex(static_cast<uint32_t>(bits)) + (isTalk ? " talk " : " ") + id.deviceID + " " +
                      std::to_string(id.channelID) + " " + std::to_string(id.renderHandle));
        },
        nullptr);
    return player;
  }

  std::shared_ptr<tr::SessionParam> openSession(const std::vector<DeviceMediaID>& ids, int32_t dataId,
                                                int32_t playType) override {
    if (deviceInfoProvider_) return lastSession = NetDevicePlayer::openSession(ids, dataId, playType);
    auto session = std::make_shared<tr::SessionParam>();
    session->args = std::make_shared<vnet::npm::NetworkStartDetectArgs>();
    session->devParam = std::make_shared<vnet::npm::NPMDevParam>();
    adjustSessionParam(playType, dataId, *session);
    lastSession = session;
    return session;
  }
  void attachDataSource(tr::SessionParam session, int32_t dataId) override {
    attached = std::move(session);
    trace->Note("attachDataSource(" + std::to_string(dataId) + ")");
  }
  void StopTalkForReal(int32_t reason) { NetDevicePlayer::stopTalk(reason); }
  void stopTalk(int32_t reason) override { trace->Note("stopTalk(" + std::to_string(reason) + ")"); }

  void InstallSwitchConfig(std::shared_ptr<tr::R2PSwitchConfig> config) { switchConfig_ = std::move(config); }

  std::shared_ptr<Trace> trace;
  std::shared_ptr<tr::SessionParam> lastSession;
  std::optional<tr::SessionParam> attached;
};

// An embedder's device facts: one device, with audio allowed.
class OneDeviceProvider : public DeviceInfoProvider {
 public:
  bool DeviceInfo(const std::string& deviceId, int32_t channel, DeviceInfoRecord* out) override {
    asked.push_back(deviceId + "/" + std::to_string(channel));
    if (deviceId != "dev1") return false;
    out->deviceId = "dev1";
    out->parentId = "nvr7";
    out->deviceModel = "model-x";
    out->relayVersion = "1.3";
    out->streamVersion = "1.0";
    out->previewOnly = 1;
    return true;
  }
  bool AudioPermission(const std::string& deviceId, int32_t, AudioPermissionRecord* out) override {
    if (deviceId != "dev1") return false;
    *out = {true, "a1", "a2"};
    return true;
  }
  std::vector<std::string> asked;
};

constexpr int64_t kHandle = 11;

class NetDevicePlayerTest : public ::testing::Test {
 protected:
  void StartPreview() {
    player->setPlayType(kPlayTypePreview);
    ASSERT_EQ(player->startMedia({test::deviceMedia("dev1", 0, kHandle)}, std::make_shared<PreviewStartArgs>()), 0);
    dataId = player->GetDataID(test::deviceMedia("dev1", 0, kHandle));
    ASSERT_NE(dataId, -1);
    trace->Take();
  }
  std::vector<std::string> Bits() { return trace->With("bit "); }

  std::shared_ptr<Trace> trace = std::make_shared<Trace>();
  std::shared_ptr<TracedDevicePlayer> player = TracedDevicePlayer::Make(trace);
  int32_t dataId = -1;
};

template <typename T>
tr::StreamInfoList infos(T info) {
  info.channel = 1;
  return {std::make_shared<T>(info)};
}

TEST_F(NetDevicePlayerTest, EachReportRaisesItsBit) {
  StartPreview();
  const tr::SessionDescriptor mine{"dev1", {0}, tr::kSessionPreview};
  const tr::SessionDescriptor talk{"dev1", {0}, tr::kSessionTalk};
  const tr::SessionDescriptor other{"dev2", {0}, tr::kSessionPreview};
  tr::LensmaskStatus lensOn;
  lensOn.enabled = true;
  tr::StreamMotorStatus motor;
  motor.motorStatus = 1;
  tr::StreamDetectRegion region;
  region.region = {1, 10, 20, 30, 40, 0};

  struct Step {
    const char* what;
    std::function<void()> report;
    std::vector<std::string> bits;
  };
  const std::string at = " dev1 0 " + std::to_string(kHandle);
  const Step steps[] = {
      {"resolution", [&] { player->OnResolution(mine, 3); }, {"bit 0x10" + at}},
      {"connect type without a switch configuration", [&] { player->OnConnectType(mine, 1); }, {"bit 0x1000" + at}},
      {"connect type of talk", [&] { player->OnConnectType(talk, 2); }, {"bit 0x1000 talk  -1 0"}},
      {"connect type of an unknown device", [&] { player->OnConnectType(other, 2); }, {"bit 0x1000  -1 0"}},
      {"playback refused", [&] { player->OnPlaybackRefused(mine); }, {"bit 0x100000" + at}},
      {"lens mask switched on",
       [&] { player->OnStreamInfo(mine, tr::kStreamLensmask, infos(lensOn)); },
       {"bit 0x800" + at}},
      {"lens mask unchanged", [&] { player->OnStreamInfo(mine, tr::kStreamLensmask, infos(lensOn)); }, {}},
      {"motor", [&] { player->OnStreamInfo(mine, tr::kStreamMotor, infos(motor)); }, {"bit 0x40000" + at}},
      {"detection region",
       [&] { player->OnStreamInfo(mine, tr::kStreamDetectRegion, infos(region)); },
       {"bit 0x20000" + at}},
      {"detection region unchanged", [&] { player->OnStreamInfo(mine, tr::kStreamDetectRegion, infos(region)); }, {}},
      {"stream info of an unknown device", [&] { player->OnStreamInfo(other, tr::kStreamMotor, infos(motor)); }, {}},
      {"smart codec is not shown", [&] { player->OnStreamInfo(mine, tr::kStreamSmartCodec, {}); }, {}},
      {"resolution of an unknown device", [&] { player->OnResolution(other, 1); }, {}},
  };
  for (const Step& step : steps) {
    step.report();
    EXPECT_EQ(Bits(), step.bits) << step.what;
    trace->Take();
  }
  EXPECT_EQ(player->GetPlayerAllStatus(test::deviceMedia("dev1", 0, kHandle), false).previewQuality, 3);
}

TEST_F(NetDevicePlayerTest, ReportsWithoutChannelsAreIgnored) {
  StartPreview();
  const tr::SessionDescriptor none{"dev1", {}, tr::kSessionPreview};
  player->OnResolution(none, 3);
  player->OnConnectType(none, 1);
  player->OnPlaybackRefused(none);
  player->OnPlayType({"dev1", {}, tr::kSessionTalk});
  tr::StreamMotorStatus motor;
  player->OnStreamInfo(none, tr::kStreamMotor, infos(motor));
  player->OnStreamInfo(none, tr::kStreamPreview, {});
  player->OnSwitchEnded(none);
  EXPECT_TRUE(trace->Take().empty());
}

TEST_F(NetDevicePlayerTest, PreviewStreamChangeStopsTheRecording) {
  StartPreview();
  player->OnRecordEvent(vmedia::player::RecordEvent{true, 0, "file:///tmp/a.mp4"},
                        vmedia::player::MediaID{dataId, -1, kHandle});
  trace->Take();
  player->OnStreamInfo({"dev1", {0}, tr::kSessionPreview}, tr::kStreamPreview, {});
  const auto lines = trace->Take();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "StopRecord(11," + std::to_string(dataId) + ")"), lines.end())
      << ::testing::PrintToString(lines);
}

// A P2P connection that was slow is not worth moving back to once the
// session fell back to the relay.
TEST_F(NetDevicePlayerTest, SlowP2PVetoesTheMoveBack) {
  StartPreview();
  auto config = std::make_shared<tr::R2PSwitchConfig>();
  config->Set({30, 2, 0.1});
  player->InstallSwitchConfig(config);
  const tr::SessionDescriptor mine{"dev1", {0}, tr::kSessionPreview};
  player->OnConnectType(mine, 2);          // P2P
  player->updateLowFpsRate(kHandle, 0.5);  // measured on P2P
  player->OnConnectType(mine, 1);          // fell back to the relay
  EXPECT_EQ(config->Get().interval, -1);
  EXPECT_EQ(config->Get().base, -1);

  // The ratio measured on the relay does not count.
  config->Set({30, 2, 0.1});
  player->OnConnectType(mine, 2);
  player->updateLowFpsRate(kHandle, 0.0);
  player->OnConnectType(mine, 1);
  player->updateLowFpsRate(kHandle, 0.9);
  player->OnConnectType(mine, 1);
  EXPECT_EQ(config->Get().interval, 30);
  // Sessions get the player's configuration.
  player->setPlayType(kPlayTypePreview);
  tr::SessionParam session;
  player->adjustSessionParam(kPlayTypePreview, dataId, session);
  EXPECT_EQ(session.r2pSwitchConfig, config);
}

TEST_F(NetDevicePlayerTest, PlaybackParametersThatCannotPlay) {
  struct Case {
    int32_t version;
    bool exclude;
    std::vector<int32_t> types;
    bool usable;
  };
  const Case cases[] = {
      {1, false, {}, false}, {1, false, {1}, true}, {1, true, {}, true}, {2, false, {}, true}, {0, false, {}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    auto params = std::make_shared<NormalPlaybackParams>();
    params->version = c.version;
    params->exclude = c.exclude;
    params->eventTypes = c.types;
    const std::string device = "dev" + std::to_string(n++);
    player->SetPlaybackParams(device, params);
    EXPECT_EQ(player->checkPlaybackParams(device), c.usable) << device;
  }
  EXPECT_TRUE(player->checkPlaybackParams("no-params"));
  EXPECT_FALSE(player->updateEventTypes("no-params", {1}, false));
}

// A seek to another day of a running playback stops at the last second of
// the playback's day in UTC+8, whatever the machine's zone.
TEST_F(NetDevicePlayerTest, SeekToAnotherDayIsHeldAtTheEndOfThePlaybackDay) {
  constexpr int64_t kDayStartMs = 1709568000000;  // 2024-03-05 00:00:00 UTC+8
  constexpr int64_t kDayEndMs = kDayStartMs + 86399000;
  auto params = std::make_shared<NormalPlaybackParams>();
  params->speedNumerator = 1;
  params->speedDenominator = 1;
  params->eventTypes = {1, 2};
  player->SetPlaybackParams("dev1", params);
  player->setPlayType(kPlayTypePlayback);
  player->setPlaybackTime(kDayStartMs + 3600000, kDayStartMs + 7200000);
  auto args = std::make_shared<PlaybackStartArgs>();
  args->startTime = kDayStartMs + 3600000;
  args->endTime = kDayStartMs + 7200000;
  ASSERT_EQ(player->startMedia({test::deviceMedia("dev1", 0, kHandle)}, args), 0);
  dataId = player->GetDataID(test::deviceMedia("dev1", 0, kHandle));
  ASSERT_EQ(player->lastSession->protocolVersion, "1.0");
  EXPECT_EQ(player->lastSession->args->text2, "1/1");
  trace->Take();

  EXPECT_TRUE(player->seek(kDayStartMs + 5400000));
  EXPECT_TRUE(player->seek(kDayEndMs + 5000));
  const auto moves = trace->With("ChangePlayOptions");
  ASSERT_EQ(moves.size(), 2u) << ::testing::PrintToString(trace->Take());
  EXPECT_NE(moves[0].find(std::to_string(kDayStartMs + 5400000)), std::string::npos) << moves[0];
  EXPECT_NE(moves[1].find(std::to_string(kDayEndMs)), std::string::npos) << moves[1];
}

std::vector<std::string> talkLines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    for (const char* name : {"SetFakeSlice", "EnableAEC", "EnableHS", "EnableNS", "StopProgram"}) {
      if (line.rfind(name, 0) == 0) out.push_back(line.substr(0, line.find('(')) + line.substr(line.find('(')));
    }
  }
  return out;
}

TEST_F(NetDevicePlayerTest, OneWayTalkStartsMutedAndLeavesEchoCancellationAlone) {
  StartPreview();
  const DeviceMediaID id = test::deviceMedia("dev1", 0, kHandle);
  const std::string talk = std::to_string(kTalkDataId);
  ASSERT_TRUE(player->startTalk(id, 0, 0));
  EXPECT_EQ(player->lastSession->sessionType, tr::kSessionTalk);
  EXPECT_EQ(player->lastSession->args->number6, 0) << "the talk mode travels with the request";
  EXPECT_NE(player->flags() & kFlagTalkActive, 0u);
  auto lines = talkLines(trace->Take());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "SetFakeSlice(1," + talk + ")") << "the device hears nothing yet";
  EXPECT_TRUE(player->unmuteTalk(id));
  EXPECT_EQ(talkLines(trace->Take()), std::vector<std::string>{"SetFakeSlice(0," + talk + ")"});
  EXPECT_TRUE(player->GetPlayerAllStatus(id, false).muted) << "the local render is muted while speaking";
  EXPECT_TRUE(player->muteTalk(id));
  EXPECT_FALSE(player->GetPlayerAllStatus(id, false).muted);
  trace->Take();
  player->StopTalkForReal(0);
  for (const std::string& line : talkLines(trace->Take())) {
    EXPECT_EQ(line.rfind("Enable", 0), std::string::npos) << line;
  }
  EXPECT_EQ(player->flags() & kFlagTalkActive, 0u);
}

TEST_F(NetDevicePlayerTest, TwoWayTalkCancelsEchoOnlyOnceItsRenderPlays) {
  StartPreview();
  const DeviceMediaID id = test::deviceMedia("dev1", 0, kHandle);
  ASSERT_TRUE(player->startTalk(id, 2, 0));
  auto started = talkLines(trace->Take());
  for (const std::string& line : started) EXPECT_EQ(line.rfind("EnableAEC", 0), std::string::npos) << line;
  EXPECT_TRUE(std::none_of(started.begin(), started.end(), [](const std::string& l) {
    return l.rfind("SetFakeSlice", 0) == 0;
  })) << "two-way talk is not muted";
  // The talk render starts playing: now the played audio is the echo to
  // cancel.
  player->OnProgramStatus(vmedia::player::StatusRecord{2, 0}, vmedia::player::MediaID{kTalkDataId, 1, 0});
  const auto playing = talkLines(trace->Take());
  EXPECT_NE(
      std::find_if(playing.begin(), playing.end(), [](const std::string& l) { return l.rfind("EnableAEC(1", 0) == 0; }),
      playing.end())
      << ::testing::PrintToString(playing);
  player->StopTalkForReal(0);
  const auto stopped = talkLines(trace->Take());
  EXPECT_NE(
      std::find_if(stopped.begin(), stopped.end(), [](const std::string& l) { return l.rfind("EnableAEC(0", 0) == 0; }),
      stopped.end())
      << ::testing::PrintToString(stopped);
}

// A start with the embedder's provider installed: the session the data
// source gets carries the provider's facts for the started channel.
TEST_F(NetDevicePlayerTest, AStartTakesItsDeviceFactsFromTheProvider) {
  auto provider = std::make_shared<OneDeviceProvider>();
  player->SetDeviceInfoProvider(provider);
  StartPreview();
  ASSERT_TRUE(player->attached.has_value());
  const tr::SessionParam& session = *player->attached;
  EXPECT_EQ(provider->asked, std::vector<std::string>{"dev1/0"});
  EXPECT_EQ(session.sessionType, tr::kSessionPreview);
  ASSERT_TRUE(session.args && session.devParam);
  EXPECT_EQ(tr::fields::key(*session.args), "dev1");
  EXPECT_EQ(tr::fields::channels(*session.args), std::vector<int32_t>{0});
  EXPECT_EQ(session.devParam->device.devID, "dev1");
  EXPECT_EQ(session.devParam->device.parentID, "nvr7");
  EXPECT_EQ(session.devParam->device.deviceModel, "model-x");
  EXPECT_EQ(tr::fields::relayVersion(*session.devParam), "1.3");
  EXPECT_EQ(tr::fields::streamVersion(*session.devParam), "1.0");
  EXPECT_EQ(tr::fields::previewOnly(*session.devParam), 1) << "a preview keeps the device's preview-only flag";
  EXPECT_EQ(tr::fields::requestKind(*session.devParam), 1);
  EXPECT_EQ(session.devParam->shareKind, 1);
  EXPECT_EQ(session.devParam->shareText1 + session.devParam->shareText2, "a1a2");
}

}  // namespace
}  // namespace vbusiness::media
