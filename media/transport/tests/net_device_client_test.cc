// The client against a service whose businesses are recording doubles: what
// reaches a business for each client request, and where each report goes.
#include "media/transport/net_device_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "media/transport/stream_request_fields.h"
#include "media/transport/tests/transport_doubles.h"
#include "tests/support/test_support.h"

namespace vmedia::transport {
namespace {

using test::makeParam;
using test::RecordingBusiness;
using test::RecordingOwner;

class ClientTest : public ::testing::Test {
 protected:
  std::unique_ptr<NetDeviceClient> Client(const SessionParam& param = makeParam("devA")) {
    return std::make_unique<NetDeviceClient>(param, true, &owner_, &world_.service);
  }
  RecordingBusiness& Business() { return *world_.made.at(0); }

  test::RecordingWorld world_;
  RecordingOwner owner_;
};

TEST_F(ClientTest, StartResultGivesTheKeyAndASecondStartKeepsTheLinker) {
  auto client = Client();
  ASSERT_EQ(client->StartSession(), 0);
  ASSERT_TRUE(client->started());
  EXPECT_EQ(client->key().businessId, Business().businessId());
  EXPECT_EQ(client->key().sessionIndex, 0);
  EXPECT_EQ(client->key().linkerId, client->linkerId());
  const int64_t linker = client->linkerId();
  ASSERT_EQ(client->StartSession(), 0);
  EXPECT_EQ(client->linkerId(), linker);
  EXPECT_EQ(Business().Ops(), (std::vector<std::string>{"Start", "Start"}));
}

TEST_F(ClientTest, AStopBeforeTheStartResultIsSentWithFlagOneWhenItArrives) {
  world_.configure = [](RecordingBusiness& b) { b.holdStart = true; };
  auto client = Client();
  ASSERT_EQ(client->StartSession(), 0);
  zeltest::LogCapture log;
  EXPECT_EQ(client->StopSession(0), -2);
  if (vutil::Log::MinimumLevel() <= vutil::kLogVerbose) {
    EXPECT_EQ(log.Count("will stop session after get session finish"), 1);
  }
  EXPECT_EQ(Business().Ops(), std::vector<std::string>{"Start"});

  Business().SendSessionId(0);
  ASSERT_EQ(Business().calls.size(), 2u);
  EXPECT_EQ(Business().calls[1].op, "Stop");
  EXPECT_EQ(Business().calls[1].value, 1);  // whatever the deferred call asked for
  EXPECT_EQ(Business().calls[1].linkerId, client->linkerId());
  EXPECT_TRUE(client->finished());  // the double finishes the session at once
}

TEST_F(ClientTest, StopAfterTheFinishReturnsZeroAndPostsNothing) {
  world_.configure = [](RecordingBusiness& b) { b.finishOnStop = false; };
  auto client = Client();
  ASSERT_EQ(client->StartSession(), 0);
  EXPECT_EQ(client->StopSession(0), -2);  // under way: the business has not finished it
  client->OnFinish(0);
  EXPECT_EQ(client->StopSession(1), 0);
  EXPECT_EQ(Business().Ops(), (std::vector<std::string>{"Start", "Stop"}));
  EXPECT_EQ(owner_.finishes, std::vector<int32_t>{0});
}

TEST_F(ClientTest, RequestsBeforeTheStartResultAreRefusedAndPostNothing) {
  world_.configure = [](RecordingBusiness& b) { b.holdStart = true; };
  auto client = Client();
  ASSERT_EQ(client->StartSession(), 0);
  PlayOptions seek;
  seek.startTime = 5000;
  const std::vector<std::pair<const char*, std::function<int()>>> requests = {
      {"pause", [&] { return client->Pause(); }},
      {"resume", [&] { return client->Resume(); }},
      {"resolution", [&] { return client->ChangeResolution(3); }},
      {"channels", [&] { return client->ChangeChannel({2}, {}); }},
      {"play option", [&] { return client->ChangePlayOption(seek); }},
      {"play time", [&] { return client->UpdatePlayTime(9); }},
      {"life time", [&] { return client->UpdateLifeTime(); }},
      {"connect type", [&] { return client->SwitchConnectType(); }},
  };
  for (const auto& [what, request] : requests) EXPECT_EQ(request(), -1) << what;
  EXPECT_EQ(Business().Ops(), std::vector<std::string>{"Start"});
  // The client's own copy took the changes, so a later start carries them.
  EXPECT_EQ(fields::startTime(*client->param().args), 5000);
  EXPECT_EQ(fields::resolution(*client->param().args), 3);

  Business().SendSessionId(0);
  EXPECT_EQ(client->Pause(), 0);
  EXPECT_EQ(client->ChangeResolution(1), 0);
  EXPECT_EQ(Business().Ops(), (std::vector<std::string>{"Start", "Pause", "Resolution"}));
  EXPECT_EQ(Business().calls[2].value, 1);
}

TEST_F(ClientTest, DestroyingAStartedUnfinishedClientStopsItsSession) {
  auto client = Client();
  ASSERT_EQ(client->StartSession(), 0);
  const int64_t linker = client->linkerId();
  client.reset();
  ASSERT_EQ(Business().Ops(), (std::vector<std::string>{"Start", "Stop"}));
  EXPECT_EQ(Business().calls[1].value, 1);
  EXPECT_EQ(Business().calls[1].linkerId, linker);
  EXPECT_TRUE(owner_.finishes.empty());  // the stop's report found the client gone
}

TEST_F(ClientTest, AClientDestroyedBeforeItsStartResultLeavesTheBusinessToStopTheSession) {
  world_.configure = [](RecordingBusiness& b) {
    b.holdStart = true;
    b.nextIndex = 5;
  };
  auto client = Client();
  ASSERT_EQ(client->StartSession(), 0);
  client.reset();
  EXPECT_EQ(Business().Ops(), std::vector<std::string>{"Start"});  // nothing to stop by key yet
  Business().SendSessionId(0);
  ASSERT_EQ(Business().Ops(), (std::vector<std::string>{"Start", "Stop"}));
  EXPECT_EQ(Business().calls[1].index, 5);
  EXPECT_EQ(Business().calls[1].value, 1);
}

TEST_F(ClientTest, AFinishedClientIsNotStoppedOnDestruction) {
  auto client = Client();
  ASSERT_EQ(client->StartSession(), 0);
  client->OnFinish(vutil::kErrDeviceResponseTimeout);
  client.reset();
  EXPECT_EQ(Business().Ops(), std::vector<std::string>{"Start"});
}

// Every report kind, and which owner operation it reaches.
class RecordingListener : public NetDeviceClient::BusinessListener, public NetDeviceClient::PlayStatListener {
 public:
  virtual ~RecordingListener() = default;
  void OnResolution(const SessionDescriptor&, int32_t r) override { Add("resolution:" + std::to_string(r)); }
  void OnP2PInfo(const SessionDescriptor&, const SessionP2PInfo& i) override {
    Add("p2p:" + std::to_string(i.connectionKind));
  }
  void OnP2PSwitch(const SessionDescriptor&, const P2PSwitchInfo& i) override {
    Add("switch:" + std::to_string(i.direction));
  }
  void OnConnectStatistics(const SessionDescriptor&, const ConnectStatisticsInfo& i) override {
    Add("statistics:" + std::to_string(i.retryCount));
  }
  void OnConnectType(const SessionDescriptor&, int32_t t) override { Add("connect-type:" + std::to_string(t)); }
  void OnGreeterFileId(const SessionDescriptor&, int32_t id) override { Add("greeter:" + std::to_string(id)); }
  void OnPictureFileId(const SessionDescriptor&, int32_t id) override { Add("picture:" + std::to_string(id)); }
  void OnPlayType(const SessionDescriptor&) override { Add("play-type"); }
  void OnPlaybackRefused(const SessionDescriptor&) override { Add("playback-refused"); }
  void OnStreamInfo(const SessionDescriptor& d, StreamInfoType type, const StreamInfoList& list) override {
    Add("stream-info:" + std::to_string(type) + "/" + std::to_string(list.size()) + "@" + d.deviceId);
  }
  void OnSwitchEnded(const SessionDescriptor&) override { Add("switch-ended"); }
  void OnConnectionRestored(const SessionDescriptor&) override { Add("restored"); }
  void OnDataResumed(const SessionDescriptor&) override { Add("resumed"); }

  void Add(std::string event) { events.push_back(std::move(event)); }
  std::vector<std::string> events;
};

template <typename Info>
std::shared_ptr<Info> info(int32_t kind, std::function<void(Info&)> fill = {}) {
  auto record = std::make_shared<Info>();
  record->kind = kind;
  if (fill) fill(*record);
  return record;
}

TEST_F(ClientTest, ReportDispatchTable) {
  struct Case {
    const char* what;
    std::shared_ptr<const SessionInfo> report;
    std::vector<std::string> owner;     // the data source's or data output's operations
    std::vector<std::string> listener;  // the business player's operations
  } cases[] = {
      {"1 start result", info<SessionIDInfo>(1), {}, {}},
      {"2 identity change", info<SessionIDInfo>(2), {}, {}},
      {"3 content type", info<ContentTypeInfo>(3, [](auto& i) { i.contentType = 5; }), {"content:5"}, {}},
      {"4 statistics", info<ConnectStatisticsInfo>(4, [](auto& i) { i.retryCount = 2; }), {}, {"statistics:2"}},
      {"5 p2p stretch", info<SessionP2PInfo>(5, [](auto& i) { i.connectionKind = 2; }), {}, {"p2p:2"}},
      {"6 switch", info<P2PSwitchInfo>(6, [](auto& i) { i.direction = 1; }), {}, {"switch:1"}},
      {"7 connect type", info<ConnectTypeInfo>(7, [](auto& i) { i.connectType = 16; }), {}, {"connect-type:16"}},
      {"8 play type", info<PlayTypeInfo>(8), {}, {"play-type"}},
      {"16 play type", info<PlayTypeInfo>(16), {}, {"play-type"}},
      {"9 status 1", info<ConnectStatusInfo>(9, [](auto& i) { i.status = 1; }), {}, {"switch-ended"}},
      {"9 status 2", info<ConnectStatusInfo>(9, [](auto& i) { i.status = 2; }), {}, {"restored"}},
      {"9 status 3", info<ConnectStatusInfo>(9, [](auto& i) { i.status = 3; }), {}, {"resumed"}},
      {"9 status 4", info<ConnectStatusInfo>(9, [](auto& i) { i.status = 4; }), {}, {}},
      {"10 resolution", info<ResolutionInfo>(10, [](auto& i) { i.resolution = 1; }), {}, {"resolution:1"}},
      {"11 greeter", info<FileIDInfo>(11, [](auto& i) { i.fileId = 7; }), {}, {"greeter:7"}},
      {"12 picture", info<FileIDInfo>(12, [](auto& i) { i.fileId = 8; }), {}, {"picture:8"}},
      {"13 http play", info<SessionInfo>(13), {}, {}},
      {"14 pre-relay", info<PreRelayInfo>(14), {}, {}},
      {"15 pipe built", info<SessionInfo>(15), {}, {}},
      {"17 first data", info<SessionInfo>(17), {"first-data"}, {}},
      {"18 playback refused", info<SessionInfo>(18), {}, {"playback-refused"}},
      {"7 with the wrong record", info<PlayTypeInfo>(7), {}, {}},
      {"3 with the wrong record", info<SessionInfo>(3), {}, {}},
      {"9 with the wrong record", info<SessionInfo>(9), {}, {}},
  };
  auto client = Client();
  auto listener = std::make_shared<RecordingListener>();
  client->SetBusinessListener(listener);
  client->SetPlayStatListener(listener.get());
  ASSERT_EQ(client->StartSession(), 0);
  auto linker = Business().linkers.at(0).lock();
  ASSERT_TRUE(linker);
  for (const auto& c : cases) {
    owner_.events.clear();
    listener->events.clear();
    linker->onSessionInfo(c.report);
    EXPECT_EQ(owner_.events, c.owner) << c.what;
    EXPECT_EQ(listener->events, c.listener) << c.what;
  }
  listener->events.clear();
  linker->onStreamInfo(3, StreamInfoList{std::make_shared<StreamInfo>()});
  EXPECT_EQ(listener->events, std::vector<std::string>{"stream-info:3/1@devA"});
}

TEST_F(ClientTest, AResolutionReportIsStoredBeforeTheListenerHearsIt) {
  auto client = Client();
  struct Probe : RecordingListener {
    const NetDeviceClient* client = nullptr;
    int32_t seen = -9;
    void OnResolution(const SessionDescriptor&, int32_t) override { seen = fields::resolution(*client->param().args); }
  };
  auto probe = std::make_shared<Probe>();
  probe->client = client.get();
  client->SetBusinessListener(probe);
  ASSERT_EQ(client->StartSession(), 0);
  Business().linkers.at(0).lock()->onSessionInfo(info<ResolutionInfo>(10, [](auto& i) { i.resolution = 3; }));
  EXPECT_EQ(probe->seen, 3);
}

TEST_F(ClientTest, ReportsAfterTheClientIsGoneAreDropped) {
  auto client = Client();
  auto listener = std::make_shared<RecordingListener>();
  client->SetBusinessListener(listener);
  ASSERT_EQ(client->StartSession(), 0);
  auto linker = Business().linkers.at(0).lock();
  auto onInfo = linker->onSessionInfo;
  auto onFinish = linker->onFinish;
  linker.reset();
  client.reset();
  onInfo(info<ConnectTypeInfo>(7));
  onFinish(0);
  EXPECT_TRUE(listener->events.empty());
  EXPECT_TRUE(owner_.events.empty());
}

}  // namespace
}  // namespace vmedia::transport
