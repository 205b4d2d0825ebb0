// Upload bodies, byte for byte, for activities whose records have every
// field set, and the rules for relative times and the low-frame-rate text.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <string>

#include "net/statistics/log_records.h"
#include "net/statistics/upload_body.h"

namespace vnet::statistics {
namespace {

UploadClientInfo client() { return UploadClientInfo{"app-7", "pc", "6.1", "b12", "cat", "wifi"}; }

std::shared_ptr<Activity> previewActivity() {
  auto a = std::make_shared<Activity>();
  a->startTime = 1000;
  a->activityId = 42;
  a->userType = "owner";
  a->activityType = "preview";
  a->device = {"dev-1", "2.1.0", "IPC-9", true};
  return a;
}

std::shared_ptr<EventPunch> fullPunch() {
  auto e = std::make_shared<EventPunch>();
  e->impVersion = 2;
  e->devImpVersion = 3;
  e->sessionId = "ps";
  e->startTime = 1001;
  e->readyTime = 1002;
  e->punchStartTime = 1003;
  e->punchStopTime = 1004;
  e->endTime = 1005;
  e->stunQueryTime = 1006;
  e->stunResponseTime = 1007;
  e->synReceivedTime = 1008;
  e->ackReceivedTime = 1009;
  e->retryPunch = 1;
  e->stunServerIp = 0xC0A80001;
  e->ackSourceIp = 0x0A000002;
  e->ackSourcePort = 5000;
  e->punchSupported = 1;
  e->punchSucceeded = 0;
  e->appNatType = 6;
  e->devNatType = 8;
  e->role = 2;
  e->tryCount = 4;
  e->appPunchPackets = 11;
  e->devPunchPackets = 12;
  e->stage = 7;
  e->errorCode = -600301;
  return e;
}

TEST(UploadBody, FirstUploadOfAPreviewWithEveryKindOfEvent) {
  auto a = previewActivity();
  auto first = std::make_shared<EventFirstPlayTime>();
  first->firstPlayTime = 1500;
  auto p2p = std::make_shared<EventP2P>();
  p2p->sessionId = "s-1";
  p2p->stopReason = 3;
  p2p->streamStartTime = 1100;
  p2p->endTime = 9000;
  p2p->bytesReceived = 123456789012;
  p2p->lowFpsRate = 0.25;
  p2p->series = std::make_shared<InstantLog>();
  p2p->series->packetsReceived = {1, 2};
  p2p->series->packetsLost = {0};
  p2p->series->framesPerSecond = {25, 24};
  auto relay = std::make_shared<EventRelay>();
  relay->startTime = 1200;
  relay->streamStartTime = 1300;
  relay->endTime = 5000;
  relay->bytesReceived = -7;
  relay->stopReason = 2;
  relay->lowFpsRate = 0;
  auto r2p = std::make_shared<EventP2PSwitch>(EventP2PSwitch::kRelayToP2P);
  r2p->startTime = 2000;
  r2p->endTime = 2500;
  r2p->count = 2;
  r2p->stopReason = -5;
  auto finish = std::make_shared<EventFinish>();
  finish->reason = "DEV_ERROR";
  finish->finishTime = 900;  // before the start: 0
  finish->bytesReceived = 5;
  a->pendingEvents = {first, p2p, relay, r2p, fullPunch(), finish, std::make_shared<Event>("custom", "9")};

  const std::string expected =
      R"({"clientType":"app","data":{"activityInfo":{"activityID":"42","activityType":"preview",)"
      R"("devices":[{"devID":"dev-1","devModel":"IPC-9","firmwareVersion":"2.1.0"}],"events":[)"
      R"({"firstPlayTime":500,"type":"firstPlayTime","version":"1.0"},)"
      R"({"bytesReceived":"123456789012","endTime":8000,"fps":[[25,24]],"lowFPSRate":"0.25",)"
      R"("pktRecv":[[1,2]],"pktRecvLoss":[[0]],"sessionID":"s-1","stopReason":3,"streamStartTime":100,)"
      R"("type":"p2p","version":"1.4"},)"
      R"({"bytesReceived":"-7","endTime":4000,"impVersion":1,"lowFPSRate":"0","startTime":200,)"
      R"("stopReason":2,"streamStartTime":300,"type":"relay","version":"1.2"},)"
      R"({"count":2,"endTime":1500,"errorCode":-5,"startTime":1000,"type":"r2p","version":"1.1"},)"
      R"({"ackRecv":9,"ackSrcIP":"10.0.0.2","ackSrcPort":5000,"appNATType":6,"appPunchPacketNum":11,)"
      R"("devImpVersion":3,"devNATType":8,"devPunchPacketNum":12,"endTime":5,"errorCode":-600301,)"
      R"("impVersion":2,"punchStartTime":3,"punchStopTime":4,"punchSuccess":0,"punchSupport":1,)"
      R"("readyTime":2,"retryPunch":1,"role":2,"sessionID":"ps","stage":7,"startTime":1,"stunQuery":6,)"
      R"("stunResp":7,"stunServerIP":"192.168.0.1","synRecv":8,"tryCount":4,"type":"punch","version":"1.1"},)"
      R"({"bytesReceived":"5","duration":0,"reason":"DEV_ERROR","type":"finish","version":"1.1"},)"
      R"({"type":"custom","version":"9"}],)"
      R"("networkType":"wifi local","userType":"owner"},)"
      R"("clientInfo":{"appCategory":"cat","appID":"app-7","buildNumber":"b12","model":"pc","systemVersion":"6.1"}},)"
      R"("version":"1.3"})";
  EXPECT_EQ(buildUploadBody(client(), *a), expected);
}

TEST(UploadBody, LaterUploadCarriesOnlyTheIdAndTheEvents) {
  auto a = previewActivity();
  a->firstUpload = false;
  a->activityId = -9;
  EXPECT_EQ(buildUploadBody(client(), *a),
            R"({"clientType":"app","data":{"activityInfo":{"activityID":"-9","events":[]},)"
            R"("clientInfo":{"appID":"app-7"}},"version":"1.3"})");
}

TEST(UploadBody, StreamEventsOfAPlaybackOrWithoutSeries) {
  auto a = previewActivity();
  a->firstUpload = false;
  a->activityType = "playback";
  auto withSeries = std::make_shared<EventP2P>();
  withSeries->lowFpsRate = 0.5;
  withSeries->series = std::make_shared<InstantLog>();
  withSeries->series->packetsReceived = {7};
  withSeries->series->framesPerSecond = {25};
  auto relay = std::make_shared<EventRelay>();
  relay->lowFpsRate = 0.5;
  a->pendingEvents = {withSeries, relay};
  // A playback carries neither share nor frame rates.
  EXPECT_EQ(
      buildUploadBody(client(), *a),
      R"({"clientType":"app","data":{"activityInfo":{"activityID":"42","events":[)"
      R"({"bytesReceived":"0","endTime":0,"pktRecv":[[7]],"sessionID":"","stopReason":0,)"
      R"("streamStartTime":0,"type":"p2p","version":"1.4"},)"
      R"({"bytesReceived":"0","endTime":0,"impVersion":1,"startTime":0,"stopReason":0,)"
      R"("streamStartTime":0,"type":"relay","version":"1.2"}]},"clientInfo":{"appID":"app-7"}},"version":"1.3"})");

  // A preview P2P event without series: the share only.
  a->activityType = "preview";
  withSeries->series.reset();
  a->pendingEvents = {withSeries};
  EXPECT_EQ(buildUploadBody(client(), *a),
            R"({"clientType":"app","data":{"activityInfo":{"activityID":"42","events":[)"
            R"({"bytesReceived":"0","endTime":0,"lowFPSRate":"0.5","sessionID":"","stopReason":0,)"
            R"("streamStartTime":0,"type":"p2p","version":"1.4"}]},"clientInfo":{"appID":"app-7"}},"version":"1.3"})");
}

TEST(UploadBody, SwitchOfUnknownDirectionHasOnlyEmptyTypeAndVersion) {
  auto a = previewActivity();
  a->firstUpload = false;
  auto odd = std::make_shared<EventP2PSwitch>(7);
  odd->count = 3;
  a->pendingEvents = {odd};
  EXPECT_EQ(buildUploadBody(client(), *a),
            R"({"clientType":"app","data":{"activityInfo":{"activityID":"42","events":[{"type":"","version":""}]},)"
            R"("clientInfo":{"appID":"app-7"}},"version":"1.3"})");
}

TEST(UploadBody, InvalidUtf8IsReplacedAndNonAsciiStaysRaw) {
  auto a = previewActivity();
  a->device.deviceId = "d\xff";
  a->device.deviceModel = "摄像机";
  const std::string body = buildUploadBody(client(), *a);
  EXPECT_NE(body.find(R"("devID":"d)"
                      "\xEF\xBF\xBD"
                      R"(")"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find(R"("devModel":"摄像机")"), std::string::npos) << body;
}

TEST(UploadBody, RelativeTimesClampAndCutTo32Bits) {
  struct Case {
    int64_t t, start;
    int32_t expected;
  };
  const Case cases[] = {
      {1000, 1000, 0},
      {999, 1000, 0},
      {1500, 1000, 500},
      {1000 + (int64_t{1} << 31), 1000, INT32_MIN},
      {1000 + (int64_t{1} << 32) + 5, 1000, 5},
      {INT64_MAX, INT64_MIN, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(relativeMs(c.t, c.start), c.expected) << c.t << " - " << c.start;
}

TEST(UploadBody, LowFrameRateShareText) {
  const std::pair<double, const char*> cases[] = {
      {0.25, "0.25"}, {0.0, "0"}, {1.0, "1"}, {0.5, "0.5"}, {0.33333, "0.3333"}, {0.00004, "0"},
  };
  for (const auto& [share, text] : cases) EXPECT_EQ(formatLowFpsRate(share), text) << share;
}

}  // namespace
}  // namespace vnet::statistics
